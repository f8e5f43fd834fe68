// Procedural-texture table writes and their saved form.
#include "velmor-gpu/src/raster/proctex_luts.hpp"

#include <bit>

namespace velmor::gpu::raster {
namespace {

constexpr std::uint32_t REG_PROCTEX_INDEX = 0xAF;

template <std::size_t N>
bool same_bits(const std::array<float, N>& a, const std::array<float, N>& b) {
  // Compares bit patterns rather than values, so 0.0 and -0.0 differ and a NaN equals itself.
  for (std::size_t i = 0; i < N; ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  }
  return true;
}

// Stores `next` over `slot`, answering whether a bit changed.
template <std::size_t N>
bool store(std::array<float, N>& slot, const std::array<float, N>& next) {
  const bool changed = !same_bits(slot, next);
  slot = next;
  return changed;
}

}  // namespace

// The index word in 0xAF picks the table (bits 8-11) and the entry (bits 0-7). The word is decoded
// to floats here, so sampling reads the tables without unpacking.
std::uint32_t ProcTexLuts::write_data(std::span<std::uint32_t, 768> regs, std::uint32_t word) {
  const std::uint32_t index = regs[REG_PROCTEX_INDEX];
  const std::uint32_t table = (index >> 8) & 0xF;
  const std::uint32_t entry = index & 0xFF;
  bool changed = false;
  switch (table) {
    case 0:  // noise
    case 2:  // RGB map
    case 3:  // alpha map
      // A larger entry would land in the next curve's pairs, or past the array for the alpha map.
      if (entry < PROCTEX_CURVE_ENTRIES) {
        // Tables 0, 2 and 3 become curves 0, 1 and 2.
        const std::size_t curve = table == 0 ? 0 : table - 1;
        // Bits 12-23 as a 12-bit two's-complement number.
        const auto difference = static_cast<std::int32_t>(((word >> 12) & 0xFFF) ^ 0x800) - 0x800;
        LutPair& pair = tables->pairs[curve * PROCTEX_CURVE_ENTRIES + entry];
        std::array<float, 2> slot = {pair.value, pair.difference};
        // The word 0xFFF800 stores value 2048 / 4095 and difference -1 / 4095.
        changed = store(slot, {static_cast<float>(word & 0xFFF) / 4095.0F,
                               static_cast<float>(difference) / 4095.0F});
        pair = {slot[0], slot[1]};
      }
      break;
    case 4: {
      Rgba colour{};
      for (std::size_t i = 0; i < 4; ++i) {
        colour[i] = static_cast<float>((word >> (8 * i)) & 0xFF);
      }
      changed = store(tables->colours[entry], colour);
      break;
    }
    case 5: {
      Rgba difference{};
      for (std::size_t i = 0; i < 4; ++i) {
        // Narrowed to a signed byte before doubling: 0xFE is -2 and stores -4.
        const auto byte = static_cast<std::int8_t>(static_cast<std::uint8_t>(word >> (8 * i)));
        difference[i] = static_cast<float>(byte) * 2.0F;
      }
      changed = store(tables->colour_differences[entry], difference);
      break;
    }
    default:
      break;
  }
  // Rewriting identical data leaves the count alone and so causes no new upload.
  if (changed) ++changes;
  // Done for ignored writes too. The entry wraps without carrying into the table bits: 0x4FF
  // becomes 0x400.
  const std::uint32_t next = (index & ~std::uint32_t{0xFF}) | ((entry + 1) & 0xFF);
  regs[REG_PROCTEX_INDEX] = next;
  return next;
}

// Copies the tables, so later writes leave the saved form unchanged.
ProcTexSaved ProcTexLuts::saved() const {
  return {{tables->pairs.begin(), tables->pairs.end()},
          {tables->colours.begin(), tables->colours.end()},
          {tables->colour_differences.begin(), tables->colour_differences.end()}};
}

}  // namespace velmor::gpu::raster
