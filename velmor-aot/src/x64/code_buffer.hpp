// The growable byte buffer machine code is appended to, and the one rule that binds every rel32
// jump and call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace velmor::aot::x64 {

class CodeBuffer {
 public:
  CodeBuffer() = default;
  explicit CodeBuffer(std::size_t capacity) { bytes_.reserve(capacity); }

  void put(std::uint8_t byte) { bytes_.push_back(byte); }
  void put(std::initializer_list<std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }
  void append(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  void put_u32(std::uint32_t value);
  void put_u64(std::uint64_t value);

  // The position of the next byte.
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
  [[nodiscard]] std::span<std::uint8_t> bytes() { return bytes_; }
  void reserve(std::size_t capacity) { bytes_.reserve(capacity); }
  // Grows with zero bytes (or cuts) to `size`, for code written in place afterwards.
  void resize(std::size_t size) { bytes_.resize(size); }
  [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Writes target - (field + 4) into the four bytes at field. A displacement outside i32 and a
// field past the end are broken invariants of the compiler and stop the program.
void patch_rel32(CodeBuffer& code, std::size_t field, std::size_t target);

}  // namespace velmor::aot::x64
