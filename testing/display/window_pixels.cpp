/*
 * Reads window pixels and icon sizes back from an X server. The two `_on` functions open a
 * connection of their own, pass it to window_pixels or window_icon_size and close it again; the
 * others work on a connection the caller owns. Reading pixels and setting the backing store run
 * under IgnoredErrors, so a request the server refuses ends in an empty result or no effect.
 * Connections come in as void* and are cast back to Display* here, so callers need no Xlib header.
 */
#include "testing/display/window_pixels.hpp"

// Xlib's macros stay in this file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace velmor::testing {

namespace {

// A window gone or not shown yet answers with an error, which must not end the test.
int ignore_error(Display* /*display*/, XErrorEvent* /*error*/) {
  return 0;
}

// Xlib's default handler ends the process on an error: a window that went away meanwhile makes
// the request fail instead.
class IgnoredErrors {
 public:
  // Errors arrive asynchronously, so the XSync lets those of earlier requests reach the old
  // handler first. The handler belongs to the process, not the connection: errors on other
  // connections are dropped too while this object lives.
  explicit IgnoredErrors(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(ignore_error);
  }
  // Collects the errors of the scope's requests before the old handler returns; a late one could
  // otherwise end the process. Nested objects, as in window_pixels_on, must end in reverse order
  // of creation.
  ~IgnoredErrors() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  IgnoredErrors(const IgnoredErrors&) = delete;
  IgnoredErrors& operator=(const IgnoredErrors&) = delete;

 private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace

void* open_display(const std::string& name) {
  return XOpenDisplay(name.c_str());
}

void close_display(void* display) {
  if (display != nullptr) XCloseDisplay(static_cast<Display*>(display));
}

void keep_window_contents(void* display, std::uintptr_t window) {
  auto* d = static_cast<Display*>(display);
  const IgnoredErrors ignored(d);
  XSetWindowAttributes attributes{};
  attributes.backing_store = Always;
  // This request has no reply; the XSync in the destructor of `ignored` sends it and collects its
  // error.
  XChangeWindowAttributes(d, static_cast<Window>(window), CWBackingStore, &attributes);
}

std::optional<std::vector<std::uint32_t>> window_pixels(void* display, std::uintptr_t window,
                                                        int width, int height) {
  auto* d = static_cast<Display*>(display);
  XImage* image = nullptr;
  {
    const IgnoredErrors ignored(d);
    // Returns null when the window is not viewable or the rectangle reaches outside it or the
    // screen.
    image = XGetImage(d, static_cast<Window>(window), 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), AllPlanes, ZPixmap);
  }
  if (image == nullptr) return std::nullopt;
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height));
  // Counts the zero bits below a channel's mask: 0xFF0000 gives 16. A zero mask gives 0 instead of
  // looping forever.
  const auto shift_of = [](unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++s;
    }
    return s;
  };
  const int r = shift_of(image->red_mask);
  const int g = shift_of(image->green_mask);
  const int b = shift_of(image->blue_mask);
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  for (int y = 0; y < height; ++y) {
    // Steps by bytes_per_line, since rows may be padded beyond their pixels.
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
    for (int x = 0; x < width; ++x) {
      const unsigned long p = direct ? row[x] : XGetPixel(image, x, y);
      const auto channel = [&](unsigned long mask, int shift) {
        return static_cast<std::uint32_t>((p & mask) >> shift) & 0xFF;
      };
      // With masks 0xFF0000, 0xFF00 and 0xFF the pixel 0x336699 becomes 0xFF996633.
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(x)] = 0xFF000000 | channel(image->red_mask, r) |
                                         channel(image->green_mask, g) << 8 |
                                         channel(image->blue_mask, b) << 16;
    }
  }
  XDestroyImage(image);
  return out;
}

std::optional<WindowPicture> window_pixels_on(const std::string& display, std::uintptr_t window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<WindowPicture> picture;
  {
    // The inner scope ends this object before XCloseDisplay, as its destructor still uses the
    // connection.
    const IgnoredErrors ignored(d);
    XWindowAttributes attributes{};
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    if (XGetWindowAttributes(d, static_cast<Window>(window), &attributes) != 0 &&
        attributes.map_state == IsViewable &&
        XTranslateCoordinates(d, static_cast<Window>(window), attributes.root, 0, 0, &root_x,
                              &root_y, &child) != 0) {
      // Only the part on the screen can be read.
      const int width = std::min(attributes.width, WidthOfScreen(attributes.screen) - root_x);
      // A window 400 high at root_y 1000 on a screen 1080 high yields 80 rows; one wholly below
      // the screen yields zero or less and no picture.
      const int height = std::min(attributes.height, HeightOfScreen(attributes.screen) - root_y);
      if (width > 0 && height > 0) {
        if (auto pixels = window_pixels(d, window, width, height)) {
          picture = WindowPicture{width, height, std::move(*pixels)};
        }
      }
    }
  }
  XCloseDisplay(d);
  return picture;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> window_icon_size(void* display,
                                                                        std::uintptr_t window) {
  auto* d = static_cast<Display*>(display);
  XSync(d, False);
  const Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  // Asks for two 32-bit units from offset 0: the width and height that precede the icon's pixels.
  // A missing property or one of another type also returns Success, but without items, hence the
  // check of the count below.
  if (XGetWindowProperty(d, static_cast<Window>(window), icon, 0, 2, False, XA_CARDINAL, &type,
                         &format, &count, &left, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  // Format-32 items arrive as longs.
  if (data != nullptr && format == 32 && count == 2) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    size.emplace(static_cast<std::uint32_t>(items[0]), static_cast<std::uint32_t>(items[1]));
  }
  if (data != nullptr) XFree(data);
  return size;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> window_icon_size_on(
    const std::string& display_name, std::uintptr_t window) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return std::nullopt;
  auto size = window_icon_size(d, window);
  XCloseDisplay(d);
  return size;
}

}  // namespace velmor::testing
