// Still pictures for the cameras: a PNG, JPEG or WebP file decoded and fitted in 1280 x 1280.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/services/cam/host_camera_source.hpp"
#include "velmor-gpu/src/pack/mip_chain.hpp"

namespace velmor::camera {

// Longest side of a still picture; larger ones are scaled down to fit.
inline constexpr std::uint32_t CAMERA_PICTURE_SIDE = 1280;

// The picture as RGBA, scaled down with a triangle filter when a side is over 1280, or
// "could not open {path}, {why}".
[[nodiscard]] base::Result<gpu::pack::RgbaPicture, std::string> load_camera_picture_rgba(
    const std::filesystem::path& path);

// The same picture as RGB with its alpha dropped, crop false.
[[nodiscard]] base::Result<core::services::HostPicture, std::string> load_camera_picture(
    const std::filesystem::path& path);

}  // namespace velmor::camera
