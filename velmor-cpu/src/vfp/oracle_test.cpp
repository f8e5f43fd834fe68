// The VFP arithmetic against MPFR as an independent oracle, in all four rounding modes with and
// without flush-to-zero, on seeded random and boundary operands. VELMOR_VFP_ORACLE_CASES sets
// the number of operand sets per operation, mode and precision (default 1500).
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <type_traits>

#include "velmor-base/src/switches.hpp"
#include "velmor-cpu/src/vfp/arith.hpp"
#include "velmor-cpu/src/vfp/rounding.hpp"

namespace velmor::cpu {
namespace {

std::uint64_t case_count() {
  return base::env_unsigned("VELMOR_VFP_ORACLE_CASES").value_or(1500);
}

// An IEEE binary format as MPFR emulates it: precision and the exponent range in MPFR's
// convention (value = m * 2^e with 0.5 <= m < 1), denormals through mpfr_subnormalize.
struct Format {
  mpfr_prec_t precision;
  mpfr_exp_t emin;
  mpfr_exp_t emax;
  mpfr_exp_t tiny_exp;  // |x| < smallest normal exactly when MPFR's exponent is <= this
};
constexpr Format SINGLE{24, -148, 128, -126};
constexpr Format DOUBLE{53, -1073, 1024, -1022};

mpfr_rnd_t mpfr_mode(Rounding r) {
  switch (r) {
    case Rounding::Nearest:
      return MPFR_RNDN;
    case Rounding::Up:
      return MPFR_RNDU;
    case Rounding::Down:
      return MPFR_RNDD;
    case Rounding::TowardZero:
      return MPFR_RNDZ;
  }
  return MPFR_RNDN;
}

class Value {
 public:
  explicit Value(mpfr_prec_t precision = 64) { mpfr_init2(v_, precision); }
  ~Value() { mpfr_clear(v_); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  mpfr_ptr get() { return v_; }

 private:
  mpfr_t v_;
};

using Binary = std::function<int(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t)>;

// One correctly rounded operation in a format, as the FPU computes it: with fz, a nonzero exact
// result below the smallest normal becomes a zero of its sign. Operands are exact doubles.
// The operation runs in MPFR's wide default exponent range (operands may lie outside the
// format's), then the format's range and denormals are applied with the ternary value.
double oracle(const Format& f, FpMode mode, const Binary& op, double a, double b) {
  Value x(53);
  Value y(53);
  mpfr_set_d(x.get(), a, MPFR_RNDN);
  mpfr_set_d(y.get(), b, MPFR_RNDN);
  if (mode.fz) {
    // |exact| < 2^tiny exactly when its truncation is.
    Value toward_zero(f.precision);
    op(toward_zero.get(), x.get(), y.get(), MPFR_RNDZ);
    if (mpfr_regular_p(toward_zero.get()) && mpfr_get_exp(toward_zero.get()) <= f.tiny_exp) {
      return mpfr_signbit(toward_zero.get()) ? -0.0 : 0.0;
    }
  }
  Value r(f.precision);
  const mpfr_rnd_t rnd = mpfr_mode(mode.rounding);
  int t = op(r.get(), x.get(), y.get(), rnd);
  const mpfr_exp_t old_emin = mpfr_get_emin();
  const mpfr_exp_t old_emax = mpfr_get_emax();
  mpfr_set_emin(f.emin);
  mpfr_set_emax(f.emax);
  t = mpfr_check_range(r.get(), t, rnd);
  mpfr_subnormalize(r.get(), t, rnd);
  const double result = mpfr_get_d(r.get(), MPFR_RNDN);
  mpfr_set_emin(old_emin);
  mpfr_set_emax(old_emax);
  return result;
}

const Binary ADD = [](mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b, mpfr_rnd_t m) {
  return mpfr_add(r, a, b, m);
};
const Binary SUB = [](mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b, mpfr_rnd_t m) {
  return mpfr_sub(r, a, b, m);
};
const Binary MUL = [](mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b, mpfr_rnd_t m) {
  return mpfr_mul(r, a, b, m);
};
const Binary DIV = [](mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b, mpfr_rnd_t m) {
  return mpfr_div(r, a, b, m);
};
const Binary SQRT = [](mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr, mpfr_rnd_t m) {
  return mpfr_sqrt(r, a, m);
};
// Rounds the first operand into the format (conversions).
const Binary SET = [](mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr, mpfr_rnd_t m) {
  return mpfr_set(r, a, m);
};

// The nine operations as sequences of correctly rounded steps: the product rounded (and
// flushed), then the sum.
double oracle_arith(const Format& f, FpMode mode, VfpOp op, double d, double n, double m) {
  const auto product = [&] { return oracle(f, mode, MUL, n, m); };
  switch (op) {
    case VfpOp::MultiplyAccumulate:
      return oracle(f, mode, ADD, d, product());
    case VfpOp::MultiplySubtract:
      return oracle(f, mode, SUB, d, product());
    case VfpOp::NegateMultiplyAccumulate:
      return oracle(f, mode, SUB, -product(), d);
    case VfpOp::NegateMultiplySubtract:
      return oracle(f, mode, SUB, product(), d);
    case VfpOp::Multiply:
      return product();
    case VfpOp::NegateMultiply:
      return -product();
    case VfpOp::Add:
      return oracle(f, mode, ADD, n, m);
    case VfpOp::Subtract:
      return oracle(f, mode, SUB, n, m);
    case VfpOp::Divide:
      return oracle(f, mode, DIV, n, m);
  }
  return 0;
}

// Operands that reach the edges: denormals, the smallest normal, the largest finite values,
// significands with long runs of zeros or ones (halfway and carry cases), and second operands
// placed relative to the first so that sums cancel or land on halfway points and products and
// quotients land at the overflow and underflow thresholds.
template <class Bits>
class Operands {
 public:
  static constexpr int MANTISSA = sizeof(Bits) == 4 ? 23 : 52;
  static constexpr int EXP_MAX = sizeof(Bits) == 4 ? 255 : 2047;
  static constexpr int BIAS = EXP_MAX / 2;

