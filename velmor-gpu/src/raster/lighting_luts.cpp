// Lighting table writes.
#include "velmor-gpu/src/raster/lighting_luts.hpp"

#include <bit>

namespace velmor::gpu::raster {

// Unpacks a word into a value and a difference, stores them where the index register points, then
// steps the entry, which wraps from 255 to 0 within its table.
std::uint32_t LightingLuts::write_data(std::span<std::uint32_t, 768> regs, std::uint32_t word) {
  constexpr std::uint32_t REG_LIGHTING_INDEX = 0x1C5;
  const std::uint32_t index = regs[REG_LIGHTING_INDEX];
  const std::uint32_t table = (index >> 8) & 0x1F;
  if (table < LIGHTING_TABLES) {
    // The difference is sign and magnitude: bit 23 negates bits 12-22.
    float difference = static_cast<float>((word >> 12) & 0x7FF) / 2047.0F;
    if ((word & (1u << 23)) != 0) difference = -difference;
    const LutPair pair{static_cast<float>(word & 0xFFF) / 4095.0F, difference};
    LutPair& entry = (*tables)[table][index & 0xFF];
    // Compares bits, not floats, so replacing 0.0 with -0.0 counts as a change.
    if (std::bit_cast<std::uint64_t>(entry) != std::bit_cast<std::uint64_t>(pair)) ++changes;
    entry = pair;
  }
  const std::uint32_t next = (index & ~std::uint32_t{0xFF}) | ((index + 1) & 0xFF);
  regs[REG_LIGHTING_INDEX] = next;
  return next;
}

}  // namespace velmor::gpu::raster
