// The compact binary encoding of typed values: LEB128 varints for wider integers, zigzag for
// signed ones, raw little-endian floats, single-byte bools and option tags, length-prefixed
// strings and byte lists. The bytes carry no description of themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/leb128.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::base {

// Why a reader stopped; the numbers are part of what reaches users.
enum class WireError : std::uint8_t {
  end_of_input = 4,
  bad_varint = 5,
  bad_bool = 6,
  bad_char = 7,
  bad_utf8 = 8,
  bad_option_tag = 9,
  variant_too_large = 10,
  bad_encoding = 11,
  host_path = 13,
  bad_value = 14,
};

[[nodiscard]] std::string_view wire_error_text(WireError error);

using Mac = std::array<std::uint8_t, 6>;

// Appends values to a growing byte list; nothing here can fail.
class WireWriter {
 public:
  WireWriter() = default;
  // Appends after what `start` already holds.
  explicit WireWriter(std::vector<std::uint8_t> start) : out_(std::move(start)) {}

  void put_u8(std::uint8_t value) { out_.byte(value); }
  void put_varint(std::uint64_t value) { out_.uleb(value); }
  void put_zigzag(std::int32_t value);
  void put_zigzag(std::int16_t value) { put_zigzag(static_cast<std::int32_t>(value)); }
  void put_f32(float value);
  void put_f64(double value);
  void put_bool(bool value) { out_.byte(value ? 1 : 0); }
  void put_bytes(Bytes data);
  void put_str(std::string_view text);
  void put_mac(const Mac& mac) { out_.raw(mac); }
  // A host path as a string; one that is not valid UTF-8 appends nothing and fails with 13.
  [[nodiscard]] Status<WireError> put_path(const std::filesystem::path& path);

  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return out_.bytes(); }
  [[nodiscard]] std::vector<std::uint8_t> take() { return out_.take(); }

 private:
  Leb128Writer out_;
};

// A cursor over bytes it does not own. After an error the position is unspecified.
class WireReader {
 public:
  explicit WireReader(Bytes data) : data_(data) {}

  [[nodiscard]] Result<std::uint8_t, WireError> take_u8();
  [[nodiscard]] Result<std::uint64_t, WireError> take_varint();
  [[nodiscard]] Result<std::uint16_t, WireError> take_u16();
  [[nodiscard]] Result<std::uint32_t, WireError> take_u32();
  [[nodiscard]] Result<std::int16_t, WireError> take_i16();
  [[nodiscard]] Result<std::int32_t, WireError> take_i32();
  [[nodiscard]] Result<float, WireError> take_f32();
  [[nodiscard]] Result<double, WireError> take_f64();
  [[nodiscard]] Result<bool, WireError> take_bool();
  // True for "some".
  [[nodiscard]] Result<bool, WireError> take_option_tag();
  // A u32 index, refused when it is not below `count`.
  [[nodiscard]] Result<std::uint32_t, WireError> take_variant(std::uint32_t count);
  [[nodiscard]] Result<Mac, WireError> take_mac();
  [[nodiscard]] Result<std::string, WireError> take_string();
  [[nodiscard]] Result<std::vector<std::uint8_t>, WireError> take_bytes();
  [[nodiscard]] Result<std::vector<std::uint8_t>, WireError> take_byte_vec(std::uint64_t count);

  // What a list or set of `count` elements may reserve before its elements arrive: nothing for
  // a count the input cannot hold (every element takes at least a byte), else at most `cap`.
  [[nodiscard]] std::size_t list_reservation(std::uint64_t count, std::size_t cap) const;
  // What a map of `count` entries may reserve: at most `cap`, whatever input remains.
  [[nodiscard]] static std::size_t map_reservation(std::uint64_t count, std::size_t cap);
  // The list reservation with the cap that fills 1 MiB with elements of `element_size` bytes.
  [[nodiscard]] std::size_t reservation(std::uint64_t count, std::size_t element_size) const;

  [[nodiscard]] std::size_t remaining() const { return data_.size() - pos_; }
  [[nodiscard]] std::size_t position() const { return pos_; }

 private:
  // An unsigned varint of at most `limit` bytes whose last allowed byte is at most `last_max`.
  [[nodiscard]] Result<std::uint64_t, WireError> take_limited(unsigned limit,
                                                              std::uint8_t last_max);

  Bytes data_;
  std::size_t pos_ = 0;
};

}  // namespace velmor::base
