// The camera format's rank, the choice of the format to ask for, and its text form.
#include "velmor/src/camera/camera_format.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <tuple>

namespace velmor::camera {
namespace {

// Ranks pixel formats, picks the entry to ask a camera for, and writes formats as text for
// messages. The choice is one pass that keeps the smallest key of distance, rank and rate. Codes
// without a name of their own are spelled from their four bytes, lowest first, with '?' for
// unprintable ones.
std::string fourcc_text(std::uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    text += c >= ' ' && c <= '~' ? c : '?';
  }
  return text;
}

}  // namespace

std::optional<int> format_rank(PixelFormat pixels) {
  switch (pixels) {
    case PixelFormat::Yuyv:
      return 0;
    case PixelFormat::Nv12:
      return 1;
    case PixelFormat::Mjpeg:
      return 2;
    case PixelFormat::Rgb:
      return 3;
    case PixelFormat::Bgr:
      return 4;
    case PixelFormat::Gray:
      return 5;
    case PixelFormat::Other:
      break;
  }
  return std::nullopt;
}

std::optional<CameraFormat> choose_camera_format(std::span<const CameraFormat> formats) {
  std::optional<CameraFormat> best;
  std::tuple<std::int64_t, int, double> best_key;
  for (const CameraFormat& format : formats) {
    const auto rank = format_rank(format.pixels);
    if (!rank) continue;
    // Tuples compare from left to right, so rank counts only at equal distance and rate only at
    // equal rank. The sides are widened to signed first, since 320 - 640 would wrap in unsigned;
    // 320x240 gives 320 + 240 = 560.
    const std::tuple<std::int64_t, int, double> key{
        std::llabs(std::int64_t{format.width} - 640) +
            std::llabs(std::int64_t{format.height} - 480),
        *rank, std::fabs(format.fps - 30)};
    // Strictly less, so a later entry with an equal key does not replace the earlier one.
    if (!best || key < best_key) {
      best = format;
      best_key = key;
    }
  }
  return best;
}

std::string describe_format(const CameraFormat& format) {
  std::string name;
  switch (format.pixels) {
    case PixelFormat::Yuyv:
      name = "YUYV";
      break;
    case PixelFormat::Nv12:
      name = "NV12";
      break;
    case PixelFormat::Mjpeg:
      name = "MJPEG";
      break;
    case PixelFormat::Rgb:
      name = "RGB";
      break;
    case PixelFormat::Bgr:
      name = "BGR";
      break;
    case PixelFormat::Gray:
      name = "GRAY";
      break;
    case PixelFormat::Other:
      name = fourcc_text(format.fourcc);
      break;
  }
  if (format.fps <= 0) return fmt::format("{}x{} {}", format.width, format.height, name);
  // `{:g}` drops trailing zeros: 30 and 7.5, not 30.000000.
  return fmt::format("{}x{} {} at {:g} fps", format.width, format.height, name, format.fps);
}

}  // namespace velmor::camera
