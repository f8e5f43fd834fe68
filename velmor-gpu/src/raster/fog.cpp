// Fog table writes and the fog stage.
#include "velmor-gpu/src/raster/fog.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmor::gpu::raster {
namespace {

// Decodes fog table words into value and difference pairs, and blends fragment colours towards the
// fog colour by depth. Register writes fill the table through an index that counts itself up. A
// draw then takes its mode and colour from the registers and keeps a pointer to the table, which
// must outlive it.
constexpr std::uint32_t REG_FOG_MODE = 0xE0;
constexpr std::uint32_t REG_FOG_COLOR = 0xE1;
constexpr std::uint32_t REG_FOG_INDEX = 0xE6;
constexpr std::uint8_t MODE_FOG = 5;
constexpr float UNIT = 1.0F / 2048.0F;

bool same_bits(const LutPair& a, const LutPair& b) {
  // Comparing bits makes a NaN equal to itself and tells 0.0 from -0.0.
  return std::bit_cast<std::uint32_t>(a.value) == std::bit_cast<std::uint32_t>(b.value) &&
         std::bit_cast<std::uint32_t>(a.difference) == std::bit_cast<std::uint32_t>(b.difference);
}

}  // namespace

LutPair fog_pair_from_word(std::uint32_t word) {
  // Bits 0-12 as a 13-bit two's-complement number.
  const auto difference = static_cast<std::int32_t>((word & 0x1FFF) ^ 0x1000) - 0x1000;
  // For 0x00801FFF the value is 1024, or 0.5, and the difference is -1, or -1/2048.
  const std::uint32_t value = (word >> 13) & 0x7FF;
  return {static_cast<float>(value) * UNIT, static_cast<float>(difference) * UNIT};
}

std::uint32_t FogLut::write_data(std::span<std::uint32_t, 768> regs, std::uint32_t word) {
  const std::uint32_t index = regs[REG_FOG_INDEX];
  // Only the lookup wraps; the register keeps counting, so index 128 writes entry 0 and becomes
  // 129.
  LutPair& entry = entries[index % FOG_ENTRIES];
  const LutPair pair = fog_pair_from_word(word);
  if (!same_bits(entry, pair)) ++changes;
  entry = pair;
  regs[REG_FOG_INDEX] = index + 1;
  return index + 1;
}

FogState FogState::from_regs(const FogLut& lut, std::span<const std::uint32_t, 768> regs) {
  FogState state;
  state.lut = &lut;
  const std::uint32_t mode = regs[REG_FOG_MODE];
  if ((mode & 7) != MODE_FOG) return state;
  state.mode = static_cast<std::uint8_t>((mode >> 16) & 1);
  const std::uint32_t color = regs[REG_FOG_COLOR];
  for (std::size_t i = 0; i < 3; ++i) {
    state.color[i] = static_cast<float>((color >> (8 * i)) & 0xFF);
  }
  return state;
}

std::array<std::uint8_t, 3> FogState::apply(std::array<std::uint8_t, 3> rgb, float depth) const {
  if (mode == FOG_OFF || lut == nullptr) return rgb;
  const float d = mode == 1 ? 1.0F - depth : depth;
  const float x = d * 128.0F;
  // A NaN depth reads the first entry.
  const float floor_x = std::floor(x);
  // Limited before the cast, which is undefined for floats out of range. Depth 1.0 gives x = 128
  // but entry 127, so one whole difference is added.
  const auto i =
      static_cast<std::size_t>(floor_x >= 127.0F ? 127.0F : (floor_x > 0.0F ? floor_x : 0.0F));
  const LutPair& entry = lut->entries[i];
  const float f =
      std::clamp((x - static_cast<float>(i)) * entry.difference + entry.value, 0.0F, 1.0F);
  std::array<std::uint8_t, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    const float blended = color[c] * (1.0F - f) + static_cast<float>(rgb[c]) * f;
    // NaN fogs to 0; anything else is limited to a byte and truncated.
    out[c] = blended > 0.0F ? static_cast<std::uint8_t>(std::min(blended, 255.0F)) : 0;
  }
  return out;
}

}  // namespace velmor::gpu::raster
