// FNV-1a 64, the hash of values that must come out the same in every run.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmor::base {

inline constexpr std::uint64_t FNV_OFFSET_BASIS = 0xCBF29CE484222325;
inline constexpr std::uint64_t FNV_PRIME = 0x100000001B3;

// Continues a hash over more bytes; start from FNV_OFFSET_BASIS.
constexpr std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes,
                                std::uint64_t hash = FNV_OFFSET_BASIS) {
  for (const std::uint8_t b : bytes) {
    hash ^= b;
    hash *= FNV_PRIME;
  }
  return hash;
}

constexpr std::uint64_t fnv1a64(std::string_view text, std::uint64_t hash = FNV_OFFSET_BASIS) {
  for (const char c : text) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= FNV_PRIME;
  }
  return hash;
}

}  // namespace velmor::base
