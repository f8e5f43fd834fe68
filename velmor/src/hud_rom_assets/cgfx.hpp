// Textures of a CGFX container: its DICT blocks and TXOB texture objects, decoded to RGBA8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/icon_upscale/rgba_image.hpp"

namespace velmor::hud_rom_assets {

// One texture of the container's texture dictionary.
struct CgfxTexture {
  std::string name;
  std::uint64_t data_offset = 0;  // of its image data in the container
  std::uint64_t data_length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;  // the PICA texture format number
};

inline constexpr std::uint32_t CGFX_SIDE_MAX = 2048;

// The (name, absolute data offset) of each entry of the DICT block at `offset`, in entry order;
// entries whose data offset overflows are left out.
[[nodiscard]] base::Result<std::vector<std::pair<std::string, std::uint64_t>>, std::string>
read_cgfx_dict(std::span<const std::uint8_t> container, std::uint64_t offset);

// The texture of that name (ASCII letters without case), decoded.
[[nodiscard]] base::Result<icon_upscale::RgbaImage, std::string> read_cgfx_texture(
    std::span<const std::uint8_t> container, std::string_view name);

}  // namespace velmor::hud_rom_assets
