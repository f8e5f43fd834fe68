// The compact binary encoding's readers and the writers that are more than one append.
#include "velmor-base/src/wire.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "velmor-base/src/text.hpp"

namespace velmor::base {

// Writes typed values as compact bytes and reads them back. The encoding holds no type marks, so a
// reader must take values in the order and with the types they were put. WireWriter appends to one
// buffer, while WireReader moves pos_ through the input and keeps it at or below the input's size,
// on which remaining() relies. Failures come back as a WireError, for which wire_error_text gives
// the message.
std::string_view wire_error_text(WireError error) {
  switch (error) {
    case WireError::end_of_input:
      return "Hit the end of buffer, expected more data";
    case WireError::bad_varint:
      return "A varint did not terminate within the bytes its type allows";
    case WireError::bad_bool:
      return "Found a bool that wasn't 0 or 1";
    case WireError::bad_char:
      return "Found an invalid unicode char";
    case WireError::bad_utf8:
      return "Tried to parse invalid utf-8";
    case WireError::bad_option_tag:
      return "Found an Option discriminant that wasn't 0 or 1";
    case WireError::variant_too_large:
      return "Found an enum variant index larger than the largest u32";
    case WireError::bad_encoding:
      return "The original data was not well encoded";
    case WireError::host_path:
      return "A host path is not valid text and cannot be encoded";
    case WireError::bad_value:
      return "The data does not decode as the type it should";
  }
  // Reached only by a value outside the named enumerators, which a cast can produce.
  return "The data does not decode as the type it should";
}

void WireWriter::put_zigzag(std::int32_t value) {
  // Through the unsigned form: no shift of a negative value.
  const auto u = static_cast<std::uint32_t>(value);
  // All ones for a negative value, else zero, so small magnitudes stay short: -1 becomes FFFFFFFE
  // ^ FFFFFFFF = 1, and 1 becomes 2.
  const std::uint32_t sign = 0U - (u >> 31);
  put_varint((u << 1) ^ sign);
}

void WireWriter::put_f32(float value) {
  std::array<std::uint8_t, 4> raw{};
  // The bit pattern is stored, not a converted number, so negative zero keeps its sign.
  store_le(raw.data(), std::bit_cast<std::uint32_t>(value));
  out_.raw(raw);
}

void WireWriter::put_f64(double value) {
  std::array<std::uint8_t, 8> raw{};
  store_le(raw.data(), std::bit_cast<std::uint64_t>(value));
  out_.raw(raw);
}

void WireWriter::put_bytes(Bytes data) {
  out_.uleb(data.size());
  out_.raw(data);
}

// The text is not checked here, yet take_string refuses invalid UTF-8, so callers must pass valid
// text if it is to be read back.
void WireWriter::put_str(std::string_view text) {
  put_bytes(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Status<WireError> WireWriter::put_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // Checked before put_str, as a length already appended could not be taken back.
  if (!is_valid_utf8(native)) return std::unexpected(WireError::host_path);
  put_str(native);
  return {};
}

Result<std::uint8_t, WireError> WireReader::take_u8() {
  if (pos_ >= data_.size()) return std::unexpected(WireError::end_of_input);
  return data_[pos_++];
}

// Gathers seven bits per byte, lowest group first: AC 02 is 0x2C + (2 << 7) = 300. The loop needs
// no bound of its own, since the byte numbered limit always returns.
Result<std::uint64_t, WireError> WireReader::take_limited(unsigned limit, std::uint8_t last_max) {
  std::uint64_t value = 0;
  for (unsigned k = 1;; ++k) {
    if (pos_ >= data_.size()) return std::unexpected(WireError::end_of_input);
    const std::uint8_t b = data_[pos_++];
    const unsigned shift = 7 * (k - 1);
    if (k == limit) {
      // One comparison refuses both value bits beyond the type and a set continuation bit, as long
      // as last_max is below 0x80.
      if (b > last_max) return std::unexpected(WireError::bad_varint);
      return value | (static_cast<std::uint64_t>(b) << shift);
    }
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return value;
  }
}

Result<std::uint64_t, WireError> WireReader::take_varint() {
  // Nine bytes carry 63 bits, which leaves one for the tenth.
  return take_limited(10, 1);
}

Result<std::uint16_t, WireError> WireReader::take_u16() {
  // Two bytes carry 14 bits, so the third may add two: at most 3.
  VELMOR_TRY(const auto v, take_limited(3, 3));
  return static_cast<std::uint16_t>(v);
}

Result<std::uint32_t, WireError> WireReader::take_u32() {
  // Four bytes carry 28 bits, so the fifth may add four: at most 15.
  VELMOR_TRY(const auto v, take_limited(5, 15));
  return static_cast<std::uint32_t>(v);
}

Result<std::int16_t, WireError> WireReader::take_i16() {
  VELMOR_TRY(const std::uint16_t u, take_u16());
  // Undoes put_zigzag: 1 gives 0 ^ all ones, or -1, and 2 gives 1. The arithmetic runs wider than
  // 16 bits, so the cast cuts it back first.
  const auto v = static_cast<std::uint16_t>((u >> 1) ^ (0U - (u & 1U)));
  return static_cast<std::int16_t>(v);
}

Result<std::int32_t, WireError> WireReader::take_i32() {
  VELMOR_TRY(const std::uint32_t u, take_u32());
  return static_cast<std::int32_t>((u >> 1) ^ (0U - (u & 1U)));
}

Result<float, WireError> WireReader::take_f32() {
  // Checked before the load, which reads four bytes straight from the pointer.
  if (remaining() < 4) return std::unexpected(WireError::end_of_input);
  const auto bits = load_le<std::uint32_t>(data_.data() + pos_);
  pos_ += 4;
  return std::bit_cast<float>(bits);
}

Result<double, WireError> WireReader::take_f64() {
  if (remaining() < 8) return std::unexpected(WireError::end_of_input);
  const auto bits = load_le<std::uint64_t>(data_.data() + pos_);
  pos_ += 8;
  return std::bit_cast<double>(bits);
}

Result<bool, WireError> WireReader::take_bool() {
  VELMOR_TRY(const std::uint8_t b, take_u8());
  if (b > 1) return std::unexpected(WireError::bad_bool);
  return b == 1;
}

Result<bool, WireError> WireReader::take_option_tag() {
  VELMOR_TRY(const std::uint8_t b, take_u8());
  if (b > 1) return std::unexpected(WireError::bad_option_tag);
  return b == 1;
}

Result<std::uint32_t, WireError> WireReader::take_variant(std::uint32_t count) {
  VELMOR_TRY(const std::uint32_t index, take_u32());
  // With a count of 3 the indexes 0 to 2 pass; a count of 0 refuses every index.
  if (index >= count) return std::unexpected(WireError::bad_value);
  return index;
}

Result<Mac, WireError> WireReader::take_mac() {
  if (remaining() < 6) return std::unexpected(WireError::end_of_input);
  Mac mac{};
  std::memcpy(mac.data(), data_.data() + pos_, mac.size());
  pos_ += mac.size();
  return mac;
}

Result<std::string, WireError> WireReader::take_string() {
  VELMOR_TRY(const std::uint64_t length, take_varint());
  // Compared in 64 bits before the cast and the allocation, so an oversized length is neither cut
  // short nor given memory.
  if (length > remaining()) return std::unexpected(WireError::end_of_input);
  const auto n = static_cast<std::size_t>(length);
  std::string text(reinterpret_cast<const char*>(data_.data() + pos_), n);
  pos_ += n;
  if (!is_valid_utf8(text)) return std::unexpected(WireError::bad_utf8);
  return text;
}

Result<std::vector<std::uint8_t>, WireError> WireReader::take_bytes() {
  VELMOR_TRY(const std::uint64_t length, take_varint());
  // The length is not checked here; take_byte_vec compares it with what remains.
  return take_byte_vec(length);
}

Result<std::vector<std::uint8_t>, WireError> WireReader::take_byte_vec(std::uint64_t count) {
  // Byte by byte this would end at the input's end: so it does, with nothing allocated.
  if (count > remaining()) {
    pos_ = data_.size();
    return std::unexpected(WireError::end_of_input);
  }
  // The input holds the whole run, so it is taken at once.
  const auto n = static_cast<std::size_t>(count);
  // Copies the run, so the result stays valid after the input is gone.
  std::vector<std::uint8_t> out(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
  return out;
}

std::size_t WireReader::list_reservation(std::uint64_t count, std::size_t cap) const {
  // Zero is no error: this is only a size hint, and it leaves the cursor alone.
  if (count > remaining()) return 0;
  return map_reservation(count, cap);
}

std::size_t WireReader::map_reservation(std::uint64_t count, std::size_t cap) {
  // The minimum is taken in 64 bits; being at most cap, it fits size_t.
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

std::size_t WireReader::reservation(std::uint64_t count, std::size_t element_size) const {
  constexpr std::size_t BUDGET = 1 << 20;
  // Elements of 16 bytes give a cap of 65536. The max avoids dividing by zero, and elements larger
  // than the budget give a cap of 0, so nothing is reserved.
  return list_reservation(count, BUDGET / std::max<std::size_t>(element_size, 1));
}

}  // namespace velmor::base
