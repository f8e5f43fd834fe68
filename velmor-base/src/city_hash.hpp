// CityHash64 (version 1.1, 64-bit, no seed): the hash texture packs name textures by.
#pragma once

#include <cstdint>
#include <span>

namespace velmor::base {

// Bytes are read as little-endian words wherever they lie; "" hashes to 0x9AE16A3B2F90404F.
[[nodiscard]] std::uint64_t city_hash64(std::span<const std::uint8_t> bytes);

}  // namespace velmor::base
