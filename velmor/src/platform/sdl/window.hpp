// The one window of the process, made by the event loop, with the operations the window
// handlers and the window modes use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-present/src/native_window.hpp"

struct SDL_Window;

namespace velmor::platform::sdl {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

// An RGBA picture, 4 bytes a pixel, rows top down.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowAttributes {
  std::string title;
  std::optional<Icon> icon;
  Size inner_size{800, 600};           // logical pixels
  std::optional<Size> min_inner_size;  // logical pixels
  bool visible = true;
};

enum class CursorGrab : std::uint8_t { none, confined, locked };

struct VideoMode {
  Size size;
  std::uint32_t refresh_millihertz = 0;
  std::uint32_t bits_per_pixel = 0;
  bool operator==(const VideoMode&) const = default;
};

// What a window manager's frame adds on each side of the window, in physical pixels.
struct Borders {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  bool operator==(const Borders&) const = default;
};

struct MonitorDetails {
  std::int32_t index = 0;
  Position position;
  Size size;
  // The part panels and docks leave to windows; an empty size: the whole monitor.
  Position usable_position{};
  Size usable_size{};
  double scale_factor = 1.0;  // effective DPI / 96
  std::vector<VideoMode> video_modes;
};

// The display's bounds, DPI scale (its DPI / 96, at least 1; 1 when unknown) and video modes;
// nothing for a display the library does not know.
[[nodiscard]] std::optional<MonitorDetails> display_monitor(int display);
[[nodiscard]] double display_scale_factor(int display);

// What fullscreen the window is in.
enum class Fullscreen : std::uint8_t { none, borderless, exclusive };

// The window operations the window modes and the first-launch step use, so that they also run
// on windows of sizes the library would refuse.
class WindowControl {
 public:
  virtual ~WindowControl() = default;

  virtual void request_redraw() = 0;
  [[nodiscard]] virtual Size inner_size() const = 0;  // physical pixels
  virtual void request_inner_size(Size size) = 0;     // the library's window coordinates
  [[nodiscard]] virtual Position outer_position() const = 0;
  virtual void set_outer_position(Position position) = 0;
  // None without a window manager's frame.
  [[nodiscard]] virtual Borders frame_borders() const { return {}; }
  [[nodiscard]] virtual double scale_factor() const = 0;

  [[nodiscard]] virtual bool is_maximized() const = 0;
  [[nodiscard]] virtual bool is_minimized() const = 0;
  [[nodiscard]] virtual bool is_decorated() const = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void set_minimized(bool minimized) = 0;
  virtual void set_decorations(bool decorated) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;

  [[nodiscard]] virtual Fullscreen fullscreen() const = 0;
  // Borderless covers the window's monitor; exclusive switches the monitor to `mode` first.
  virtual base::Status<std::string> set_fullscreen(
      Fullscreen kind, std::optional<VideoMode> mode = std::nullopt) = 0;
  [[nodiscard]] virtual std::optional<MonitorDetails> current_monitor() const = 0;

 protected:
  WindowControl() = default;
  WindowControl(const WindowControl&) = default;
  WindowControl& operator=(const WindowControl&) = default;
};

class Window final : public WindowControl {
 public:
  // Takes the library's window; `redraw_flag` is the event loop's, which outlives the window.
  Window(SDL_Window* window, bool& redraw_flag);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] std::uint32_t id() const;
  [[nodiscard]] std::string title() const;
  void set_title(const std::string& title);
  // False, with the icon unchanged, for a picture the window system refuses.
  bool set_icon(const Icon& icon);
  // The window shows no icon of ours (X11; elsewhere nothing).
  void remove_icon();

  // The next turn of the event loop delivers RedrawRequested.
  void request_redraw() override;

  [[nodiscard]] Size inner_size() const override;
  // SDL's window coordinates, which are physical pixels on X11.
  void request_inner_size(Size size) override;
  void set_min_inner_size(Size size);
  [[nodiscard]] Size min_inner_size() const;
  [[nodiscard]] Position outer_position() const override;
  void set_outer_position(Position position) override;
  [[nodiscard]] Borders frame_borders() const override;
  [[nodiscard]] double scale_factor() const override;

  [[nodiscard]] bool is_maximized() const override;
  [[nodiscard]] bool is_minimized() const override;
  [[nodiscard]] bool is_decorated() const override;
  [[nodiscard]] bool is_visible() const;
  void set_maximized(bool maximized) override;
  void set_minimized(bool minimized) override;
  void set_decorations(bool decorated) override;
  void set_visible(bool visible) override;
  void focus() override;

  [[nodiscard]] Fullscreen fullscreen() const override;
  base::Status<std::string> set_fullscreen(Fullscreen kind,
                                           std::optional<VideoMode> mode = std::nullopt) override;
  [[nodiscard]] std::optional<MonitorDetails> current_monitor() const override;

  // Locked: the pointer stays put and only raw motion arrives; confined: it stays inside.
  base::Status<std::string> set_cursor_grab(CursorGrab grab);
  [[nodiscard]] CursorGrab cursor_grab() const;
  void set_cursor_visible(bool visible);

  // The native handles; "no window handle: ..." when the library has none to give.
  [[nodiscard]] base::Result<velmor::present::NativeWindow, std::string> native_handle() const;

  [[nodiscard]] SDL_Window* sdl_window() const { return window_; }

 private:
  SDL_Window* window_;
  bool& redraw_flag_;
};

}  // namespace velmor::platform::sdl
