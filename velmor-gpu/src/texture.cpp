// Texture decoding: one texel, one tile and a whole texture. The tile path exists for speed;
// both paths give the same texels for the same data.
#include "velmor-gpu/src/texture.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor-base/src/fnv.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/etc1.hpp"
#include "velmor-gpu/src/format.hpp"
#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::gpu {
namespace {

// (x, y) of each Morton index of a tile.
struct TilePos {
  std::uint8_t x, y;
};
// The inverse of morton_index, built at compile time. It lets the tile loop read its source in
// order and look up where each texel goes.
constexpr std::array<TilePos, 64> MORTON_POSITIONS = [] {
  std::array<TilePos, 64> table{};
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      table[morton_index(x, y)] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
    }
  }
  return table;
}();

// VELMOR_PER_TEXEL_TEXTURES: decode texel by texel instead of by whole tiles.
bool per_texel_textures() {
  // The variable is read on the first call and the answer kept, so both decoding paths see one
  // setting for the whole process.
  static base::OnceCell<bool> cell;
  return cell.get([] { return off_unless_set(raw_env("VELMOR_PER_TEXEL_TEXTURES")); });
}

std::size_t bytes_per_texel(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8:
      return 4;
    case TextureFormat::Rgb8:
      return 3;
    case TextureFormat::L8:
    case TextureFormat::A8:
    case TextureFormat::La4:
      return 1;
    default:
      // Nibble and ETC formats would also get 2 here, which is wrong for them, so callers must
      // deal with those formats first.
      return is_unknown(format) ? 4 : 2;
  }
}

// Starts at byte 7 so that byte 0 ends up in the low bits: 01 followed by seven zero bytes gives
// 1. The span must hold at least 8 bytes, which is not tested here.
std::uint64_t le64(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
  return v;
}

std::uint32_t grey(std::uint32_t l, std::uint32_t a) {
  return pack_rgba(l, l, l, a);
}

// One texel of formats 0-9 from its bytes, the format fixed at compile time so that the tile
// loop has no choice inside it.
template <TextureFormat F>
std::uint32_t texel_of(const std::uint8_t* b) {
  const auto word16 = [b] { return static_cast<std::uint32_t>(b[0]) | (std::uint32_t{b[1]} << 8); };
  // The bytes are stored in reverse, alpha first and red last.
  if constexpr (F == TextureFormat::Rgba8) return pack_rgba(b[3], b[2], b[1], b[0]);
  if constexpr (F == TextureFormat::Rgb8) return pack_rgba(b[2], b[1], b[0], 255);
  if constexpr (F == TextureFormat::Rgba5551) {
    const auto w = word16();
    // Red is in bits 11-15, green in 6-10, blue in 1-5 and alpha in bit 0. The word 0xF801 has red
    // 31 and alpha 255.
    return pack_rgba(widen5(w >> 11), widen5((w >> 6) & 0x1F), widen5((w >> 1) & 0x1F),
                     (w & 1) != 0 ? 255 : 0);
  }
  if constexpr (F == TextureFormat::Rgb565) {
    const auto w = word16();
    // Green has six bits, so it needs its own widening: 0x07E0 gives green 63 and no red or blue.
    return pack_rgba(widen5(w >> 11), widen6((w >> 5) & 0x3F), widen5(w & 0x1F), 255);
  }
  if constexpr (F == TextureFormat::Rgba4) {
    // Each component is a nibble, red highest: bytes 0F F0 are the word 0xF00F, opaque red.
    return pack_rgba(widen4(b[1] >> 4), widen4(b[1] & 0xFU), widen4(b[0] >> 4),
                     widen4(b[0] & 0xFU));
  }
  if constexpr (F == TextureFormat::La8) return grey(b[1], b[0]);
  if constexpr (F == TextureFormat::Hilo8) return pack_rgba(0, b[1], b[0], 255);
  if constexpr (F == TextureFormat::L8) return grey(b[0], 255);
  if constexpr (F == TextureFormat::A8) return pack_rgba(0, 0, 0, b[0]);
  if constexpr (F == TextureFormat::La4) return grey(widen4(b[0] >> 4), widen4(b[0] & 0xFU));
  return 0;
}

