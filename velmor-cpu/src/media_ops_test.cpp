// The media operations on plain values: lanes, GE, saturation, packing, extension, reversal,
// select, sum of absolute differences and the multiplies.
#include "velmor-cpu/src/media_ops.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmor::cpu::media {
namespace {

// These two fill the is_unsigned column, which sits between the operands and the kind, so a row
// reads like the mnemonic's prefix.
constexpr bool S = false;  // signed lanes
constexpr bool U = true;   // unsigned lanes

// Rows are aggregate-initialised by position, so a change in the field order has to be carried
// through the table.
struct ParallelCase {
  const char* name;
  std::uint32_t rn, rm;
  bool is_unsigned;
  LaneKind kind;
  LaneOp op;
  std::uint32_t value;
  std::uint8_t ge;  // checked for the plain kind only
};

TEST(MediaOps, ParallelAddSubtract) {
  using enum LaneKind;
  using enum LaneOp;
  // Lanes are computed at full precision before narrowing. SSUB16 on 0x8000 and 1 gives -32769,
  // whose low half is 0x7FFF with GE1:0 clear, while the idle top lane's 0 - 0 is not negative and
  // sets GE3:2, hence 0xC. UHADD8 shifts 0x100 down to 0x80. In UASX the top lane is 5 + 2 and the
  // bottom is 3 - 4, because the exchange pairs each half of Rn with the opposite half of Rm.
  const ParallelCase cases[] = {
      {"UADD8 wraps and carries into GE0", 0x000000FF, 0x00000001, U, Plain, Add8, 0, 0x1},
      {"UQADD8 clamps to 0xFF", 0x000000FF, 0x00000001, U, Saturating, Add8, 0xFF, 0},
      {"UHADD8 keeps the ninth bit", 0x000000FF, 0x00000001, U, Halving, Add8, 0x80, 0},
      {"SSUB16 wraps, GE clear for a negative result", 0x00008000, 0x00000001, S, Plain, Sub16,
       0x00007FFF, 0xC},
      {"QSUB16 clamps to -0x8000", 0x00008000, 0x00000001, S, Saturating, Sub16, 0x00008000, 0},
      {"SADD16 GE per halfword from the sign", 0x7FFF0001, 0x00010001, S, Plain, Add16, 0x80000002,
       0xF},
      {"QADD16 clamps to 0x7FFF", 0x7FFF0001, 0x00010001, S, Saturating, Add16, 0x7FFF0002, 0},
      {"SHADD16 halves at full precision", 0x7FFF8000, 0x00018000, S, Halving, Add16, 0x40008000,
       0},
      {"USUB8 GE when there is no borrow", 0x01020304, 0x02020202, U, Plain, Sub8, 0xFF000102, 0x7},
      {"UQSUB8 clamps at 0", 0x01020304, 0x02020202, U, Saturating, Sub8, 0x00000102, 0},
      {"UHSUB8 shifts differences arithmetically", 0x00000000, 0x00000001, U, Halving, Sub8,
       0x000000FF, 0},
      {"SSUB8 GE from the sign of each byte", 0x80007F01, 0x01FF8102, S, Plain, Sub8, 0x7F01FEFF,
       0x6},
      {"SHSUB8 of -128 - 127", 0x00000080, 0x0000007F, S, Halving, Sub8, 0x00000080, 0},
      {"UADD16 carries into GE3:2 only", 0xFFFF0001, 0x00010001, U, Plain, Add16, 0x00000002, 0xC},
      {"UASX: top adds, bottom subtracts", 0x00050003, 0x00040002, U, Plain, Asx, 0x0007FFFF, 0x0},
      {"USAX: top subtracts, bottom adds", 0x00050003, 0x00040002, U, Plain, Sax, 0x00030007, 0xC},
      {"SASX", 0x00018000, 0x00017FFF, S, Plain, Asx, 0x80007FFF, 0xC},
      {"QASX clamps each lane", 0x7FFF8000, 0x7FFF0001, S, Saturating, Asx, 0x7FFF8000, 0},
      {"UQSAX clamps both ways", 0x0000FFFF, 0x00010001, U, Saturating, Sax, 0x0000FFFF, 0},
      {"UHASX", 0x00000000, 0x00010000, U, Halving, Asx, 0x0000FFFF, 0},
  };
  for (const ParallelCase& c : cases) {
    // The rows share the same expectations below, so the name in the trace is what identifies the
    // failing one.
    SCOPED_TRACE(c.name);
    const ParallelResult r = parallel_add_sub(c.rn, c.rm, c.is_unsigned, c.kind, c.op);
    EXPECT_EQ(r.value, c.value) << std::hex << r.value;
    // Saturating and halving lanes return ge as false, and the 0 in their rows is only filler.
    if (c.kind == LaneKind::Plain) {
      EXPECT_EQ(r.ge, c.ge);
    }
  }
}

TEST(MediaOps, Saturation) {
  struct Case {
    std::int64_t value;
    std::uint32_t width;
    bool is_unsigned;
    Saturated expect;
  };
  // Signed results are sign-extended to the full word, not cut to the width: -200 at width 8
  // becomes -128, written 0xFFFFFF80. Values on a bound, such as 127 or 255, must leave the flag
  // clear.
  const Case cases[] = {
      {-5, 8, true, {0, true}},      // USAT #8 of -5
      {200, 8, false, {127, true}},  // SSAT #8 of 200
      {-200, 8, false, {0xFFFFFF80, true}},
      {127, 8, false, {127, false}},
      {255, 8, true, {255, false}},
      {256, 8, true, {255, true}},
      {1, 0, true, {0, true}},  // USAT #0: only 0 fits
      {0, 0, true, {0, false}},
      {-1, 1, false, {0xFFFFFFFF, false}},  // SSAT #1: -1 and 0
      {1, 1, false, {0, true}},
      {std::numeric_limits<std::int32_t>::min(), 32, false, {0x80000000, false}},
      {std::numeric_limits<std::int32_t>::max(), 31, true, {0x7FFFFFFF, false}},
      {std::numeric_limits<std::int32_t>::min(), 31, true, {0, true}},
  };
  for (const Case& c : cases) {
    // The width ranges differ: 1 to 32 for signed, 0 to 31 for unsigned. A signed row with width 0
    // would make the shift count wrap, so new rows must stay within them.
    const Saturated s =
        c.is_unsigned ? unsigned_saturate(c.value, c.width) : signed_saturate(c.value, c.width);
    EXPECT_EQ(s, c.expect) << c.value << " to " << c.width << (c.is_unsigned ? " unsigned" : "");
  }
  // Each half clamps on its own: 32767 to 127 and -32768 to -128, which keeps only its low 16
  // bits, 0xFF80.
  EXPECT_EQ(saturate_halves(0x7FFF8000, 8, false), (Saturated{0x007FFF80, true}));
  // The halves are read as signed even for the unsigned clamp, so 0xFFFF is -1 and goes to 0,
  // while 16 goes to 15.
  EXPECT_EQ(saturate_halves(0x0010FFFF, 4, true), (Saturated{0x000F0000, true}));
  // Width 3 spans -4 to 3, so 3 and -2 pass unchanged and the flag stays clear.
  EXPECT_EQ(saturate_halves(0x0003FFFE, 3, false), (Saturated{0x0003FFFE, false}));
}

TEST(MediaOps, PackingAndExtension) {
  EXPECT_EQ(pack_bottom_top(0x1111AAAA, 0x22223333, 0), 0x2222AAAAu);
  EXPECT_EQ(pack_bottom_top(0x1111AAAA, 0x22223333, 8), 0x2233AAAAu);
  // The arithmetic shift gives 0xFFFF8000, of which only the low half is packed.
  EXPECT_EQ(pack_top_bottom(0xAAAA1111, 0x80001234, 16), 0xAAAA8000u);
  EXPECT_EQ(pack_top_bottom(0xAAAA1111, 0x80001234, 0), 0xAAAAFFFFu) << "shift 0 means ASR #32";
  EXPECT_EQ(pack_top_bottom(0xAAAA1111, 0x70001234, 0), 0xAAAA0000u);
  // Only bytes 0x80 and 0x56 are taken; 0x12 and 0x34 are ignored.
  EXPECT_EQ(extend_bytes_to_halves(0x12803456, true), 0xFF800056u);
  EXPECT_EQ(extend_bytes_to_halves(0x12803456, false), 0x00800056u);
  EXPECT_EQ(add_halves(0xFFFF8000, 0x00018000), 0x00000000u) << "no carry between the halves";
  EXPECT_EQ(sign_extend_byte(0x1280), 0xFFFFFF80u);
  // Bit 16 is dropped before the sign is taken from bit 15.
  EXPECT_EQ(sign_extend_halfword(0x17FFF), 0x7FFFu);
}

TEST(MediaOps, ReversalSelectAndDifferences) {
  EXPECT_EQ(reverse_bytes(0x11223344), 0x44332211u);
  EXPECT_EQ(reverse_bytes_in_halves(0x11223344), 0x22114433u);
  EXPECT_EQ(reverse_signed_halfword(0x000080FF), 0xFFFFFF80u);
  // The upper halfword does not affect the result.
  EXPECT_EQ(reverse_signed_halfword(0xFFFF7F00), 0x0000007Fu);
  EXPECT_EQ(reverse_bits(0x00000001), 0x80000000u);
  EXPECT_EQ(reverse_bits(0x12345678), 0x1E6A2C48u);
  EXPECT_EQ(select_bytes(0xAABBCCDD, 0x11223344, 0x5), 0x11BB33DDu) << "GE 0101";
  EXPECT_EQ(select_bytes(0xAABBCCDD, 0x11223344, 0xF), 0xAABBCCDDu);
  EXPECT_EQ(select_bytes(0xAABBCCDD, 0x11223344, 0x0), 0x11223344u);
  // The differences are 255, 255, 0 and 0; the larger operand changes sides between the top two
  // bytes, so both orders of subtraction are exercised.
  EXPECT_EQ(sum_absolute_differences(0x00FF1080, 0xFF001080), 0x1FEu);
  EXPECT_EQ(sum_absolute_differences(0xFFFFFFFF, 0), 0x3FCu);
}

TEST(MediaOps, Multiplies) {
  // Each product is 2^30, and their sum 2^31 does not fit a signed word, which is why the result
  // is 64 bits wide.
  EXPECT_EQ(dual_product(0x80008000, 0x80008000, false, false), std::int64_t{0x80000000});
  EXPECT_EQ(dual_product(0x00020003, 0x00050007, false, true), 3 * 7 - 2 * 5);
  // The swap exchanges Rm's halves only, so 3 meets 5 and 2 meets 7.
  EXPECT_EQ(dual_product(0x00020003, 0x00050007, true, false), 3 * 5 + 2 * 7);
  EXPECT_EQ(dual_product(0xFFFF0001, 0x00010001, false, false), 0);
  EXPECT_EQ(most_significant_multiply(0, 0x40000000, 0x00000004, false, false), 1u);
  EXPECT_EQ(most_significant_multiply(0, 0xFFFFFFFF, 0x00000001, false, false), 0xFFFFFFFFu)
      << "-1 x 1 has the top word -1";
  // Adding 0x80000000 to the all-ones product carries out of the low word and wraps the top word
  // to 0.
  EXPECT_EQ(most_significant_multiply(0, 0xFFFFFFFF, 0x00000001, false, true), 0u)
      << "rounding lifts -1 / 2^32 to 0";
  EXPECT_EQ(most_significant_multiply(0, 0x80000000, 0x80000000, false, false), 0x40000000u);
  // The product is exactly 2^32, so the subtraction takes 1 from the accumulator's word.
  EXPECT_EQ(most_significant_multiply(5, 0x00010000, 0x00010000, true, false), 4u);
  EXPECT_EQ(most_significant_multiply(0x7FFFFFFF, 0x80000000, 0x80000000, false, false),
            0xBFFFFFFFu)
      << "wraps in 64 bits";
}

}  // namespace
}  // namespace velmor::cpu::media
