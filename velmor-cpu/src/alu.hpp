// Field extraction, the barrel shifter and add-with-carry, shared by the ARM and Thumb executors.
#pragma once

#include <bit>
#include <cstdint>

namespace velmor::cpu {

// Bits hi..lo of a word, shifted down.
[[nodiscard]] constexpr std::uint32_t bits(std::uint32_t word, int hi, int lo) {
  return (word >> lo) & ((hi - lo == 31) ? ~0u : ((1u << (hi - lo + 1)) - 1));
}

[[nodiscard]] constexpr bool bit(std::uint32_t word, int n) {
  return ((word >> n) & 1) != 0;
}

[[nodiscard]] constexpr std::uint8_t bit8(std::uint32_t word, int n) {
  return static_cast<std::uint8_t>((word >> n) & 1);
}

enum ShiftType : std::uint32_t { LSL = 0, LSR = 1, ASR = 2, ROR = 3 };

struct ShiftResult {
  std::uint32_t value;
  std::uint8_t carry;
};

// A shift by an instruction's 5-bit amount: LSL #0 is the value itself, LSR #0 and ASR #0 mean
// #32, ROR #0 is RRX (carry in at bit 31).
[[nodiscard]] constexpr ShiftResult shift_by_immediate(std::uint32_t value, std::uint32_t type,
                                                       std::uint32_t amount,
                                                       std::uint8_t carry_in) {
  switch (type & 3) {
    case LSL:
      if (amount == 0) return {value, carry_in};
      return {value << amount, bit8(value, 32 - static_cast<int>(amount))};
    case LSR:
      if (amount == 0) return {0, bit8(value, 31)};
      return {value >> amount, bit8(value, static_cast<int>(amount) - 1)};
    case ASR:
      if (amount == 0) return {bit(value, 31) ? ~0u : 0u, bit8(value, 31)};
      return {
          static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> static_cast<int>(amount)),
          bit8(value, static_cast<int>(amount) - 1)};
    default:
      if (amount == 0) return {std::uint32_t{carry_in} << 31 | value >> 1, bit8(value, 0)};
      return {std::rotr(value, static_cast<int>(amount)),
              bit8(value, static_cast<int>(amount) - 1)};
  }
}

// A shift by the bottom byte of a register: 0 keeps value and carry; amounts of 32 and more
// follow the architecture (LSL/LSR give 0, ASR fills with the sign, ROR works mod 32).
[[nodiscard]] constexpr ShiftResult shift_by_register(std::uint32_t value, std::uint32_t type,
                                                      std::uint32_t amount, std::uint8_t carry_in) {
  amount &= 0xFF;
  if (amount == 0) return {value, carry_in};
  const int n = static_cast<int>(amount);
  switch (type & 3) {
    case LSL:
      if (n < 32) return {value << n, bit8(value, 32 - n)};
      return {0, n == 32 ? bit8(value, 0) : std::uint8_t{0}};
    case LSR:
      if (n < 32) return {value >> n, bit8(value, n - 1)};
      return {0, n == 32 ? bit8(value, 31) : std::uint8_t{0}};
    case ASR:
      if (n < 32) {
        return {static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> n),
                bit8(value, n - 1)};
      }
      return {bit(value, 31) ? ~0u : 0u, bit8(value, 31)};
    default: {
      const int m = n & 31;
      if (m == 0) return {value, bit8(value, 31)};
      return {std::rotr(value, m), bit8(value, m - 1)};
    }
  }
}

// An 8-bit immediate rotated right by twice the 4-bit rotate field (data processing, MSR).
[[nodiscard]] constexpr std::uint32_t rotated_immediate(std::uint32_t instruction) {
  return std::rotr(instruction & 0xFF, static_cast<int>(bits(instruction, 11, 8) * 2));
}

struct AddResult {
  std::uint32_t value;
  std::uint8_t carry;
  std::uint8_t overflow;
};

// a + b + carry_in with the carry out of bit 31 and signed overflow. Subtraction a - b is
// add_with_carry(a, ~b, 1), so its carry is "no borrow"; SBC passes the carry flag instead of 1.
[[nodiscard]] constexpr AddResult add_with_carry(std::uint32_t a, std::uint32_t b,
                                                 std::uint8_t carry_in) {
  const std::uint64_t wide = std::uint64_t{a} + b + carry_in;
  const auto value = static_cast<std::uint32_t>(wide);
  return {value, static_cast<std::uint8_t>(wide >> 32),
          static_cast<std::uint8_t>(((a ^ value) & (b ^ value)) >> 31)};
}

// Signed saturation to 32 bits; `saturated` is set when the value was clamped.
[[nodiscard]] constexpr std::uint32_t saturate_i32(std::int64_t value, bool& saturated) {
  if (value > INT32_MAX) {
    saturated = true;
    return static_cast<std::uint32_t>(INT32_MAX);
  }
  if (value < INT32_MIN) {
    saturated = true;
    return static_cast<std::uint32_t>(INT32_MIN);
  }
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

}  // namespace velmor::cpu
