// Camera frames to RGB pictures, by their pixel format.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "velmor-core/src/services/cam/host_camera_source.hpp"
#include "velmor/src/camera/camera_format.hpp"

namespace velmor::camera {

// Sides of a JPEG frame beyond this are taken for damage.
inline constexpr std::uint32_t FRAME_SIDE_MAX = 8192;

// One pixel of video-range YUV in f32: each channel rounded half away from zero and clamped.
[[nodiscard]] std::array<std::uint8_t, 3> yuv_to_rgb(std::uint8_t y, std::uint8_t u,
                                                     std::uint8_t v);

// The bytes a frame of the format needs: the last byte its conversion reads, plus one. For NV12
// with odd sides that is more than 3n / 2. None for JPEG frames.
[[nodiscard]] std::optional<std::uint64_t> frame_bytes_needed(PixelFormat pixels,
                                                              std::uint32_t width,
                                                              std::uint32_t height);

// The frame as an RGB picture (crop unset); none for a frame shorter than its format needs or
// a JPEG that does not decode. MJPEG and unknown formats are decoded as JPEG, at the JPEG's own
// size.
[[nodiscard]] std::optional<core::services::HostPicture> frame_to_rgb(const CameraFrame& frame);

}  // namespace velmor::camera
