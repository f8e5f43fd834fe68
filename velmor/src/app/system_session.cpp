#include "velmor/src/app/system_session.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmor-core/src/native_code/lockstep_stats.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-memory/core_switches.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/boot_options.hpp"
#include "velmor/src/app/headless.hpp"
#include "velmor/src/app/test_pattern.hpp"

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
  void start_sampling() override { system_->samples.emplace(); }
  [[nodiscard]] std::optional<seams::LockstepSummary> lockstep() const override {
    if (memory::verify_lockstep() == 0) return std::nullopt;
    const core::native_code::LockstepStats& stats = core::native_code::lockstep_stats();
    return seams::LockstepSummary{stats.blocks.load(std::memory_order_relaxed),
                                  stats.instructions.load(std::memory_order_relaxed)};
  }

 private:
  std::unique_ptr<core::System> system_;
  std::optional<seams::RunStatus> ended_;
};

}  // namespace

seams::HeadlessCore system_headless_core() {
  seams::HeadlessCore core;
  core.boot_test_pattern = [](App& app) -> seams::HeadlessBoot {
    std::unique_ptr<core::System> system = core::System::create(system_config(app));
    fill_test_pattern_screen(*system, false, TEST_PATTERN_TOP);
    fill_test_pattern_screen(*system, true, TEST_PATTERN_BOTTOM);
    return std::make_unique<SystemSession>(std::move(system));
  };
  core.boot_title = [](App& app, const std::string& rom) -> seams::HeadlessBoot {
    auto image = velmor::fs::GameImage::open(rom);
    if (!image)
      return std::unexpected(fmt::format("{}: {}", PRODUCT_NAME, image.error().message()));
    auto system = core::System::boot(std::move(*image), std::nullopt, system_config(app));
    if (!system) {
      return std::unexpected(fmt::format("{}: {}", PRODUCT_NAME, system.error().message()));
    }
    return std::make_unique<SystemSession>(std::move(*system));
  };
  return core;
}

}  // namespace velmor::app
