// The save-state file's container: the header (magic, version text, title ID) and the
// compressed blocks that follow it. What the blocks hold is the save and load flows' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::core::state {

inline constexpr std::string_view STATE_MAGIC{"VELMORST"};
// The version of the emulation core that writes states; a state of any other is refused.
inline constexpr std::string_view STATE_CORE_VERSION{"0.2.29"};

// A position in a state file's bytes; what is left runs to the file's end.
struct StateCursor {
  base::Bytes file;
  std::size_t position = 0;

  [[nodiscard]] std::size_t left() const { return file.size() - position; }
};

// Appends the header: the magic, the version text's length and bytes, the title ID.
void put_state_header(std::vector<std::uint8_t>& out, std::uint64_t title_id);

// Appends one compressed block: u64 m (the bytes after it), u32 s (the data's length), then the
// LZ4 block. Fails only for data larger than one LZ4 block holds, appending nothing.
[[nodiscard]] base::Status<std::string> put_compressed(std::vector<std::uint8_t>& out,
                                                       base::Bytes data);

// The block at the cursor, decompressed (at most s bytes, and at most `most`: a block needing
// more is refused as too large for its output); on success the cursor is past the block, on
// failure it has not moved. The message is the load's own.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, std::string> read_compressed_block(
    StateCursor& cursor, std::uint32_t most = UINT32_MAX);

// The s of the block at the cursor; none unless its m and s are there and m fits the file.
[[nodiscard]] std::optional<std::uint32_t> declared_block_size(const StateCursor& cursor);

// Checks the header of a whole state file against this build and the running title; the cursor
// at the first block.
[[nodiscard]] base::Result<StateCursor, std::string> read_state_header(base::Bytes file,
                                                                       std::uint64_t title_id);

}  // namespace velmor::core::state
