// The SDL window system: the event loop that drives the window handler on the main thread,
// and what the handler gets of the loop to make its one window.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor/src/platform/platform.hpp"
#include "velmor/src/platform/sdl/window.hpp"

namespace velmor::platform::sdl {

class EventLoop {
 public:
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Sizes of at least 1; the error is the library's text. The window opens on the first
  // display.
  base::Result<std::unique_ptr<Window>, std::string> create_window(
      const WindowAttributes& attributes);
  // The monitor a new window opens on; nothing when the library knows no display.
  [[nodiscard]] std::optional<MonitorDetails> new_window_monitor() const;

  // A window asked for a redraw; the loop clears it when it delivers RedrawRequested.
  [[nodiscard]] bool take_redraw();
  [[nodiscard]] bool redraw_pending() const;

 private:
  bool redraw_pending_ = false;
};

class SdlWindowSystem final : public WindowSystem {
 public:
  SdlWindowSystem() = default;
  // Quits the video subsystem, after the handler dropped its window.
  ~SdlWindowSystem() override;
  SdlWindowSystem(const SdlWindowSystem&) = delete;
  SdlWindowSystem& operator=(const SdlWindowSystem&) = delete;

  // Starts the video subsystem on first use, with the window class "Window Class".
  base::Status<std::string> run(WindowHandler& handler) override;

 private:
  bool video_started_ = false;
  EventLoop loop_;
};

}  // namespace velmor::platform::sdl
