// IPS, IPS32 and BPS patches: pure functions from a patch and a source to a new file.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs {

// The largest file a patch may produce by default. An IPS32 record near 4 GiB or a BPS target
// size from the patch would otherwise decide how much memory is taken; beyond the bound the
// patch fails with MalformedPatch PATCH_TOO_LARGE. A source that is already larger is fine as
// long as the patch does not grow it. (Fuzzing passes a smaller bound to stay fast.)
inline constexpr std::uint64_t MAX_PATCH_OUTPUT = std::uint64_t{1} << 30;
inline constexpr const char* PATCH_TOO_LARGE = "the patched file would be larger than 1 GiB";

// Applies an IPS ("PATCH" ... "EOF") or IPS32 ("IPS32" ... "EEOF") patch, told apart by the
// header. Records past the end of the source grow the result with zeros.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, FsError> apply_ips(
    base::Bytes patch, base::Bytes source, std::uint64_t max_output = MAX_PATCH_OUTPUT);

// Applies a BPS patch after checking its own CRC-32 and then the source's.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, FsError> apply_bps(
    base::Bytes patch, base::Bytes source, std::uint64_t max_output = MAX_PATCH_OUTPUT);

// The reflected CRC-32 of zlib and PNG, over any length.
[[nodiscard]] std::uint32_t crc32(base::Bytes data);

}  // namespace velmor::fs
