// What the frame scheduler drives each redraw: the frame step and the menus with their present,
// and what it reads of the running title.
#pragma once

#include <cstdint>
#include <optional>

#include "velmor/src/app/seams/headless.hpp"

namespace velmor::app::seams {

// The running title as the scheduler sees it.
struct SessionFrames {
  bool keyboard_request = false;      // the System waits for a software-keyboard answer
  bool hooks_active = false;          // the port's game hooks run in the title
  std::uint64_t game_frame = 0;       // the System's frame counter: the game's own frames
  std::uint64_t emulated_frames = 0;  // frames the frame step has run in this session
  // While compiled code is verified in lockstep.
  std::optional<LockstepSummary> lockstep;
};

class FrameDriver {
 public:
  virtual ~FrameDriver() = default;
  // None without a session.
  [[nodiscard]] virtual std::optional<SessionFrames> session() = 0;
  // Runs one emulated frame.
  virtual void step() = 0;
  // Runs the menus for one frame and presents; `in_between` asks for in-between frames.
  virtual void present(bool in_between) = 0;
};

// No session and nothing to present: the frame step and the menus are not wired in yet.
class NoFrameDriver final : public FrameDriver {
 public:
  [[nodiscard]] std::optional<SessionFrames> session() override { return std::nullopt; }
  void step() override {}
  void present(bool /*in_between*/) override {}
};

}  // namespace velmor::app::seams
