// The VFP executor through the ARM executor: decoding, short vectors, compares, conversions,
// register transfers, loads and stores, and the NaN traces.
#include "velmor-cpu/src/vfp/vfp.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"

namespace velmor::cpu {
namespace {

using testing::FlatBus;

constexpr std::uint32_t VFP_CODE = 0x1000;
constexpr std::uint32_t DATA = 0x2000;

std::uint32_t single_bits(float x) {
  return bits_of(x);
}

// Runs one instruction at VFP_CODE under the step protocol.
struct Machine {
  Cpu cpu;
  FlatBus bus{0, 0x4000};

  StepOutcome run(std::uint32_t instruction) {
    cpu.r[15] = VFP_CODE;
    return step_instruction(cpu, bus, instruction);
  }
  void set_fpscr_vector(std::uint32_t len, std::uint32_t stride_field) {
    cpu.fpscr = (cpu.fpscr & ~0x00370000u) | stride_field << 20 | len << 16;
  }
  void set_double(std::uint32_t n, double value) { write_double_register(cpu, n, bits_of(value)); }
  [[nodiscard]] double get_double(std::uint32_t n) const {
    return double_of(read_double_register(cpu, n));
  }
};

// A data-processing encoding: opc is bits 23, 21, 20; registers in their precision's numbering
// (doubles may name 16..31 to set the D, N or M bit).
std::uint32_t data_processing(std::uint32_t opc, bool b6, bool is_double, std::uint32_t d,
                              std::uint32_t n, std::uint32_t m) {
  const auto field = [&](std::uint32_t r, int vpos, int xpos) {
    return is_double ? (r & 15) << vpos | (r >> 4) << xpos : (r >> 1) << vpos | (r & 1) << xpos;
  };
  return 0xEE000A00u | (is_double ? 0x100u : 0u) | ((opc >> 2) & 1) << 23 | ((opc >> 1) & 1) << 21 |
         (opc & 1) << 20 | (b6 ? 0x40u : 0u) | field(d, 12, 22) | field(n, 16, 7) | field(m, 0, 5);
}
std::uint32_t vadd_s(std::uint32_t d, std::uint32_t n, std::uint32_t m) {
  return data_processing(3, false, false, d, n, m);
}

TEST(VfpExecute, TheNineOperationsDecodeFromOpcAndBit6) {
  struct Case {
    std::uint32_t opc;
    bool b6;
    float expected;  // d = 2, n = 3, m = 5
  };
  const Case cases[] = {
      {0, false, 17.0f},  // VMLA: d + n*m
      {0, true, -13.0f},  // VMLS: d - n*m
      {1, false, 13.0f},  // VNMLS: n*m - d
      {1, true, -17.0f},  // VNMLA: -(n*m) - d
      {2, false, 15.0f},  // VMUL
      {2, true, -15.0f},  // VNMUL
      {3, false, 8.0f},   // VADD
      {3, true, -2.0f},   // VSUB
      {4, false, 0.6f},   // VDIV
  };
  for (const Case& c : cases) {
    for (const bool is_double : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "opc " << c.opc << " b6 " << c.b6 << " double " << is_double);
      Machine m;
      if (is_double) {
        m.set_double(1, 2.0);
        m.set_double(2, 3.0);
        m.set_double(3, 5.0);
      } else {
        m.cpu.s[1] = single_bits(2.0f);
        m.cpu.s[2] = single_bits(3.0f);
        m.cpu.s[3] = single_bits(5.0f);
      }
      EXPECT_TRUE(m.run(data_processing(c.opc, c.b6, is_double, 1, 2, 3)).is_continue());
      if (is_double) {
        EXPECT_EQ(m.get_double(1), c.opc == 4 ? 0.6 : static_cast<double>(c.expected));
      } else {
        EXPECT_EQ(m.cpu.s[1], single_bits(c.expected));
      }
    }
  }
}

TEST(VfpExecute, UndefinedEncodingsChangeNothing) {
  const std::uint32_t words[] = {
      data_processing(4, true, false, 1, 2, 3),   // opc 100 with bit 6
      data_processing(5, false, false, 1, 2, 3),  // fused multiply-add
      data_processing(6, true, true, 1, 2, 3),
      data_processing(7, false, false, 1, 2, 3),              // immediate move
      data_processing(7, true, false, 1, 0, 3) | 0x2u << 16,  // opc2 0010
      data_processing(7, true, false, 1, 2, 3) | 0xFu << 16 | 0x80,
      0xEEB70A40,  // opc2 0111 with bit 7 clear
      0xEE300908,  // coprocessor 9
  };
  for (const std::uint32_t word : words) {
    SCOPED_TRACE(::testing::Message() << std::hex << word);
    Machine m;
    m.cpu.s[1] = single_bits(1.0f);
    const Cpu before = m.cpu;
    m.cpu.r[15] = VFP_CODE + 8;
    const StepOutcome outcome = execute_vfp(m.cpu, word);
    ASSERT_TRUE(outcome.is_exit());
    EXPECT_EQ(outcome.exit(), CpuExit::undefined(VFP_CODE, word));
    EXPECT_EQ(m.cpu.s, before.s);
    EXPECT_EQ(m.cpu.fpscr, before.fpscr);
  }
}

TEST(VfpExecute, RoundingModeAndFlushComeFromFpscr) {
  Machine m;
  m.cpu.s[2] = single_bits(1.0f);
  m.cpu.s[3] = single_bits(0x1p-30f);
  m.cpu.fpscr = 1u << 22;  // RP
  m.run(vadd_s(1, 2, 3));
  EXPECT_EQ(m.cpu.s[1], 0x3F800001u);
  m.cpu.fpscr = 3u << 22;  // RZ
  m.run(vadd_s(1, 2, 3));
  EXPECT_EQ(m.cpu.s[1], single_bits(1.0f));
  m.cpu.fpscr = 1u << 24;  // FZ
  m.cpu.s[2] = single_bits(0x1p-70f);
  m.cpu.s[3] = single_bits(0x1p-70f);
  m.run(data_processing(2, false, false, 1, 2, 3));
  EXPECT_EQ(m.cpu.s[1], 0u);
  m.cpu.fpscr = 0;
  m.run(data_processing(2, false, false, 1, 2, 3));
  EXPECT_EQ(m.cpu.s[1], 0x00000200u);
}

TEST(VfpVector, LenAndStrideWalkEachBank) {
  // LEN = 3, stride 1: VADD s8, s10, s16 adds s10..s13 to s16..s19 into s8..s11.
  Machine m;
  for (std::uint32_t i = 0; i < 32; ++i) m.cpu.s[i] = single_bits(static_cast<float>(i));
  m.set_fpscr_vector(3, 0);
  m.run(vadd_s(8, 10, 16));
  for (std::uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(m.cpu.s[8 + i],
              single_bits(10.0f + static_cast<float>(i) + 16.0f + static_cast<float>(i)))
        << i;
  EXPECT_EQ(m.cpu.s[12], single_bits(12.0f));

  // m in bank 0 stays a scalar.
  for (std::uint32_t i = 0; i < 32; ++i) m.cpu.s[i] = single_bits(static_cast<float>(i));
  m.cpu.s[0] = single_bits(100.0f);
  m.run(vadd_s(8, 10, 0));
  for (std::uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(m.cpu.s[8 + i], single_bits(110.0f + static_cast<float>(i))) << i;

  // A destination in bank 0 makes the operation scalar whatever LEN is.
  for (std::uint32_t i = 0; i < 32; ++i) m.cpu.s[i] = single_bits(static_cast<float>(i));
  m.run(vadd_s(4, 10, 16));
  EXPECT_EQ(m.cpu.s[4], single_bits(26.0f));
  EXPECT_EQ(m.cpu.s[5], single_bits(5.0f));

  // Stride 2 with LEN = 1 from s14 wraps within s8..s15: s14, then s8.
  for (std::uint32_t i = 0; i < 32; ++i) m.cpu.s[i] = single_bits(static_cast<float>(i));
  m.set_fpscr_vector(1, 3);
  m.run(vadd_s(14, 22, 30));
  EXPECT_EQ(m.cpu.s[14], single_bits(52.0f));
  EXPECT_EQ(m.cpu.s[8], single_bits(16.0f + 24.0f));
  EXPECT_EQ(m.cpu.s[15], single_bits(15.0f));

  // STRIDE fields 1 and 2 mean stride 1.
  for (std::uint32_t i = 0; i < 32; ++i) m.cpu.s[i] = single_bits(static_cast<float>(i));
  m.set_fpscr_vector(1, 1);
  m.run(vadd_s(8, 16, 24));
  EXPECT_EQ(m.cpu.s[9], single_bits(17.0f + 25.0f));
}

TEST(VfpVector, LaterElementsSeeEarlierResults) {
  Machine m;
  m.set_fpscr_vector(2, 0);
  m.cpu.s[8] = single_bits(1.0f);
  m.cpu.s[0] = single_bits(1.0f);
  // VADD s9, s8, s0: s9 = s8 + 1, s10 = s9 + 1, s11 = s10 + 1.
  m.run(vadd_s(9, 8, 0));
  EXPECT_EQ(m.cpu.s[9], single_bits(2.0f));
  EXPECT_EQ(m.cpu.s[10], single_bits(3.0f));
  EXPECT_EQ(m.cpu.s[11], single_bits(4.0f));
}

TEST(VfpVector, DoublesUseTheFourBitFieldAndTheExtraBitOnlyForTheBankTest) {
  Machine m;
  for (std::uint32_t i = 0; i < 16; ++i) m.set_double(i, 10.0 * i);
  m.set_fpscr_vector(1, 0);
  // d1 with D set ("d17"): register 1, but outside bank 0, so a vector d1, d2.
  m.run(data_processing(3, false, true, 17, 4, 0));
  EXPECT_EQ(m.get_double(1), 40.0);
  EXPECT_EQ(m.get_double(2), 50.0);
  // The same without D is scalar.
  for (std::uint32_t i = 0; i < 16; ++i) m.set_double(i, 10.0 * i);
  m.run(data_processing(3, false, true, 1, 4, 0));
  EXPECT_EQ(m.get_double(1), 40.0);
  EXPECT_EQ(m.get_double(2), 20.0);
  // Doubles wrap within banks of four: d7, then d4 (with d8 + d13: m steps too).
  for (std::uint32_t i = 0; i < 16; ++i) m.set_double(i, 10.0 * i);
  m.run(data_processing(3, false, true, 7, 11, 12));
  EXPECT_EQ(m.get_double(7), 230.0);
  EXPECT_EQ(m.get_double(4), 80.0 + 130.0);
  // m = d0 with M set ("d16") is outside bank 0, so it steps: d0, then d1.
  for (std::uint32_t i = 0; i < 16; ++i) m.set_double(i, 10.0 * i);
  m.run(data_processing(3, false, true, 4, 8, 16));
  EXPECT_EQ(m.get_double(4), 80.0);
  EXPECT_EQ(m.get_double(5), 90.0 + 10.0);
}

TEST(VfpVector, MovesAbsNegAndSqrtFollowTheVector) {
  Machine m;
  for (std::uint32_t i = 0; i < 32; ++i) m.cpu.s[i] = single_bits(-static_cast<float>(i * i));
  m.set_fpscr_vector(1, 0);
  m.run(0xEEB04A48 | 0x80);  // VABS s8, s16 (as a vector of 2)
  EXPECT_EQ(m.cpu.s[8], single_bits(256.0f));
  EXPECT_EQ(m.cpu.s[9], single_bits(289.0f));
  m.run(0xEEB14A44);  // VNEG s8, s8
  EXPECT_EQ(m.cpu.s[8], single_bits(-256.0f));
  EXPECT_EQ(m.cpu.s[9], single_bits(-289.0f));
  m.run(0xEEB04A48);  // VMOV s8, s16
  EXPECT_EQ(m.cpu.s[9], single_bits(-289.0f));
  m.cpu.s[16] = single_bits(256.0f);
  m.cpu.s[17] = single_bits(289.0f);
  m.run(0xEEB14AC8);  // VSQRT s8, s16
  EXPECT_EQ(m.cpu.s[8], single_bits(16.0f));
  EXPECT_EQ(m.cpu.s[9], single_bits(17.0f));
  // VABS and VNEG touch a NaN's sign only, and never flush.
  m.cpu.fpscr |= 1u << 24;
  m.cpu.s[16] = 0xFFC00001;
  m.cpu.s[17] = 0x80000001;
  m.run(0xEEB04A48 | 0x80);
  EXPECT_EQ(m.cpu.s[8], 0x7FC00001u);
  EXPECT_EQ(m.cpu.s[9], 0x00000001u);
}

TEST(VfpCompare, FpscrFlagsAndTheRestOfFpscr) {
  struct Case {
    float a, b;
    std::uint32_t nzcv;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{1.0f, 2.0f, 0x8}, {2.0f, 1.0f, 0x2}, {1.0f, 1.0f, 0x6},
                        {nan, 1.0f, 0x3},  {1.0f, nan, 0x3},  {0.0f, -0.0f, 0x6}};
  for (const Case& c : cases) {
    for (const std::uint32_t e_bit : {0u, 0x80u}) {
      Machine m;
      m.cpu.fpscr = 0x0ABCDEF1;
      m.cpu.s[0] = single_bits(c.a);
      m.cpu.s[1] = single_bits(c.b);
      m.run(0xEEB40A60 | e_bit);  // VCMP(E).F32 s0, s1
      EXPECT_EQ(m.cpu.fpscr, c.nzcv << 28 | 0x0ABCDEF1) << c.a << " " << c.b << " " << e_bit;
    }
  }
  Machine m;
  m.cpu.s[0] = single_bits(-1.0f);
  m.run(0xEEB50A40);  // VCMP.F32 s0, #0
  EXPECT_EQ(m.cpu.fpscr >> 28, 0x8u);
  m.set_double(0, std::numeric_limits<double>::quiet_NaN());
  m.run(0xEEB50BC0);  // VCMPE.F64 d0, #0
  EXPECT_EQ(m.cpu.fpscr >> 28, 0x3u);
  m.set_double(0, 2.0);
  m.set_double(1, 2.0);
  m.run(0xEEB40BC1);  // VCMPE.F64 d0, d1
  EXPECT_EQ(m.cpu.fpscr >> 28, 0x6u);
}

TEST(VfpConvert, EncodingsReachEachConversion) {
  Machine m;
  m.cpu.s[1] = single_bits(2.5f);
  m.run(0xEEBD0A60);  // VCVTR.S32.F32 s0, s1 in RN
  EXPECT_EQ(m.cpu.s[0], 2u);
  m.cpu.fpscr = 1u << 22;
  m.run(0xEEBD0A60);
  EXPECT_EQ(m.cpu.s[0], 3u);
  m.run(0xEEBD0AE0);  // VCVT.S32.F32 s0, s1: towards zero whatever the mode
  EXPECT_EQ(m.cpu.s[0], 2u);
  m.cpu.fpscr = 0;
  m.cpu.s[1] = single_bits(-3.5f);
  m.run(0xEEBD0A60);
  EXPECT_EQ(m.cpu.s[0], 0xFFFFFFFCu);
  m.cpu.s[1] = single_bits(-1.0f);
  m.run(0xEEBC0AE0);  // VCVT.U32.F32 s0, s1
  EXPECT_EQ(m.cpu.s[0], 0u);
  m.set_double(1, 5e9);
  m.run(0xEEBC0BC1);  // VCVT.U32.F64 s0, d1
  EXPECT_EQ(m.cpu.s[0], 0xFFFFFFFFu);
  m.set_double(1, std::numeric_limits<double>::quiet_NaN());
  m.run(0xEEBD0BC1);  // VCVT.S32.F64 s0, d1
  EXPECT_EQ(m.cpu.s[0], 0u);

  m.cpu.s[6] = 0xFFFFFFFF;
  m.run(0xEEB81B43);  // VCVT.F64.U32 d1, s6
  EXPECT_EQ(m.get_double(1), 4294967295.0);
  m.run(0xEEB81BC3);  // VCVT.F64.S32 d1, s6
  EXPECT_EQ(m.get_double(1), -1.0);
  m.run(0xEEB80AC3);  // VCVT.F32.S32 s0, s6
  EXPECT_EQ(m.cpu.s[0], single_bits(-1.0f));
  m.run(0xEEB80A43);  // VCVT.F32.U32 s0, s6
  EXPECT_EQ(m.cpu.s[0], single_bits(4294967296.0f));

  m.set_double(5, 1.0 + 0x1p-30);
  m.cpu.fpscr = 1u << 22;
  m.run(0xEEF71BC5);  // VCVT.F32.F64 s3, d5
  EXPECT_EQ(m.cpu.s[3], 0x3F800001u);
  m.run(0xEEB75AE1);  // VCVT.F64.F32 d5, s3
  EXPECT_EQ(m.get_double(5), 1.0 + 0x1p-23);
}

TEST(VfpTransfer, SystemRegistersAndCoreMoves) {
  Machine m;
  m.cpu.fpscr = 0xA0000000;
  m.cpu.r[0] = 0x12345678;
  m.run(0xEEF1FA10);  // VMRS APSR_nzcv, FPSCR: only the core flags
  EXPECT_EQ(m.cpu.cpsr.n, 1);
  EXPECT_EQ(m.cpu.cpsr.z, 0);
  EXPECT_EQ(m.cpu.cpsr.c, 1);
  EXPECT_EQ(m.cpu.cpsr.v, 0);
  EXPECT_EQ(m.cpu.r[15], VFP_CODE + 4);
  m.run(0xEEF02A10);  // VMRS r2, FPSID
  EXPECT_EQ(m.cpu.r[2], FPSID);
  m.run(0xEEF82A10);  // VMRS r2, FPEXC
  EXPECT_EQ(m.cpu.r[2], FPEXC_ENABLE);
  m.run(0xEEF62A10);  // VMRS r2, MVFR1: not modelled
  EXPECT_EQ(m.cpu.r[2], 0u);
  m.cpu.r[3] = 0xFFFFFFFF;
  m.run(0xEEE13A10);  // VMSR FPSCR, r3: all 32 bits
  EXPECT_EQ(m.cpu.fpscr, 0xFFFFFFFFu);
  m.run(0xEEE83A10);  // VMSR FPEXC, r3
  EXPECT_EQ(m.cpu.fpexc, 0xFFFFFFFFu);
  m.cpu.r[3] = 0;
  m.run(0xEEE03A10);  // VMSR FPSID, r3: ignored
  EXPECT_EQ(m.cpu.fpscr, 0xFFFFFFFFu);
  EXPECT_EQ(m.cpu.fpexc, 0xFFFFFFFFu);

  m.cpu.r[4] = 0xCAFEF00D;
  m.run(0xEE024A90);  // VMOV s5, r4
  EXPECT_EQ(m.cpu.s[5], 0xCAFEF00Du);
  m.run(0xEE125A90);  // VMOV r5, s5
  EXPECT_EQ(m.cpu.r[5], 0xCAFEF00Du);
  m.cpu.s[7] = 0x11112222;
  m.run(0xEE334B10);  // VMOV.32 r4, d3[1]
  EXPECT_EQ(m.cpu.r[4], 0x11112222u);
  m.run(0xEE235B10);  // VMOV.32 d3[1], r5
  EXPECT_EQ(m.cpu.s[7], 0xCAFEF00Du);

  // VMOV r15, s1 branches with the low two bits cleared.
  m.cpu.s[1] = 0x00004003;
  m.run(0xEE10FA90);
  EXPECT_EQ(m.cpu.r[15], 0x00004000u);
}

TEST(VfpLoadStore, CountsAddressesAndWriteBack) {
  Machine m;
  for (std::uint32_t i = 0; i < 16; ++i) m.bus.poke_u32(DATA + 4 * i, 0x100 + i);

  // VLDMIA r0, {s2} with imm8 = 0 transfers one register.
  m.cpu.r[0] = DATA;
  m.run(0xEC901A00);
  EXPECT_EQ(m.cpu.s[2], 0x100u);
  EXPECT_EQ(m.cpu.s[3], 0u);
  EXPECT_EQ(m.cpu.r[0], DATA);

  // VLDMIA r0!, {d2-d3}: four words, low word first, and write-back.
  m.run(0xECB02B04);
  EXPECT_EQ(read_double_register(m.cpu, 2), 0x0000010100000100ull);
  EXPECT_EQ(read_double_register(m.cpu, 3), 0x0000010300000102ull);
  EXPECT_EQ(m.cpu.r[0], DATA + 16);

  // FSTMIAX r0!, {d0-d1} with imm8 = 5: two doubles, Rn + 20.
  m.cpu.r[0] = DATA + 0x100;
  write_double_register(m.cpu, 0, 0xAAAAAAAA55555555ull);
  write_double_register(m.cpu, 1, 0xBBBBBBBB66666666ull);
  m.bus.clear_accesses();
  m.run(0xECA00B05);
  EXPECT_EQ(m.cpu.r[0], DATA + 0x100 + 20);
  const std::vector<testing::BusAccess> stores = {
      testing::write_access(4, DATA + 0x100, 0x55555555),
      testing::write_access(4, DATA + 0x104, 0xAAAAAAAA),
      testing::write_access(4, DATA + 0x108, 0x66666666),
      testing::write_access(4, DATA + 0x10C, 0xBBBBBBBB),
  };
  EXPECT_EQ(m.bus.accesses(), stores);

  // VSTMDB r1!, {s4-s6}: from Rn - 12, then Rn - 12 written back.
  m.cpu.r[1] = DATA + 0x200;
  m.cpu.s[4] = 4;
  m.cpu.s[5] = 5;
  m.cpu.s[6] = 6;
  m.run(0xED212A03);
  EXPECT_EQ(m.cpu.r[1], DATA + 0x200 - 12);
  EXPECT_EQ(m.bus.peek_u32(DATA + 0x200 - 12), 4u);
  EXPECT_EQ(m.bus.peek_u32(DATA + 0x200 - 4), 6u);

  // VSTR s3, [r1, #8] and VLDR d1, [pc, #-16]: pc reads as the instruction + 8.
  m.cpu.s[3] = 0x33;
  m.run(0xEDC11A02);
  EXPECT_EQ(m.bus.peek_u32(m.cpu.r[1] + 8), 0x33u);
  m.bus.poke_u32(VFP_CODE - 8, 0x77);
  m.bus.poke_u32(VFP_CODE - 4, 0x88);
  m.run(0xED1F1B04);
  EXPECT_EQ(read_double_register(m.cpu, 1), 0x0000008800000077ull);

  // Registers wrap: VLDMIA r0, {s31, s0}.
  m.cpu.r[0] = DATA;
  m.run(0xECD0FA02);
  EXPECT_EQ(m.cpu.s[31], 0x100u);
  EXPECT_EQ(m.cpu.s[0], 0x101u);
}

TEST(VfpLoadStore, TwoRegisterMovesAndOtherCoprocessors) {
  Machine m;
  m.cpu.s[30] = 0x30;
  m.cpu.s[31] = 0x31;
  m.run(0xEC510A1F);  // VMOV r0, r1, s30, s31
  EXPECT_EQ(m.cpu.r[0], 0x30u);
  EXPECT_EQ(m.cpu.r[1], 0x31u);
  m.cpu.r[0] = 0xA;
  m.cpu.r[1] = 0xB;
  m.run(0xEC410A3F);  // VMOV s31, s0(wrapped), r0, r1
  EXPECT_EQ(m.cpu.s[31], 0xAu);
  EXPECT_EQ(m.cpu.s[0], 0xBu);
  m.cpu.r[2] = 0x22;
  m.cpu.r[3] = 0x33;
  m.run(0xEC432B14);  // VMOV d4, r2, r3
  EXPECT_EQ(read_double_register(m.cpu, 4), 0x0000003300000022ull);

  // LDC for coprocessor 14 does nothing and continues.
  const Cpu before = m.cpu;
  m.cpu.r[0] = DATA;
  EXPECT_TRUE(m.run(0xED901E00).is_continue());
  EXPECT_EQ(m.cpu.s, before.s);
  EXPECT_TRUE(m.bus.accesses().empty());
}

// Trace output goes to stderr.
std::string traced(Machine& m, std::uint32_t instruction) {
  ::testing::internal::CaptureStderr();
  m.run(instruction);
  return ::testing::internal::GetCapturedStderr();
}

TEST(VfpTrace, NaNsFromOperandsThatWereNone) {
  log::set_filter("velmor_cpu::vfp::nan=trace");
  Machine m;
  m.cpu.r[14] = 0x00C0FFEE;
  m.cpu.s[9] = single_bits(-1.0f);
  EXPECT_NE(traced(m, 0xEEB14AE4).find("NaN from VSQRT of -1 at 0x00001000, lr 0x00c0ffee"),
            std::string::npos);
  m.cpu.s[9] = 0x7FC00000;
  EXPECT_EQ(traced(m, 0xEEB14AE4).find("NaN from"), std::string::npos);

  m.cpu.s[2] = single_bits(std::numeric_limits<float>::infinity());
  m.cpu.s[3] = single_bits(std::numeric_limits<float>::infinity());
  m.cpu.s[1] = single_bits(2.0f);
  m.cpu.fpscr = 0x00C00000;
  const std::uint32_t vsub = data_processing(3, true, false, 1, 2, 3);
  EXPECT_NE(traced(m, vsub).find(
                fmt::format("NaN from Subtract at 0x00001000 (0x{:08x}): operands [inf, inf, 2.0], "
                            "fpscr 0x00c00000, lr 0x00c0ffee",
                            vsub)),
            std::string::npos);
  m.cpu.s[3] = 0x7FC00000;
  EXPECT_EQ(traced(m, vsub).find("NaN from"), std::string::npos);
  log::set_filter("info");
}

}  // namespace
}  // namespace velmor::cpu
