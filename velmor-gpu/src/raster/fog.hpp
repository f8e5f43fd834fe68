// The fog lookup table, its register-write entry and the per-fragment fog stage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmor-gpu/src/raster/proctex_luts.hpp"

namespace velmor::gpu::raster {

inline constexpr std::size_t FOG_ENTRIES = 128;

struct FogLut {
  std::array<LutPair, FOG_ENTRIES> entries{};
  // Raised by every write that changes an entry, and by a restore.
  std::uint64_t changes = 0;

  // A word written to one of 0xE8-0xEF: stores the entry that 0xE6 selects and counts 0xE6 up.
  // Answers the new index word.
  std::uint32_t write_data(std::span<std::uint32_t, 768> regs, std::uint32_t word);
};

// The fog pair a table word holds: value in bits 13-23, signed difference in bits 0-12, both in
// units of 2^-11.
[[nodiscard]] LutPair fog_pair_from_word(std::uint32_t word);

inline constexpr std::uint8_t FOG_OFF = 2;

// The fog fields of a draw.
struct FogState {
  std::uint8_t mode = FOG_OFF;   // FOG_OFF, else the flip bit
  std::array<float, 3> color{};  // byte values 0-255
  const FogLut* lut = nullptr;

  [[nodiscard]] static FogState from_regs(const FogLut& lut,
                                          std::span<const std::uint32_t, 768> regs);

  // Fogs a fragment's RGB bytes by its depth in [0, 1]; alpha is never fogged.
  [[nodiscard]] std::array<std::uint8_t, 3> apply(std::array<std::uint8_t, 3> rgb,
                                                  float depth) const;
};

}  // namespace velmor::gpu::raster
