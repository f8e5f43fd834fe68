// The window icon through the JPEG decoder of the cameras' pictures.
#include "velmor/src/app/window_icon.hpp"

#include <utility>

#include "velmor/src/camera/jpeg_decode.hpp"

namespace velmor::app {
namespace {

// Larger pictures are no icon: this bounds what a damaged header can make us allocate.
constexpr std::uint32_t MAX_SIDE = 1024;

}  // namespace

std::optional<platform::sdl::Icon> decode_window_icon(std::span<const std::uint8_t> jpeg) {
  auto decoded = camera::decode_jpeg(jpeg, 4, MAX_SIDE);
  if (!decoded) return std::nullopt;
  return platform::sdl::Icon{
      .width = decoded->width, .height = decoded->height, .rgba = std::move(decoded->pixels)};
}

}  // namespace velmor::app