  explicit Operands(std::uint64_t seed) : rng_(seed) {}

  Bits any() {
    switch (pick(8)) {
      case 0:
        return static_cast<Bits>(rng_());
      case 1:
        return make(sign(), pick(3), mantissa());  // denormals, tiny normals
      case 2:
        return make(sign(), EXP_MAX - 1 - pick(3), mantissa());  // the largest
      case 3:
        return make(sign(), BIAS - 8 + pick(16), mantissa());  // near 1
      case 4:
        return special();
      default:
        return make(sign(), 1 + pick(EXP_MAX - 1), mantissa());
    }
  }

  // A second operand whose exponent sits at `offset` from a's, plus a little spread.
  Bits near(Bits a, int offset) {
    const int exp = exponent_of(a) + offset + pick(5) - 2;
    if (exp <= 0) return make(sign(), 0, mantissa());
    if (exp >= EXP_MAX) return make(sign(), EXP_MAX - 1, mantissa());
    return make(sign(), exp, mantissa());
  }

  // A partner of a for a sum: equal magnitude, close exponent, or far enough to be a halfway or
  // sticky contribution.
  Bits addend(Bits a) {
    switch (pick(4)) {
      case 0:
        return a ^ (Bits{1} << (sizeof(Bits) * 8 - 1));
      case 1:
        return near(a, 0);
      case 2:
        return near(a, -(MANTISSA + 1));
      default:
        return near(a, -pick(2 * MANTISSA + 8));
    }
  }

  // A partner of a for a product or quotient: the result's exponent lands near the top, near
  // the smallest normal or among the denormals.
  Bits factor(Bits a, bool divide) {
    const int targets[] = {EXP_MAX - 1, 1, -MANTISSA / 2, BIAS};
    const int target = targets[pick(4)];
    const int ea = exponent_of(a) - BIAS;
    const int eb = divide ? ea - (target - BIAS) : (target - BIAS) - ea;
    return near(make(0, std::clamp(eb + BIAS, 1, EXP_MAX - 1), 0), 0);
  }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

