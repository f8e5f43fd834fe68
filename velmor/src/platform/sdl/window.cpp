// The window's operations over SDL.
#include "velmor/src/platform/sdl/window.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>

#include "velmor/src/platform/sdl/x_errors.hpp"

namespace velmor::platform::sdl {
namespace {

// Copies the text out, as SDL's error buffer is reused by later failing calls; callers build their
// message right after the call that failed.
std::string sdl_error() {
  return SDL_GetError();
}

// SDL counts in signed ints. A negative one becomes 0 here, where a plain cast would turn -1 into
// 4294967295.
std::uint32_t to_u32(int value) {
  return static_cast<std::uint32_t>(std::max(value, 0));
}

// Caps at 2^30, which fits an int: 4000000000 becomes 1073741824 and not a negative number.
int to_int(std::uint32_t value) {
  return static_cast<int>(std::min<std::uint32_t>(value, 1U << 30));
}

}  // namespace

// Stores both without calling SDL. The destructor destroys the SDL window, so no second Window may
// be made over the same one.
Window::Window(SDL_Window* window, bool& redraw_flag)
    : window_(window), redraw_flag_(redraw_flag) {}

Window::~Window() {
  // The lock is the library's, not the window's: it would outlast the window.
  if (SDL_GetRelativeMouseMode() == SDL_TRUE) SDL_SetRelativeMouseMode(SDL_FALSE);
  // A plain SDL_DestroyWindow would not wait for the X errors of a window that another program
  // destroyed first.
  destroy_watched_window(window_);
  // The flag lives on in the event loop, so a redraw still pending for this window is dropped with
  // it.
  redraw_flag_ = false;
}

std::uint32_t Window::id() const {
  return SDL_GetWindowID(window_);
}

std::string Window::title() const {
  return SDL_GetWindowTitle(window_);
}

void Window::set_title(const std::string& title) {
  SDL_SetWindowTitle(window_, title.c_str());
}

bool Window::set_icon(const Icon& icon) {
  // The surface reads height rows of width * 4 bytes straight from the vector, so the length must
  // match exactly: 64 x 64 needs 16384 bytes. Widening to size_t first keeps the product from
  // wrapping at 32 bits.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return false;
  }
  // The surface only borrows the pixels; SDL copies them into the window's icon.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(icon.rgba.data()), to_int(icon.width), to_int(icon.height), 32,
      to_int(icon.width * 4), SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return false;
  SDL_SetWindowIcon(window_, surface);
  // Frees only the surface; the pixels still belong to the caller's icon.
  SDL_FreeSurface(surface);
  return true;
}

// Only raises the flag and draws nothing itself, so several requests before the flag is next read
// count as one.
void Window::request_redraw() {
  redraw_flag_ = true;
}

Size Window::inner_size() const {
  int w = 0;
  int h = 0;
  SDL_GetWindowSizeInPixels(window_, &w, &h);
  return {to_u32(w), to_u32(h)};
}

void Window::request_inner_size(Size size) {
  SDL_SetWindowSize(window_, to_int(size.width), to_int(size.height));
}

void Window::set_min_inner_size(Size size) {
  SDL_SetWindowMinimumSize(window_, to_int(size.width), to_int(size.height));
}

// 0 x 0 as long as no minimum has been set.
Size Window::min_inner_size() const {
  int w = 0;
  int h = 0;
  SDL_GetWindowMinimumSize(window_, &w, &h);
  return {to_u32(w), to_u32(h)};
}

Position Window::outer_position() const {
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  int top = 0;
  int left = 0;
  // The position SDL gives is the client area's; the outer one lies the borders before it.
  if (SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr) == 0) {
    // A client area at (105, 130) with a left border of 5 and a top border of 30 gives (100, 100).
    // When the borders are unknown, the client area's corner is returned as it is.
    x -= left;
    y -= top;
  }
  return {x, y};
}

void Window::set_outer_position(Position position) {
  // The window manager places the frame's corner where the move asks (the window's gravity is
  // north-west): adding the borders would leave the frame that much further on.
  SDL_SetWindowPosition(window_, position.x, position.y);
}

Borders Window::frame_borders() const {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) return {};
  // SDL fills top, left, bottom, right, while Borders is declared left, right, top, bottom: the
  // order changes here.
  return {to_u32(left), to_u32(right), to_u32(top), to_u32(bottom)};
}

// Uses the horizontal DPI: 144 gives 1.5, and 72 gives 1.0 through the lower limit. A negative
// index, which SDL returns when it cannot find a window's display, also ends at 1.0, and !(dpi >
// 0) catches a NaN too.
double display_scale_factor(int display) {
  float dpi = 0;
  if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &dpi, nullptr) != 0 || !(dpi > 0)) {
    return 1.0;
  }
  return std::max(1.0, static_cast<double>(dpi) / 96.0);
}

