// VFP instructions in ARM functions compiled and run behind the real stubs against the
// interpreter running the same words: arithmetic under FZ and each rounding mode, the compare
// nibbles, conversions, short vectors with and without the option, register transfers, loads and
// stores; seeded random sequences against the interpreter and the reference CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velmor-aot/src/compiler_x64/vfp_thumb/vfp_arith.hpp"
#include "velmor-aot/src/compiler_x64/vfp_thumb/vfp_transfers.hpp"
#include "velmor-aot/testing/compiler_x64/arm_run_test_support.hpp"
#include "velmor-cpu/src/vfp/rounding.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"

namespace velmor::aot::compiler_x64::vfp_translation {
namespace {

using namespace arm_testing;
using castforge::abi::EXIT_SVC;
using testing::A;
using testing::DATA;
using testing::HOST_PAGE;

constexpr std::uint32_t ONE = 0x3F800000;
constexpr std::uint32_t TWO = 0x40000000;
constexpr std::uint32_t THREE = 0x40400000;
constexpr std::uint32_t QUIET_NAN = 0x7FC00000;
constexpr std::uint32_t FZ = 1u << 24;
constexpr std::uint32_t RMODE_UP = 1u << 22;
constexpr std::uint32_t RMODE_ZERO = 3u << 22;
constexpr std::uint32_t LEN_2 = 1u << 16;

struct VfpCase {
  const char* name;
  std::vector<std::uint32_t> code;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> singles = {};
  std::uint32_t fpscr = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers = {};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> want_singles = {};  // checked values
  std::uint32_t host_accesses = 0;
  std::vector<std::uint32_t> literals = {};
};

Start vfp_start(const VfpCase& c) {
  Start start = default_start();
  for (const auto& [reg, value] : c.registers) start.r[reg] = value;
  for (std::uint32_t i = 0; i < 32; ++i) start.s[i] = 0x3F000000 + i * 0x00100000;  // 0.5 up
  for (const auto& [reg, value] : c.singles) start.s[reg] = value;
  start.fpscr = c.fpscr;
  return start;
}

End expect_vfp_case(const VfpCase& c, bool short_vectors = true) {
  SCOPED_TRACE(c.name);
  const Start start = vfp_start(c);
  const End want = run_interpreted(c.code, c.literals, start);
  End got = run_compiled(c.code, c.literals, start, true, short_vectors);
  EXPECT_EQ(differences(want, got), "");
  EXPECT_EQ(got.exit, EXIT_SVC);
  EXPECT_EQ(got.host_accesses, c.host_accesses);
  EXPECT_TRUE(got.interpreted.empty());
  for (const auto& [reg, value] : c.want_singles) EXPECT_EQ(got.s[reg], value) << "s" << reg;
  return got;
}

void expect_vfp_cases(const std::vector<VfpCase>& cases) {
  for (const VfpCase& c : cases) (void)expect_vfp_case(c);
}

// vadd.f32 s2, s4, s6 and the other two-operand forms on the same registers.
constexpr std::uint32_t VADD_S2_S4_S6 = 0xEE321A03;

TEST(VfpTranslation, ArithmeticRoundsAndFlushesAsTheGuestAsks) {
  constexpr std::uint32_t HALF_MIN = 0x00400000;  // a subnormal: half the smallest normal
  expect_vfp_cases({
      {"VADD of two subnormals flushes under FZ",
       {VADD_S2_S4_S6},
       {{4, HALF_MIN}, {6, HALF_MIN}},
       FZ,
       {},
       {{2, 0}}},
      {"VADD of two subnormals without FZ",
       {VADD_S2_S4_S6},
       {{4, HALF_MIN}, {6, HALF_MIN}},
       0,
       {},
       {{2, 0x00800000}}},
      // vmsr fpscr, r0; vdiv.f32 s0, s1, s2
      {"VDIV 1 / 3 after VMSR RMode 3 rounds toward zero",
       {0xEEE10A10, 0xEE800A81},
       {{1, ONE}, {2, THREE}},
       0,
       {{0, RMODE_ZERO}},
       {{0, 0x3EAAAAAA}}},
      {"VDIV 1 / 3 after VMSR RMode 1 rounds up",
       {0xEEE10A10, 0xEE800A81},
       {{1, ONE}, {2, THREE}},
       RMODE_ZERO,
       {{0, RMODE_UP}},
       {{0, 0x3EAAAAAB}}},
      {"the nine operations in single precision",
       {0xEE021A03, 0xEE021A43, 0xEE121A03, 0xEE121A43, 0xEE221A03, 0xEE221A43, 0xEE321A03,
        0xEE321A43, 0xEE821A03}},
      {"VNMLA gives -(n * m) - d, VNMLS n * m - d",
       {0xEE121A43, 0xEE125A03},
       {{2, ONE}, {4, TWO}, {6, THREE}, {10, ONE}},
       0,
       {},
       {{2, 0xC0E00000}, {10, 0x40A00000}}},
      {"the nine operations in double precision",
       {0xEE021B03, 0xEE021B43, 0xEE121B03, 0xEE121B43, 0xEE221B03, 0xEE221B43, 0xEE321B03,
        0xEE321B43, 0xEE821B03}},
      {"VSQRT of both precisions and of a negative",
       {0xEEB11AC2, 0xEEB13BC2, 0xEEB10AC4},
       {{8, 0xC0000000}}},
      {"the operations in each rounding mode with FZ",
       {0xEE321A03, 0xEE821A03, 0xEE221B03, 0xEEB11AC2},
       {},
       RMODE_UP | FZ},
  });
}

TEST(VfpTranslation, MovesAbsoluteValuesAndNegationsNeverFlush) {
  // vmov.f32 s2, s4; vabs.f32 s3, s4; vneg.f32 s5, s4; the same in double from d2 (s4, s5).
  expect_vfp_cases(
      {{"singles and doubles under FZ",
        {0xEEB01A42, 0xEEF01AC2, 0xEEF12A42, 0xEEB05B42, 0xEEB06BC2, 0xEEB17B42},
        {{4, 0x80000001}, {5, 0x800FFFFF}},
        FZ,
        {},
        {{2, 0x80000001}, {3, 1}, {5, 1}, {12, 0x80000001}, {13, 1}, {15, 0x80000001}}}});
}

TEST(VfpTranslation, ComparisonsSetTheFpscrNibble) {
  // vcmp.f32 s0, s1; vmrs APSR_nzcv, fpscr; moveq r0, #1; movlt r1, #1; movvs r2, #1;
  // movgt r3, #1.
  const std::vector<std::uint32_t> code = {0xEEB40A60, 0xEEF1FA10, 0x03A00001,
                                           0xB3A01001, 0x63A02001, 0xC3A03001};
  const struct {
    const char* name;
    std::uint32_t s0, s1, nzcv;
  } rows[] = {
      {"a NaN: unordered", QUIET_NAN, ONE, 0x3},
      {"1 with 2: less", ONE, TWO, 0x8},
      {"equal values", TWO, TWO, 0x6},
      {"2 with 1: greater", TWO, ONE, 0x2},
  };
  for (const auto& row : rows) {
    const End got = expect_vfp_case(
        {row.name, code, {{0, row.s0}, {1, row.s1}}, 0x0340009F, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}});
    EXPECT_EQ(got.fpscr, row.nzcv << 28 | 0x0340009F) << row.name;
    EXPECT_EQ(got.flags, row.nzcv) << row.name;
  }
  expect_vfp_cases({
      {"VCMPE with zero in double and single", {0xEEB50BC0, 0xEEB51A40}, {{2, 0x80000000}}},
      {"a subnormal compares as zero under FZ", {0xEEB50A40}, {{0, 0x00000001}}, FZ},
  });
}

TEST(VfpTranslation, ConversionsMatchTheInterpreter) {
  expect_vfp_cases({
      {"VCVT.F32.U32 of 0xFFFFFFFF", {0xEEB80A60}, {{1, 0xFFFFFFFF}}, 0, {}, {{0, 0x4F800000}}},
      {"VCVT.F32.S32 of 0xFFFFFFFF", {0xEEB80AE0}, {{1, 0xFFFFFFFF}}, 0, {}, {{0, 0xBF800000}}},
      {"from integers to doubles", {0xEEB81B60, 0xEEB82BE0}, {{1, 0xFFFFFFFF}}},
      {"from an integer rounding up", {0xEEB80A60}, {{1, 0x7FFFFFC1}}, RMODE_UP},
      {"between precisions", {0xEEB71AC2, 0xEEF70BC2}},
      {"to integers by the mode and toward zero",
       {0xEEBD0AE1, 0xEEBD1A61, 0xEEBC2AE1, 0xEEBC3A61, 0xEEBD2BC2, 0xEEBC4BC2},
       {{3, 0xC0200000}},
       RMODE_UP},
      {"to integers saturating", {0xEEBD0AE1, 0xEEBC1AE1, 0xEEBD2A61}, {{3, 0x7F000000}}},
  });
}

TEST(VfpTranslation, ShortVectorsFollowLenOnlyWithTheOption) {
  constexpr std::uint32_t VADD_S8_S16_S0 = 0xEE384A00;
  constexpr std::uint32_t VADD_S0_S1_S2 = 0xEE300A81;
  const End vector = expect_vfp_case({"LEN 2: two elements through the callback",
                                      {VADD_S8_S16_S0, 0xEEB04B48, 0xEE324B82},
                                      {},
                                      LEN_2});
  EXPECT_NE(vector.s[9], vfp_start({}).s[9]);
  (void)expect_vfp_case({"LEN 1: one element", {VADD_S8_S16_S0}});
  (void)expect_vfp_case({"a destination in the first bank is scalar", {VADD_S0_S1_S2}, {}, LEN_2});
  (void)expect_vfp_case({"stride 2 over doubles", {0xEE344B06, 0xEEB14BC6}, {}, LEN_2 | 3u << 20});
  // With the option off LEN is not looked at: only the first element changes.
  const Start start = vfp_start({"", {}, {}, LEN_2});
  const End scalar = run_compiled({VADD_S8_S16_S0}, {}, start, true, false);
  EXPECT_EQ(scalar.s[9], start.s[9]);
  EXPECT_NE(scalar.s[8], start.s[8]);
}

TEST(VfpTranslation, TransfersMatchTheInterpreter) {
  const std::uint32_t last_mapped = HOST_PAGE - 0x1000;
  expect_vfp_cases({
      {"VMOV s3, r5; VMOV r6, s3; the halves of d2 both ways; VMRS r7, FPSCR",
       {0xEE015A90, 0xEE116A90, 0xEE025B10, 0xEE226B10, 0xEE128B10, 0xEE329B10, 0xEEF17A10},
       {},
       0x12345678 & 0xF3C0009F},
      {"VMOV r2, r4, d3: low word to r2", {0xEC542B13}, {}, 0, {}, {}},
      {"VMOV s31, s0, r2, r3 wraps to s0",
       {0xEC432A3F},
       {},
       0,
       {},
       {{31, 0xFFFFFFFF}, {0, 0x7FFFFFFF}}},
      {"VMOV r2, r2, s4, s5: the second wins", {0xEC522A12}},
      {"VLDMIA r1!, {d1-d2} with imm8 5 (FLDMX): four words, r1 + 20",
       {0xECB11B05},
       {},
       0,
       {{1, DATA + 0x100}}},
      {"VLDR d1, [r1, #8] across a page end", {0xED911B02}, {}, 0, {{1, DATA + 0xFF4}}},
      {"VLDR d1 from the last mapped page into the callbacks' page: one callback",
       {0xED911B02},
       {},
       0,
       {{1, last_mapped + 0xFF4}},
       {},
       1},
      {"VLDR and VSTR up and down, single and double",
       {0xED111A02, 0xED812A04, 0xED011B06, 0xEDD12B01},
       {},
       0,
       {{1, DATA + 0x100}}},
      {"VPUSH {s0-s3}, VPOP {s4-s7}, VPUSH {d0-d1}, VPOP {d2-d3}",
       {0xED2D0A04, 0xECBD2A04, 0xED2D0B04, 0xECBD2B04}},
      {"VSTMIA r1, {s30-s31, s0} wraps", {0xEC81FA03}, {}, 0, {{1, DATA + 0x200}}},
      {"VLDMDB r1!, {d14-d15, d0} wraps", {0xED317B06}, {}, 0, {{1, DATA + 0x200}}},
      {"VSTR from an odd count of singles at a page end", {0xEC817A05}, {}, 0, {{1, DATA + 0xFF8}}},
  });
}

TEST(VfpTranslation, LiteralsFoldOnlyInsideTheText) {
  // vldr s3, [pc, #8]: A + 16, the second literal; vldr d2, [pc, #-16] at A + 4: A - 4,
  // before the text.
  const std::vector<std::uint32_t> code = {0xEDDF1A02, 0xED1F2B04};
  const std::vector<std::uint32_t> literals = {1, 0x40490FDB, 3};
  const Start start = vfp_start({});
  const End want = run_interpreted(code, literals, start);
  for (const bool fold : {true, false}) {
    SCOPED_TRACE(fold);
    const End got = run_compiled(code, literals, start, fold);
    EXPECT_EQ(differences(want, got), "");
    EXPECT_EQ(got.s[3], 0x40490FDBu);
    const bool recorded = std::any_of(
        got.ranges.begin(), got.ranges.end(),
        [](const discover::CodeRange& r) { return r.start == A + 16 && r.end == A + 20; });
    EXPECT_EQ(recorded, fold);
    EXPECT_EQ(got.ranges.size(), fold ? 2u : 1u);
  }
}

TEST(VfpTranslation, TransferItemsWrapModulo32) {
  const auto numbers = [](const std::vector<TransferItem>& items) {
    std::vector<std::uint32_t> out;
    for (const TransferItem& item : items) {
      EXPECT_EQ(item.kind, TransferKind::Single);
      out.push_back(item.reg);
    }
    return out;
  };
  EXPECT_EQ(numbers(vfp_transfer_items(30, false, 3)), (std::vector<std::uint32_t>{30, 31, 0}));
  EXPECT_EQ(numbers(vfp_transfer_items(15, true, 2)), (std::vector<std::uint32_t>{30, 31, 0, 1}));
}

TEST(VfpTranslation, WhatHasNoTranslationRunsInTheInterpreter) {
  for (const std::uint32_t word : {
           0xEEB00A00u,  // the immediate VMOV
           0xEEA00A00u,  // opc 101
           0xEE800A40u,  // opc 100 with bit 6
           0xEEB20A40u,  // opc2 2
           0xEEB70A40u,  // opc2 7 without bit 7
           0xEEF80A10u,  // VMRS r0, FPEXC
           0xEEE80A10u,  // VMSR FPEXC, r0
           0xEE10FA10u,  // VMOV r15, s0
           0xEE300A10u,  // opc1 1 on coprocessor 10
           0xEC5F0A10u,  // VMOV r0, r15, s0, s1
           0xECBF0A02u,  // VLDMIA r15!
           0xEE000910u,  // coprocessor 9
       }) {
    SCOPED_TRACE(word);
    const End got = run_compiled({word}, {}, vfp_start({}));
    EXPECT_EQ(got.interpreted, std::vector<std::uint32_t>{word});
    EXPECT_EQ(got.exit, EXIT_SVC);
  }
}

// A single worth computing with: small values, values near 1, subnormals, large values, zeros,
// infinities; no NaN (their payloads are the host's).
std::uint32_t random_single(cpu::testing::Rng& rng) {
  switch (rng.below(6)) {
    case 0:
      return cpu::bits_of(static_cast<float>(static_cast<int>(rng.below(33)) - 16) / 4.0f);
    case 1:
      return (rng.u32() & 0x80000000) | (0x3F000000 + (rng.u32() & 0x00FFFFFF));
    case 2:
      return (rng.u32() & 0x80000000) | (rng.u32() & 0x00FFFFFF);
    case 3:
      return (rng.u32() & 0x80000000) | (0x7E000000 + (rng.u32() & 0x00FFFFFF));
    case 4: {
      static constexpr std::uint32_t SPECIAL[] = {0,          0x80000000, 0x7F800000, 0x00800000,
                                                  0x7F7FFFFF, 0x00000001, ONE,        0xFFFFFFFF};
      const std::uint32_t v = SPECIAL[rng.below(8)];
      return v == 0xFFFFFFFF ? rng.u32() & 0x7F7FFFFF : v;
    }
    default:
      return rng.u32() & 0xBF7FFFFF;
  }
}

// How a sequence for the reference CPU stays clear of NaN payloads, which are the host's: one
// precision throughout, and no instruction that reads a VFP register's bits other than as a
// value of that precision (moves to core registers, stores, conversions from integers and
// between precisions). Nor the forms the architecture leaves unpredictable: a two-register move
// of s31 and s0, a double list of one word, a list past the last register.
struct ForReference {
  bool on = false;
  std::uint32_t dbl = 0;  // 0x100: double precision
};

// One random VFP instruction; the VFP file in any precision, loads and stores at r8 (fixed)
// and r9 (written back), core registers r0-r7.
std::uint32_t random_vfp(cpu::testing::Rng& rng, ForReference reference = {}) {
  const bool for_reference = reference.on;
  const std::uint32_t dbl = for_reference ? reference.dbl : (rng.chance(1, 2) ? 0x100 : 0);
  const std::uint32_t to_core = for_reference ? 0 : rng.below(2) << 20;
  // D, N and M stay clear for doubles: d16 and above do not exist.
  const std::uint32_t regs = rng.u32() & (dbl != 0 ? 0x000FF00F : 0x004FF0AF);
  const std::uint32_t cond = rng.chance(1, 8) ? rng.below(14) << 28 : 0xE0000000;
  switch (rng.below(10)) {
    case 0:
    case 1:
    case 2: {
      const std::uint32_t opc = rng.below(5);
      const std::uint32_t b6 = opc == 4 ? 0 : rng.below(2);
      return cond | 0x0E000A00 | dbl | (opc >> 2) << 23 | ((opc >> 1) & 1) << 21 | (opc & 1) << 20 |
             b6 << 6 | regs;
    }
    case 3: {
      // VMOV, VABS, VNEG, VSQRT, VCMP, VCMPE, VCMP #0.
      static constexpr std::uint32_t OPS[] = {0x0EB00A40, 0x0EB00AC0, 0x0EB10A40, 0x0EB10AC0,
                                              0x0EB40A40, 0x0EB40AC0, 0x0EB50A40};
      const std::uint32_t op = OPS[rng.below(7)];
      // The reference takes VCMP with zero only with the Vm and M fields zero.
      const std::uint32_t fields = for_reference && op == 0x0EB50A40 ? regs & 0x0040F080 : regs;
      return cond | op | dbl | (fields & 0x0040F0AF);
    }
    case 4: {
      // VCVT between precisions, from and to integers.
      static constexpr std::uint32_t OPS[] = {0x0EB70AC0, 0x0EB80A40, 0x0EB80AC0, 0x0EBC0A40,
                                              0x0EBC0AC0, 0x0EBD0A40, 0x0EBD0AC0};
      const std::uint32_t op = OPS[for_reference ? 3 + rng.below(4) : rng.below(7)];
      const bool precision = op == 0x0EB70AC0;
      const bool from_integer = (op >> 16) == 0x0EB8;
      // A double register stays below d16: its extra bit clear.
      std::uint32_t fields = rng.u32() & 0x0040F02F;
      if ((precision && dbl == 0) || (from_integer && dbl != 0)) fields &= ~(1u << 22);
      if (dbl != 0 && !from_integer) fields &= ~0x20u;
      return cond | op | dbl | fields;
    }
    case 5:
      // VMRS APSR_nzcv after a compare, or VMRS r0-r7, FPSCR.
      return rng.chance(1, 2) ? cond | 0x0EF1FA10 : cond | 0x0EF10A10 | rng.below(8) << 12;
    case 6: {
      // VMOV between a core register and a single or a half of a double; two-register moves.
      const std::uint32_t rt = rng.below(8) << 12;
      switch (rng.below(3)) {
        case 0:
          return cond | 0x0E000A10 | to_core | (regs & 0x000F0080) | rt;
        case 1:
          return cond | 0x0E000B10 | rng.below(2) << 21 | to_core | (regs & 0x000F0000) | rt;
        default: {
          std::uint32_t m = regs & (dbl != 0 ? 0xF : 0x2F);
          if (for_reference && m == 0x2F) m = 0xF;
          return cond | 0x0C400A10 | dbl | to_core | rng.below(8) << 16 | rt | m;
        }
      }
    }
    case 7:
    case 8: {
      // VLDR and VSTR at r8 up or down; VLDM and VSTM IA, IA! and DB! at r9.
      const std::uint32_t l = for_reference ? 1u << 20 : rng.below(2) << 20;
      const std::uint32_t vd = regs & (dbl != 0 ? 0x0000F000 : 0x0040F000);
      if (rng.chance(1, 2)) {
        return cond | 0x0D080A00 | rng.below(2) << 23 | l | dbl | vd | rng.below(256);
      }
      static constexpr std::uint32_t MODES[] = {0x0C890A00, 0x0CA90A00, 0x0D290A00};
      std::uint32_t count = for_reference && dbl != 0 ? 2 * (1 + rng.below(4)) : 1 + rng.below(8);
      if (for_reference) {
        // No list past the last register.
        const std::uint32_t first =
            dbl != 0 ? 2 * (vd >> 12) : ((vd >> 11) & 0x1E) | ((vd >> 22) & 1);
        count = std::min(count, 32 - first);
      }
      return cond | MODES[rng.below(3)] | l | dbl | vd | count;
    }
    default:
      // VMSR FPSCR from r10 or r11, which hold mode words.
      return cond | 0x0EE10A10 | (10 + rng.below(2)) << 12;
  }
}

// A random FPSCR: flags, with `directed` RMode and FZ, with `vectors` LEN and STRIDE 1 or 2.
// Without `directed` the cumulative flags are set, so the reference's sticky updates (which the
// guest's never makes) leave them as they were.
std::uint32_t random_fpscr(cpu::testing::Rng& rng, bool vectors, bool directed) {
  std::uint32_t value = rng.u32() & 0xF000009F;
  if (directed) {
    value |= rng.below(4) << 22 | rng.below(2) << 24;
  } else {
    value |= 0x9F;
  }
  if (vectors && rng.chance(1, 3)) value |= rng.below(8) << 16 | (rng.chance(1, 2) ? 3u << 20 : 0);
  return value;
}

Start random_vfp_start(cpu::testing::Rng& rng, bool vectors, bool directed) {
  Start start;
  for (std::uint32_t i = 0; i < 8; ++i)
    start.r[i] = rng.chance(1, 2) ? random_single(rng) : rng.interesting_u32();
  start.r[8] = DATA + 0x800;
  start.r[9] = DATA + 0x1800;
  start.r[10] = random_fpscr(rng, vectors, directed);
  start.r[11] = random_fpscr(rng, vectors, directed);
  start.r[13] = DATA + 0x2800;
  start.r[14] = testing::OUTSIDE;
  for (auto& s : start.s) s = random_single(rng);
  start.fpscr = random_fpscr(rng, vectors, directed);
  start.flags = rng.below(16);
  return start;
}

// NaNs compare as NaNs: as singles, or as the two words of a double.
void accept_nan_payloads(const End& want, End& got) {
  const auto single_nan = [](std::uint32_t w) {
    return (w & 0x7F800000) == 0x7F800000 && (w & 0x7FFFFF) != 0;
  };
  for (std::size_t i = 0; i < 32; ++i) {
    if (want.s[i] != got.s[i] && single_nan(want.s[i]) && single_nan(got.s[i]))
      got.s[i] = want.s[i];
  }
  for (std::size_t i = 0; i < 32; i += 2) {
    const bool differs = want.s[i] != got.s[i] || want.s[i + 1] != got.s[i + 1];
    const auto double_nan = [](std::uint32_t low, std::uint32_t high) {
      return (high & 0x7FF00000) == 0x7FF00000 && ((high & 0xFFFFF) != 0 || low != 0);
    };
    if (differs && double_nan(want.s[i], want.s[i + 1]) && double_nan(got.s[i], got.s[i + 1])) {
      got.s[i] = want.s[i];
      got.s[i + 1] = want.s[i + 1];
    }
  }
}

TEST(VfpTranslation, RandomSequencesMatchTheInterpreter) {
  cpu::testing::Rng rng(0xF00D);
  for (int sequence = 0; sequence < 400; ++sequence) {
    const bool vectors = sequence % 2 == 1;
    std::vector<std::uint32_t> code;
    for (int i = 0; i < 24; ++i) code.push_back(random_vfp(rng));
    const Start start = random_vfp_start(rng, vectors, true);
    SCOPED_TRACE(sequence);
    const End want = run_interpreted(code, {}, start);
    End got = run_compiled(code, {}, start, true, vectors);
    accept_nan_payloads(want, got);
    ASSERT_EQ(differences(want, got), "");
    EXPECT_TRUE(got.interpreted.empty());
  }
}

TEST(VfpTranslation, RandomSequencesMatchTheReferenceCpu) {
  cpu::testing::Rng rng(0xF00E);
  for (int sequence = 0; sequence < 200; ++sequence) {
    const ForReference reference{true, sequence % 2 == 0 ? 0u : 0x100u};
    std::vector<std::uint32_t> code;
    for (int i = 0; i < 24; ++i) code.push_back(random_vfp(rng, reference));
    // Round to nearest without FZ: the reference's directed rounding and flush-to-zero follow
    // other rules than the guest's.
    const Start start = random_vfp_start(rng, false, false);
    SCOPED_TRACE(sequence);
    End want = run_reference(code, start);
    End got = run_compiled(code, {}, start);
    want.r[15] = got.r[15];
    accept_nan_payloads(want, got);
    ASSERT_EQ(differences(want, got), "");
  }
}

}  // namespace
}  // namespace velmor::aot::compiler_x64::vfp_translation
