// Exactly rounded VFP arithmetic in the four FPSCR rounding modes, with flush-to-zero, computed
// on a host FPU that stays in round-to-nearest: the host gives the nearest result, exact error
// terms tell on which side of it the true result lies, and the result steps by one unit in the
// last place where the mode asks for it.
#pragma once

#include <bit>
#include <cstdint>

namespace velmor::cpu {

__extension__ typedef unsigned __int128 u128;  // NOLINT(modernize-use-using): needs __extension__

// FPSCR RMode, bits 23..22.
enum class Rounding : std::uint8_t { Nearest = 0, Up = 1, Down = 2, TowardZero = 3 };

[[nodiscard]] constexpr Rounding rounding_of(std::uint32_t fpscr) {
  return static_cast<Rounding>((fpscr >> 22) & 3);
}
[[nodiscard]] constexpr bool flush_to_zero_of(std::uint32_t fpscr) {
  return ((fpscr >> 24) & 1) != 0;
}

inline constexpr std::uint32_t SINGLE_SIGN = 0x80000000u;
inline constexpr std::uint64_t DOUBLE_SIGN = 0x8000000000000000ull;

[[nodiscard]] constexpr std::uint32_t bits_of(float x) {
  return std::bit_cast<std::uint32_t>(x);
}
[[nodiscard]] constexpr std::uint64_t bits_of(double x) {
  return std::bit_cast<std::uint64_t>(x);
}
[[nodiscard]] constexpr float single_of(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}
[[nodiscard]] constexpr double double_of(std::uint64_t bits) {
  return std::bit_cast<double>(bits);
}

// A denormal becomes a zero of the same sign; everything else stays.
[[nodiscard]] constexpr std::uint32_t flush_single(std::uint32_t bits) {
  return (bits & 0x7F800000u) == 0 ? bits & SINGLE_SIGN : bits;
}
[[nodiscard]] constexpr std::uint64_t flush_double(std::uint64_t bits) {
  return (bits & 0x7FF0000000000000ull) == 0 ? bits & DOUBLE_SIGN : bits;
}

// x rounded to a single. With fz, |x| < 2^-126 gives a zero of x's sign.
[[nodiscard]] std::uint32_t round_to_single(double x, Rounding mode, bool fz);

// a + b rounded to a single.
[[nodiscard]] std::uint32_t add_single(float a, float b, Rounding mode, bool fz);

// n * m rounded to a single (the product of all multiplying forms, before any flush).
[[nodiscard]] std::uint32_t mul_single(float n, float m, Rounding mode, bool fz);

// n / m rounded to a single.
[[nodiscard]] std::uint32_t div_single(float n, float m, Rounding mode, bool fz);

// The square root of x rounded to a single (x is read as given: flush it first under FZ).
[[nodiscard]] std::uint32_t sqrt_single(float x, Rounding mode);

[[nodiscard]] double add_double(double a, double b, Rounding mode, bool fz);
[[nodiscard]] double mul_double(double a, double b, Rounding mode, bool fz);
[[nodiscard]] double div_double(double n, double m, Rounding mode, bool fz);
[[nodiscard]] double sqrt_double(double x, Rounding mode);

// Rounds significand * 2^(exponent - top) to a double, where bit `top` is the significand's
// highest set bit and `sticky` stands for nonzero bits below the significand. With fz an
// exponent below -1022 (an exact value below the smallest normal) gives a signed zero.
[[nodiscard]] double round_wide_to_double(bool negative, std::int32_t exponent, u128 significand,
                                          std::uint32_t top, bool sticky, Rounding mode, bool fz);

}  // namespace velmor::cpu
