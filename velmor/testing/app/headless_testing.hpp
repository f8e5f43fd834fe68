// A headless core for tests, as a build without the title boot has it: the test pattern runs
// (its frames execute no guest code); a title is opened, and its dump's problem told, but not
// booted.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/headless.hpp"

namespace velmor::app::testing {

// A session whose frames execute nothing, as the test pattern's.
class TestPatternSession final : public seams::HeadlessSession {
 public:
  seams::RunStatus run_frame() override { return seams::RunStatus::Completed; }
  [[nodiscard]] std::uint64_t executed_instructions() const override { return 0; }
  [[nodiscard]] std::string stats_line() const override { return "test pattern, no title"; }
  [[nodiscard]] std::vector<std::string> fatal_errors() const override { return {}; }
  [[nodiscard]] std::vector<seams::HotSample> hot_samples(std::size_t /*limit*/) const override {
    return {};
  }
  void start_sampling() override {}
};

inline seams::HeadlessCore test_pattern_headless_core() {
  seams::HeadlessCore core;
  core.running_session = [](App& /*app*/) -> std::unique_ptr<seams::HeadlessSession> {
    return std::make_unique<TestPatternSession>();
  };
  core.boot_title = [](App& /*app*/, const std::string& rom) -> seams::HeadlessBoot {
    if (auto image = velmor::fs::GameImage::open(rom); !image) {
      return std::unexpected(fmt::format("{}: {}", PRODUCT_NAME, image.error().message()));
    }
    return std::unexpected(fmt::format("{}: this build cannot boot a title yet", PRODUCT_NAME));
  };
  return core;
}

}  // namespace velmor::app::testing
