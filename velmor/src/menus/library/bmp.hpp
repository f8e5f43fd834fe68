// Windows bitmaps of 24 or 32 bits a pixel, uncompressed or with bit fields: whole BMP files,
// and the DIBs of icon files with their AND mask.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/pack/mip_chain.hpp"

namespace velmor::menus::library {

// Sides a bitmap may have; a longer one is refused before any pixel is allocated.
inline constexpr std::uint32_t BITMAP_SIDE_MAX = 8192;

// Straight RGBA rows from the top, or "the picture is too large", "its BMP header is damaged",
// "it is cut short" or "its BMP is {n}-bit, not 24- or 32-bit".
[[nodiscard]] base::Result<gpu::pack::RgbaPicture, std::string> read_bmp(
    std::span<const std::uint8_t> file);

// An icon's DIB: the header, the colours, then the AND mask; its height counts both.
[[nodiscard]] base::Result<gpu::pack::RgbaPicture, std::string> read_icon_dib(
    std::span<const std::uint8_t> dib);

}  // namespace velmor::menus::library
