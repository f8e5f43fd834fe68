// Which guest flags an instruction's code need not make: those that the following instructions of
// its block overwrite before anything reads them. Every label, every way out of the block and
// every instruction left to the interpreter or not known here reads all four.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "velmor-aot/src/discover/code_segments.hpp"

namespace velmor::aot::compiler_x64 {

// The flags as bits of a mask.
inline constexpr std::uint8_t FLAG_N = 8;
inline constexpr std::uint8_t FLAG_Z = 4;
inline constexpr std::uint8_t FLAG_C = 2;
inline constexpr std::uint8_t FLAG_V = 1;
inline constexpr std::uint8_t FLAGS_ALL = 15;

struct FlagUse {
  std::uint8_t reads = FLAGS_ALL;
  std::uint8_t writes = 0;  // whenever the instruction runs
};

[[nodiscard]] FlagUse arm_flag_use(std::uint32_t word);
// A 32-bit pair (BL, BLX) counts as reading all.
[[nodiscard]] FlagUse thumb_flag_use(std::uint16_t half);

// Per instruction of `owned` (ascending), the flags dead after it.
[[nodiscard]] std::vector<std::uint8_t> dead_flags_after(const discover::CodeSegment& text,
                                                         std::span<const std::uint32_t> owned,
                                                         const std::set<std::uint32_t>& labels,
                                                         bool thumb);

}  // namespace velmor::aot::compiler_x64
