// The console identity drawn on a first start: a random value that fits a signed 64-bit TOML
// integer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmor::app {

// SipHash-1-3 of the bytes under the 128-bit key (k0, k1).
[[nodiscard]] std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1,
                                      std::span<const std::uint8_t> bytes);

// The hash made an identity: the top bit cleared and the lowest set, so it lies in
// 1 .. 2^63 - 1 and is never the "none drawn" 0.
[[nodiscard]] constexpr std::uint64_t console_id_from_hash(std::uint64_t hash) {
  return (hash & ~(std::uint64_t{1} << 63)) | 1U;
}

// A fresh identity: the system time in nanoseconds since the epoch (0 before it), as 16
// little-endian bytes, hashed under keys from the system's random source.
[[nodiscard]] std::uint64_t new_console_id();

}  // namespace velmor::app
