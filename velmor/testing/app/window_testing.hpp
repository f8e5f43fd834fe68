// A window the tests control: any size, a monitor they choose, and a record of what was asked
// of it. Fullscreen covers the monitor; leaving it gives the size back, as a window manager
// does.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor/src/platform/sdl/window.hpp"

namespace velmor::app::testing {

// Holds a window's state in public fields that a test may set or read directly, while the code
// under test goes through the WindowControl calls. Setters act at once, and requests for size,
// position and fullscreen are also appended to lists in call order. Maximizing and fullscreen keep
// separate saved sizes, so a window that goes fullscreen while maximized returns to its maximized
// size first.
class FakeWindow final : public platform::sdl::WindowControl {
 public:
  using Fullscreen = platform::sdl::Fullscreen;
  using Size = platform::sdl::Size;
  using Position = platform::sdl::Position;

  FakeWindow(Size at_size, std::optional<platform::sdl::MonitorDetails> on_monitor)
      : size(at_size), monitor(std::move(on_monitor)) {}

  void request_redraw() override { redraws += 1; }
  [[nodiscard]] Size inner_size() const override { return size; }
  void request_inner_size(Size wanted) override {
    // Recorded before the state is checked, so a request that a maximized or fullscreen window
    // ignores still shows up here.
    requested_sizes.push_back(wanted);
    if (state == Fullscreen::none && !maximized) size = wanted;
  }
  [[nodiscard]] Position outer_position() const override { return position; }
  void set_outer_position(Position at) override {
    positions.push_back(at);
    position = at;
  }
  [[nodiscard]] platform::sdl::Borders frame_borders() const override { return borders; }
  [[nodiscard]] double scale_factor() const override { return scale; }
  [[nodiscard]] bool is_maximized() const override { return maximized; }
  [[nodiscard]] bool is_minimized() const override { return minimized; }
  [[nodiscard]] bool is_decorated() const override { return decorated; }
  void set_maximized(bool on) override {
    // A repeated call must stop here: a second "on" would save the monitor's size as the one to
    // restore, and an "off" without an "on" would set the size to the zero-initialized restored.
    if (on == maximized) return;
    if (on) {
      restored = size;
      if (monitor) size = monitor->size;
    } else {
      size = restored;
    }
    maximized = on;
  }
  void set_minimized(bool on) override {
    minimized = on;
    // Coming back from minimized also drops maximized, so a window maximized from 800 x 600
    // returns at 800 x 600.
    if (!on) set_maximized(false);
  }
  void set_decorations(bool on) override { decorated = on; }
  void set_visible(bool on) override { visible = on; }
  void focus() override { focused = true; }
  [[nodiscard]] Fullscreen fullscreen() const override { return state; }
  base::Status<std::string> set_fullscreen(Fullscreen kind,
                                           std::optional<platform::sdl::VideoMode> mode) override {
    // Both lists grow before a refusal can return, so modes[i] belongs to requests[i]. The mode is
    // only recorded and does not affect the size.
    requests.push_back(kind);
    modes.push_back(mode);
    if (kind == Fullscreen::exclusive && refuse_exclusive) return {};
    // The size is saved only when coming from none. Switching between two fullscreen kinds changes
    // state alone, so 800 x 600 survives until none is requested.
    if (state == Fullscreen::none && kind != Fullscreen::none) {
      windowed = size;
      if (monitor) size = monitor->size;
    } else if (state != Fullscreen::none && kind == Fullscreen::none) {
      size = windowed;
    }
    state = kind;
    return {};
  }
  [[nodiscard]] std::optional<platform::sdl::MonitorDetails> current_monitor() const override {
    return monitor;
  }

  Size size;
  std::optional<platform::sdl::MonitorDetails> monitor;
  Position position{};
  platform::sdl::Borders borders{};
  double scale = 1.0;
  bool maximized = false;
  bool minimized = false;
  bool decorated = true;
  bool visible = true;
  bool focused = false;
  // Exclusive requests are taken without an error but change nothing.
  bool refuse_exclusive = false;
  Fullscreen state = Fullscreen::none;
  int redraws = 0;
  std::vector<Fullscreen> requests;
  std::vector<std::optional<platform::sdl::VideoMode>> modes;
  std::vector<Size> requested_sizes;
  std::vector<Position> positions;

 private:
  Size restored{};
  Size windowed{};
};

// A 1920 x 1080 monitor at the origin with the given modes.
inline platform::sdl::MonitorDetails monitor_1080(std::vector<platform::sdl::VideoMode> modes = {},
                                                  double scale = 1.0) {
  platform::sdl::MonitorDetails m;
  m.size = {1920, 1080};
  m.scale_factor = scale;
  m.video_modes = std::move(modes);
  return m;
}

}  // namespace velmor::app::testing
