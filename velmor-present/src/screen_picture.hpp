// One screen's picture for a frame, as the front end hands it to the presenters: host pixels,
// or (Vulkan only) a surface of the hardware renderer on the shared device.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmor::present {

struct ScreenPicture {
  enum class Kind : std::uint8_t { host = 0, surface = 1 };

  Kind kind = Kind::host;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Host pixels: RGBA8, rows from the top, width x 4 bytes a row; the caller keeps them alive.
  std::span<const std::uint8_t> pixels;
  // Renderer surface: the picture's x, y, width, height and the min x, min y, max x, max y
  // that samples may not leave, in the surface's texture coordinates; its image view (a
  // VkImageView), in the general layout.
  std::array<float, 4> area{0.0F, 0.0F, 1.0F, 1.0F};
  std::array<float, 4> bounds{0.0F, 0.0F, 1.0F, 1.0F};
  std::uint64_t view = 0;

  // No side, or neither pixel bytes nor a surface.
  [[nodiscard]] bool absent() const {
    if (width == 0 || height == 0) return true;
    return kind == Kind::surface ? view == 0 : pixels.empty();
  }
};

}  // namespace velmor::present
