// What a camera can deliver: frame sizes, pixel formats and rates, and the choice among them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmor::camera {

// The pixel formats the reader converts; Other frames are taken for JPEG pictures.
enum class PixelFormat : std::uint8_t { Yuyv, Nv12, Mjpeg, Rgb, Bgr, Gray, Other };

struct CameraFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat pixels = PixelFormat::Other;
  double fps = 0;            // 0 when the camera does not say
  std::uint32_t fourcc = 0;  // the device's own code, for Other formats' names

  friend bool operator==(const CameraFormat&, const CameraFormat&) = default;
};

// One frame as the camera delivered it.
struct CameraFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat pixels = PixelFormat::Other;
  std::vector<std::uint8_t> bytes{};
};

// Lower is preferred; none for a format never chosen.
[[nodiscard]] std::optional<int> format_rank(PixelFormat pixels);

// The entry nearest 640x480, then of the best rank, then nearest 30 frames a second; the earlier
// of two equal entries. None when no entry has one of the six formats.
[[nodiscard]] std::optional<CameraFormat> choose_camera_format(
    std::span<const CameraFormat> formats);

// "640x480 YUYV at 30 fps" (without the rate when it is not known).
[[nodiscard]] std::string describe_format(const CameraFormat& format);

}  // namespace velmor::camera
