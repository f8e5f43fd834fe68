// Texture hashes: the upload layout is what the texture looked like before the guest's tools
// tiled it, so pictures named by it stay valid whatever the texture's place in memory.
#include "velmor-gpu/src/pack/texture_hash.hpp"

#include <algorithm>
#include <array>

#include "velmor-base/src/city_hash.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::gpu::pack {
namespace {

// Computes a texture's hash either straight from its stored bytes or from a rebuilt upload layout.
// For the latter, texture_hash() checks the sides and the length, zeroes the scratch buffer, and
// fills it either block by block through decode_etc1_for_hash() or texel by texel through
// convert_texel(). Both paths place texels with upload_offset(), so they agree on the flipped row
// order, and the filled buffer is then hashed.
constexpr std::uint32_t HASH_UNKNOWN_FORMAT = 14;

// Bytes per texel of the upload layout.
std::size_t upload_texel_bytes(TextureFormat f) {
  switch (f) {
    case TextureFormat::Rgb8:
      return 3;
    case TextureFormat::Rgba5551:
    case TextureFormat::Rgb565:
    case TextureFormat::Rgba4:
      return 2;
    // The other formats, ETC included, are expanded to four bytes a texel.
    default:
      return 4;
  }
}

// The upload-buffer offset of texel (x, y) of tile (tx, ty), rows bottom first.
std::size_t upload_offset(std::uint32_t width, std::uint32_t height, std::uint32_t x,
                          std::uint32_t y, std::size_t texel_bytes) {
  // Needs y < height, or the subtraction wraps. In an 8 x 8 RGBA8 texture, texel (0, 1) lands at
  // (6 * 8 + 0) * 4 = 192.
  return (std::size_t{height - 1 - y} * width + x) * texel_bytes;
}

void put_upload_rgba(std::uint8_t* out, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                     std::uint8_t a) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}

// Stored texel n (in storage order) written in its upload form.
void convert_texel(TextureFormat f, std::span<const std::uint8_t> bytes, std::size_t n,
                   std::uint8_t* out) {
  // Multiplying by 17 repeats the nibble in both halves: 0x3 becomes 0x33 and 0xF becomes 0xFF.
  const auto widen = [](std::uint32_t nibble) { return static_cast<std::uint8_t>(nibble * 17); };
  switch (f) {
    case TextureFormat::Rgba8:
      std::copy_n(bytes.data() + n * 4, 4, out);
      return;
    case TextureFormat::Rgb8:
      std::copy_n(bytes.data() + n * 3, 3, out);
      return;
    case TextureFormat::Rgba5551:
    case TextureFormat::Rgb565:
    case TextureFormat::Rgba4:
      std::copy_n(bytes.data() + n * 2, 2, out);
      return;
    case TextureFormat::La8: {
      const std::uint8_t b0 = bytes[n * 2];
      const std::uint8_t b1 = bytes[n * 2 + 1];
      // Alpha is stored first, so the bytes 1, 2 become 2, 2, 2, 1.
      put_upload_rgba(out, b1, b1, b1, b0);
      return;
    }
    case TextureFormat::Hilo8:
      put_upload_rgba(out, bytes[n * 2 + 1], bytes[n * 2], 0, 255);
      return;
    case TextureFormat::L8:
      put_upload_rgba(out, bytes[n], bytes[n], bytes[n], 255);
      return;
    case TextureFormat::A8:
      put_upload_rgba(out, 0, 0, 0, bytes[n]);
      return;
    case TextureFormat::La4: {
      const std::uint8_t l = widen(bytes[n] >> 4);
      put_upload_rgba(out, l, l, l, widen(bytes[n] & 0xF));
      return;
    }
    case TextureFormat::L4:
    case TextureFormat::A4: {
      // The low nibble is the earlier texel.
      const std::uint8_t v = widen((bytes[n / 2] >> (n % 2 * 4)) & 0xF);
      // For the byte 0x2F, texel 0 gets 255 and texel 1 gets 34, as colour for L4 and as alpha for
      // A4.
      if (f == TextureFormat::L4) {
        put_upload_rgba(out, v, v, v, 255);
      } else {
        put_upload_rgba(out, 0, 0, 0, v);
      }
      return;
    }
    default:
      return;
  }
}

std::uint64_t etc_word(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Starting from byte 7 reads the word as little-endian on any host.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Block corners inside a tile.
constexpr std::array<std::array<std::uint32_t, 2>, 4> ETC_TILE_BLOCKS{
    {{0, 0}, {4, 0}, {0, 4}, {4, 4}}};

}  // namespace

