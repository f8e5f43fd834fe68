// What each redraw of the window drives: the frame step, and the menu pass that presents the
// running session's screens (none without a session) under the menus.
#pragma once

#include <optional>

#include "velmor/src/app/seams/frame_driver.hpp"

namespace velmor::app {

struct App;

class WindowFrames final : public seams::FrameDriver {
 public:
  explicit WindowFrames(App& app) : app_(app) {}

  [[nodiscard]] std::optional<seams::SessionFrames> session() override;
  void step() override;
  // The menu pass: the GUI frame over the session's screens, presented.
  void present(bool in_between) override;

 private:
  App& app_;
};

}  // namespace velmor::app
