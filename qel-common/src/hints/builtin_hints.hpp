// The built-in function starts of the port's game: extra roots for function discovery, given
// to the supported release only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qel-common/src/release.hpp"

namespace qel::hints {

// Entries as LEB128 deltas over a running value from 0x40000, each entry the value times 4, in
// stored order. A number cut short at the end is dropped.
[[nodiscard]] std::vector<std::uint32_t> decode_function_hints(
    std::span<const std::uint8_t> encoded);

// The list the program carries, encoded.
[[nodiscard]] std::span<const std::uint8_t> stored_function_hints();

// The decoded list when the title and code are the release's, else empty.
[[nodiscard]] std::vector<std::uint32_t> builtin_function_hints(
    std::uint64_t title_id, std::uint64_t code_hash, const SupportedRelease& release,
    std::span<const std::uint8_t> encoded);

// The stored list for the build's release.
[[nodiscard]] std::vector<std::uint32_t> builtin_function_hints(std::uint64_t title_id,
                                                                std::uint64_t code_hash);

}  // namespace qel::hints
