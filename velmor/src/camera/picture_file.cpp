// Still pictures: a decoded picture file fitted in 1280 x 1280, as RGBA or as RGB.
#include "velmor/src/camera/picture_file.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor/src/camera/picture_decode.hpp"

namespace velmor::camera {

using gpu::pack::RgbaPicture;

// Loads a still picture in two steps, decoding and then fitting, and puts the path in front of
// whichever step's error comes back. load_camera_picture builds on the RGBA form, so both share
// the same sizes, limits and error texts.
base::Result<RgbaPicture, std::string> load_camera_picture_rgba(const std::filesystem::path& path) {
  auto decoded = decode_picture_file(path);
  auto picture =
      decoded ? fit_picture(std::move(*decoded), CAMERA_PICTURE_SIDE) : std::move(decoded);
  if (!picture)
    return std::unexpected(fmt::format("could not open {}, {}", path.string(), picture.error()));
  return picture;
}

base::Result<core::services::HostPicture, std::string> load_camera_picture(
    const std::filesystem::path& path) {
  auto rgba = load_camera_picture_rgba(path);
  if (!rgba) return std::unexpected(rgba.error());
  core::services::HostPicture picture{.width = rgba->width, .height = rgba->height, .crop = false};
  const std::size_t n = std::size_t{rgba->width} * rgba->height;
  picture.rgb.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    // Copies the first three of every four bytes: pixel 2 goes from offset 8 to offset 6.
    std::copy_n(rgba->pixels.data() + i * 4, 3, picture.rgb.data() + i * 3);
  }
  return picture;
}

}  // namespace velmor::camera