template <TextureFormat F>
void tile_texels(const std::uint8_t* source, std::uint32_t* output, std::size_t stride) {
  // Must agree with bytes_per_texel: decode_tile checks the source size with that function, while
  // this loop steps by BPT. A larger value here would read past the checked bytes.
  constexpr std::size_t BPT =
      F == TextureFormat::Rgba8 || F == TextureFormat::Unknown                      ? 4
      : F == TextureFormat::Rgb8                                                    ? 3
      : F == TextureFormat::L8 || F == TextureFormat::A8 || F == TextureFormat::La4 ? 1
                                                                                    : 2;
  for (std::size_t i = 0; i < 64; ++i) {
    const TilePos p = MORTON_POSITIONS[i];
    // The source runs in Morton order and the output in rows: with a stride of 64, position (3, 2)
    // is written at index 131.
    output[p.y * stride + p.x] = texel_of<F>(source + i * BPT);
  }
}

}  // namespace

std::uint32_t bits_per_texel(TextureFormat format) {
  switch (format) {
    case TextureFormat::L4:
    case TextureFormat::A4:
    case TextureFormat::Etc1:
      // An ETC1 block spends 8 bytes on 16 texels, which is 4 bits each; the alpha variant doubles
      // that.
      return 4;
    case TextureFormat::Etc1A4:
      return 8;
    default:
      return static_cast<std::uint32_t>(bytes_per_texel(format) * 8);
  }
}

std::uint32_t decode_texel_bytes(TextureFormat format, std::span<const std::uint8_t> b) {
  // Formats after La4 are not measured, because the switch returns 0 for them without reading a
  // byte. This relies on the enum keeping the directly decoded formats at or below La4.
  if (static_cast<std::uint32_t>(format) <= static_cast<std::uint32_t>(TextureFormat::La4)) {
    base::check(b.size() >= bytes_per_texel(format), "a texel is shorter than its format");
  }
  switch (format) {
#define VELMOR_TEXEL_CASE(F) \
  case TextureFormat::F:     \
    return texel_of<TextureFormat::F>(b.data());
    VELMOR_TEXEL_CASE(Rgba8)
    VELMOR_TEXEL_CASE(Rgb8)
    VELMOR_TEXEL_CASE(Rgba5551)
    VELMOR_TEXEL_CASE(Rgb565)
    VELMOR_TEXEL_CASE(Rgba4)
    VELMOR_TEXEL_CASE(La8)
    VELMOR_TEXEL_CASE(Hilo8)
    VELMOR_TEXEL_CASE(L8)
    VELMOR_TEXEL_CASE(A8)
    VELMOR_TEXEL_CASE(La4)
#undef VELMOR_TEXEL_CASE
    default:
      return 0;
  }
}

