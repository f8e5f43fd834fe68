// ETC1 blocks: a little-endian 64-bit colour word with the bit numbering of the ETC1 block
// (bit 63 most significant), and for Etc1A4 a 64-bit word of 4-bit alphas.
#include "velmor-gpu/src/etc1.hpp"

#include <algorithm>

#include "velmor-gpu/src/format.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::gpu {
namespace {

// Per codeword: +small, +large, -small, -large.
constexpr std::array<std::array<int, 4>, 8> MODIFIERS = {{
    {2, 8, -2, -8},
    {5, 17, -5, -17},
    {9, 29, -9, -29},
    {13, 42, -13, -42},
    {18, 60, -18, -60},
    {24, 80, -24, -80},
    {33, 106, -33, -106},
    {47, 183, -47, -183},
}};

std::uint32_t bits(std::uint64_t word, int low, int count) {
  return static_cast<std::uint32_t>((word >> low) & ((std::uint64_t{1} << count) - 1));
}

// A 3-bit two's-complement delta.
int delta3(std::uint32_t v) {
  return v >= 4 ? static_cast<int>(v) - 8 : static_cast<int>(v);
}

struct SubBlocks {
  std::array<std::array<int, 3>, 2> base;  // red, green, blue of sub-blocks 1 and 2
  std::array<std::uint32_t, 2> codeword;
  bool flip;
};

// The clamp of sub-block 2's differential value is where the decoder and the pack palette
// differ: the pack code wraps (base + delta) to 8 bits and keeps the low 8 bits of the widening.
template <bool PackWrap>
SubBlocks sub_blocks(std::uint64_t word) {
  SubBlocks s{};
  s.codeword = {bits(word, 37, 3), bits(word, 34, 3)};
  s.flip = bits(word, 32, 1) != 0;
  constexpr int HIGH[3] = {59, 51, 43};  // differential bases
  constexpr int LOW1[3] = {60, 52, 44};  // individual, sub-block 1
  constexpr int LOW2[3] = {56, 48, 40};  // individual, sub-block 2; differential deltas
  if (bits(word, 33, 1) != 0) {
    for (int c = 0; c < 3; ++c) {
      const int base = static_cast<int>(bits(word, HIGH[c], 5));
      const int second = base + delta3(bits(word, LOW2[c], 3));
      s.base[0][c] = static_cast<int>(widen5(static_cast<std::uint32_t>(base)));
      if constexpr (PackWrap) {
        const auto v = static_cast<std::uint32_t>(second) & 0xFF;
        s.base[1][c] = static_cast<int>(widen5(v) & 0xFF);
      } else {
        s.base[1][c] =
            static_cast<int>(widen5(static_cast<std::uint32_t>(std::clamp(second, 0, 31))));
      }
    }
  } else {
    for (int c = 0; c < 3; ++c) {
      s.base[0][c] = static_cast<int>(widen4(bits(word, LOW1[c], 4)));
      s.base[1][c] = static_cast<int>(widen4(bits(word, LOW2[c], 4)));
    }
  }
  return s;
}

std::uint32_t texel(const SubBlocks& s, std::uint64_t colour, std::optional<std::uint64_t> alpha,
                    std::uint32_t x, std::uint32_t y) {
  const auto p = static_cast<int>(x * 4 + y);
  const std::uint32_t index = (bits(colour, p + 16, 1) << 1) | bits(colour, p, 1);
  const int sub = (s.flip ? y >= 2 : x >= 2) ? 1 : 0;
  const int modifier = MODIFIERS[s.codeword[sub]][index];
  const auto c = [&](int ch) {
    return static_cast<std::uint32_t>(std::clamp(s.base[sub][ch] + modifier, 0, 255));
  };
  const std::uint32_t a = alpha ? widen4(bits(*alpha, static_cast<int>(x * 16 + y * 4), 4)) : 255;
  return pack_rgba(c(0), c(1), c(2), a);
}

template <bool PackWrap>
std::array<std::uint32_t, 16> decode_block(std::uint64_t colour,
                                           std::optional<std::uint64_t> alpha) {
  const SubBlocks s = sub_blocks<PackWrap>(colour);
  std::array<std::uint32_t, 16> out{};
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) out[y * 4 + x] = texel(s, colour, alpha, x, y);
  }
  return out;
}

}  // namespace

std::uint32_t etc1_texel(std::uint64_t colour, std::optional<std::uint64_t> alpha, std::uint32_t x,
                         std::uint32_t y) {
  return texel(sub_blocks<false>(colour), colour, alpha, x, y);
}

std::array<std::uint32_t, 16> decode_etc1_block(std::uint64_t colour,
                                                std::optional<std::uint64_t> alpha) {
  return decode_block<false>(colour, alpha);
}

std::array<std::uint32_t, 16> decode_etc1_block_for_pack(std::uint64_t colour,
                                                         std::optional<std::uint64_t> alpha) {
  return decode_block<true>(colour, alpha);
}

}  // namespace velmor::gpu
