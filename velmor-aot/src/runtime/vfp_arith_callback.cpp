// VFP data processing over FPSCR short vectors for compiled code, in host arithmetic under the
// MXCSR the caller leaves in force (the guest's rounding and flush-to-zero); flush-to-zero of
// operands, products and results is also done here, as the guest defines it.
#include <bit>
#include <cmath>

#include "velmor-aot/src/runtime/callbacks.hpp"

namespace velmor::aot::runtime {

namespace {

// Applies one arithmetic operation to a run of guest VFP registers, one element at a time. The
// descriptor selects the single or double register view, vector_arith unpacks register numbers,
// operation and vector shape, and element_result computes on raw bits. Each result is stored
// before the next element is read, so a later element sees an earlier one's result when the
// registers overlap. Both views share one array of 32-bit words.
struct SingleRegs {
  using Bits = std::uint32_t;
  using Float = float;
  static constexpr Bits SIGN = 0x80000000u;
  static constexpr Bits EXPONENT = 0x7F800000u;
  static constexpr std::uint32_t BANK_MASK = 7;
  static Bits read(const std::uint32_t* vfp, std::uint32_t r) { return vfp[r]; }
  static void write(std::uint32_t* vfp, std::uint32_t r, Bits value) { vfp[r] = value; }
};

struct DoubleRegs {
  using Bits = std::uint64_t;
  using Float = double;
  static constexpr Bits SIGN = 0x8000000000000000ull;
  static constexpr Bits EXPONENT = 0x7FF0000000000000ull;
  static constexpr std::uint32_t BANK_MASK = 3;
  // Register r takes words 2r (low half) and 2r + 1 (high half), so double 1 covers the same
  // storage as singles 2 and 3.
  static Bits read(const std::uint32_t* vfp, std::uint32_t r) {
    return std::uint64_t{vfp[2 * r + 1]} << 32 | vfp[2 * r];
  }
  static void write(std::uint32_t* vfp, std::uint32_t r, Bits value) {
    vfp[2 * r] = static_cast<std::uint32_t>(value);
    vfp[2 * r + 1] = static_cast<std::uint32_t>(value >> 32);
  }
};

template <class P>
typename P::Bits element_result(std::uint32_t op, typename P::Bits d_bits, typename P::Bits n_bits,
                                typename P::Bits m_bits, bool fz) {
  using Bits = typename P::Bits;
  using Float = typename P::Float;
  // Copy, absolute value and negate return before any flush, so subnormals and NaN payloads pass
  // through even when flush-to-zero is on.
  switch (op) {
    case 9:
      return m_bits;
    case 10:
      return m_bits & ~P::SIGN;
    case 11:
      return m_bits ^ P::SIGN;
    default:
      break;
  }
  // A zero exponent field means zero or subnormal, and only the sign survives: single 0x80000001
  // becomes 0x80000000, negative zero.
  const auto flush = [fz](Bits x) { return fz && (x & P::EXPONENT) == 0 ? x & P::SIGN : x; };
  const auto value = [&](Bits x) { return std::bit_cast<Float>(flush(x)); };
  const Float d = value(d_bits);
  const Float n = value(n_bits);
  const Float m = value(m_bits);
  Float result{};
  if (op <= 3) {
    // The product rounds (and flushes) on its own before the addition.
    const Float p = value(std::bit_cast<Bits>(n * m));
    switch (op) {
      case 0:
        result = d + p;
        break;
      case 1:
        result = d - p;
        break;
      case 2:
        result = p - d;
        break;
      default:
        // The product is negated before the subtraction because -(p + d) could round the other way
        // in a directed rounding mode.
        result = -p - d;
        break;
    }
  } else {
    switch (op) {
      case 4:
        result = n * m;
        break;
      case 5:
        result = -(n * m);
        break;
      case 6:
        result = n + m;
        break;
      case 7:
        result = n - m;
        break;
      case 8:
        result = n / m;
        break;
      // Operations 9 to 11 have already returned, so 12 to 15 all arrive here and use m alone.
      default:
        result = std::sqrt(m);
        break;
    }
  }
  return flush(std::bit_cast<Bits>(result));
}

template <class P>
void vector_arith(std::uint32_t* vfp, std::uint32_t fpscr, std::uint32_t descriptor) {
  const std::uint32_t m0 = descriptor & 31;
  const std::uint32_t n0 = (descriptor >> 5) & 31;
  const std::uint32_t d0 = (descriptor >> 10) & 31;
  const std::uint32_t op = (descriptor >> 16) & 15;
  // The field holds the length minus one: 0 gives one element, 7 gives eight.
  const std::uint32_t count = ((fpscr >> 16) & 7) + 1;
  const std::uint32_t step = ((fpscr >> 20) & 3) == 3 ? 2 : 1;
  const bool fz = ((fpscr >> 24) & 1) != 0;
  constexpr std::uint32_t mask = P::BANK_MASK;
  // A second source in the first bank is a scalar used by every element.
  const bool m_scalar = m0 <= mask;
  // Elements wrap inside their bank. For singles, register 14 at offset 3 gives 8 | (17 & 7) = 9,
  // not 17.
  const auto element = [](std::uint32_t r, std::uint32_t o) {
    return (r & ~mask) | ((r + o) & mask);
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t o = i * step;
    const std::uint32_t d = element(d0, o);
    const std::uint32_t n = element(n0, o);
    const std::uint32_t m = m_scalar ? m0 : element(m0, o);
    P::write(vfp, d, element_result<P>(op, P::read(vfp, d), P::read(vfp, n), P::read(vfp, m), fz));
  }
}

}  // namespace

void aot_vfp_arith(AotFrame* frame, std::uint32_t descriptor) noexcept {
  std::uint32_t* vfp = frame->ctx.vfp;
  const std::uint32_t fpscr = *frame->ctx.fpscr;
  if (((descriptor >> 20) & 1) != 0) {
    // Clears bit 4 of each register number, so 17 becomes 1 and the highest word touched is 2 * 15
    // + 1 = 31.
    vector_arith<DoubleRegs>(vfp, fpscr, descriptor & ~(0x10u << 0 | 0x10u << 5 | 0x10u << 10));
  } else {
    vector_arith<SingleRegs>(vfp, fpscr, descriptor);
  }
}

}  // namespace velmor::aot::runtime
