// Exactly rounded VFP arithmetic in every rounding mode on a round-to-nearest host.
#include "velmor-cpu/src/vfp/rounding.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "velmor-base/src/result.hpp"

namespace velmor::cpu {
namespace {

constexpr double SINGLE_TINY = 0x1p-126;           // smallest normal single
constexpr double DOUBLE_TINY = 0x1p-1022;          // smallest normal double
constexpr std::uint32_t SINGLE_MAX = 0x7F7FFFFFu;  // 3.4028234663852886e38
constexpr std::uint32_t SINGLE_INF = 0x7F800000u;
constexpr std::uint64_t DOUBLE_MAX = 0x7FEFFFFFFFFFFFFFull;  // 1.7976931348623157e308
constexpr std::uint64_t DOUBLE_INF = 0x7FF0000000000000ull;
constexpr std::uint64_t DOUBLE_MANTISSA = 0x000FFFFFFFFFFFFFull;

template <class Bits>
constexpr Bits sign_bit() {
  return Bits{1} << (sizeof(Bits) * 8 - 1);
}

// The result of an overflow: infinity, or the largest finite value where the mode rounds
// towards zero on that side.
template <class Bits>
Bits overflow_bits(bool negative, Rounding mode, Bits max, Bits inf) {
  bool to_inf = false;
  switch (mode) {
    case Rounding::Nearest:
      to_inf = true;
      break;
    case Rounding::Up:
      to_inf = !negative;
      break;
    case Rounding::Down:
      to_inf = negative;
      break;
    case Rounding::TowardZero:
      to_inf = false;
      break;
  }
  return (to_inf ? inf : max) | (negative ? sign_bit<Bits>() : Bits{0});
}

enum class Step { None, Up, Down };

// Which way a directed mode moves the nearest result c, from the sign of c's exact error
// (true value - c) and the sign of the true value.
Step directed_step(Rounding mode, double error, bool negative) {
  switch (mode) {
    case Rounding::Nearest:
      return Step::None;
    case Rounding::Up:
      return error > 0 ? Step::Up : Step::None;
    case Rounding::Down:
      return error < 0 ? Step::Down : Step::None;
    case Rounding::TowardZero:
      if (!negative && error < 0) return Step::Down;
      if (negative && error > 0) return Step::Up;
      return Step::None;
  }
  return Step::None;
}

// One unit in the last place on the bit pattern. Zeros step to the smallest denormal of the
// direction's sign; +infinity never steps up and -infinity never steps down.
template <class Bits>
Bits apply_step(Bits c, Step step, Bits inf) {
  if (step == Step::None) return c;
  const Bits sign = sign_bit<Bits>();
  const bool up = step == Step::Up;
  if ((c & ~sign) == 0) return up ? Bits{1} : (sign | 1);
  const bool negative = (c & sign) != 0;
  if ((c & ~sign) == inf && up != negative) return c;
  return up != negative ? c + 1 : c - 1;
}

// Whether the exact sum s + err lies below the smallest normal in magnitude, where s is the
// nearest double to it (so |s| = tiny with err pulling towards zero counts).
bool exact_sum_is_tiny(double s, double err, double tiny) {
  const double magnitude = std::fabs(s);
  if (magnitude < tiny) return true;
  return magnitude == tiny && err != 0 && std::signbit(err) != std::signbit(s);
}

// Two-sum: with s the nearest double to a + b, s + err is the exact sum (while nothing
// overflows).
double two_sum_error(double a, double b, double s) {
  const double v = s - a;
  return (b - v) + (a - (s - v));
}

template <class F>
F signed_zero(bool negative) {
  return negative ? F{-0.0} : F{0.0};
}

// +0 + -0 and x + -x: -0 only in RM (or when both zeros are -0).
bool zero_sum_negative(bool a_negative, bool b_negative, Rounding mode) {
  return (a_negative && b_negative) || (a_negative != b_negative && mode == Rounding::Down);
}

struct Unpacked {
  std::uint64_t significand;  // 53 bits, hidden bit at bit 52
  std::int32_t exponent;      // value = significand * 2^(exponent - 52)
};

// A finite nonzero double with its hidden bit, denormals normalised.
Unpacked unpack(double x) {
  const std::uint64_t bits = bits_of(x);
  const auto field = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
  const std::uint64_t mantissa = bits & DOUBLE_MANTISSA;
  if (field != 0) return {mantissa | (DOUBLE_MANTISSA + 1), field - 1023};
  const int shift = std::countl_zero(mantissa) - 11;
  return {mantissa << shift, -1022 - shift};
}

}  // namespace

std::uint32_t round_to_single(double x, Rounding mode, bool fz) {
  if (x == 0 || !std::isfinite(x)) return bits_of(static_cast<float>(x));
  if (fz && std::fabs(x) < SINGLE_TINY) return std::signbit(x) ? SINGLE_SIGN : 0;
  const float c = static_cast<float>(x);
  if (mode == Rounding::Nearest) return bits_of(c);
  if (std::isinf(c)) return overflow_bits(x < 0, mode, SINGLE_MAX, SINGLE_INF);
  const double error = x - static_cast<double>(c);  // exact: c is within half a single ulp
  return apply_step(bits_of(c), directed_step(mode, error, x < 0), SINGLE_INF);
}

std::uint32_t add_single(float a, float b, Rounding mode, bool fz) {
  if (!std::isfinite(a) || !std::isfinite(b) || (mode == Rounding::Nearest && !fz)) {
    return bits_of(a + b);
  }
  if (a == 0 && b == 0) {
    return zero_sum_negative(std::signbit(a), std::signbit(b), mode) ? SINGLE_SIGN : 0;
  }
  // Sums of singles never overflow a double.
  const double da = a;
  const double db = b;
  const double s = da + db;
  const double err = two_sum_error(da, db, s);
  if (s == 0 && err == 0) return mode == Rounding::Down ? SINGLE_SIGN : 0;
  const bool negative = s != 0 ? s < 0 : err < 0;
  if (fz && exact_sum_is_tiny(s, err, SINGLE_TINY)) return negative ? SINGLE_SIGN : 0;
  const float c = static_cast<float>(s);
  if (mode == Rounding::Nearest) return bits_of(c);
  if (std::isinf(c)) return round_to_single(s, mode, fz);
  const double error = (s - static_cast<double>(c)) + err;  // only its sign matters
  return apply_step(bits_of(c), directed_step(mode, error, negative), SINGLE_INF);
}

std::uint32_t mul_single(float n, float m, Rounding mode, bool fz) {
  if (std::isnan(n) || std::isnan(m) || std::isinf(n) || std::isinf(m) || n == 0 || m == 0) {
    return bits_of(n * m);
  }
  // 24 x 24 significand bits always fit a double, and so does the exponent range.
  return round_to_single(static_cast<double>(n) * static_cast<double>(m), mode, fz);
}

std::uint32_t div_single(float n, float m, Rounding mode, bool fz) {
  if (std::isnan(n) || std::isnan(m) || std::isinf(n) || std::isinf(m) || n == 0 || m == 0) {
    return bits_of(n / m);
  }
  const double dn = n;
  const double dm = m;
  if (fz && std::fabs(dn) < SINGLE_TINY * std::fabs(dm)) {
    return std::signbit(n) != std::signbit(m) ? SINGLE_SIGN : 0;
  }
  if (mode == Rounding::Nearest) return bits_of(n / m);
  const double q = dn / dm;
  const float c = static_cast<float>(q);
  if (std::isinf(c)) return round_to_single(q, mode, fz);
  // The residual of a correctly rounded single quotient is exact in double; its sign over m's
  // tells on which side of c the true quotient lies.
  double residual = dn - dm * static_cast<double>(c);
  if (!(dm > 0)) residual = -residual;
  return apply_step(bits_of(c), directed_step(mode, residual, q < 0), SINGLE_INF);
}

std::uint32_t sqrt_single(float x, Rounding mode) {
  const float c = std::sqrt(x);
  if (mode == Rounding::Nearest || x == 0 || x < 0 || !std::isfinite(x)) return bits_of(c);
  const double dc = c;
  const double residual = static_cast<double>(x) - dc * dc;  // exact: 48-bit square
  if (mode == Rounding::Up) {
    return residual > 0 && !std::isinf(c) ? bits_of(c) + 1 : bits_of(c);
  }
  return residual < 0 ? bits_of(c) - 1 : bits_of(c);
}

double add_double(double a, double b, Rounding mode, bool fz) {
  if (!std::isfinite(a) || !std::isfinite(b) || (mode == Rounding::Nearest && !fz)) return a + b;
  if (a == 0 && b == 0) {
    return signed_zero<double>(zero_sum_negative(std::signbit(a), std::signbit(b), mode));
  }
  double s = a + b;
  double err = two_sum_error(a, b, s);
  // The error term of an overflowing sum is not representable, and the two-sum's s - a
  // overflows for large operands of opposite signs even when s does not (the error then
  // comes out as a NaN). Both cases work a quarter of the way down, where nothing overflows
  // and nothing is tiny, and scale back at the end.
  const bool scaled = std::isinf(s) || !std::isfinite(err);
  if (scaled) {
    a *= 0.25;
    b *= 0.25;
    s = a + b;
    err = two_sum_error(a, b, s);
  }
  if (s == 0 && err == 0) return signed_zero<double>(mode == Rounding::Down);
  const bool negative = s != 0 ? s < 0 : err < 0;
  if (!scaled && fz && exact_sum_is_tiny(s, err, DOUBLE_TINY)) {
    return signed_zero<double>(negative);
  }
  double c = double_of(apply_step(bits_of(s), directed_step(mode, err, negative), DOUBLE_INF));
  if (scaled) {
    c *= 4;
    if (std::isinf(c)) return double_of(overflow_bits(negative, mode, DOUBLE_MAX, DOUBLE_INF));
  }
  return c;
}

double mul_double(double a, double b, Rounding mode, bool fz) {
  if (std::isinf(a) || std::isnan(a) || std::isnan(b) || (mode == Rounding::Nearest && !fz) ||
      a == 0 || b == 0 || std::isinf(b)) {
    return a * b;
  }
  const Unpacked x = unpack(a);
  const Unpacked y = unpack(b);
  const u128 product = static_cast<u128>(x.significand) * y.significand;
  const bool wide = (product >> 105) != 0;
  return round_wide_to_double(std::signbit(a) != std::signbit(b),
                              x.exponent + y.exponent + (wide ? 1 : 0), product, wide ? 105 : 104,
                              false, mode, fz);
}

double div_double(double n, double m, Rounding mode, bool fz) {
  if (std::isinf(n) || std::isnan(n) || std::isnan(m) || n == 0 || m == 0 || std::isinf(m)) {
    return n / m;
  }
  const Unpacked x = unpack(n);
  const Unpacked y = unpack(m);
  // 55 or 56 quotient bits: a guard bit and one more below the 53 kept ones, then the sticky
  // remainder.
  const u128 dividend = static_cast<u128>(x.significand) << 55;
  const u128 quotient = dividend / y.significand;
  const bool sticky = dividend % y.significand != 0;
  const bool wide = (quotient >> 55) != 0;
  return round_wide_to_double(std::signbit(n) != std::signbit(m),
                              x.exponent - y.exponent - (wide ? 0 : 1), quotient, wide ? 55 : 54,
                              sticky, mode, fz);
}

double sqrt_double(double x, Rounding mode) {
  const double c = std::sqrt(x);
  if (mode == Rounding::Nearest || x == 0 || x < 0 || !std::isfinite(x)) return c;
  // Compare c^2 with x exactly: both as integers scaled by 2^(2*ec - 104).
  const Unpacked root = unpack(c);
  const Unpacked value = unpack(x);
  const u128 square = static_cast<u128>(root.significand) * root.significand;
  const std::int32_t shift = value.exponent - 2 * root.exponent + 52;
  base::check(shift >= 52 && shift <= 53, "square root exponent out of step with its input");
  const u128 scaled = static_cast<u128>(value.significand) << shift;
  if (mode == Rounding::Up) {
    return square < scaled && !std::isinf(c) ? double_of(bits_of(c) + 1) : c;
  }
  return square > scaled ? double_of(bits_of(c) - 1) : c;
}

double round_wide_to_double(bool negative, std::int32_t exponent, u128 significand,
                            std::uint32_t top, bool sticky, Rounding mode, bool fz) {
  if (exponent < -1022 && fz) return signed_zero<double>(negative);
  const bool denormal = exponent < -1022;
  // Bits below the result's last place: its ulp is 2^(exponent - 52), or 2^-1074 for a
  // denormal result.
  const std::int64_t drop =
      denormal ? std::int64_t{top} - std::int64_t{exponent} - 1074 : std::int64_t{top} - 52;
  // Directed modes round away from zero on their own side whenever anything was lost.
  const bool away_if_inexact =
      (mode == Rounding::Up && !negative) || (mode == Rounding::Down && negative);

  u128 kept = 0;
  bool increment = false;
  if (drop <= 0) {
    kept = significand << -drop;
    increment = sticky && away_if_inexact;
  } else if (drop <= std::int64_t{top}) {
    kept = significand >> drop;
    const bool guard = ((significand >> (drop - 1)) & 1) != 0;
    const u128 below_guard = (u128{1} << (drop - 1)) - 1;
    const bool rest = sticky || (significand & below_guard) != 0;
    if (guard) {
      increment = mode == Rounding::Nearest ? (rest || (kept & 1) != 0) : away_if_inexact;
    } else {
      increment = rest && away_if_inexact;
    }
  } else if (exponent == -1075) {
    // Half the smallest denormal or more: the top bit is the guard.
    const bool rest = sticky || (significand & ((u128{1} << top) - 1)) != 0;
    increment = mode == Rounding::Nearest ? rest : away_if_inexact;
  } else {
    increment = away_if_inexact;
  }

  u128 m = kept + (increment ? 1 : 0);
  std::uint64_t bits = 0;
  if (denormal) {
    // A denormal that rounds up to 2^52 is already the smallest normal's bit pattern.
    bits = static_cast<std::uint64_t>(m);
  } else {
    std::int32_t e = exponent;
    if ((m >> 53) != 0) {
      m >>= 1;
      ++e;
    }
    if (e >= 1024) return double_of(overflow_bits(negative, mode, DOUBLE_MAX, DOUBLE_INF));
    bits = (static_cast<std::uint64_t>(e + 1023) << 52) |
           (static_cast<std::uint64_t>(m) & DOUBLE_MANTISSA);
  }
  return double_of(bits | (negative ? DOUBLE_SIGN : 0));
}

}  // namespace velmor::cpu