std::optional<MonitorDetails> display_monitor(int display) {
  SDL_Rect bounds{};
  // Only the bounds are required. The queries after this one may fail and leave their part of the
  // details at its default.
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return std::nullopt;
  MonitorDetails details;
  details.index = display;
  details.position = {bounds.x, bounds.y};
  details.size = {to_u32(bounds.w), to_u32(bounds.h)};
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(display, &usable) == 0) {
    details.usable_position = {usable.x, usable.y};
    details.usable_size = {to_u32(usable.w), to_u32(usable.h)};
  }
  details.scale_factor = display_scale_factor(display);
  const int count = SDL_GetNumDisplayModes(display);
  // SDL reports a failed count as a negative number, which skips the loop and leaves the list of
  // modes empty.
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode m{};
    if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
    // SDL gives whole hertz, so 60 is stored as 60000; an unspecified rate of 0 stays 0.
    details.video_modes.push_back({.size = {to_u32(m.w), to_u32(m.h)},
                                   .refresh_millihertz = to_u32(m.refresh_rate) * 1000,
                                   .bits_per_pixel = SDL_BITSPERPIXEL(m.format)});
  }
  return details;
}

double Window::scale_factor() const {
  return display_scale_factor(SDL_GetWindowDisplayIndex(window_));
}

bool Window::is_maximized() const {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0;
}

bool Window::is_minimized() const {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}

bool Window::is_decorated() const {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS) == 0;
}

bool Window::is_visible() const {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0;
}

// SDL has a single restore for both states, so false makes the same call here as in set_minimized.
void Window::set_maximized(bool maximized) {
  if (maximized) {
    SDL_MaximizeWindow(window_);
  } else {
    SDL_RestoreWindow(window_);
  }
}

void Window::set_minimized(bool minimized) {
  if (minimized) {
    SDL_MinimizeWindow(window_);
  } else {
    SDL_RestoreWindow(window_);
  }
}

void Window::set_decorations(bool decorated) {
  SDL_SetWindowBordered(window_, decorated ? SDL_TRUE : SDL_FALSE);
}

void Window::set_visible(bool visible) {
  if (visible) {
    SDL_ShowWindow(window_);
  } else {
    SDL_HideWindow(window_);
  }
}

void Window::focus() {
  SDL_RaiseWindow(window_);
}

Fullscreen Window::fullscreen() const {
  const Uint32 flags = SDL_GetWindowFlags(window_);
  // The borderless value contains the SDL_WINDOW_FULLSCREEN bit, so it is compared whole and
  // tested first. Testing it for any common bit would report exclusive fullscreen as borderless.
  if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) {
    return Fullscreen::borderless;
  }
  if ((flags & SDL_WINDOW_FULLSCREEN) != 0) return Fullscreen::exclusive;
  return Fullscreen::none;
}

// For none the flags stay 0, which takes the window out of fullscreen. Exclusive without a mode
// leaves the window's display mode setting as it was.
base::Status<std::string> Window::set_fullscreen(Fullscreen kind, std::optional<VideoMode> mode) {
  Uint32 flags = 0;
  if (kind == Fullscreen::borderless) flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (kind == Fullscreen::exclusive) {
    flags = SDL_WINDOW_FULLSCREEN;
    if (mode) {
      SDL_DisplayMode wanted{};
      wanted.w = to_int(mode->size.width);
      wanted.h = to_int(mode->size.height);
      // Rounds to whole hertz: 59940 becomes 60440 / 1000 = 60. A rate of 0 stays 0, which leaves
      // the choice of rate to SDL.
      wanted.refresh_rate = to_int((mode->refresh_millihertz + 500) / 1000);
      // The mode is set before the switch to fullscreen, and a refused one returns here with the
      // window's fullscreen state untouched.
      if (SDL_SetWindowDisplayMode(window_, &wanted) != 0) {
        return std::unexpected(fmt::format("could not set the video mode, {}", sdl_error()));
      }
    }
  }
  if (SDL_SetWindowFullscreen(window_, flags) != 0) {
    return std::unexpected(fmt::format("could not change the fullscreen mode, {}", sdl_error()));
  }
  return {};
}

std::optional<MonitorDetails> Window::current_monitor() const {
  return display_monitor(SDL_GetWindowDisplayIndex(window_));
}

// Relative mode is settled before the window's grab, so going from locked to confined ends the
// lock first. Failing to turn relative mode off is ignored; only a lock that was asked for and
// refused is an error.
base::Status<std::string> Window::set_cursor_grab(CursorGrab grab) {
  // Locked is relative mode: the pointer is hidden in place and only motion deltas arrive.
  if (SDL_SetRelativeMouseMode(grab == CursorGrab::locked ? SDL_TRUE : SDL_FALSE) != 0 &&
      grab == CursorGrab::locked) {
    return std::unexpected(fmt::format("could not lock the pointer, {}", sdl_error()));
  }
  SDL_SetWindowMouseGrab(window_, grab == CursorGrab::confined ? SDL_TRUE : SDL_FALSE);
  // SDL_SetWindowMouseGrab returns nothing, so reading the grab back is how a refusal is noticed.
  if (grab == CursorGrab::confined && SDL_GetWindowMouseGrab(window_) != SDL_TRUE) {
    return std::unexpected(fmt::format("could not confine the pointer, {}", sdl_error()));
  }
  return {};
}

// Relative mode belongs to SDL as a whole and the grab to this window. set_cursor_grab clears the
// one when it sets the other, so the pair reads back as a single state.
CursorGrab Window::cursor_grab() const {
  if (SDL_GetRelativeMouseMode() == SDL_TRUE) return CursorGrab::locked;
  if (SDL_GetWindowMouseGrab(window_) == SDL_TRUE) return CursorGrab::confined;
  return CursorGrab::none;
}

// SDL keeps one cursor visibility for the whole process, not one for each window.
void Window::set_cursor_visible(bool visible) {
  SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace velmor::platform::sdl
