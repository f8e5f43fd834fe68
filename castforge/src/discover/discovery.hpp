// The static recompiler's function discovery of one code image, and each function's code as
// runs of adjacent instructions.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "castforge/src/image/code_image.hpp"

namespace castforge::discover {

// Tags of the starts discovery finds itself.
inline constexpr std::uint8_t TAG_CALL = 1;
inline constexpr std::uint8_t TAG_DATA_POINTER = 2;
inline constexpr std::uint8_t TAG_GAP_SCAN = 6;

struct DiscoveredFunction {
  std::vector<std::uint32_t> instructions;  // ascending, each once, never empty
  std::set<std::uint32_t> blocks;           // holds the start; each also in `instructions`
  std::uint8_t thumb = 0;
  std::uint8_t found_by = 0;
};

struct Discovery {
  std::vector<std::uint8_t> code_map;  // per code byte: 0 unclaimed, 1 code, 2 data
  std::map<std::uint32_t, DiscoveredFunction> functions;  // by start, Thumb bit cleared
};

struct CodeRange {
  std::uint32_t begin = 0;
  std::uint64_t end = 0;  // exclusive
  friend bool operator==(const CodeRange&, const CodeRange&) = default;
};

// Run from scratch at every call; never fails.
[[nodiscard]] Discovery discover_functions(const image::CodeImage& image);

// Maximal runs of adjacent instructions, ascending; a Thumb instruction's length is that of its
// halfword and the next one (outside the code a halfword reads as 0, the next one as absent).
[[nodiscard]] std::vector<CodeRange> function_code_ranges(std::span<const std::uint8_t> code,
                                                          std::uint32_t base,
                                                          const DiscoveredFunction& function);

}  // namespace castforge::discover