// Finds the texel's offset in the tiled data and decodes it alone. An offset past the end of the
// data gives 0, transparent black, so short data needs no test by the caller.
std::uint32_t texel_at(std::span<const std::uint8_t> data, TextureFormat format,
                       std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::uint64_t size = data.size();
  if (is_etc(format)) {
    // The minimum of 1 keeps tile rows apart in narrow textures: at width 4, row 8 starts tile 1
    // and not tile 0 again.
    const std::uint64_t tiles_per_row = std::max<std::uint32_t>(width / 8, 1);
    const std::uint64_t tile = std::uint64_t{y / 8} * tiles_per_row + x / 8;
    // A tile holds four 4x4 blocks, left to right and then down. At width 16, texel (13, 6) is in
    // tile 1, block 7, so ETC1 data is read at byte 56.
    const std::uint64_t block = tile * 4 + ((y / 4) % 2) * 2 + (x / 4) % 2;
    const std::uint64_t block_bytes = format == TextureFormat::Etc1 ? 8 : 16;
    const std::uint64_t offset = block * block_bytes;
    // The first test keeps the subtraction from wrapping, and the second makes sure the whole
    // block is there.
    if (offset > size || size - offset < block_bytes) return 0;
    const auto bytes = data.subspan(static_cast<std::size_t>(offset));
    if (format == TextureFormat::Etc1) return etc1_texel(le64(bytes), std::nullopt, x % 4, y % 4);
    // With alpha, a block stores its 8 alpha bytes first and the colour word after them.
    return etc1_texel(le64(bytes.subspan(8)), le64(bytes), x % 4, y % 4);
  }
  const std::uint64_t tile = std::uint64_t{y / 8} * (width / 8) + x / 8;
  const std::uint32_t i = morton_index(x % 8, y % 8);
  if (is_nibble(format)) {
    // 64 nibbles fill 32 bytes, two texels to a byte.
    const std::uint64_t offset = tile * 32 + i / 2;
    if (offset >= size) return 0;
    const std::uint32_t byte = data[static_cast<std::size_t>(offset)];
    // The even index is the low nibble: index 5 is the high nibble of byte 2.
    const std::uint32_t v = widen4((i % 2 == 0) ? (byte & 0xF) : (byte >> 4));
    return format == TextureFormat::A4 ? pack_rgba(0, 0, 0, v) : grey(v, 255);
  }
  const std::uint64_t bpt = bytes_per_texel(format);
  // For Rgb565 at width 16, texel (8, 0) is the first of tile 1, at byte 2 * 64 = 128.
  const std::uint64_t offset = bpt * (tile * 64 + i);
  if (offset > size || size - offset < bpt) return 0;
  return decode_texel_bytes(format, data.subspan(static_cast<std::size_t>(offset)));
}

// Writes one 8x8 tile with its top left texel at (x0, y0). Each refusal comes before the first
// write, so false means the output is untouched and the caller has to decode another way, such as
// through texel_at.
bool decode_tile(std::span<const std::uint8_t> source, TextureFormat format,
                 std::span<std::uint32_t> output, std::size_t stride, std::size_t x0,
                 std::size_t y0) {
  if (per_texel_textures() || is_nibble(format)) return false;
  // The tile must lie inside the output: rows of `stride` texels, 8 rows from y0.
  if (stride < 8 || x0 > stride - 8 || y0 > (output.size() / stride) ||
      output.size() / stride - y0 < 8) {
    // The order of the tests matters: a stride below 8 is ruled out before the subtraction and the
    // divisions use it. A 16x16 output takes x0 and y0 up to 8.
    return false;
  }
  const auto at = [&](std::size_t x, std::size_t y) -> std::uint32_t& {
    return output[(y0 + y) * stride + x0 + x];
  };
  if (is_etc(format)) {
    const std::size_t block_bytes = format == TextureFormat::Etc1 ? 8 : 16;
    if (source.size() < 4 * block_bytes) return false;
    for (std::size_t b = 0; b < 4; ++b) {
      const auto bytes = source.subspan(b * block_bytes, block_bytes);
      const auto texels = format == TextureFormat::Etc1
                              ? decode_etc1_block(le64(bytes))
                              : decode_etc1_block(le64(bytes.subspan(8)), le64(bytes));
      // Blocks 0 and 1 are the upper half and 2 and 3 the lower, the same order texel_at uses.
      const std::size_t bx = (b % 2) * 4;
      const std::size_t by = (b / 2) * 4;
      for (std::size_t y = 0; y < 4; ++y) {
        for (std::size_t x = 0; x < 4; ++x) at(bx + x, by + y) = texels[y * 4 + x];
      }
    }
    return true;
  }
  // Nibble and ETC formats have left by now, so bytes_per_texel holds for whatever remains.
  if (source.size() < 64 * bytes_per_texel(format)) return false;
  std::uint32_t* origin = &at(0, 0);
  switch (format) {
#define VELMOR_TILE_CASE(F)                                       \
  case TextureFormat::F:                                          \
    tile_texels<TextureFormat::F>(source.data(), origin, stride); \
    break;
    VELMOR_TILE_CASE(Rgba8)
    VELMOR_TILE_CASE(Rgb8)
    VELMOR_TILE_CASE(Rgba5551)
    VELMOR_TILE_CASE(Rgb565)
    VELMOR_TILE_CASE(Rgba4)
    VELMOR_TILE_CASE(La8)
    VELMOR_TILE_CASE(Hilo8)
    VELMOR_TILE_CASE(L8)
    VELMOR_TILE_CASE(A8)
    VELMOR_TILE_CASE(La4)
#undef VELMOR_TILE_CASE
    default:  // Unknown: transparent black
      // The source is not read here, though the size test above still asked for 256 bytes.
      for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8; ++x) origin[y * stride + x] = 0;
      }
      break;
  }
  return true;
}

