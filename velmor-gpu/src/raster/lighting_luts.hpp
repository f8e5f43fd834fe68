// The 24 fragment-lighting lookup tables and their register-write entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "velmor-gpu/src/raster/proctex_luts.hpp"

namespace velmor::gpu::raster {

inline constexpr std::size_t LIGHTING_TABLES = 24;
inline constexpr std::size_t LIGHTING_TABLE_ENTRIES = 256;

// Table numbers: 0 D0, 1 D1, 3 FR, 4 RB, 5 RG, 6 RR, 8 + l spot of light l, 16 + l distance
// attenuation of light l; 2 and 7 can be written and are never read.
inline constexpr std::size_t LUT_D0 = 0;
inline constexpr std::size_t LUT_D1 = 1;
inline constexpr std::size_t LUT_FR = 3;
inline constexpr std::size_t LUT_RB = 4;
inline constexpr std::size_t LUT_RG = 5;
inline constexpr std::size_t LUT_RR = 6;
inline constexpr std::size_t LUT_SP = 8;
inline constexpr std::size_t LUT_DA = 16;

using LightingTable = std::array<LutPair, LIGHTING_TABLE_ENTRIES>;

struct LightingLuts {
  std::unique_ptr<std::array<LightingTable, LIGHTING_TABLES>> tables =
      std::make_unique<std::array<LightingTable, LIGHTING_TABLES>>();
  // Raised by every write that changes an entry, and by a restore.
  std::uint64_t changes = 0;

  // A word written to one of 0x1C8-0x1CF: stores the entry 0x1C5 selects and advances its entry
  // bits. Answers the new index word.
  std::uint32_t write_data(std::span<std::uint32_t, 768> regs, std::uint32_t word);

  [[nodiscard]] const LightingTable& table(std::size_t t) const { return (*tables)[t]; }
};

}  // namespace velmor::gpu::raster
