#include "velmor/src/app/system_session.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/headless.hpp"

namespace velmor::app {
namespace {

class SystemSession final : public seams::HeadlessSession {
 public:
  explicit SystemSession(std::unique_ptr<core::System> system) : system_(std::move(system)) {}

  seams::RunStatus run_frame() override {
    if (!ended_) {
      const std::size_t fatal_before = system_->fatal_errors.size();
      const std::uint8_t outcome = system_->run_frame();
      if (outcome == core::RUN_PROCESS_EXITED) {
        ended_ = seams::RunStatus::Exited;
      } else if (outcome != core::RUN_CONTINUE || system_->fatal_errors.size() != fatal_before) {
        // A breakpoint or a fatal error: nothing the title does after it can be trusted.
        ended_ = seams::RunStatus::Faulted;
      }
    }
    return ended_.value_or(seams::RunStatus::Completed);
  }
  [[nodiscard]] std::uint64_t executed_instructions() const override {
    return system_->interpreted_instructions + system_->native_instructions;
  }
  [[nodiscard]] std::string stats_line() const override { return system_->stats_line(); }
  [[nodiscard]] std::vector<std::string> fatal_errors() const override {
    return system_->fatal_errors;
  }
  [[nodiscard]] std::vector<seams::HotSample> hot_samples(std::size_t limit) const override {
    std::vector<seams::HotSample> hot;
    for (const core::InterpretedSample& s : system_->interpreted_samples(limit)) {
      hot.push_back({s.thread, s.pc, s.count});
    }
    return hot;
  }
  void start_sampling() override {
    if (!system_->samples) system_->samples.emplace();
  }

 private:
  std::unique_ptr<core::System> system_;
  std::optional<seams::RunStatus> ended_;
};

core::SystemConfig config_of(const App& app) {
  core::SystemConfig config;
  config.data_dir = app.location.data_dir;
  if (!app.settings.nickname.empty()) config.nickname = app.settings.nickname;
  if (app.settings.console_id != 0) config.console_id = app.settings.console_id;
  return config;
}

}  // namespace

seams::HeadlessCore system_headless_core() {
  seams::HeadlessCore core = stand_in_headless_core();
  core.boot_title = [](App& app, const std::string& rom) -> seams::HeadlessBoot {
    auto image = fs::GameImage::open(rom);
    if (!image)
      return std::unexpected(fmt::format("{}: {}", PRODUCT_NAME, image.error().message()));
    auto system = core::System::boot(std::move(*image), std::nullopt, config_of(app));
    if (!system) {
      return std::unexpected(fmt::format("{}: {}", PRODUCT_NAME, system.error().message()));
    }
    return std::make_unique<SystemSession>(std::move(*system));
  };
  return core;
}

}  // namespace velmor::app
