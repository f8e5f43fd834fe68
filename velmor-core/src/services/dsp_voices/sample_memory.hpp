// Where a buffer's sample bytes lie: at its address with the two low bits cleared, in the one
// physical memory that holds the whole span, else nowhere.
#pragma once

#include <cstdint>
#include <limits>

#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_voices {

[[nodiscard]] constexpr std::uint32_t sample_data_address(std::uint32_t address) {
  return address & ~3u;
}

// The host bytes of [phys, phys + size), or null. Sizes are 64-bit: a length times four does not
// fit 32 bits.
[[nodiscard]] inline const std::uint8_t* sample_bytes(const memory::PhysicalMemory& physical,
                                                      std::uint64_t phys, std::uint64_t size) {
  constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  if (phys > limit || size > limit) return nullptr;
  return physical.resolve(static_cast<std::uint32_t>(phys), static_cast<std::uint32_t>(size));
}

}  // namespace velmor::core::services::dsp_voices