 private:
  static int exponent_of(Bits x) { return static_cast<int>((x >> MANTISSA) & EXP_MAX); }

  static Bits make(int negative, int exponent, Bits mantissa) {
    return (static_cast<Bits>(negative) << (sizeof(Bits) * 8 - 1)) |
           (static_cast<Bits>(exponent) << MANTISSA) | (mantissa & ((Bits{1} << MANTISSA) - 1));
  }

  int sign() { return pick(2); }

  Bits mantissa() {
    const Bits all = (Bits{1} << MANTISSA) - 1;
    const auto random = static_cast<Bits>(rng_());
    switch (pick(6)) {
      case 0:
        return 0;
      case 1:
        return all;
      case 2:
        return random & (all << pick(MANTISSA));  // trailing zeros
      case 3:
        return random | (all >> pick(MANTISSA));  // trailing ones
      case 4:
        return Bits{1} << pick(MANTISSA);
      default:
        return random;
    }
  }

  Bits special() {
    const Bits exp_all = static_cast<Bits>(EXP_MAX) << MANTISSA;
    const Bits values[] = {0,
                           exp_all,
                           exp_all | 1,
                           exp_all | (Bits{1} << (MANTISSA - 1)),
                           1,
                           (Bits{1} << MANTISSA) - 1,
                           Bits{1} << MANTISSA,
                           exp_all - 1};
    return values[pick(8)] | (static_cast<Bits>(sign()) << (sizeof(Bits) * 8 - 1));
  }

