// VFP operations on register values under a directed rounding mode or flush-to-zero.
#include "velmor-cpu/src/vfp/arith.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>

namespace velmor::cpu {
namespace {

// The exact-path routines of one precision, on host values.
template <class F>
struct Exact;

// The single-precision routines hand back bit patterns, so each result is turned into a float
// again before the shared code uses it.
template <>
struct Exact<float> {
  using Bits = std::uint32_t;
  static Bits bits(float x) { return bits_of(x); }
  static float value(Bits b) { return single_of(b); }
  static Bits flush(Bits b) { return flush_single(b); }
  // Flipping the sign bit works on zeros and NaNs alike: +0 becomes -0, which 0 - x would not give
  // under round to nearest.
  static float negate(float x) { return single_of(bits_of(x) ^ SINGLE_SIGN); }
  static float mul(float a, float b, Rounding mode, bool fz) {
    return single_of(mul_single(a, b, mode, fz));
  }
  static float add(float a, float b, Rounding mode, bool fz) {
    return single_of(add_single(a, b, mode, fz));
  }
  static float div(float a, float b, Rounding mode, bool fz) {
    return single_of(div_single(a, b, mode, fz));
  }
};

// The double routines already return host doubles, so they pass straight through; the conversion
// to bits happens once, at the end of arith_exact.
template <>
struct Exact<double> {
  using Bits = std::uint64_t;
  static Bits bits(double x) { return bits_of(x); }
  static double value(Bits b) { return double_of(b); }
  static Bits flush(Bits b) { return flush_double(b); }
  static double negate(double x) { return double_of(bits_of(x) ^ DOUBLE_SIGN); }
  static double mul(double a, double b, Rounding mode, bool fz) {
    return mul_double(a, b, mode, fz);
  }
  static double add(double a, double b, Rounding mode, bool fz) {
    return add_double(a, b, mode, fz);
  }
  static double div(double a, double b, Rounding mode, bool fz) {
    return div_double(a, b, mode, fz);
  }
};

// The shared shape of both precisions. A NaN that a negation would reach goes to the host
// subtraction instead, so it keeps its sign.
template <class F>
typename Exact<F>::Bits arith_exact(VfpOp op, typename Exact<F>::Bits d_bits,
                                    typename Exact<F>::Bits n_bits, typename Exact<F>::Bits m_bits,
                                    FpMode mode) {
  using E = Exact<F>;
  // Inputs are flushed before any routine sees them. d is read for every operation, but the
  // non-accumulating forms ignore it.
  const auto read = [&](typename E::Bits b) { return E::value(mode.fz ? E::flush(b) : b); };
  const F d = read(d_bits);
  const F n = read(n_bits);
  const F m = read(m_bits);
  const Rounding r = mode.rounding;
  const bool fz = mode.fz;
  // The product is rounded, and under FZ flushed, as a result of its own before it is added. The
  // accumulating forms therefore round twice, as host_arith does.
  const auto product = [&] {
    const F p = E::mul(n, m, r, fz);
    return fz ? E::value(E::flush(E::bits(p))) : p;
  };

  // An op outside the enumerators matches no case and yields +0.
  F result{};
  switch (op) {
    case VfpOp::MultiplyAccumulate:
      result = E::add(d, product(), r, fz);
      break;
    case VfpOp::MultiplySubtract: {
      const F p = product();
      // Adding -p keeps the signs of zeros right in directed modes: 4 - 2*2 under Down becomes 4 +
      // (-4) and gives -0. A NaN p would leave that addition with its sign flipped, hence the host
      // branch.
      result = std::isnan(p) ? d - p : E::add(d, E::negate(p), r, fz);
      break;
    }
    case VfpOp::NegateMultiplyAccumulate: {
      // The negation belongs to the product here, so a NaN product does change sign; d is the
      // operand whose NaN sign has to survive.
      const F p = E::negate(product());
      result = std::isnan(d) ? p - d : E::add(p, E::negate(d), r, fz);
      break;
    }
    case VfpOp::NegateMultiplySubtract: {
      const F p = product();
      result = std::isnan(d) ? p - d : E::add(p, E::negate(d), r, fz);
      break;
    }
    case VfpOp::Multiply:
      result = product();
      break;
    case VfpOp::NegateMultiply:
      // The sign flips after rounding, so the mode acts on the product before negation. Under Up,
      // n*m = 1 + 2^-30 rounds to the next value above 1 and the result is the negative of that,
      // further from zero than the exact answer.
      result = E::negate(product());
      break;
    case VfpOp::Add:
      result = E::add(n, m, r, fz);
      break;
    case VfpOp::Subtract:
      result = std::isnan(m) ? n - m : E::add(n, E::negate(m), r, fz);
      break;
    case VfpOp::Divide:
      result = E::div(n, m, r, fz);
      break;
  }
  // Catches sums that turn out denormal from normal inputs: 0x00800002 - 0x00800001 is 2^-149,
  // which becomes 0 under FZ.
  return fz ? E::flush(E::bits(result)) : E::bits(result);
}

double read_double(std::uint64_t x, FpMode mode) {
  return double_of(mode.fz ? flush_double(x) : x);
}

// Every single is exactly representable as a double, so compares and integer conversions of both
// precisions can share one double routine without an extra rounding.
double read_single(std::uint32_t x, FpMode mode) {
  return static_cast<double>(single_of(mode.fz ? flush_single(x) : x));
}

std::uint32_t compare(double a, double b) {
  // NaNs must be caught first: both == and < are false for them, so they would otherwise be
  // reported as greater.
  if (std::isnan(a) || std::isnan(b)) return 0b0011;
  if (a == b) return 0b0110;
  return a < b ? 0b1000 : 0b0010;
}

}  // namespace

// The switch has no default, which lets a compiler warn when an enumerator is added without a
// name.
std::string_view vfp_op_name(VfpOp op) {
  switch (op) {
    case VfpOp::MultiplyAccumulate:
      return "MultiplyAccumulate";
    case VfpOp::MultiplySubtract:
      return "MultiplySubtract";
    case VfpOp::NegateMultiplyAccumulate:
      return "NegateMultiplyAccumulate";
    case VfpOp::NegateMultiplySubtract:
      return "NegateMultiplySubtract";
    case VfpOp::Multiply:
      return "Multiply";
    case VfpOp::NegateMultiply:
      return "NegateMultiply";
    case VfpOp::Add:
      return "Add";
    case VfpOp::Subtract:
      return "Subtract";
    case VfpOp::Divide:
      return "Divide";
  }
  return "Unknown";
}

namespace detail {

// Entry point for the modes that single_arith does not send to host_arith: any directed rounding,
// or FZ with any rounding.
std::uint32_t single_arith_exact(VfpOp op, std::uint32_t d, std::uint32_t n, std::uint32_t m,
                                 FpMode mode) {
  return arith_exact<float>(op, d, n, m, mode);
}

std::uint64_t double_arith_exact(VfpOp op, std::uint64_t d, std::uint64_t n, std::uint64_t m,
                                 FpMode mode) {
  return arith_exact<double>(op, d, n, m, mode);
}

}  // namespace detail

std::uint32_t single_sqrt(std::uint32_t x, FpMode mode) {
  // Flushing before the root matters for negative denormals: 0x80000001 becomes -0, whose root is
  // -0, where the unflushed value would give a NaN.
  const std::uint32_t input = mode.fz ? flush_single(x) : x;
  const std::uint32_t result = sqrt_single(single_of(input), mode.rounding);
  return mode.fz ? flush_single(result) : result;
}

std::uint64_t double_sqrt(std::uint64_t x, FpMode mode) {
  const std::uint64_t input = mode.fz ? flush_double(x) : x;
  const std::uint64_t result = bits_of(sqrt_double(double_of(input), mode.rounding));
  return mode.fz ? flush_double(result) : result;
}

// Widening is exact, so only the FZ part of the mode has an effect.
std::uint64_t single_to_double(std::uint32_t x, FpMode mode) {
  return bits_of(read_single(x, mode));
}

std::uint32_t double_to_single(std::uint64_t x, FpMode mode) {
  // FZ acts on both sides: a denormal double is a zero before rounding, and a normal double such
  // as 2^-140, which would be the denormal 0x00000200 as a single, ends as 0.
  const std::uint32_t result = round_to_single(read_double(x, mode), mode.rounding, mode.fz);
  return mode.fz ? flush_single(result) : result;
}

std::uint32_t integer_to_single(std::uint32_t word, bool is_signed, FpMode mode) {
  // A double holds any 32-bit integer exactly, so this is the only rounding. Flushing is off
  // because a nonzero integer is at least 1 in magnitude and cannot give a denormal.
  return round_to_single(double_of(integer_to_double(word, is_signed)), mode.rounding, false);
}

std::uint64_t integer_to_double(std::uint32_t word, bool is_signed) {
  const double value =
      is_signed ? static_cast<double>(static_cast<std::int32_t>(word)) : static_cast<double>(word);
  return bits_of(value);
}

std::uint32_t round_to_integer(double v, bool is_signed, Rounding mode) {
  // NaN passes through every comparison below as false and would reach the integer cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  double integral = 0;
  switch (mode) {
    case Rounding::TowardZero:
      integral = std::trunc(v);
      break;
    case Rounding::Up:
      integral = std::ceil(v);
      break;
    case Rounding::Down:
      integral = std::floor(v);
      break;
    case Rounding::Nearest: {
      // Half away from zero, then ties back to even.
      integral = std::round(v);
      // std::round sends 2.5 to 3, which is odd, so 1 is taken off to give 2. -2.5 goes to -3 and
      // then -2 because the correction carries the sign of v, while 3.5 goes to 4 and stays.
      if (std::fabs(v - std::trunc(v)) == 0.5 && std::fmod(integral, 2.0) != 0) {
        integral -= std::copysign(1.0, v);
      }
      break;
    }
  }
  // Limits are tested on the rounded value, before the cast, since converting an out-of-range
  // double to an integer is undefined. -2147483647.5 to nearest becomes -2147483648 and takes the
  // lower limit.
  if (is_signed) {
    if (integral >= 2147483647.0) return 0x7FFFFFFFu;
    if (integral <= -2147483648.0) return 0x80000000u;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(integral));
  }
  if (integral >= 4294967295.0) return 0xFFFFFFFFu;
  // Negative values clamp to 0 after rounding, so -0.7 under Down first becomes -1 and still gives
  // 0.
  if (integral <= 0.0) return 0;
  return static_cast<std::uint32_t>(integral);
}

// toward_zero replaces only the rounding direction; the flush of the input still follows the mode.
std::uint32_t single_to_integer(std::uint32_t x, bool is_signed, bool toward_zero, FpMode mode) {
  return round_to_integer(read_single(x, mode), is_signed,
                          toward_zero ? Rounding::TowardZero : mode.rounding);
}

std::uint32_t double_to_integer(std::uint64_t x, bool is_signed, bool toward_zero, FpMode mode) {
  return round_to_integer(read_double(x, mode), is_signed,
                          toward_zero ? Rounding::TowardZero : mode.rounding);
}

std::uint32_t single_compare(std::uint32_t a, std::uint32_t b, FpMode mode) {
  return compare(read_single(a, mode), read_single(b, mode));
}

std::uint32_t double_compare(std::uint64_t a, std::uint64_t b, FpMode mode) {
  return compare(read_double(a, mode), read_double(b, mode));
}

}  // namespace velmor::cpu
