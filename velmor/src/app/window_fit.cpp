// Fitting, video-mode choice and centring for the window modes.
#include "velmor/src/app/window_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

namespace velmor::app {
namespace {

// The smallest window the fit gives, in logical units; it bounds the wanted size, the room on the
// monitor and the result alike.
constexpr double MIN_FIT_WIDTH = 400;
constexpr double MIN_FIT_HEIGHT = 240;
// The share of the monitor a fitted window may take, leaving room for panels and borders.
constexpr double MONITOR_WIDTH_SHARE = 0.9;
constexpr double MONITOR_HEIGHT_SHARE = 0.88;

// NaN gives the bound.
double at_least(double value, double bound) {
  return value >= bound ? value : bound;
}

// Whatever comes in, even NaN, neither side leaves below the minimum, so the result can be divided
// by.
LogicalSize at_least_minimum(LogicalSize size) {
  return {at_least(size.width, MIN_FIT_WIDTH), at_least(size.height, MIN_FIT_HEIGHT)};
}

// The usable part of the monitor, or all of it when the system gave none.
std::pair<platform::sdl::Position, platform::sdl::Size> usable_area(
    const platform::sdl::MonitorDetails& monitor) {
  // One side of zero is enough to discard the usable area, and its position goes with it.
  if (monitor.usable_size.width == 0 || monitor.usable_size.height == 0) {
    return {monitor.position, monitor.size};
  }
  return {monitor.usable_position, monitor.usable_size};
}

// Tuples compare from left to right: the monitor's own size beats a larger mode, then come pixel
// count, refresh rate and colour depth. The product is 64 bits wide, as 65536 x 65536 would wrap
// to 0 in 32.
auto mode_key(const platform::sdl::VideoMode& mode, platform::sdl::Size monitor) {
  return std::tuple{mode.size == monitor, std::uint64_t{mode.size.width} * mode.size.height,
                    mode.refresh_millihertz, mode.bits_per_pixel};
}

}  // namespace

// Shrinks the wanted size, keeping its shape, until it fits. For 1600 x 960 on 1920 x 1080 at
// scale 1.5 the room is 1152 x 633.6, the ratios are 0.72 and 0.66, and the result is 1056 x 634.
LogicalSize fit_to_monitor(LogicalSize wanted, std::optional<platform::sdl::Size> monitor,
                           double dpi_scale) {
  const LogicalSize d = at_least_minimum(wanted);
  if (!monitor) return d;
  // A scale below 1, zero or NaN counts as 1, which also keeps the divisions below sound.
  const double scale = at_least(dpi_scale, 1.0);
  const LogicalSize room = at_least_minimum({monitor->width / scale * MONITOR_WIDTH_SHARE,
                                             monitor->height / scale * MONITOR_HEIGHT_SHARE});
  const double width_ratio = room.width / d.width;
  const double height_ratio = room.height / d.height;
  double k = std::isnan(height_ratio) ? width_ratio : std::min(width_ratio, height_ratio);
  // A large monitor does not enlarge the window.
  if (k > 1.0) k = 1.0;
  // Scaling can push a side under the minimum again. An infinite wanted side makes k zero and the
  // product NaN, which ends at the minimum too.
  return at_least_minimum({std::round(k * d.width), std::round(k * d.height)});
}

std::optional<platform::sdl::VideoMode> choose_video_mode(
    std::span<const platform::sdl::VideoMode> modes, platform::sdl::Size monitor) {
  std::optional<platform::sdl::VideoMode> best;
  for (const auto& mode : modes) {
    // Strictly greater, so the first of equal modes stays; an empty list gives no mode.
    if (!best || mode_key(mode, monitor) > mode_key(*best, monitor)) best = mode;
  }
  return best;
}

platform::sdl::Position centred_position(
    const std::optional<platform::sdl::MonitorDetails>& monitor, platform::sdl::Size window) {
  if (!monitor) return {0, 0};
  const auto half_room = [](std::uint32_t room, std::uint32_t size) {
    // The sizes are unsigned, so a larger window would wrap the difference; it starts at the
    // monitor's edge instead. 1920 against 800 gives 560.
    return room > size ? static_cast<std::int64_t>((room - size) / 2) : std::int64_t{0};
  };
  const std::int64_t x = monitor->position.x + half_room(monitor->size.width, window.width);
  const std::int64_t y = monitor->position.y + half_room(monitor->size.height, window.height);
  // The sums are 64 bits wide and can pass the range of a position. The offset is not negative, so
  // the upper end alone needs a limit.
  constexpr std::int64_t MAX = std::numeric_limits<std::int32_t>::max();
  return {static_cast<std::int32_t>(std::min(x, MAX)), static_cast<std::int32_t>(std::min(y, MAX))};
}

platform::sdl::Position kept_on_monitor(const std::optional<platform::sdl::MonitorDetails>& monitor,
                                        platform::sdl::Position at, platform::sdl::Size window) {
  if (!monitor) return at;
  const auto [start, room] = usable_area(*monitor);
  const auto kept = [](std::int32_t from, std::int32_t first, std::uint32_t length,
                       std::uint32_t size) {
    const std::int64_t last = std::int64_t{first} + length - size;  // may lie before the first
    // The start is applied last and wins when the window is larger than the area: length 1040 and
    // size 1200 put last at -160, and the result is 0.
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(std::min<std::int64_t>(from, last), first));
  };
  return {kept(at.x, start.x, room.width, window.width),
          kept(at.y, start.y, room.height, window.height)};
}

// Shrinks the inner size until the window with its borders fits, then moves it inside. With 1920 x
// 1040 usable, an inner 1920 x 1080 and a top border of 30, k is 1010 / 1080 and the inner size
// becomes 1796 x 1010.
WindowPlace placed_on_monitor(const std::optional<platform::sdl::MonitorDetails>& monitor,
                              platform::sdl::Position at, platform::sdl::Size inner,
                              platform::sdl::Borders borders) {
  if (!monitor) return {at, inner};
  const platform::sdl::Size room = usable_area(*monitor).second;
  const std::uint64_t across = std::uint64_t{borders.left} + borders.right;
  const std::uint64_t down = std::uint64_t{borders.top} + borders.bottom;
  // The largest share of the window whose frame fits the area on both sides.
  const auto share = [](std::uint64_t space, std::uint64_t frame, std::uint32_t side) {
    // An empty side sets no limit, and dividing by it is avoided.
    if (side == 0) return 1.0;
    const double left = space > frame ? static_cast<double>(space - frame) : 0.0;
    return std::min(1.0, left / side);
  };
  const double k =
      std::min(share(room.width, across, inner.width), share(room.height, down, inner.height));
  platform::sdl::Size fitted = inner;
  if (k < 1.0) {
    // Rounded: the side that limits lands on the area's edge, the other stays inside it.
    fitted = {std::max(1u, static_cast<std::uint32_t>(std::round(k * inner.width))),
              std::max(1u, static_cast<std::uint32_t>(std::round(k * inner.height)))};
  }
  const auto outer = [](std::uint32_t side, std::uint64_t frame) {
    // Held at the largest 32-bit value, as a wrapped sum would pass for a tiny window.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(side + frame, std::numeric_limits<std::uint32_t>::max()));
  };
  const platform::sdl::Size framed{outer(fitted.width, across), outer(fitted.height, down)};
  // The frame decides the position, but the size returned is the one without borders.
  return {kept_on_monitor(monitor, at, framed), fitted};
}

}  // namespace velmor::app
