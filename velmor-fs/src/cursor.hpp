// Bounds-checked header fields at absolute offsets, failing with FsError::OutOfBounds.
#pragma once

#include <cstdint>
#include <string>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs {

// A header region that starts at `start` inside `data`; positions are offsets into `data`.
// A field that does not fit reports its own offset and, as region, the bytes from the
// cursor's start to the end of the data.
class Cursor {
 public:
  // Fails when the data is shorter than the cursor's start.
  static base::Result<Cursor, FsError> at(base::Bytes data, std::uint64_t start);

  [[nodiscard]] base::Result<std::uint8_t, FsError> u8(std::uint64_t pos) const {
    return le<std::uint8_t>(pos);
  }
  [[nodiscard]] base::Result<std::uint16_t, FsError> u16(std::uint64_t pos) const {
    return le<std::uint16_t>(pos);
  }
  [[nodiscard]] base::Result<std::uint32_t, FsError> u32(std::uint64_t pos) const {
    return le<std::uint32_t>(pos);
  }
  [[nodiscard]] base::Result<std::uint64_t, FsError> u64(std::uint64_t pos) const {
    return le<std::uint64_t>(pos);
  }
  // Big-endian fields (the TMD inside a CIA).
  [[nodiscard]] base::Result<std::uint16_t, FsError> be16(std::uint64_t pos) const {
    return be<std::uint16_t>(pos);
  }
  [[nodiscard]] base::Result<std::uint32_t, FsError> be32(std::uint64_t pos) const {
    return be<std::uint32_t>(pos);
  }
  [[nodiscard]] base::Result<std::uint64_t, FsError> be64(std::uint64_t pos) const {
    return be<std::uint64_t>(pos);
  }
  [[nodiscard]] base::Result<base::Bytes, FsError> bytes(std::uint64_t pos,
                                                         std::uint64_t length) const;

  [[nodiscard]] FsError out_of_bounds(std::uint64_t pos) const {
    return FsError::out_of_bounds(pos, data_.size() - start_);
  }
  [[nodiscard]] base::Bytes data() const { return data_; }
  [[nodiscard]] std::uint64_t start() const { return start_; }

 private:
  Cursor(base::Bytes data, std::uint64_t start) : data_(data), start_(start) {}

  template <class T>
  [[nodiscard]] base::Result<T, FsError> le(std::uint64_t pos) const {
    if (auto v = base::read_le<T>(data_, pos)) return *v;
    return std::unexpected(out_of_bounds(pos));
  }
  template <class T>
  [[nodiscard]] base::Result<T, FsError> be(std::uint64_t pos) const {
    if (auto v = base::read_be<T>(data_, pos)) return *v;
    return std::unexpected(out_of_bounds(pos));
  }

  base::Bytes data_;
  std::uint64_t start_;
};

// A fixed-width text field: its bytes up to the first zero, decoded as lossy UTF-8.
[[nodiscard]] base::Result<std::string, FsError> read_fixed_string(const Cursor& cursor,
                                                                   std::uint64_t pos,
                                                                   std::uint64_t width);

// Checks four magic bytes at `pos`, failing with FsError::BadMagic.
[[nodiscard]] base::Status<FsError> expect_magic(const Cursor& cursor, std::uint64_t pos,
                                                 const FsError::Magic& expected);

}  // namespace velmor::fs
