// VFP operations on register values (bit patterns): the nine arithmetic operations, square root,
// conversions and compares, with FPSCR's rounding mode and flush-to-zero.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmor-cpu/src/vfp/rounding.hpp"

namespace velmor::cpu {

// The arithmetic operations, in decoding order; the names are the NaN trace's.
enum class VfpOp : std::uint8_t {
  MultiplyAccumulate,        // d + n*m
  MultiplySubtract,          // d - n*m
  NegateMultiplyAccumulate,  // -(n*m) - d
  NegateMultiplySubtract,    // n*m - d
  Multiply,                  // n*m
  NegateMultiply,            // -(n*m)
  Add,                       // n + m
  Subtract,                  // n - m
  Divide,                    // n / m
};

[[nodiscard]] std::string_view vfp_op_name(VfpOp op);

// The rounding state an operation runs under, from FPSCR.
struct FpMode {
  Rounding rounding = Rounding::Nearest;
  bool fz = false;

  [[nodiscard]] static constexpr FpMode of(std::uint32_t fpscr) {
    return {rounding_of(fpscr), flush_to_zero_of(fpscr)};
  }
  // Round to nearest without flush: plain host arithmetic.
  [[nodiscard]] constexpr bool host() const { return rounding == Rounding::Nearest && !fz; }
};

namespace detail {
std::uint32_t single_arith_exact(VfpOp op, std::uint32_t d, std::uint32_t n, std::uint32_t m,
                                 FpMode mode);
std::uint64_t double_arith_exact(VfpOp op, std::uint64_t d, std::uint64_t n, std::uint64_t m,
                                 FpMode mode);

// Products are rounded before they are added: never fused.
template <class F>
F host_arith(VfpOp op, F d, F n, F m) {
  switch (op) {
    case VfpOp::MultiplyAccumulate:
      return n * m + d;
    case VfpOp::MultiplySubtract:
      return d - n * m;
    case VfpOp::NegateMultiplyAccumulate:
      return -(n * m) - d;
    case VfpOp::NegateMultiplySubtract:
      return n * m - d;
    case VfpOp::Multiply:
      return n * m;
    case VfpOp::NegateMultiply:
      return -(n * m);
    case VfpOp::Add:
      return n + m;
    case VfpOp::Subtract:
      return n - m;
    case VfpOp::Divide:
      return n / m;
  }
  return n;
}
}  // namespace detail

// One operation on single registers. Under FZ the inputs (d only for the accumulating forms)
// and the result are flushed.
[[nodiscard]] inline std::uint32_t single_arith(VfpOp op, std::uint32_t d, std::uint32_t n,
                                                std::uint32_t m, FpMode mode) {
  if (mode.host()) [[likely]] {
    return bits_of(detail::host_arith(op, single_of(d), single_of(n), single_of(m)));
  }
  return detail::single_arith_exact(op, d, n, m, mode);
}

[[nodiscard]] inline std::uint64_t double_arith(VfpOp op, std::uint64_t d, std::uint64_t n,
                                                std::uint64_t m, FpMode mode) {
  if (mode.host()) [[likely]] {
    return bits_of(detail::host_arith(op, double_of(d), double_of(n), double_of(m)));
  }
  return detail::double_arith_exact(op, d, n, m, mode);
}

// VSQRT, input and result flushed under FZ.
[[nodiscard]] std::uint32_t single_sqrt(std::uint32_t x, FpMode mode);
[[nodiscard]] std::uint64_t double_sqrt(std::uint64_t x, FpMode mode);

// VCVT between precisions.
[[nodiscard]] std::uint64_t single_to_double(std::uint32_t x, FpMode mode);  // exact
[[nodiscard]] std::uint32_t double_to_single(std::uint64_t x, FpMode mode);

// VCVT from a 32-bit integer; a single result is rounded by the mode and never flushed.
[[nodiscard]] std::uint32_t integer_to_single(std::uint32_t word, bool is_signed, FpMode mode);
[[nodiscard]] std::uint64_t integer_to_double(std::uint32_t word, bool is_signed);

// VCVT to a 32-bit integer, saturating (NaN gives 0). `toward_zero` is bit 7 of the
// instruction: round towards zero whatever the mode.
[[nodiscard]] std::uint32_t single_to_integer(std::uint32_t x, bool is_signed, bool toward_zero,
                                              FpMode mode);
[[nodiscard]] std::uint32_t double_to_integer(std::uint64_t x, bool is_signed, bool toward_zero,
                                              FpMode mode);

// The integral value of v in a mode (RN: ties to even), saturated to the 32-bit target.
[[nodiscard]] std::uint32_t round_to_integer(double v, bool is_signed, Rounding mode);

// FPSCR N Z C V (as bits 3..0) of a compare: unordered 0011, equal 0110, less 1000,
// greater 0010. Operands flushed under FZ.
[[nodiscard]] std::uint32_t single_compare(std::uint32_t a, std::uint32_t b, FpMode mode);
[[nodiscard]] std::uint32_t double_compare(std::uint64_t a, std::uint64_t b, FpMode mode);

// The operations of one precision on register values, for code written once for both.
struct SingleOps {
  using Bits = std::uint32_t;
  using Float = float;
  static constexpr Bits SIGN = SINGLE_SIGN;
  static Float value(Bits x) { return single_of(x); }
  static bool is_nan(Bits x) { return (x & ~SIGN) > 0x7F800000u; }
  static Bits flush(Bits x) { return flush_single(x); }
  static Bits arith(VfpOp op, Bits d, Bits n, Bits m, FpMode mode) {
    return single_arith(op, d, n, m, mode);
  }
  static Bits sqrt(Bits x, FpMode mode) { return single_sqrt(x, mode); }
};

struct DoubleOps {
  using Bits = std::uint64_t;
  using Float = double;
  static constexpr Bits SIGN = DOUBLE_SIGN;
  static Float value(Bits x) { return double_of(x); }
  static bool is_nan(Bits x) { return (x & ~SIGN) > 0x7FF0000000000000ull; }
  static Bits flush(Bits x) { return flush_double(x); }
  static Bits arith(VfpOp op, Bits d, Bits n, Bits m, FpMode mode) {
    return double_arith(op, d, n, m, mode);
  }
  static Bits sqrt(Bits x, FpMode mode) { return double_sqrt(x, mode); }
};

}  // namespace velmor::cpu
