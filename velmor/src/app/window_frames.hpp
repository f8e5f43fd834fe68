// What each redraw of the window drives until the menus are wired in: the frame step, and a
// present of the running session's screens as they stand (none without a session) with no
// overlay.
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
  // A failure is logged as "presentation failed: {}"; a swapchain found out of date is not.
  void present(bool in_between) override;

 private:
  App& app_;
};

}  // namespace velmor::app
