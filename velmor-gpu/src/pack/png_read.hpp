// Reading a texture pack's PNG picture as RGBA8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/pack/mip_chain.hpp"

namespace velmor::gpu::pack {

// Sides a pack picture may have, in pixels.
inline constexpr std::uint32_t PACK_PICTURE_SIDE_MAX = 8192;

// The picture, rows top first (with `flip`, the file's rows are taken bottom first), or the
// file system's or libpng's text, "it is {w}x{h}" for a side outside 1..8192, "it is too big"
// or "its palette was not expanded".
[[nodiscard]] base::Result<RgbaPicture, std::string> read_png_picture(
    const std::filesystem::path& path, bool flip);

// The same from a PNG file's bytes in memory.
[[nodiscard]] base::Result<RgbaPicture, std::string> read_png_bytes(
    std::span<const std::uint8_t> bytes, bool flip);

}  // namespace velmor::gpu::pack
