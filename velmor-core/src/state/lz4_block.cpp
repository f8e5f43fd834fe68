// LZ4 block compression through liblz4 and a bounds-checked decoder of our own.
#include "velmor-core/src/state/lz4_block.hpp"

#include <fmt/format.h>
#include <lz4.h>

#include <algorithm>
#include <cstring>

namespace velmor::core::state {

namespace {

constexpr const char* EXPECTED_BYTE = "expected another byte, found none";
constexpr const char* LITERAL_OUT_OF_BOUNDS = "literal is out of bounds of the input";
constexpr const char* ZERO_OFFSET = "0 is not a valid match offset";
constexpr const char* OFFSET_OUTSIDE =
    "the offset to copy is not contained in the decompressed buffer";

std::string output_too_small(std::uint32_t size, std::uint64_t needed) {
  return fmt::format(
      "provided output is too small for the decompressed data, actual {}, expected {}", size,
      needed);
}

// A token nibble of 15 continues in bytes of 255 until a smaller one ends it.
bool add_length_extension(base::Bytes block, std::size_t& pos, std::uint64_t& length) {
  for (;;) {
    if (pos >= block.size()) return false;
    const std::uint8_t b = block[pos++];
    length += b;
    if (b != 255) return true;
  }
}

// Appends `length` bytes copied from `offset` bytes back. The ranges overlap when the offset is
// shorter than the length, which repeats the last `offset` bytes: the copied window then doubles
// with every run, since what has been written from `from` on repeats with that period.
void copy_match(std::vector<std::uint8_t>& out, std::size_t offset, std::size_t length) {
  const std::size_t from = out.size() - offset;
  std::size_t to = out.size();
  out.resize(out.size() + length);
  std::uint8_t* data = out.data();
  while (length > 0) {
    const std::size_t run = std::min(length, to - from);
    std::memcpy(data + to, data + from, run);
    to += run;
    length -= run;
  }
}

}  // namespace

base::Result<std::vector<std::uint8_t>, std::string> lz4_compress_block(base::Bytes data) {
  if (data.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    return std::unexpected(fmt::format("{} bytes are more than one LZ4 block can hold ({} at most)",
                                       data.size(), LZ4_MAX_INPUT_SIZE));
  }
  const int input_size = static_cast<int>(data.size());
  std::vector<std::uint8_t> block(static_cast<std::size_t>(LZ4_compressBound(input_size)));
  const int written = LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                                           reinterpret_cast<char*>(block.data()), input_size,
                                           static_cast<int>(block.size()));
  // A bound-sized buffer always suffices; liblz4 returns 0 only when it does not.
  base::check(written > 0 || data.empty(), "LZ4 block compression into its bound failed");
  block.resize(static_cast<std::size_t>(written));
  return block;
}

base::Result<std::vector<std::uint8_t>, std::string> lz4_decompress_block(base::Bytes block,
                                                                          std::uint32_t size) {
  // Never sized from the block's claim alone: a byte of input yields at most 255 of output.
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(size, 256 * static_cast<std::uint64_t>(block.size()) + 64)));
  std::size_t pos = 0;
  bool first = true;
  while (first || pos < block.size()) {
    first = false;
    if (pos >= block.size()) return std::unexpected(EXPECTED_BYTE);
    const std::uint8_t token = block[pos++];

    std::uint64_t literals = token >> 4;
    if (literals == 15 && !add_length_extension(block, pos, literals)) {
      return std::unexpected(EXPECTED_BYTE);
    }
    if (literals > block.size() - pos) return std::unexpected(LITERAL_OUT_OF_BOUNDS);
    if (literals > size - out.size())
      return std::unexpected(output_too_small(size, out.size() + literals));
    out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(pos),
               block.begin() + static_cast<std::ptrdiff_t>(pos + literals));
    pos += static_cast<std::size_t>(literals);
    // The last sequence of a block has literals only.
    if (pos == block.size()) break;

    if (block.size() - pos < 2) return std::unexpected(EXPECTED_BYTE);
    const std::size_t offset = block[pos] | (std::size_t{block[pos + 1]} << 8);
    pos += 2;
    std::uint64_t match = (token & 0x0F) + 4;
    if ((token & 0x0F) == 15 && !add_length_extension(block, pos, match)) {
      return std::unexpected(EXPECTED_BYTE);
    }
    if (offset == 0) return std::unexpected(ZERO_OFFSET);
    if (offset > out.size()) return std::unexpected(OFFSET_OUTSIDE);
    if (match > size - out.size())
      return std::unexpected(output_too_small(size, out.size() + match));
    copy_match(out, offset, static_cast<std::size_t>(match));
  }
  return out;
}

}  // namespace velmor::core::state
