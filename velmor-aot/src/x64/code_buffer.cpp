// Appending little-endian words and binding rel32 displacements.
#include "velmor-aot/src/x64/code_buffer.hpp"

#include <fmt/format.h>

#include <limits>

#include "velmor-base/src/result.hpp"

namespace velmor::aot::x64 {

// Appends words low byte first by shifting, independent of host byte order, and later overwrites
// four bytes in place once a branch target is known. Positions are offsets, so they survive the
// buffer's growth.
void CodeBuffer::put_u32(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void CodeBuffer::put_u64(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void patch_rel32(CodeBuffer& code, std::size_t field, std::size_t target) {
  // The unsigned difference wraps and is then read as signed: field 4 with target 0 gives -8.
  const auto disp = static_cast<std::int64_t>(static_cast<std::uint64_t>(target) -
                                              (static_cast<std::uint64_t>(field) + 4));
  if (disp < std::numeric_limits<std::int32_t>::min() ||
      disp > std::numeric_limits<std::int32_t>::max()) {
    base::fatal("x86_64 rel32 branch displacement overflow");
  }
  // Testing field > size first keeps the subtraction from wrapping; in 8 bytes, field 4 is the
  // last one accepted.
  if (field > code.size() || code.size() - field < 4) {
    base::fatal(
        fmt::format("rel32 field at {} is past the end of {} code bytes", field, code.size()));
  }
  const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(disp));
  const std::span<std::uint8_t> bytes = code.bytes();
  for (std::size_t i = 0; i < 4; ++i)
    bytes[field + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace velmor::aot::x64
