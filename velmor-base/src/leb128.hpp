// The project's one compact binary encoding: unsigned LEB128 numbers, single bytes and raw
// byte runs, written to a growing buffer and read back with bounds checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velmor-base/src/bytes.hpp"

namespace velmor::base {

class Leb128Writer {
 public:
  Leb128Writer() = default;
  // Appends after what `start` already holds.
  explicit Leb128Writer(std::vector<std::uint8_t> start) : bytes_(std::move(start)) {}

  // Seven bits a byte, low group first, bit 7 set on every byte but the last.
  void uleb(std::uint64_t value);
  void byte(std::uint8_t value) { bytes_.push_back(value); }
  void raw(Bytes data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Every read answers nothing when the data ends first or the number does not fit; a failed
// read leaves the position where it was.
class Leb128Reader {
 public:
  explicit Leb128Reader(Bytes data) : data_(data) {}

  [[nodiscard]] std::optional<std::uint64_t> uleb();
  [[nodiscard]] std::optional<std::uint32_t> uleb_u32();
  [[nodiscard]] std::optional<std::uint8_t> byte();
  [[nodiscard]] std::optional<Bytes> raw(std::uint64_t length);

  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] std::size_t remaining() const { return data_.size() - pos_; }

 private:
  Bytes data_;
  std::size_t pos_ = 0;
};

}  // namespace velmor::base