base::Result<std::vector<std::uint32_t>, std::string> decode_texture(
    std::span<const std::uint8_t> data, TextureFormat format, std::uint32_t width,
    std::uint32_t height) {
  // Tested before the sizes are multiplied, so the limit also bounds what is allocated below.
  if (width > MAX_TEXTURE_SIDE || height > MAX_TEXTURE_SIDE) {
    return std::unexpected(fmt::format("a texture of {}x{} texels is larger than {}x{}", width,
                                       height, MAX_TEXTURE_SIDE, MAX_TEXTURE_SIDE));
  }
  const std::uint64_t bits = bits_per_texel(format);
  const std::uint64_t texels = std::uint64_t{width} * height;
  // Whole tiles need both sides to be multiples of 8 and all the data present: 256 bytes for 8x8
  // Rgba8. Anything else goes texel by texel, where missing data becomes 0.
  const bool tiled = !per_texel_textures() && !is_nibble(format) && width % 8 == 0 &&
                     height % 8 == 0 && data.size() >= bits * texels / 8;
  if (tiled) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(texels), 0);
    // 64 texels at 8 bits to the byte: a 16-bit format has 128 bytes per tile.
    const std::size_t tile_bytes = static_cast<std::size_t>(bits * 8);
    const std::size_t tiles_per_row = width / 8;
    const std::size_t tiles = tiles_per_row * (height / 8);
    const std::size_t whole = data.size() / tile_bytes;
    // In a texture 32 texels wide, tile 5 lands at (8, 8). When a side is 0 there are no tiles, so
    // the remainder by tiles_per_row is never taken with 0.
    for (std::size_t t = 0; t < tiles && t < whole; ++t) {
      (void)decode_tile(data.subspan(t * tile_bytes, tile_bytes), format, out, width,
                        (t % tiles_per_row) * 8, (t / tiles_per_row) * 8);
    }
    return out;
  }
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(texels));
  // Pushes exactly width * height texels in row order, however short the data is.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) out.push_back(texel_at(data, format, width, x, y));
  }
  return out;
}

std::size_t TextureKeyHash::operator()(const TextureKey& key) const {
  // The fields' little-endian bytes, in field order.
  std::array<std::uint8_t, 20> bytes{};
  // A field added to the key has to be added here, with the byte array and the loop bound enlarged
  // to match, or keys differing only in it will share a hash.
  const std::uint32_t fields[5] = {key.address, key.width, key.height, variant_index(key.format),
                                   key.scale};
  for (std::size_t f = 0; f < 5; ++f) {
    for (std::size_t i = 0; i < 4; ++i)
      bytes[f * 4 + i] = static_cast<std::uint8_t>(fields[f] >> (8 * i));
  }
  return static_cast<std::size_t>(base::fnv1a64(bytes));
}

}  // namespace velmor::gpu
