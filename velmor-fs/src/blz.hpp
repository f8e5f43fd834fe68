// Decompression of the backward LZ77 ("BLZ") stream of a compressed code binary.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs {

// Largest output accepted: well above any code binary of the console, so a damaged
// extra_size can't drive a huge allocation.
inline constexpr std::uint64_t BLZ_OUTPUT_CAP = std::uint64_t{256} << 20;

// Undoes the compression of a whole code binary (footer in its last 8 bytes). The output is
// the input's length plus the footer's extra_size; the region below the compressed part stays
// as copied. Fails with FsError::MalformedBlz; no partial output survives.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, FsError> blz_decompress(base::Bytes input);

}  // namespace velmor::fs
