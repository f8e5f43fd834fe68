// The save-state file's header and compressed blocks, checked in the order a load reports.
#include "velmor-core/src/state/state_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "velmor-base/src/text.hpp"
#include "velmor-core/src/state/lz4_block.hpp"

namespace velmor::core::state {

namespace {

constexpr const char* ENDS_EARLY = "the state ends early";

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t raw[4];
  base::store_le(raw, value);
  out.insert(out.end(), raw, raw + 4);
}

void put_le64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  std::uint8_t raw[8];
  base::store_le(raw, value);
  out.insert(out.end(), raw, raw + 8);
}

}  // namespace

// With the six characters of 0.2.29 the header takes 8 + 4 + 6 + 8 = 26 bytes, and the title ID
// starts at offset 18.
void put_state_header(std::vector<std::uint8_t>& out, std::uint64_t title_id) {
  out.insert(out.end(), STATE_MAGIC.begin(), STATE_MAGIC.end());
  put_le32(out, static_cast<std::uint32_t>(STATE_CORE_VERSION.size()));
  out.insert(out.end(), STATE_CORE_VERSION.begin(), STATE_CORE_VERSION.end());
  put_le64(out, title_id);
}

base::Status<std::string> put_compressed(std::vector<std::uint8_t>& out, base::Bytes data) {
  // Compressing comes before the first append, so a failure returns with `out` untouched.
  VELMOR_TRY(const std::vector<std::uint8_t> block, lz4_compress_block(data));
  // m counts the four bytes of s as well as the LZ4 block: a 6-byte block gives m = 10.
  put_le64(out, 4 + static_cast<std::uint64_t>(block.size()));
  // The compressor refuses anything near 4 GiB, so the length fits.
  put_le32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), block.begin(), block.end());
  return {};
}

base::Result<std::vector<std::uint8_t>, std::string> read_compressed_block(StateCursor& cursor,
                                                                           std::uint32_t most) {
  if (cursor.left() < 8) return std::unexpected(ENDS_EARLY);
  const base::Bytes rest = cursor.file.subspan(cursor.position);
  const auto m = base::load_le<std::uint64_t>(rest.data());
  // Compared with what is left, so 8 + m never overflows.
  if (m > rest.size() - 8) return std::unexpected(ENDS_EARLY);
  // Fewer than 4 bytes cannot hold s. Past this check m is at least 4 and fits the file, so the 12
  // bytes of m and s are there for the reads below.
  if (m < 4) {
    return std::unexpected(
        fmt::format("a part of the state is damaged, {}", "expected another byte, found none"));
  }
  const auto s = base::load_le<std::uint32_t>(rest.data() + 8);
  // The smaller of s and `most` caps the output, so a damaged s cannot ask for more than the
  // caller allows. It is a cap, not an exact size: a block that decodes to less gives a shorter
  // result.
  auto data =
      lz4_decompress_block(rest.subspan(12, static_cast<std::size_t>(m - 4)), std::min(s, most));
  if (!data)
    return std::unexpected(fmt::format("a part of the state is damaged, {}", data.error()));
  // The cursor moves only after the block has decoded, which keeps it in place on every failure
  // above.
  cursor.position += 8 + static_cast<std::size_t>(m);
  return std::move(*data);
}

std::optional<std::uint32_t> declared_block_size(const StateCursor& cursor) {
  if (cursor.left() < 12) return std::nullopt;
  const base::Bytes rest = cursor.file.subspan(cursor.position);
  const auto m = base::load_le<std::uint64_t>(rest.data());
  // The 12 bytes checked above keep the subtraction from wrapping. A bad length gives no size
  // here, and read_compressed_block then reports the error.
  if (m < 4 || m > rest.size() - 8) return std::nullopt;
  return base::load_le<std::uint32_t>(rest.data() + 8);
}

base::Result<StateCursor, std::string> read_state_header(base::Bytes file, std::uint64_t title_id) {
  // Length comes before content, so seven wrong bytes are reported as an early end, not as a wrong
  // magic.
  if (file.size() < 8) return std::unexpected(ENDS_EARLY);
  if (!std::equal(STATE_MAGIC.begin(), STATE_MAGIC.end(), file.begin())) {
    return std::unexpected("it is not a saved state");
  }
  if (file.size() < 12) return std::unexpected(ENDS_EARLY);
  const auto n = base::load_le<std::uint32_t>(file.data() + 8);
  // Compared with what follows the length field: n = 0xFFFFFFFF in a 20-byte file is refused,
  // since only 8 bytes are left.
  if (n > file.size() - 12) return std::unexpected(ENDS_EARLY);
  // Invalid UTF-8 is replaced, which lets any version text go into the message below.
  const std::string version = base::utf8_lossy(file.subspan(12, n));
  if (version != STATE_CORE_VERSION) {
    return std::unexpected(
        fmt::format("it was saved by Velmor {}, and this is {}", version, STATE_CORE_VERSION));
  }
  StateCursor cursor{file, 12 + static_cast<std::size_t>(n)};
  if (cursor.left() < 8) return std::unexpected(ENDS_EARLY);
  if (base::load_le<std::uint64_t>(file.data() + cursor.position) != title_id) {
    return std::unexpected("it was saved from another game");
  }
  cursor.position += 8;
  return cursor;
}

}  // namespace velmor::core::state
