// Endian helpers and bounds-checked field readers over byte spans.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace velmor::base {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// Unchecked loads and stores; the caller has checked the range.
template <std::unsigned_integral T>
[[nodiscard]] inline T load_le(const std::uint8_t* p) {
  // Copying the bytes works at any address, where reading through a cast pointer would need p to
  // be aligned for T.
  T v;
  std::memcpy(&v, p, sizeof v);
  // Only a big-endian host swaps, so the bytes 01 02 03 04 give 0x04030201 on either kind.
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

template <std::unsigned_integral T>
[[nodiscard]] inline T load_be(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

// Writes sizeof(T) bytes, so the type of the value passed sets the width of the field. The swap
// changes only the local copy.
template <std::unsigned_integral T>
inline void store_le(std::uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

template <std::unsigned_integral T>
inline void store_be(std::uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

// True when [offset, offset + length) lies inside a region of `size` bytes, without overflow.
[[nodiscard]] constexpr bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // The first comparison must come first: it keeps size - offset from wrapping below zero. With
  // offset 4, length 2 and size 5, one byte is left and the answer is false.
  return offset <= size && length <= size - offset;
}

// Checked reads: nothing when the field does not fit.
template <std::unsigned_integral T>
[[nodiscard]] inline std::optional<T> read_le(Bytes data, std::uint64_t offset) {
  if (!fits(offset, sizeof(T), data.size())) return std::nullopt;
  return load_le<T>(data.data() + offset);
}

template <std::unsigned_integral T>
[[nodiscard]] inline std::optional<T> read_be(Bytes data, std::uint64_t offset) {
  if (!fits(offset, sizeof(T), data.size())) return std::nullopt;
  return load_be<T>(data.data() + offset);
}

// The result is a view into data and is valid only as long as those bytes are. An empty range at
// the very end gives an empty span, not nullopt.
[[nodiscard]] inline std::optional<Bytes> sub_bytes(Bytes data, std::uint64_t offset,
                                                    std::uint64_t length) {
  if (!fits(offset, length, data.size())) return std::nullopt;
  // Both casts keep their values, since the check has bounded them by data.size().
  return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Rounds up by whole division, so alignment may be any nonzero number, not just a power of two: 13
// to 8 gives 20 / 8 * 8 = 16. The sum before the division must fit in 64 bits.
[[nodiscard]] constexpr std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace velmor::base
