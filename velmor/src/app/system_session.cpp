/*
 * Lets the headless run drive a core::System one frame at a time and read its counters.
 * system_headless_core supplies two functions: one wraps the session the App already holds, the
 * other loads, compiles and boots a title first. Both return an object that only borrows the App's
 * session, which must outlive it. A frame passes from replayed input through the recorder and the
 * frame count to run_frame_status, which turns the core's outcome and its fatal errors into a
 * status. The first status other than Completed is final.
 */
#include "velmor/src/app/system_session.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmor-core/src/native_code/lockstep_stats.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/core_switches.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/frame_records.hpp"
#include "velmor/src/app/game_loading.hpp"
#include "velmor/src/app/headless.hpp"
#include "velmor/src/app/title_boot.hpp"

namespace velmor::app {
namespace {

class SystemSession : public seams::HeadlessSession {
 public:
  explicit SystemSession(core::System& system) : system_(&system) {}

  seams::RunStatus run_frame() override {
    // No frame step follows the stage reads here.
    system_->romfs_read_offsets.clear();
    // Once a frame has exited or faulted, the System is not run again and later calls repeat the
    // stored status.
    if (!ended_) {
      if (const seams::RunStatus status = run_frame_status(*system_);
          status != seams::RunStatus::Completed) {
        ended_ = status;
      }
    }
    return ended_.value_or(seams::RunStatus::Completed);
  }
  // Interpreted and compiled code are counted apart, so the total needs both.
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
    return lockstep_summary();
  }

 private:
  core::System* system_;
  // Empty while the title can still run; set once, by the first frame that does not complete.
  std::optional<seams::RunStatus> ended_;
};

// The application's session: its frame counter counts each frame, a replay puts the recorded
// input in force before it, and a recording takes the input in force.
class AppSession final : public SystemSession {
 public:
  explicit AppSession(Session& session) : SystemSession(*session.system), session_(session) {}

  // The order matters: the replay sets the input first, so the recorder stores what the frame will
  // really see, and the count rises only after it has served as the replay index. Running the
  // frame comes last, with the input already in force.
  seams::RunStatus run_frame() override {
    if (session_.replay) {
      session_.system->service_states.console_input =
          replay_record(*session_.replay, session_.frame_count);
    }
    if (session_.recorder) session_.recorder->record(session_.system->service_states.console_input);
    ++session_.frame_count;
    return SystemSession::run_frame();
  }

 private:
  Session& session_;
};

}  // namespace

seams::RunStatus run_frame_status(core::System& system) {
  // The error list is not cleared between frames, so only growth counts as a fault: two errors
  // before and two after still complete, a third one makes the frame Faulted.
  const std::size_t fatal_before = system.fatal_errors.size();
  const std::uint8_t outcome = system.run_frame();
  // Tested before the fault check, so a process that exits in the same frame as a new fatal error
  // is reported as Exited.
  if (outcome == core::RUN_PROCESS_EXITED) return seams::RunStatus::Exited;
  if (outcome != core::RUN_CONTINUE || system.fatal_errors.size() != fatal_before) {
    return seams::RunStatus::Faulted;
  }
  return seams::RunStatus::Completed;
}

std::optional<seams::LockstepSummary> lockstep_summary() {
  if (memory::verify_lockstep() == 0) return std::nullopt;
  const core::native_code::LockstepStats& stats = core::native_code::lockstep_stats();
  // Each counter is read atomically, but the two loads are not one snapshot: the counts may be
  // slightly apart while compiled code is still running.
  return seams::LockstepSummary{stats.blocks.load(std::memory_order_relaxed),
                                stats.instructions.load(std::memory_order_relaxed)};
}

seams::HeadlessCore system_headless_core() {
  seams::HeadlessCore core;
  core.running_session = [](App& app) -> std::unique_ptr<seams::HeadlessSession> {
    // Needs a session already present in the App, since the pointer is dereferenced without a
    // check.
    return std::make_unique<AppSession>(*app.session);
  };
  core.boot_title = [](App& app, const std::string& rom) -> seams::HeadlessBoot {
    auto game = load_game(rom, app.data_dir);
    if (!game) return std::unexpected(headless_problem_text(game.error()));
    // The image is made while the game is still whole; boot_title takes both by move afterwards. A
    // failure in any of the three steps returns its message and no session.
    auto image = port_compiled_image(app, *game);
    if (!image) {
      return std::unexpected(
          fmt::format("{}: AOT compilation failed: {}", PRODUCT_NAME, image.error()));
    }
    if (auto booted = app.boot_title(rom, std::move(*game), std::move(*image)); !booted) {
      return std::unexpected(fmt::format("{}: {}", PRODUCT_NAME, booted.error()));
    }
    return std::make_unique<AppSession>(*app.session);
  };
  return core;
}

}  // namespace velmor::app
