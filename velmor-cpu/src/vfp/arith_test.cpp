// Directed rounding, flush-to-zero, conversions and compares on chosen operands.
#include "velmor-cpu/src/vfp/arith.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "velmor-cpu/src/vfp/rounding.hpp"

namespace velmor::cpu {
namespace {

// The one constant here for which FpMode::host() is true, so arithmetic under RN runs through
// host_arith and the others run through the exact path.
constexpr FpMode RN{Rounding::Nearest, false};
constexpr FpMode RP{Rounding::Up, false};
constexpr FpMode RM{Rounding::Down, false};
constexpr FpMode RZ{Rounding::TowardZero, false};
// Nearest rounding with FZ leaves the host path, so these cases also exercise nearest rounding in
// the exact routines.
constexpr FpMode RN_FZ{Rounding::Nearest, true};
constexpr FpMode RP_FZ{Rounding::Up, true};
constexpr FpMode RM_FZ{Rounding::Down, true};
constexpr FpMode RZ_FZ{Rounding::TowardZero, true};

// Expectations are compared as bit patterns, because a float comparison would accept +0 for -0 and
// could never match a NaN.
std::uint32_t s(float x) {
  return bits_of(x);
}
std::uint64_t d(double x) {
  return bits_of(x);
}

// The largest finite single is one below the infinity pattern: 0x7F7FFFFF + 1 = 0x7F800000.
constexpr std::uint32_t FLT_MAX_BITS = 0x7F7FFFFF;
constexpr std::uint32_t NEG_FLT_MAX_BITS = 0xFF7FFFFF;
constexpr std::uint32_t INF_BITS = 0x7F800000;
constexpr std::uint32_t NEG_INF_BITS = 0xFF800000;
constexpr std::uint32_t NEG_ZERO = 0x80000000;
// A positive quiet NaN; setting its sign bit gives 0xFFC00000, so a sign change is visible in the
// bits.
constexpr std::uint32_t QNAN = 0x7FC00000;

const char* mode_name(FpMode m) {
  static const char* const NAMES[] = {"RN", "RP", "RM", "RZ", "RN+FZ", "RP+FZ", "RM+FZ", "RZ+FZ"};
  // The index relies on the numeric values of Rounding running Nearest, Up, Down, TowardZero from
  // 0. RM_FZ, for example, gives 2 + 4 = 6. Reordering the enum would mislabel the traces without
  // failing a case.
  return NAMES[static_cast<int>(m.rounding) + (m.fz ? 4 : 0)];
}

// Operands are raw bits, so denormals and signed zeros can be written exactly. d is 0 in the rows
// whose operation does not read it.
struct SingleCase {
  VfpOp op;
  FpMode mode;
  std::uint32_t d, n, m;
  std::uint32_t expected;
};

TEST(VfpSingle, DirectedRoundingAndFlushToZero) {
  const std::uint32_t one = s(1.0f);
  // Singles just above 1.0 are 2^-23 apart and just below it 2^-24, so 2^-30 is under half a step
  // either way: nearest returns 1.0 and only a directed mode moves.
  const std::uint32_t tiny30 = s(0x1p-30f);
  // big * 4 is 2^129, past the largest single. Modes that round away from zero for the result's
  // sign give infinity, and the others stop at the largest finite value.
  const std::uint32_t big = s(0x1p127f);
  // Denormal expectations count units of 2^-149: 2^-70 * 2^-70 = 2^-140 is 2^9 units, hence
  // 0x00000200. In the accumulating rows the product 2^-40 is exact, so the final addition
  // decides: -(2^-40) - 1 under RM goes down to 0xBF800001, and 2^-40 - 1 under RP goes up to
  // 0xBF7FFFFF. An exact cancellation gives -0 under RM and +0 under the other modes.
  const SingleCase cases[] = {
      // 1 + 2^-30 lies just above 1.0.
      {VfpOp::Add, RP, 0, one, tiny30, 0x3F800001},
      {VfpOp::Add, RN, 0, one, tiny30, one},
      {VfpOp::Add, RZ, 0, one, tiny30, one},
      {VfpOp::Add, RM, 0, one, tiny30, one},
      {VfpOp::Subtract, RM, 0, one, tiny30, 0x3F7FFFFF},
      {VfpOp::Subtract, RZ, 0, one, tiny30, 0x3F7FFFFF},
      {VfpOp::Subtract, RP, 0, one, tiny30, one},
      // Signed zeros of sums.
      {VfpOp::Add, RM, 0, 0, NEG_ZERO, NEG_ZERO},
      {VfpOp::Add, RP, 0, 0, NEG_ZERO, 0},
      {VfpOp::Add, RZ, 0, 0, NEG_ZERO, 0},
      {VfpOp::Add, RN_FZ, 0, 0, NEG_ZERO, 0},
      {VfpOp::Add, RP, 0, NEG_ZERO, NEG_ZERO, NEG_ZERO},
      {VfpOp::Add, RM, 0, s(1.5f), s(-1.5f), NEG_ZERO},
      {VfpOp::Add, RZ, 0, s(1.5f), s(-1.5f), 0},
      {VfpOp::Subtract, RM, 0, s(3.0f), s(3.0f), NEG_ZERO},
      {VfpOp::Subtract, RP, 0, s(3.0f), s(3.0f), 0},
      // 2^-70 * 2^-70: flushed under FZ, a denormal otherwise.
      {VfpOp::Multiply, RN_FZ, 0, s(0x1p-70f), s(0x1p-70f), 0},
      {VfpOp::Multiply, RN, 0, s(0x1p-70f), s(0x1p-70f), 0x00000200},
      {VfpOp::Multiply, RP_FZ, 0, s(0x1p-70f), s(-0x1p-70f), NEG_ZERO},
      // A product below half the smallest denormal steps to it in RP, to its negative in RM.
      {VfpOp::Multiply, RP, 0, s(0x1p-80f), s(0x1p-80f), 0x00000001},
      {VfpOp::Multiply, RM, 0, s(0x1p-80f), s(-0x1p-80f), 0x80000001},
      {VfpOp::Multiply, RZ, 0, s(0x1p-80f), s(-0x1p-80f), NEG_ZERO},
      // Overflow by mode.
      {VfpOp::Multiply, RZ, 0, big, s(4.0f), FLT_MAX_BITS},
      {VfpOp::Multiply, RZ, 0, big, s(-4.0f), NEG_FLT_MAX_BITS},
      {VfpOp::Multiply, RP, 0, big, s(-4.0f), NEG_FLT_MAX_BITS},
      {VfpOp::Multiply, RP, 0, big, s(4.0f), INF_BITS},
      {VfpOp::Multiply, RM, 0, big, s(4.0f), FLT_MAX_BITS},
      {VfpOp::Multiply, RM, 0, big, s(-4.0f), NEG_INF_BITS},
      {VfpOp::Multiply, RN, 0, big, s(4.0f), INF_BITS},
      {VfpOp::Add, RZ, 0, FLT_MAX_BITS, FLT_MAX_BITS, FLT_MAX_BITS},
      {VfpOp::Add, RP, 0, NEG_FLT_MAX_BITS, NEG_FLT_MAX_BITS, NEG_FLT_MAX_BITS},
      {VfpOp::NegateMultiply, RZ, 0, big, s(4.0f), NEG_FLT_MAX_BITS},
      // Just above FLT_MAX but below the rounding boundary: only RP overflows.
      {VfpOp::Add, RP, 0, FLT_MAX_BITS, s(0x1p100f), INF_BITS},
      {VfpOp::Add, RN, 0, FLT_MAX_BITS, s(0x1p100f), FLT_MAX_BITS},
      {VfpOp::Add, RM, 0, FLT_MAX_BITS, s(0x1p100f), FLT_MAX_BITS},
      // Division: 1/3 lies below the nearest single 0x3EAAAAAB.
      {VfpOp::Divide, RN, 0, one, s(3.0f), 0x3EAAAAAB},
      {VfpOp::Divide, RZ, 0, one, s(3.0f), 0x3EAAAAAA},
      {VfpOp::Divide, RM, 0, one, s(3.0f), 0x3EAAAAAA},
      {VfpOp::Divide, RP, 0, one, s(3.0f), 0x3EAAAAAB},
      {VfpOp::Divide, RP, 0, one, s(-3.0f), 0xBEAAAAAA},
      {VfpOp::Divide, RM, 0, one, s(-3.0f), 0xBEAAAAAB},
      {VfpOp::Divide, RP, 0, s(6.0f), s(3.0f), s(2.0f)},
      // A quotient below 2^-126 is a zero of the quotient's sign under FZ.
      {VfpOp::Divide, RP_FZ, 0, s(0x1p-100f), s(-0x1p40f), NEG_ZERO},
      {VfpOp::Divide, RN, 0, s(0x1p-100f), s(0x1p40f), 0x00000200},
      {VfpOp::Divide, RZ, 0, s(0x1p100f), s(0x1p-40f), FLT_MAX_BITS},
      // Denormal inputs read as zeros of their sign under FZ.
      {VfpOp::Add, RN_FZ, 0, 0x00000005, 0x80000003, 0},
      {VfpOp::Add, RM_FZ, 0, 0x00000005, 0x80000003, NEG_ZERO},
      {VfpOp::Add, RN, 0, 0x00000005, 0x80000003, 0x00000002},
      // FZ with a sum just below 2^-126: 2^-126 - 2^-149.
      {VfpOp::Subtract, RZ_FZ, 0, 0x00800002, 0x00800001, 0},
      {VfpOp::Subtract, RP_FZ, 0, 0x00800001, 0x00800002, NEG_ZERO},
      {VfpOp::Subtract, RZ_FZ, 0, s(0x1p-125f), 0x00800001, 0},
      {VfpOp::Subtract, RZ, 0, s(0x1p-125f), 0x00800001, 0x007FFFFF},
      // The accumulating forms round the product first.
      {VfpOp::MultiplyAccumulate, RP, one, s(0x1p-20f), s(0x1p-20f), 0x3F800001},
      {VfpOp::MultiplyAccumulate, RM, one, s(0x1p-20f), s(-0x1p-20f), 0x3F7FFFFF},
      {VfpOp::MultiplySubtract, RM, one, s(0x1p-20f), s(0x1p-20f), 0x3F7FFFFF},
      {VfpOp::NegateMultiplyAccumulate, RM, one, s(0x1p-20f), s(0x1p-20f), 0xBF800001},
      {VfpOp::NegateMultiplySubtract, RP, one, s(0x1p-20f), s(0x1p-20f), 0xBF7FFFFF},
      {VfpOp::MultiplySubtract, RM, s(4.0f), s(2.0f), s(2.0f), NEG_ZERO},
      {VfpOp::MultiplyAccumulate, RN, s(1.0f), s(3.0f), s(5.0f), s(16.0f)},
      // The FZ flush of an accumulating form's old d.
      {VfpOp::MultiplyAccumulate, RN_FZ, 0x00000001, s(2.0f), s(3.0f), s(6.0f)},
      {VfpOp::NegateMultiplySubtract, RN_FZ, 0x80000001, 0, 0, 0},
  };
  for (const SingleCase& c : cases) {
    // std::hex stays set on the stream, so n and m print in hex as well as d.
    SCOPED_TRACE(::testing::Message() << vfp_op_name(c.op) << " " << mode_name(c.mode) << " d=0x"
                                      << std::hex << c.d << " n=0x" << c.n << " m=0x" << c.m);
    // The call goes through single_arith, so the mode of the row picks the host or the exact path
    // just as it does for other callers.
    EXPECT_EQ(single_arith(c.op, c.d, c.n, c.m, c.mode), c.expected);
  }
}

// Rewriting n - m as n + (-m) would flip the sign of a NaN m. These checks hold the host path and
// the exact path to the same answer.
TEST(VfpSingle, NaNsKeepTheirSignThroughSubtraction) {
  const std::uint32_t neg_nan = 0xFFC00000;
  // RN takes the host path, the other three the exact one, and RZ_FZ adds flushing on top.
  for (FpMode mode : {RN, RP, RM, RZ_FZ}) {
    SCOPED_TRACE(mode_name(mode));
    EXPECT_EQ(single_arith(VfpOp::Subtract, 0, s(1.0f), QNAN, mode), QNAN);
    EXPECT_EQ(single_arith(VfpOp::Subtract, 0, s(1.0f), neg_nan, mode), neg_nan);
    // Here the NaN is the subtracted d, while the product 1 * 1 is an ordinary number.
    EXPECT_EQ(single_arith(VfpOp::NegateMultiplySubtract, QNAN, s(1.0f), s(1.0f), mode), QNAN);
    // Here the NaN comes out of the product and is then subtracted from d, the other place where a
    // negation could reach it.
    EXPECT_EQ(single_arith(VfpOp::MultiplySubtract, s(1.0f), QNAN, s(1.0f), mode), QNAN);
    // VNMUL flips the sign of a NaN product too.
    EXPECT_EQ(single_arith(VfpOp::NegateMultiply, 0, QNAN, s(1.0f), mode), neg_nan);
    // Invalid operations give a NaN.
    EXPECT_TRUE(std::isnan(single_of(single_arith(VfpOp::Add, 0, INF_BITS, NEG_INF_BITS, mode))));
    // Zero times infinity must produce a NaN, but its sign and payload are left open, so the check
    // asks for no exact pattern.
    EXPECT_TRUE(std::isnan(single_of(single_arith(VfpOp::Multiply, 0, 0, INF_BITS, mode))));
    EXPECT_TRUE(std::isnan(single_of(single_arith(VfpOp::Divide, 0, 0, NEG_ZERO, mode))));
    // Division by zero gives an exact infinity, not an overflow. RP must therefore not replace it
    // with the negative largest finite value, as it does for big * -4.
    EXPECT_EQ(single_arith(VfpOp::Divide, 0, s(-1.0f), 0, mode), NEG_INF_BITS);
  }
}

// Values are plain doubles, so the rows can use hex float literals and -0.0; they become bit
// patterns only at the call and the comparison.
struct DoubleCase {
  VfpOp op;
  FpMode mode;
  double d, n, m;
  double expected;
};

TEST(VfpDouble, DirectedRoundingAndFlushToZero) {
  const double max = std::numeric_limits<double>::max();
  const double inf = std::numeric_limits<double>::infinity();
  // 2^-1074, the unit in which denormal results are counted: a product of 2^-537 and 2^-538 is
  // half of it.
  const double min_denormal = std::numeric_limits<double>::denorm_min();
  // The gap above 1.0 is 2^-52.
  const double above_one = std::nextafter(1.0, 2.0);
  // The gap below 1.0 is 2^-53, half of the gap above, because the exponent changes at 1.0.
  const double below_one = std::nextafter(1.0, 0.0);
  // The digits cut off continue with 5s, less than half a step, so the truncated value is also the
  // nearest one. That is why the RN_FZ division row expects it as well.
  const double third_down = 0x1.5555555555555p-2;  // 1/3 truncated
  const double third_up = std::nextafter(third_down, 1.0);
  // In the opposite-sign rows, doubles near the result are 2^971 apart. max is 2^1024 - 2^971, and
  // taking off 2^1022 + 2^970 leaves 1.5 * 2^1023 less one and a half steps. RP therefore ends one
  // step below 0x1.8p1023, at 0x1.7ffffffffffffp1023, and RM two steps below. In the RN divisions,
  // halves of a denormal unit tie to even: 0.5 units gives 0 and 1.5 units gives 2.
  const DoubleCase cases[] = {
      {VfpOp::Add, RP, 0, 1.0, 0x1p-60, above_one},
      {VfpOp::Add, RN, 0, 1.0, 0x1p-60, 1.0},
      {VfpOp::Add, RM, 0, 1.0, -0x1p-60, below_one},
      {VfpOp::Add, RZ, 0, -1.0, 0x1p-60, -below_one},
      {VfpOp::Add, RM, 0, 0.0, -0.0, -0.0},
      {VfpOp::Add, RP, 0, 0.0, -0.0, 0.0},
      {VfpOp::Subtract, RM, 0, 2.5, 2.5, -0.0},
      // Sums that overflow in the host: computed a quarter of the way down.
      {VfpOp::Add, RZ, 0, max, max, max},
      {VfpOp::Add, RM, 0, max, max, max},
      {VfpOp::Add, RP, 0, max, max, inf},
      {VfpOp::Add, RP, 0, -max, -max, -max},
      {VfpOp::Add, RM, 0, -max, -max, -inf},
      {VfpOp::Add, RN_FZ, 0, max, max, inf},
      {VfpOp::Add, RZ, 0, 0x1p1023, 0x1p1023, max},
      {VfpOp::Add, RZ, 0, max, 0x1p970, max},
      {VfpOp::Add, RP, 0, max, 0x1p900, inf},
      {VfpOp::Add, RM, 0, max, 0x1p900, max},
      // Opposite signs near the top: the two-sum's s - a overflows although s does not.
      {VfpOp::Subtract, RM, 0, -0x1.41fffffffffffp1022, -max, 0x1.5efffffffffffp1023},
      {VfpOp::Add, RP, 0, max, -0x1.0000000000001p1022, 0x1.7ffffffffffffp1023},
      {VfpOp::Add, RM, 0, max, -0x1.0000000000001p1022, 0x1.7fffffffffffep1023},
      // Products, through the 106-bit significand product.
      // (1 + 2^-52)^2 = 1 + 2^-51 + 2^-104.
      {VfpOp::Multiply, RP, 0, above_one, above_one, 0x1.0000000000003p0},
      {VfpOp::Multiply, RM, 0, above_one, above_one, 0x1.0000000000002p0},
      {VfpOp::Multiply, RZ, 0, -above_one, above_one, -0x1.0000000000002p0},
      {VfpOp::Multiply, RM, 0, -above_one, above_one, -0x1.0000000000003p0},
      {VfpOp::Multiply, RZ, 0, 0x1p600, 0x1p600, max},
      {VfpOp::Multiply, RP, 0, -0x1p600, 0x1p600, -max},
      {VfpOp::Multiply, RM, 0, 0x1p600, 0x1p600, max},
      {VfpOp::Multiply, RN_FZ, 0, 0x1p600, 0x1p600, inf},
      {VfpOp::Multiply, RN_FZ, 0, 0x1p-600, 0x1p-600, 0.0},
      {VfpOp::Multiply, RN_FZ, 0, 0x1p-511, -0x1p-511, -0x1p-1022},  // exactly 2^-1022 stays
      {VfpOp::Multiply, RN_FZ, 0, 0x1p-511, -0x1p-512, -0.0},
      // Denormal products, and the exponent -1075 edge: half the smallest denormal.
      {VfpOp::Multiply, RP, 0, 0x1p-600, 0x1p-600, min_denormal},
      {VfpOp::Multiply, RM, 0, -0x1p-600, 0x1p-600, -min_denormal},
      {VfpOp::Multiply, RZ, 0, 0x1p-600, 0x1p-600, 0.0},
      {VfpOp::Multiply, RP, 0, 0x1p-537, 0x1p-538, min_denormal},
      {VfpOp::Multiply, RM, 0, 0x1p-537, 0x1p-538, 0.0},
      {VfpOp::Multiply, RZ, 0, 0x1p-537, -0x1p-538, -0.0},
      {VfpOp::Multiply, RN_FZ, 0, 0x1p-537, -0x1p-538, -0.0},
      {VfpOp::Multiply, RP, 0, 0x1.000001p-537, 0x1p-538, min_denormal},
      {VfpOp::Multiply, RZ, 0, 0x1.000001p-537, 0x1p-538, 0.0},
      // 1.5 times the smallest denormal.
      {VfpOp::Multiply, RP, 0, 0x1.8p-536, 0x1p-538, 2 * min_denormal},
      {VfpOp::Multiply, RM, 0, 0x1.8p-536, 0x1p-538, min_denormal},
      {VfpOp::Multiply, RZ, 0, -0x1.8p-536, 0x1p-538, -min_denormal},
      // A denormal that rounds up to the smallest normal.
      {VfpOp::Multiply, RP, 0, 0x1.fffffffffffffp-512, 0x1p-511, 0x1p-1022},
      {VfpOp::Multiply, RZ, 0, 0x1.fffffffffffffp-512, 0x1p-511, 0x0.fffffffffffffp-1022},
      // Division by the 128-bit quotient.
      {VfpOp::Divide, RZ, 0, 1.0, 3.0, third_down},
      {VfpOp::Divide, RM, 0, 1.0, 3.0, third_down},
      {VfpOp::Divide, RP, 0, 1.0, 3.0, third_up},
      {VfpOp::Divide, RN_FZ, 0, 1.0, 3.0, third_down},
      {VfpOp::Divide, RM, 0, -1.0, 3.0, -third_up},
      {VfpOp::Divide, RP, 0, 9.0, 3.0, 3.0},
      {VfpOp::Divide, RZ, 0, max, 0.5, max},
      {VfpOp::Divide, RP, 0, max, 0.5, inf},
      {VfpOp::Divide, RP, 0, 0x1p-1000, 0x1p100, min_denormal},
      {VfpOp::Divide, RN_FZ, 0, 0x1p-1000, -0x1p100, -0.0},
      {VfpOp::Divide, RN, 0, min_denormal, 2.0, 0.0},
      {VfpOp::Divide, RN, 0, 3 * min_denormal, 2.0, 2 * min_denormal},
      // Accumulating forms.
      {VfpOp::MultiplyAccumulate, RP, 1.0, 0x1p-40, 0x1p-40, above_one},
      {VfpOp::NegateMultiplyAccumulate, RZ, 1.0, 0x1p-40, 0x1p-40, -1.0},
      {VfpOp::NegateMultiplySubtract, RM, 1.0, 0x1p-40, 0x1p-40, -1.0},
      {VfpOp::MultiplyAccumulate, RN_FZ, min_denormal, 1.0, 1.0, 1.0},
  };
  for (const DoubleCase& c : cases) {
    // std::hexfloat prints operands exactly; decimal output could show neighbouring doubles as the
    // same number.
    SCOPED_TRACE(::testing::Message() << vfp_op_name(c.op) << " " << mode_name(c.mode) << " d="
                                      << std::hexfloat << c.d << " n=" << c.n << " m=" << c.m);
    // Both sides are compared as bits, which keeps the -0.0 rows distinct from 0.0.
    EXPECT_EQ(double_arith(c.op, d(c.d), d(c.n), d(c.m), c.mode), d(c.expected));
  }
}

// Calls the final rounding step directly, with significands wider than a double. The input stands
// for significand * 2^(exponent - top), plus a little more when sticky is set. With top at 54, a
// normal result keeps 53 bits and drops the lowest two.
TEST(VfpRounding, WideSignificandEdges) {
  // 2^-1075 (exponent -1075, top bit the guard): a tie with zero below the smallest denormal.
  const u128 one = 1;
  const double min_denormal = std::numeric_limits<double>::denorm_min();
  struct Case {
    bool negative;
    // The power of two carried by the leading bit, unbiased: 0 means a value from 1 up to 2.
    std::int32_t exponent;
    u128 significand;
    // Index of the leading one in significand. It varies between rows: bit 40 alone with top 40 is
    // 1.0, with nothing to drop.
    std::uint32_t top;
    // Says that nonzero bits exist below the significand. It turns an apparent tie into a value
    // just above the tie, and an apparently exact value into an inexact one.
    bool sticky;
    FpMode mode;
    double expected;
  };
  // One unit of a normal result is 0b100 here. 0b010 is a tie that falls to the even 1.0, while
  // 0b110 lies between units 1 and 2 and goes to 2. Below the normal range fewer bits are kept: at
  // exponent -1075 the leading bit itself is dropped, as exactly half a unit, so RN gives 0 unless
  // a lower bit or sticky is set. At -1076 even all ones plus sticky stays under half a unit.
  // Exponent -1500 checks that a very large shift still counts as nonzero for RP.
  const Case cases[] = {
      {false, -1075, one << 54, 54, false, RN, 0.0},
      {false, -1075, one << 54, 54, true, RN, min_denormal},
      {false, -1075, (one << 54) | 1, 54, false, RN, min_denormal},
      {false, -1075, one << 54, 54, false, RP, min_denormal},
      {true, -1075, one << 54, 54, false, RM, -min_denormal},
      {true, -1075, one << 54, 54, false, RP, -0.0},
      {false, -1075, one << 54, 54, true, RZ, 0.0},
      {false, -1076, (one << 55) - 1, 54, true, RN, 0.0},
      {false, -1076, one << 54, 54, false, RP, min_denormal},
      {false, -1500, one << 54, 54, false, RP, min_denormal},
      {true, -1500, one << 54, 54, false, RZ, -0.0},
      // A normal tie rounds to even; sticky breaks the tie.
      {false, 0, (one << 54) | 0b010, 54, false, RN, 1.0},
      {false, 0, (one << 54) | 0b110, 54, false, RN, 0x1.0000000000002p0},
      {false, 0, (one << 54) | 0b010, 54, true, RN, 0x1.0000000000001p0},
      {false, 0, (one << 54) | 0b001, 54, false, RP, 0x1.0000000000001p0},
      {true, 0, (one << 54) | 0b001, 54, false, RP, -1.0},
      // Rounding up to 2^53 carries into the exponent; at the top that overflows by mode.
      {false, 0, (one << 55) - 1, 54, false, RN, 2.0},
      {false, 1023, (one << 55) - 1, 54, false, RN, std::numeric_limits<double>::infinity()},
      {false, 1023, (one << 55) - 1, 54, false, RZ, std::numeric_limits<double>::max()},
      {true, 1024, one << 54, 54, false, RP, -std::numeric_limits<double>::max()},
      // Nothing dropped: sticky alone moves directed modes.
      {false, 0, one << 52, 52, true, RP, 0x1.0000000000001p0},
      {false, 0, one << 52, 52, true, RN, 1.0},
      {false, 0, one << 40, 40, false, RN, 1.0},
      // FZ: any exact value below 2^-1022 is a zero of its sign.
      {true, -1023, (one << 55) - 1, 54, true, RP_FZ, -0.0},
      {false, -1022, one << 54, 54, false, RN_FZ, 0x1p-1022},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exponent " << c.exponent << " top " << c.top << " "
                                      << mode_name(c.mode) << " sticky " << c.sticky);
    // Comparing through d keeps the sign of zero results in the check.
    EXPECT_EQ(d(round_wide_to_double(c.negative, c.exponent, c.significand, c.top, c.sticky,
                                     c.mode.rounding, c.mode.fz)),
              d(c.expected));
  }
}

// A directed mode moves the nearest root by one unit only if that root lies on the wrong side of
// the exact one. The inputs are picked with nearest roots on both sides, so both the step and the
// absence of a step are covered.
TEST(VfpSqrt, DirectedModesStepFromTheNearestRoot) {
  // sqrt(2) in single: nearest 0x3FB504F3 lies below the root.
  EXPECT_EQ(single_sqrt(s(2.0f), RN), 0x3FB504F3u);
  // The nearest root is too low for RP, so it steps up by one unit; RM and RZ can keep it.
  EXPECT_EQ(single_sqrt(s(2.0f), RP), 0x3FB504F4u);
  EXPECT_EQ(single_sqrt(s(2.0f), RM), 0x3FB504F3u);
  EXPECT_EQ(single_sqrt(s(2.0f), RZ), 0x3FB504F3u);
  // sqrt(5): nearest 0x400F1BBD lies above the root.
  EXPECT_EQ(single_sqrt(s(5.0f), RM), 0x400F1BBCu);
  // A root of a positive number is positive, so RZ has to agree with RM.
  EXPECT_EQ(single_sqrt(s(5.0f), RZ), 0x400F1BBCu);
  EXPECT_EQ(single_sqrt(s(5.0f), RP), 0x400F1BBDu);
  // An exact root must not move in any direction.
  EXPECT_EQ(single_sqrt(s(4.0f), RM), s(2.0f));
  // The root of -0 is -0, not a NaN, although the sign bit is set.
  EXPECT_EQ(single_sqrt(NEG_ZERO, RP), NEG_ZERO);
  EXPECT_TRUE(std::isnan(single_of(single_sqrt(s(-1.0f), RP))));
  // The negative denormal is flushed to -0 before the root is taken; without FZ it would be an
  // invalid operand.
  EXPECT_EQ(single_sqrt(0x80000001, RN_FZ), NEG_ZERO);
  // sqrt(2) in double: nearest 0x3FF6A09E667F3BCD lies above the root.
  EXPECT_EQ(double_sqrt(d(2.0), RN), 0x3FF6A09E667F3BCDull);
  // In double the nearest root of 2 lies above the exact one, the reverse of single, so here it is
  // RM that steps.
  EXPECT_EQ(double_sqrt(d(2.0), RM), 0x3FF6A09E667F3BCCull);
  EXPECT_EQ(double_sqrt(d(2.0), RP), 0x3FF6A09E667F3BCDull);
  // sqrt(3): nearest 0x3FFBB67AE8584CAA lies below the root.
  EXPECT_EQ(double_sqrt(d(3.0), RP), 0x3FFBB67AE8584CABull);
  EXPECT_EQ(double_sqrt(d(3.0), RZ), 0x3FFBB67AE8584CAAull);
  // The smallest denormal is an even power of two, so its root is exact and normal, and RM leaves
  // it alone.
  EXPECT_EQ(double_sqrt(d(0x1p-1074), RM), d(0x1p-537));
  // A denormal input: sqrt(2^-1073) = sqrt(2) * 2^-537, nearest above.
  EXPECT_EQ(double_sqrt(d(0x1p-1073), RP), d(0x1.6a09e667f3bcdp-537));
  // One unit below the nearest root: the input is denormal, but the result is normal and steps in
  // its last place.
  EXPECT_EQ(double_sqrt(d(0x1p-1073), RM), d(0x1.6a09e667f3bccp-537));
}

TEST(VfpConvert, ToIntegerRoundsByModeAndSaturates) {
  struct Case {
    double value;
    bool is_signed;
    // Overrides the mode's direction: 2.5 under RP gives 3 without it and 2 with it.
    bool toward_zero;
    FpMode mode;
    std::uint32_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Ties go to even on both signs: -2.5 gives -2 and -3.5 gives -4. Near the limits, rounding
  // comes before saturation: 2147483646.5 gives 2147483646 under RN and reaches 0x7FFFFFFF under
  // RP. Unsigned targets clamp negatives to 0, even when RM has first taken -0.7 to -1.
  const Case cases[] = {
      {2.5, true, false, RN, 2},
      {2.5, true, false, RP, 3},
      {2.5, true, false, RM, 2},
      {2.5, true, true, RP, 2},
      {-3.5, true, false, RN, 0xFFFFFFFC},
      {-2.5, true, false, RN, 0xFFFFFFFE},
      {3.5, true, false, RN, 4},
      {-2.5, true, false, RM, 0xFFFFFFFD},
      {-2.5, true, false, RP, 0xFFFFFFFE},
      {-2.5, true, true, RM, 0xFFFFFFFE},
      {2.4999999999999996, true, false, RN, 2},
      {-1.0, false, false, RN, 0},
      {-0.7, false, false, RM, 0},
      {0.2, false, false, RP, 1},
      {5e9, false, false, RN, 0xFFFFFFFF},
      {4294967295.0, false, true, RN, 0xFFFFFFFF},
      {4294967294.5, false, false, RN, 0xFFFFFFFE},
      {4294967294.5, false, false, RP, 0xFFFFFFFF},
      {nan, false, false, RN, 0},
      {nan, true, true, RN, 0},
      {3e9, true, false, RZ, 0x7FFFFFFF},
      {-3e9, true, false, RZ, 0x80000000},
      {-2147483648.5, true, false, RP, 0x80000000},
      {-2147483647.5, true, false, RN, 0x80000000},
      {2147483646.5, true, false, RN, 0x7FFFFFFE},
      {2147483646.5, true, false, RP, 0x7FFFFFFF},
      {std::numeric_limits<double>::infinity(), true, false, RN, 0x7FFFFFFF},
      {-std::numeric_limits<double>::infinity(), false, false, RN, 0},
      // A positive denormal is 1 in RP, but 0 once flushed.
      {0x1p-1074, true, false, RP, 1},
      {0x1p-1074, true, false, RP_FZ, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.value << (c.is_signed ? " signed " : " unsigned ")
                 << (c.toward_zero ? "toward zero " : "") << mode_name(c.mode));
    EXPECT_EQ(double_to_integer(d(c.value), c.is_signed, c.toward_zero, c.mode), c.expected);
    // The single conversion reuses the table through a narrowed copy of the value.
    const float single = static_cast<float>(c.value);
    // Rows that a single cannot hold, such as 0.2 or 4294967294.5, are skipped, as narrowing would
    // change the expected integer. NaN needs its own test because it never equals itself.
    if (static_cast<double>(single) == c.value || std::isnan(c.value)) {
      EXPECT_EQ(single_to_integer(s(single), c.is_signed, c.toward_zero, c.mode), c.expected);
    }
  }
  // The double row 0x1p-1074 narrows to 0 and is skipped above, so the smallest single denormal is
  // checked here: RP takes it up to 1.
  EXPECT_EQ(single_to_integer(0x00000001, true, false, RP), 1u);
  // With FZ the operand is already zero when rounding starts, so RP has nothing to round up.
  EXPECT_EQ(single_to_integer(0x00000001, true, false, RP_FZ), 0u);
}

// Covers both directions between precisions, then integers as sources. Narrowing and conversion to
// single can be inexact; widening and conversion to double cannot.
TEST(VfpConvert, BetweenPrecisionsAndFromIntegers) {
  // 1 + 2^-30 as a double rounds to a single by mode.
  const std::uint64_t wide = d(1.0 + 0x1p-30);
  // 2^-30 is less than half the gap of 2^-23 above 1.0f, so nearest drops it and RP steps up one
  // unit.
  EXPECT_EQ(double_to_single(wide, RN), s(1.0f));
  EXPECT_EQ(double_to_single(wide, RP), 0x3F800001u);
  EXPECT_EQ(double_to_single(d(-1.0 - 0x1p-30), RM), 0xBF800001u);
  // Overflow in narrowing follows the mode: RZ stops at the largest finite single, and so does RP
  // for a negative value, while RN goes to infinity.
  EXPECT_EQ(double_to_single(d(1e300), RZ), FLT_MAX_BITS);
  EXPECT_EQ(double_to_single(d(-1e300), RP), NEG_FLT_MAX_BITS);
  EXPECT_EQ(double_to_single(d(-1e300), RN), NEG_INF_BITS);
  // 2^-140 is normal as a double but denormal as a single, 512 units of 2^-149.
  EXPECT_EQ(double_to_single(d(0x1p-140), RN), 0x00000200u);
  EXPECT_EQ(double_to_single(d(0x1p-140), RN_FZ), 0u);
  // Far below the smallest single denormal, yet RM must still move a negative value down to
  // -2^-149. The positive one goes to 0.
  EXPECT_EQ(double_to_single(d(-0x1p-200), RM), 0x80000001u);
  EXPECT_EQ(double_to_single(d(0x1p-200), RM), 0u);
  // Without FZ, RP would lift this to 0x00000001.
  EXPECT_EQ(double_to_single(d(0x1p-1074), RP_FZ), 0u);
  EXPECT_TRUE(std::isnan(single_of(double_to_single(d(std::nan("")), RZ))));
  // Widening is exact; FZ flushes the source.
  EXPECT_EQ(single_to_double(0x00000001, RN), d(0x1p-149));
  // The flushed source keeps its sign, so the widened zero is negative.
  EXPECT_EQ(single_to_double(0x80000001, RN_FZ), d(-0.0));
  // 0.1f is normal and widening is exact, so neither RZ nor FZ changes it. The expectation is the
  // single's value, not the double literal 0.1.
  EXPECT_EQ(single_to_double(s(0.1f), RZ_FZ), d(static_cast<double>(0.1f)));
  // Integers: 2^24 + 1 is not a single.
  EXPECT_EQ(integer_to_single(16777217, false, RN), s(16777216.0f));
  // 16777217 lies midway between two singles: RN ties to the even 16777216, RP takes 16777218.
  EXPECT_EQ(integer_to_single(16777217, false, RP), s(16777218.0f));
  // The same word is -1 when signed and 4294967295 when unsigned, so the flag must be applied
  // before rounding.
  EXPECT_EQ(integer_to_single(0xFFFFFFFF, true, RN), s(-1.0f));
  // 4294967040 is 2^32 - 256, the largest single below 2^32. Nearest goes up to 2^32 itself,
  // beyond the 32-bit range but a valid single.
  EXPECT_EQ(integer_to_single(0xFFFFFFFF, false, RZ), s(4294967040.0f));
  EXPECT_EQ(integer_to_single(0xFFFFFFFF, false, RN), s(4294967296.0f));
  // As a signed word this is -2147483647, between the singles -2147483648 and -2147483520. RM
  // takes the lower and RZ the one nearer zero.
  EXPECT_EQ(integer_to_single(0x80000001, true, RM), s(-2147483648.0f));
  EXPECT_EQ(integer_to_single(0x80000001, true, RZ_FZ), s(-2147483520.0f));
  // The top bit alone is the edge between the two readings, -2^31 or +2^31; both are exact in a
  // double.
  EXPECT_EQ(integer_to_double(0x80000000, true), d(-2147483648.0));
  EXPECT_EQ(integer_to_double(0x80000000, false), d(2147483648.0));
}

TEST(VfpCompare, FlagsOfEachOrdering) {
  const std::uint32_t nan = QNAN;
  // A NaN on either side makes the result unordered; this line has it first and the next has it
  // second.
  EXPECT_EQ(single_compare(nan, s(1.0f), RN), 0b0011u);
  EXPECT_EQ(single_compare(s(1.0f), 0xFF800001, RN), 0b0011u);  // a signalling NaN too
  EXPECT_EQ(single_compare(s(1.0f), s(1.0f), RN), 0b0110u);
  // Zeros of opposite sign are equal, so the comparison cannot be made on the bit patterns.
  EXPECT_EQ(single_compare(0, NEG_ZERO, RN), 0b0110u);
  EXPECT_EQ(single_compare(s(-1.0f), s(1.0f), RN), 0b1000u);
  // Infinity is ordered above the largest finite single, although the patterns differ by just one.
  EXPECT_EQ(single_compare(INF_BITS, FLT_MAX_BITS, RN), 0b0010u);
  // Denormals compare as zeros under FZ.
  EXPECT_EQ(single_compare(0x00000001, 0, RN), 0b0010u);
  // The flush happens before the comparison, so the smallest denormal turns from greater into
  // equal.
  EXPECT_EQ(single_compare(0x00000001, 0, RN_FZ), 0b0110u);
  EXPECT_EQ(double_compare(d(std::nan("")), d(std::nan("")), RN), 0b0011u);
  // Neighbouring doubles must still compare as less, which would fail if the operands were
  // narrowed to single on the way.
  EXPECT_EQ(double_compare(d(1.0), d(std::nextafter(1.0, 2.0)), RN), 0b1000u);
  // The first argument is a bit pattern, so 1 means the smallest denormal and not 1.0. Under FZ it
  // equals -0.0, and without FZ it is greater.
  EXPECT_EQ(double_compare(1, d(-0.0), RN_FZ), 0b0110u);
  EXPECT_EQ(double_compare(1, d(-0.0), RN), 0b0010u);
}

}  // namespace
}  // namespace velmor::cpu
