// Memory fills: a repeating pattern of 1 to 4 bytes over a byte range, and the test whether a
// range already holds one. Byte i of the range goes with pattern byte i mod k, wherever the
// range starts.
#pragma once

#include <cstdint>
#include <span>

namespace velmor::gpu {

// Writes the pattern over the range. An all-zero pattern zeroes the range; a range of 17 bytes
// or more that already holds the pattern is left unwritten; an empty pattern writes nothing.
void fill_pattern(std::span<std::uint8_t> range, std::span<const std::uint8_t> pattern);

// True when byte i of the range equals pattern[i mod k] for every i; true for an empty range
// and an empty pattern.
[[nodiscard]] bool holds_pattern(std::span<const std::uint8_t> range,
                                 std::span<const std::uint8_t> pattern);

}  // namespace velmor::gpu