  std::mt19937_64 rng_;
};

constexpr FpMode MODES[] = {
    {Rounding::Nearest, false},    {Rounding::Up, false},        {Rounding::Down, false},
    {Rounding::TowardZero, false}, {Rounding::Nearest, true},    {Rounding::Up, true},
    {Rounding::Down, true},        {Rounding::TowardZero, true},
};

std::string describe(FpMode mode) {
  static const char* const NAMES[] = {"RN", "RP", "RM", "RZ"};
  return std::string(NAMES[static_cast<int>(mode.rounding)]) + (mode.fz ? "+FZ" : "");
}

// Equal bit patterns, or both NaN (MPFR has no NaN sign or payload).
template <class F>
bool same(F got, F expected) {
  if (std::isnan(expected)) return std::isnan(got);
  return bits_of(got) == bits_of(expected);
}

constexpr int MAX_REPORTED = 10;

constexpr VfpOp OPS[] = {
    VfpOp::MultiplyAccumulate,
    VfpOp::MultiplySubtract,
    VfpOp::NegateMultiplyAccumulate,
    VfpOp::NegateMultiplySubtract,
    VfpOp::Multiply,
    VfpOp::NegateMultiply,
    VfpOp::Add,
    VfpOp::Subtract,
    VfpOp::Divide,
};

template <class Bits>
Bits second_operand(Operands<Bits>& gen, VfpOp op, Bits n) {
  switch (op) {
    case VfpOp::Add:
    case VfpOp::Subtract:
      return gen.pick(4) == 0 ? gen.any() : gen.addend(n);
    case VfpOp::Divide:
      return gen.pick(4) == 0 ? gen.any() : gen.factor(n, true);
    default:
      return gen.pick(4) == 0 ? gen.any() : gen.factor(n, false);
  }
}

// The MPFR format and the name of a precision.
template <class P>
constexpr const Format& format_of() {
  return std::is_same_v<P, SingleOps> ? SINGLE : DOUBLE;
}
template <class P>
constexpr const char* name_of() {
  return std::is_same_v<P, SingleOps> ? "single" : "double";
}

// An operand as the FPU reads it (flushed under FZ), exactly as a double.
template <class P>
double input(typename P::Bits x, FpMode mode) {
  return static_cast<double>(P::value(mode.fz ? P::flush(x) : x));
}

template <class P>
void check_arithmetic(std::uint64_t seed) {
  using Bits = typename P::Bits;
  Operands<Bits> gen(seed);
  int failures = 0;
  for (VfpOp op : OPS) {
    for (FpMode mode : MODES) {
      for (std::uint64_t i = 0; i < case_count() && failures < MAX_REPORTED; ++i) {
        const Bits n = gen.any();
        const Bits m = second_operand(gen, op, n);
        // The accumulator: near the product so that the sum cancels or rounds at its edge.
        const Bits d =
            gen.pick(3) == 0 ? gen.any() : gen.addend(bits_of(P::value(n) * P::value(m)));
        const auto expected = static_cast<typename P::Float>(oracle_arith(
            format_of<P>(), mode, op, input<P>(d, mode), input<P>(n, mode), input<P>(m, mode)));
        const typename P::Float got = P::value(P::arith(op, d, n, m, mode));
        if (!same(got, expected)) {
          ++failures;
          ADD_FAILURE() << name_of<P>() << " " << vfp_op_name(op) << " " << describe(mode)
                        << std::hex << " d=0x" << d << " n=0x" << n << " m=0x" << m << ": got 0x"
                        << bits_of(got) << ", MPFR 0x" << bits_of(expected);
        }
      }
    }
  }
}

TEST(VfpOracle, SingleArithmetic) {
  check_arithmetic<SingleOps>(0x5EED0001);
}

TEST(VfpOracle, DoubleArithmetic) {
  check_arithmetic<DoubleOps>(0x5EED0002);
}

template <class P>
void check_sqrt(std::uint64_t seed) {
  using Bits = typename P::Bits;
  constexpr Bits SIGN = Bits{1} << (sizeof(Bits) * 8 - 1);
  Operands<Bits> gen(seed);
  int failures = 0;
  for (FpMode mode : MODES) {
    for (std::uint64_t i = 0; i < case_count() && failures < MAX_REPORTED; ++i) {
      // Mostly positive inputs: negative ones are all NaN.
      const Bits x = gen.any() & (gen.pick(8) == 0 ? ~Bits{0} : ~SIGN);
      const auto expected =
          static_cast<typename P::Float>(oracle(format_of<P>(), mode, SQRT, input<P>(x, mode), 0));
      const typename P::Float got = P::value(P::sqrt(x, mode));
      if (!same(got, expected)) {
        ++failures;
        ADD_FAILURE() << name_of<P>() << " sqrt " << describe(mode) << std::hex << " x=0x" << x
                      << ": got 0x" << bits_of(got) << ", MPFR 0x" << bits_of(expected);
      }
    }
  }
}

TEST(VfpOracle, SquareRoot) {
  check_sqrt<SingleOps>(0x5EED0003);
  check_sqrt<DoubleOps>(0x5EED0004);
}

// The integral value by MPFR's own rounding to an integer, saturated as the FPU does.
std::uint32_t oracle_integer(double v, bool is_signed, Rounding mode) {
  if (std::isnan(v)) return 0;
  Value x(53);
  Value r(64);
  mpfr_set_d(x.get(), v, MPFR_RNDN);
  mpfr_rint(r.get(), x.get(), mpfr_mode(mode));
  if (is_signed) {
    if (mpfr_cmp_si(r.get(), 2147483647) >= 0) return 0x7FFFFFFF;
    if (mpfr_cmp_si(r.get(), -2147483647L - 1) <= 0) return 0x80000000;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(mpfr_get_si(r.get(), MPFR_RNDN)));
  }
  if (mpfr_cmp_ui(r.get(), 4294967295UL) >= 0) return 0xFFFFFFFF;
  if (mpfr_sgn(r.get()) <= 0) return 0;
  return static_cast<std::uint32_t>(mpfr_get_ui(r.get(), MPFR_RNDN));
}

TEST(VfpOracle, Conversions) {
  Operands<std::uint64_t> doubles(0x5EED0005);
  std::mt19937_64 rng(0x5EED0006);
  int failures = 0;
  const auto report = [&](const std::string& what, FpMode mode, std::uint64_t input,
                          std::uint64_t got, std::uint64_t expected) {
    if (got == expected) return;
    ++failures;
    ADD_FAILURE() << what << " " << describe(mode) << std::hex << " of 0x" << input << ": got 0x"
                  << got << ", MPFR 0x" << expected;
  };
  for (FpMode mode : MODES) {
    for (std::uint64_t i = 0; i < case_count() && failures < MAX_REPORTED; ++i) {
      // Double to single, over the whole range and around the single range's edges.
      std::uint64_t x = doubles.any();
      if (doubles.pick(2) == 0) {
        const int exponent = 1023 + (doubles.pick(2) == 0 ? 128 : -150) + doubles.pick(30) - 15;
        x = (x & 0x800FFFFFFFFFFFFFull) | (static_cast<std::uint64_t>(exponent) << 52);
      }
      const double in = double_of(mode.fz ? flush_double(x) : x);
      const auto expected_single = static_cast<float>(oracle(SINGLE, mode, SET, in, 0));
      const float got_single = single_of(double_to_single(x, mode));
      if (!same(got_single, expected_single)) {
        report("double to single", mode, x, bits_of(got_single), bits_of(expected_single));
      }

      // Integer to single: never flushed.
      const auto word = static_cast<std::uint32_t>(rng() >> (rng() % 32));
      const bool is_signed = (rng() & 1) != 0;
      Value wide(64);
      Value rounded(24);
      if (is_signed) {
        mpfr_set_si(wide.get(), static_cast<std::int32_t>(word), MPFR_RNDN);
      } else {
        mpfr_set_ui(wide.get(), word, MPFR_RNDN);
      }
      mpfr_set(rounded.get(), wide.get(), mpfr_mode(mode.rounding));
      report(is_signed ? "signed to single" : "unsigned to single", mode, word,
             integer_to_single(word, is_signed, mode),
             bits_of(mpfr_get_flt(rounded.get(), MPFR_RNDN)));

      // To integer: around integers and halves, and at the saturation bounds.
      double v = 0;
      switch (rng() % 4) {
        case 0:
          v = double_of(doubles.any());
          break;
        case 1:
          v = static_cast<double>(static_cast<std::int64_t>(rng() % 20001) - 10000) +
              static_cast<double>(rng() % 5) * 0.25;
          break;
        case 2: {
          const double bounds[] = {4294967295.0,  4294967296.0,  2147483647.0, 2147483648.0,
                                   -2147483648.0, -2147483649.0, 0.0,          -1.0};
          v = bounds[rng() % 8] + (static_cast<double>(rng() % 9) - 4.0) * 0.25;
          break;
        }
        default:
          v = std::ldexp(static_cast<double>(rng() % 1000) - 500.0, -static_cast<int>(rng() % 12));
      }
      const std::uint64_t vb = bits_of(v);
      const double flushed = double_of(mode.fz ? flush_double(vb) : vb);
      for (const bool sign : {false, true}) {
        for (const bool toward_zero : {false, true}) {
          const Rounding r = toward_zero ? Rounding::TowardZero : mode.rounding;
          report(std::string("to ") + (sign ? "signed" : "unsigned") +
                     (toward_zero ? " toward zero" : ""),
                 mode, vb, double_to_integer(vb, sign, toward_zero, mode),
                 oracle_integer(flushed, sign, r));
          const auto single = static_cast<float>(v);
          if (static_cast<double>(single) == v) {
            report(
                "single to integer", mode, bits_of(single),
                single_to_integer(bits_of(single), sign, toward_zero, mode),
                oracle_integer(single_of(mode.fz ? flush_single(bits_of(single)) : bits_of(single)),
                               sign, r));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmor::cpu
