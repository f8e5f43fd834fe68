// Raw LZ4 blocks (no frame, no checksum): liblz4 compresses, our own decoder decompresses, so
// that its refusals have the texts a damaged save state reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::core::state {

// One LZ4 block of `data`; fails only for data larger than one block can hold.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, std::string> lz4_compress_block(
    base::Bytes data);

// The bytes the block decodes to, at most `size` of them; a block may end after any whole
// sequence, so a block that decodes to fewer bytes gives a shorter result.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, std::string> lz4_decompress_block(
    base::Bytes block, std::uint32_t size);

}  // namespace velmor::core::state
