// Unsigned LEB128 numbers.
#include "velmor-base/src/leb128.hpp"

#include <limits>

namespace velmor::base {

// Packs numbers seven bits at a time and reads them back. 624485 becomes E5 8E 26: 0x65 and 0x0E
// with bit 7 set, then 0x26; zero still takes one byte because the loop tests at the end. The
// reader's position ends up moved only when a read succeeds, so a caller may try another read
// after a failure.
void Leb128Writer::uleb(std::uint64_t value) {
  do {
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    if (value != 0) b |= 0x80;
    bytes_.push_back(b);
  } while (value != 0);
}

std::optional<std::uint64_t> Leb128Reader::uleb() {
  std::uint64_t value = 0;
  for (std::size_t i = 0; pos_ + i < data_.size(); ++i) {
    const std::uint8_t b = data_[pos_ + i];
    const unsigned shift = static_cast<unsigned>(7 * i);
    // The tenth byte holds the top bit of 64 and nothing more.
    if (i == 9 && (b & 0x7F) > 1) return std::nullopt;
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      pos_ += i + 1;
      return value;
    }
    if (i == 9) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Leb128Reader::uleb_u32() {
  const std::size_t start = pos_;
  const auto v = uleb();
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) {
    // uleb() has already moved past a number that is valid but too wide, so the position is put
    // back.
    pos_ = start;
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint8_t> Leb128Reader::byte() {
  if (pos_ >= data_.size()) return std::nullopt;
  return data_[pos_++];
}

std::optional<Bytes> Leb128Reader::raw(std::uint64_t length) {
  // Compared as 64-bit before the cast, and without adding to pos_, so a huge length cannot wrap
  // around.
  if (length > remaining()) return std::nullopt;
  const Bytes out = data_.subspan(pos_, static_cast<std::size_t>(length));
  pos_ += static_cast<std::size_t>(length);
  return out;
}

}  // namespace velmor::base