std::size_t decode_etc1_for_hash(std::span<const std::uint8_t> data, std::span<std::uint8_t> upload,
                                 std::uint32_t width, std::uint32_t height, bool with_alpha) {
  const std::size_t block_bytes = with_alpha ? 16 : 8;
  // This is 0 for widths below 8, but then the block count is 0 too, so the loop never divides by
  // it.
  const std::size_t tiles_per_row = width / 8;
  // Bounded by both the data and the picture: 15 bytes of ETC1 hold one whole block, and an 8 x 8
  // texture takes at most four.
  const std::size_t blocks =
      std::min(data.size() / block_bytes, std::size_t{width / 8} * (height / 8) * 4);
  if (upload.size() < std::size_t{width} * height * 4) return 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* block = data.data() + b * block_bytes;
    std::optional<std::uint64_t> alpha;
    if (with_alpha) alpha = etc_word(block);
    const std::uint64_t colour = etc_word(block + (with_alpha ? 8 : 0));
    const std::array<std::uint32_t, 16> texels = decode_etc1_block_for_pack(colour, alpha);
    const std::size_t tile = b / 4;
    // In a 16-wide texture, block 6 is entry 2 of tile 1, so its corner is (8, 4).
    const auto x0 =
        static_cast<std::uint32_t>(tile % tiles_per_row * 8 + ETC_TILE_BLOCKS[b % 4][0]);
    const auto y0 =
        static_cast<std::uint32_t>(tile / tiles_per_row * 8 + ETC_TILE_BLOCKS[b % 4][1]);
    for (std::uint32_t y = 0; y < 4; ++y) {
      for (std::uint32_t x = 0; x < 4; ++x) {
        const std::uint32_t t = texels[y * 4 + x];
        std::uint8_t* out = upload.data() + upload_offset(width, height, x0 + x, y0 + y, 4);
        // The lowest byte of the texel goes first, which gives the order red, green, blue, alpha.
        for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>(t >> (c * 8));
      }
    }
  }
  return blocks;
}

std::optional<std::uint64_t> texture_hash(HashKind kind, std::span<const std::uint8_t> bytes,
                                          std::uint32_t format, std::uint32_t width,
                                          std::uint32_t height,
                                          std::vector<std::uint8_t>& scratch) {
  if (format >= HASH_UNKNOWN_FORMAT) return std::nullopt;
  // Returned before the size checks, so a texture with odd sides or too few bytes still has a byte
  // hash.
  if (kind == HashKind::Bytes) return base::city_hash64(bytes);
  if (width % 8 != 0 || height % 8 != 0) return std::nullopt;
  const TextureFormat f = texture_format_from(format);
  const std::uint64_t texels = std::uint64_t{width} * height;
  // The product is 64-bit, so large sides do not wrap. An 8 x 8 L4 texture needs 64 * 4 / 8 = 32
  // bytes.
  if (bytes.size() < texels * bits_per_texel(f) / 8) return std::nullopt;

  const std::size_t s = upload_texel_bytes(f);
  // Clearing before the resize makes every byte zero while keeping the capacity, so nothing from
  // an earlier texture can enter the hash.
  scratch.clear();
  scratch.resize(static_cast<std::size_t>(texels) * s, 0);
  if (is_etc(f)) {
    (void)decode_etc1_for_hash(bytes, scratch, width, height, f == TextureFormat::Etc1A4);
    return base::city_hash64(scratch);
  }
  // Tiles row by row, texels of a tile in Morton order.
  static constexpr auto IN_TILE = [] {
    // Inverts morton_index(): entry 1 is (1, 0) and entry 2 is (0, 1).
    std::array<std::array<std::uint8_t, 2>, 64> xy{};
    for (std::uint32_t y = 0; y < 8; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) {
        xy[morton_index(x, y)] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
      }
    }
    return xy;
  }();
  const std::uint32_t tiles_per_row = width / 8;
  // In a 16 x 8 texture, n = 66 is entry 2 of tile 1, so it belongs at column 8, row 1, which is
  // row 6 of the upload layout.
  for (std::size_t n = 0; n < texels; ++n) {
    const std::size_t tile = n / 64;
    const auto [x, y] = IN_TILE[n % 64];
    const auto column = static_cast<std::uint32_t>(tile % tiles_per_row * 8 + x);
    const auto row = static_cast<std::uint32_t>(tile / tiles_per_row * 8 + y);
    convert_texel(f, bytes, n, scratch.data() + upload_offset(width, height, column, row, s));
  }
  return base::city_hash64(scratch);
}

}  // namespace velmor::gpu::pack
