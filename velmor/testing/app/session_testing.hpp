// An application record over a scratch data folder with a session of an empty System, a clock
// the test moves and a spawner that writes down what it would start.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app::testing {

// The ported game's title ID.
inline constexpr std::uint64_t PORT_TITLE = 0x00040000000F7E00;

// A resolved mod of that name offering files of these names.
inline seams::ResolvedMod resolved_choice(std::string name, const std::vector<std::string>& files) {
  seams::ResolvedMod mod;
  mod.name = std::move(name);
  for (const std::string& file : files) {
    seams::RemoteFile remote;
    remote.file_name = file;
    mod.files.push_back(std::move(remote));
  }
  return mod;
}

class SteppedClock final : public platform::Clock {
 public:
  explicit SteppedClock(std::shared_ptr<std::chrono::steady_clock::time_point> now)
      : now_(std::move(now)) {}
  [[nodiscard]] std::chrono::steady_clock::time_point now() const override { return *now_; }
  [[nodiscard]] std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::time_point{};
  }

 private:
  std::shared_ptr<std::chrono::steady_clock::time_point> now_;
};

struct Spawned {
  std::string program;
  std::vector<std::string> arguments;
};

class RecordingSpawner final : public platform::ProcessSpawner {
 public:
  explicit RecordingSpawner(std::shared_ptr<std::vector<Spawned>> spawned)
      : spawned_(std::move(spawned)) {}
  base::Status<std::string> spawn(const std::string& program,
                                  const std::vector<std::string>& arguments) override {
    spawned_->push_back({program, arguments});
    return {};
  }

 private:
  std::shared_ptr<std::vector<Spawned>> spawned_;
};

struct TestApp {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
  std::shared_ptr<std::vector<Spawned>> spawned = std::make_shared<std::vector<Spawned>>();
  std::unique_ptr<App> app;

  // `start` is the clock's first reading. Tests whose App::update waits on the host's steady
  // clock start at its reading, so that the App's deadlines lie on the same time line.
  explicit TestApp(std::optional<std::filesystem::path> data_dir,
                   std::chrono::steady_clock::time_point start =
                       std::chrono::steady_clock::time_point(std::chrono::hours(1))) {
    *now = start;
    platform::Platform host = platform::host_platform();
    host.clock = std::make_unique<SteppedClock>(now);
    host.processes = std::make_unique<RecordingSpawner>(spawned);
    app = std::make_unique<App>(AppStart{.data_dir = std::move(data_dir)}, std::move(host));
    // Titles booted here draw in software, as their pictures and timings expect; a test that
    // wants the GPU's renderer switches it back on (with its own XDG_CACHE_HOME).
    app->settings.hardware_rasterizer = false;
  }

  // A session of an empty System; with a title ID it has a game image of that title.
  core::System& start_session(std::optional<std::uint64_t> title_id) {
    app->session.emplace(core::System::create({}), std::filesystem::path{}, std::string{},
                         SessionStart{});
    if (title_id) {
      app->session->system->image = std::make_unique<velmor::fs::GameImage>();
      app->session->system->image->header.program_id = *title_id;
      app->session->is_port_title = *title_id == PORT_TITLE;
      app->session->aim.is_port_title = app->session->is_port_title;
    }
    return *app->session->system;
  }
};

}  // namespace velmor::app::testing
