// Texture formats and their decoding into RGBA colours (red in bits 0-7, alpha in bits 24-31).
// Textures are cut into 8x8 tiles stored one after another, texels in Morton order within a
// tile; the ETC formats keep four 4x4 blocks in each tile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu {

// The PICA200's texture format codes; any value from 14 up is Unknown and keeps its number.
enum class TextureFormat : std::uint32_t {
  Rgba8 = 0,
  Rgb8 = 1,
  Rgba5551 = 2,
  Rgb565 = 3,
  Rgba4 = 4,
  La8 = 5,
  Hilo8 = 6,
  L8 = 7,
  A8 = 8,
  La4 = 9,
  L4 = 10,
  A4 = 11,
  Etc1 = 12,
  Etc1A4 = 13,
  Unknown = 14,
};

[[nodiscard]] constexpr TextureFormat texture_format_from(std::uint32_t raw) {
  return static_cast<TextureFormat>(raw);
}
[[nodiscard]] constexpr bool is_unknown(TextureFormat f) {
  return static_cast<std::uint32_t>(f) >= 14;
}
[[nodiscard]] constexpr bool is_etc(TextureFormat f) {
  return f == TextureFormat::Etc1 || f == TextureFormat::Etc1A4;
}
[[nodiscard]] constexpr bool is_nibble(TextureFormat f) {
  return f == TextureFormat::L4 || f == TextureFormat::A4;
}
// The format's position in the list of formats: Unknown is 14 whatever number it keeps.
[[nodiscard]] constexpr std::uint32_t variant_index(TextureFormat f) {
  return is_unknown(f) ? 14 : static_cast<std::uint32_t>(f);
}

[[nodiscard]] std::uint32_t bits_per_texel(TextureFormat format);

// The Morton index of texel (x, y) of a tile, x and y in 0-7.
[[nodiscard]] constexpr std::uint32_t morton_index(std::uint32_t x, std::uint32_t y) {
  return (x & 1) | ((y & 1) << 1) | ((x & 2) << 1) | ((y & 2) << 2) | ((x & 4) << 2) |
         ((y & 4) << 3);
}

// One texel of formats 0-9 from its bytes (which hold at least one texel); 0 for the others.
[[nodiscard]] std::uint32_t decode_texel_bytes(TextureFormat format,
                                               std::span<const std::uint8_t> bytes);

// Texel (x, y) of the texture whose bytes are `data`; 0 when its bytes lie beyond the data.
[[nodiscard]] std::uint32_t texel_at(std::span<const std::uint8_t> data, TextureFormat format,
                                     std::uint32_t width, std::uint32_t x, std::uint32_t y);

// Decodes the tile at the start of `source` into `output` (rows of `stride` texels), texel
// (x, y) of the tile at output[(y0 + y) * stride + x0 + x]. False, writing nothing, for the 4-bit
// formats, a source shorter than one tile, an output that does not hold the tile, or while
// VELMOR_PER_TEXEL_TEXTURES is on.
bool decode_tile(std::span<const std::uint8_t> source, TextureFormat format,
                 std::span<std::uint32_t> output, std::size_t stride, std::size_t x0,
                 std::size_t y0);

// The most texels a side of a decoded texture may have: more than the 11-bit size fields of the
// texture registers can give.
inline constexpr std::uint32_t MAX_TEXTURE_SIDE = 4096;

// width x height texels, row-major; texels whose bytes lie beyond the data are 0. An error for a
// side above MAX_TEXTURE_SIDE.
[[nodiscard]] base::Result<std::vector<std::uint32_t>, std::string> decode_texture(
    std::span<const std::uint8_t> data, TextureFormat format, std::uint32_t width,
    std::uint32_t height);

// The 16 texels of one ETC1 block, row by row; alpha 255 without an alpha word.
[[nodiscard]] std::array<std::uint32_t, 16> decode_etc1_block(
    std::uint64_t colour, std::optional<std::uint64_t> alpha = std::nullopt);

// The texture-pack code's own ETC1 block decoder (it hashes and dumps textures through it): the
// same as decode_etc1_block except that, in differential mode, sub-block 2's 5-bit value is
// (base + delta) mod 256 before widening, not clamped to 0-31.
[[nodiscard]] std::array<std::uint32_t, 16> decode_etc1_block_for_pack(
    std::uint64_t colour, std::optional<std::uint64_t> alpha = std::nullopt);

// The key of the hardware renderer's texture cache.
struct TextureKey {
  std::uint32_t address = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TextureFormat format = TextureFormat::Rgba8;
  std::uint32_t scale = 0;  // of the surface image the texture is read from

  friend bool operator==(const TextureKey&, const TextureKey&) = default;
};

// Hashes the five fields in order, the format as its variant index.
struct TextureKeyHash {
  [[nodiscard]] std::size_t operator()(const TextureKey& key) const;
};

}  // namespace velmor::gpu
