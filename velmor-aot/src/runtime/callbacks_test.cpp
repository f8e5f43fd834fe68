// The callbacks of compiled code: the forwarding ones over a recording Host; the parallel
// add-subtract lanes and GE flags, the VFP short vectors, flush-to-zero and the saturating
// integer conversions as tables of known answers; and seeded runs against the interpreter's
// instructions.
#include "velmor-aot/src/runtime/callbacks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "velmor-cpu/src/cpu.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"

namespace velmor::aot::runtime {
namespace {

using castforge::abi::Context;
using castforge::abi::Host;

// 32-bit draws of a seeded engine.
struct Rng {
  // The seeds are constants and mt19937's sequence is fixed by the standard, so a failing round
  // comes up again on the next run.
  std::mt19937 engine;
  std::uint32_t operator()() { return static_cast<std::uint32_t>(engine()); }
};

// Every Host call, as text.
std::vector<std::string> host_calls;

// The three reads answer with different values, so a callback wired to the wrong width shows in
// its return value as well as in the log.
std::uint8_t rec_read8(Context*, std::uint32_t a) {
  host_calls.push_back(fmt::format("read8 {:08X}", a));
  return 0xA8;
}
std::uint16_t rec_read16(Context*, std::uint32_t a) {
  host_calls.push_back(fmt::format("read16 {:08X}", a));
  return 0xA816;
}
std::uint32_t rec_read32(Context*, std::uint32_t a) {
  host_calls.push_back(fmt::format("read32 {:08X}", a));
  return 0xA8163264;
}
void rec_write8(Context*, std::uint32_t a, std::uint8_t v) {
  host_calls.push_back(fmt::format("write8 {:08X} {:X}", a, v));
}
void rec_write16(Context*, std::uint32_t a, std::uint16_t v) {
  host_calls.push_back(fmt::format("write16 {:08X} {:X}", a, v));
}
void rec_write32(Context*, std::uint32_t a, std::uint32_t v) {
  host_calls.push_back(fmt::format("write32 {:08X} {:X}", a, v));
}
// Setting exit through the ctx it was handed lets the test see that aot_interpret passes on the
// frame's own Context and not a copy.
void rec_interpret(Context* ctx, std::uint32_t a, std::uint32_t opcode) {
  host_calls.push_back(fmt::format("interpret {:08X} {:08X}", a, opcode));
  ctx->exit = castforge::abi::EXIT_UNWIND;
}

// Filled by position, so the order has to follow Host's fields; the last slot stays null.
const Host RECORDING_HOST = {rec_read8,   rec_read16,  rec_read32,    rec_write8,
                             rec_write16, rec_write32, rec_interpret, nullptr};

struct FrameWithRegs {
  AotFrame frame{};
  std::uint32_t vfp[32]{};
  std::uint32_t fpscr = 0;
  // The Context points into this same object, so a copied FrameWithRegs would still use the
  // registers of the original. The tests build each one in place for that reason.
  FrameWithRegs() {
    frame.ctx.host = &RECORDING_HOST;
    frame.ctx.vfp = vfp;
    frame.ctx.fpscr = &fpscr;
  }
};

TEST(Callbacks, MemoryAndInterpretForwardToTheHost) {
  FrameWithRegs f;
  // The log is a global that outlives a test, so it is emptied before the first call.
  host_calls.clear();
  EXPECT_EQ(aot_read8(&f.frame, 0x1000), 0xA8u);
  EXPECT_EQ(aot_read16(&f.frame, 0xFFF), 0xA816u);
  EXPECT_EQ(aot_read32(&f.frame, 0x07000008), 0xA8163264u);
  aot_write8(&f.frame, 0x2000, 0x1FF);  // the callee sees only the low byte
  // 0x1BEEF has a bit above the halfword; the log must show BEEF.
  aot_write16(&f.frame, 0x2002, 0x1BEEF);
  aot_write32(&f.frame, 0x2004, 0xDEADBEEF);
  // Checked before the interpret call, so that the EXIT_UNWIND seen afterwards can only come from
  // it.
  EXPECT_EQ(f.frame.ctx.exit, 0u);
  aot_interpret(&f.frame, 0x100000, 0xE0810002);
  EXPECT_EQ(f.frame.ctx.exit, castforge::abi::EXIT_UNWIND);
  const std::vector<std::string> expected = {"read8 00001000",
                                             "read16 00000FFF",
                                             "read32 07000008",
                                             "write8 00002000 FF",
                                             "write16 00002002 BEEF",
                                             "write32 00002004 DEADBEEF",
                                             "interpret 00100000 E0810002"};
  // Comparing the whole log also checks the order of the calls and that no callback reached the
  // Host twice.
  EXPECT_EQ(host_calls, expected);
}

TEST(Callbacks, TableIsInFrameOrder) {
  // The slots are positions, and they differ from Host's order: aot_lookup sits at 6, between the
  // writes and aot_interpret, while RECORDING_HOST has interpret straight after the writes.
  const auto& table = callback_table();
  EXPECT_EQ(table[0], reinterpret_cast<std::uint64_t>(&aot_read8));
  EXPECT_EQ(table[5], reinterpret_cast<std::uint64_t>(&aot_write32));
  EXPECT_EQ(table[6], reinterpret_cast<std::uint64_t>(&aot_lookup));
  EXPECT_EQ(table[7], reinterpret_cast<std::uint64_t>(&aot_interpret));
  EXPECT_EQ(table[8], reinterpret_cast<std::uint64_t>(&aot_parallel_add_sub));
  EXPECT_EQ(table[9], reinterpret_cast<std::uint64_t>(&aot_vfp_arith));
  EXPECT_EQ(table[10], reinterpret_cast<std::uint64_t>(&aot_vfp_to_int));
}

struct ParallelCase {
  const char* name;
  // The descriptor is form * 8 + op: UQADD8 is form 6, op 4, so 52. The form picks signed or
  // unsigned and plain, saturating or halving; the op picks the lane width and the add, subtract
  // or exchange.
  std::uint32_t descriptor, rn, rm, result;
  std::uint8_t ge;  // 0xEE: left alone
};

TEST(Callbacks, ParallelAddSubtractLanes) {
  // USUB8 by bytes from the top: 01-01=00, 02-03=FF with a borrow, 03-02=01, 04-04=00; only the
  // borrowing lane clears its GE bit, giving 1011 = 0xB. UASX adds the low half of rm to the high
  // half of rn (5+3=8) and subtracts crosswise below (0x10-0x20=FFF0). Form 0 yields GE 0xF for
  // 0x7F+0x01, which is the signed rule (sum not negative); the unsigned rule, carry out, would
  // give 0.
  const ParallelCase cases[] = {
      {"UQADD8 saturates, GE alone", 6 * 8 + 4, 0xF0, 0x20, 0xFF, 0xEE},
      {"UADD8 wraps and carries", 5 * 8 + 4, 0xF0, 0x20, 0x10, 0x1},
      {"SHSUB16 halves -65535", 3 * 8 + 3, 0x8000, 0x7FFF, 0x8000, 0xEE},
      {"SADD16 lanes", 1 * 8 + 0, 0x7FFF0001, 0x00010001, 0x80000002, 0xF},
      {"USUB8 borrows", 5 * 8 + 7, 0x01020304, 0x01030204, 0x00FF0100, 0xB},
      {"UASX", 5 * 8 + 1, 0x00050010, 0x00200003, 0x0008FFF0, 0x0},
      {"op 5 adds bytes", 5 * 8 + 5, 0x01010101, 0x02020202, 0x03030303, 0x0},
      {"form 0 is plain", 0 * 8 + 4, 0x7F, 0x01, 0x80, 0xF},
  };
  for (const ParallelCase& c : cases) {
    FrameWithRegs f;
    // GE results fit in four bits, so 0xEE cannot be mistaken for a computed value: if it
    // survives, the flags were not written.
    f.frame.ctx.ge = 0xEE;
    EXPECT_EQ(aot_parallel_add_sub(&f.frame, c.descriptor, c.rn, c.rm), c.result) << c.name;
    EXPECT_EQ(f.frame.ctx.ge, c.ge) << c.name;
  }
}

// Results are compared as bit patterns, so +0 and -0 count as different.
std::uint32_t single(float x) {
  return std::bit_cast<std::uint32_t>(x);
}

// Packs m in bits 0-4, n in 5-9, d in 10-14, op from bit 16 and the double flag in bit 20, so op
// has to stay below 16. Op 6 with d=8, n=16, m=2 gives 0x62202. Register numbers count singles or
// doubles according to the flag.
std::uint32_t arith_descriptor(std::uint32_t op, std::uint32_t d, std::uint32_t n, std::uint32_t m,
                               bool is_double = false) {
  return m | n << 5 | d << 10 | op << 16 | (is_double ? 1u << 20 : 0);
}

TEST(Callbacks, VfpShortVectorsWalkTheirBanks) {
  {
    // LEN 3, STRIDE 0: s8..s11 = s16..s19 + s2 (a scalar in the first bank).
    FrameWithRegs f;
    // The LEN field holds the element count less one, so 3 means four elements.
    f.fpscr = 3 << 16;
    for (int i = 0; i < 4; ++i) f.vfp[16 + i] = single(static_cast<float>(i + 1));
    f.vfp[2] = single(0.5f);
    aot_vfp_arith(&f.frame, arith_descriptor(6, 8, 16, 2));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.vfp[8 + i], single(static_cast<float>(i) + 1.5f));
    // s12 is the register after the fourth element; still zero, it shows that the vector stopped
    // in time.
    EXPECT_EQ(f.vfp[12], 0u);
  }
  {
    // LEN 1: d = s14, n = s22 go on to s15 and s23; from s15, d wraps to s8 and n to s16.
    FrameWithRegs f;
    f.fpscr = 1 << 16;
    // Each register from s8 up holds its own number, so a copied value tells which register it was
    // read from.
    for (int i = 8; i < 32; ++i) f.vfp[i] = single(static_cast<float>(i));
    aot_vfp_arith(&f.frame, arith_descriptor(9, 14, 22, 23));  // copy m
    EXPECT_EQ(f.vfp[14], single(23.0f));
    EXPECT_EQ(f.vfp[15], single(16.0f));                      // m = s23 wraps to s16
    // s2 was never set and lies in the first bank, so it is a scalar zero for both elements. The
    // products matter less than where they land: s15 held 16 and s8 held 8, and both must now be
    // zero, which needs d to wrap from s15 to s8.
    aot_vfp_arith(&f.frame, arith_descriptor(4, 15, 22, 2));  // s15 = s22 * s2, s8 = s23 * s2
    EXPECT_EQ(f.vfp[15], single(22.0f * 0.0f));
    EXPECT_EQ(f.vfp[8], single(23.0f * 0.0f));
  }
  {
    // STRIDE 3 steps by two: doubles d4, d6 from d8, d10 negated.
    FrameWithRegs f;
    // LEN 1 makes two elements, and the STRIDE field's value for a step of two is 3, not 2.
    f.fpscr = 1 << 16 | 3 << 20;
    const auto put = [&](int d, double v) {
      const auto bits = std::bit_cast<std::uint64_t>(v);
      // A double dN occupies words 2N (low) and 2N+1 (high), so d8 is vfp[16] and vfp[17].
      f.vfp[2 * d] = static_cast<std::uint32_t>(bits);
      f.vfp[2 * d + 1] = static_cast<std::uint32_t>(bits >> 32);
    };
    put(8, 1.25);
    put(10, -3.0);
    aot_vfp_arith(&f.frame, arith_descriptor(11, 4, 0, 8, true));
    EXPECT_EQ(f.vfp[8], f.vfp[16]);  // the low word is copied as it is
    // Negation flips just the sign, which is the top bit of the high word. Word 9 belongs to d4
    // and word 13 to d6.
    EXPECT_EQ(f.vfp[9], f.vfp[17] ^ 0x80000000u);
    EXPECT_EQ(f.vfp[13], f.vfp[21] ^ 0x80000000u);
  }
}

TEST(Callbacks, VfpFlushToZero) {
  FrameWithRegs f;
  // Only FZ in the FPSCR is set and the MXCSR is left alone, so the callback has to learn about
  // flushing from the FPSCR.
  f.fpscr = 1u << 24;
  // The product with s9 is -2^-140, below the smallest normal single 2^-126, so it flushes to zero
  // but keeps its sign: 0x80000000.
  f.vfp[8] = single(-0x1p-70f);
  f.vfp[9] = single(0x1p-70f);
  f.vfp[10] = 0x00000001;  // a denormal operand counts as zero
  f.vfp[11] = single(2.0f);
  aot_vfp_arith(&f.frame, arith_descriptor(4, 12, 8, 9));  // VMUL: a denormal product
  EXPECT_EQ(f.vfp[12], 0x80000000u);
  aot_vfp_arith(&f.frame, arith_descriptor(6, 13, 10, 11));
  EXPECT_EQ(f.vfp[13], single(2.0f));
  // Op 0 accumulates into its destination, so s14 is an input too and must be loaded first.
  f.vfp[14] = single(1.0f);
  aot_vfp_arith(&f.frame, arith_descriptor(0, 14, 8, 9));  // 1 + a flushed product
  EXPECT_EQ(f.vfp[14], single(1.0f));
  f.vfp[15] = 0x80000001;
  aot_vfp_arith(&f.frame, arith_descriptor(9, 16, 0, 15));  // a copy is never flushed
  EXPECT_EQ(f.vfp[16], 0x80000001u);
}

struct ToIntCase {
  const char* name;
  // Held as a double and narrowed for the single cases, whose values are exact in both formats.
  double value;
  bool is_double;
  std::uint32_t rmode;
  // toward_zero overrides rmode; fz sets the FPSCR's flush bit.
  bool toward_zero, is_signed, fz;
  std::uint32_t result;
};

TEST(Callbacks, VfpToIntegerRoundsAndSaturates) {
  // 2.5 is a tie: to nearest it goes to the even 2, upward to 3, and with the toward-zero bit back
  // to 2 although RMode still says up. 2^31 and 2^32 are one past the largest signed and unsigned
  // result and clamp to it. 2^-1060 is a denormal double, so rounding up gives 1 unless FZ has
  // made it zero first.
  const ToIntCase cases[] = {
      {"2.5 nearest", 2.5, false, 0, false, true, false, 2},
      {"2.5 up", 2.5, false, 1, false, true, false, 3},
      {"2.5 toward zero bit", 2.5, false, 1, true, true, false, 2},
      {"-2.5 down", -2.5, true, 2, false, true, false, 0xFFFFFFFD},
      {"-0.5 unsigned", -0.5, false, 0, false, false, false, 0},
      {"2^32 unsigned", 4294967296.0, true, 0, false, false, false, 0xFFFFFFFF},
      {"2^31 signed", 2147483648.0, true, 0, false, true, false, 0x7FFFFFFF},
      {"-2^40 signed", -0x1p40, false, 0, false, true, false, 0x80000000},
      {"NaN", std::nan(""), true, 0, false, true, false, 0},
      {"denormal up, flushed", 0x1p-1060, true, 1, false, true, true, 0},
      {"denormal up", 0x1p-1060, true, 1, false, true, false, 1},
  };
  for (const ToIntCase& c : cases) {
    FrameWithRegs f;
    f.fpscr = c.rmode << 22 | (c.fz ? 1u << 24 : 0);
    // Source 3 means s3 for a single but d3 for a double, which is words 6 and 7.
    std::uint32_t source = 3;
    if (c.is_double) {
      const auto bits = std::bit_cast<std::uint64_t>(c.value);
      f.vfp[6] = static_cast<std::uint32_t>(bits);
      f.vfp[7] = static_cast<std::uint32_t>(bits >> 32);
    } else {
      f.vfp[3] = single(static_cast<float>(c.value));
    }
    // Source in bits 0-4, destination in 5-9, then toward-zero, signed and double flags in bits
    // 10, 11 and 12. The destination is a single register, s17, even for a double source.
    const std::uint32_t descriptor = source | 17u << 5 | (c.toward_zero ? 1u << 10 : 0) |
                                     (c.is_signed ? 1u << 11 : 0) | (c.is_double ? 1u << 12 : 0);
    aot_vfp_to_int(&f.frame, descriptor);
    EXPECT_EQ(f.vfp[17], c.result) << c.name;
  }
}

// ---- Against the interpreter ----------------------------------------------------------------

// The MXCSR compiled code runs VFP arithmetic under: RMode 1 (up) and 2 (down) swap into RC,
// FZ sets both FTZ and DAZ.
std::uint32_t guest_mxcsr(std::uint32_t host, std::uint32_t fpscr) {
  // The two encodings swap the middle values: RMode 1 is up and 2 is down, while RC 1 is down and
  // 2 is up. Nearest (0) and toward zero (3) agree.
  constexpr std::uint32_t RC_OF_RMODE[4] = {0, 2, 1, 3};
  const std::uint32_t rc = RC_OF_RMODE[(fpscr >> 22) & 3];
  const std::uint32_t fz = ((fpscr >> 24) & 1) != 0 ? 0x8040 : 0;
  // 0xE040 covers RC (bits 13-14), FTZ (15) and DAZ (6); the host's exception masks and flags are
  // kept. From 0x1F80, RMode 1 with FZ gives 0xDFC0.
  return (host & ~0xE040u) | rc << 13 | fz;
}

class GuestMxcsr {
 public:
  // The host's value is saved in the initializer, before the body replaces it.
  explicit GuestMxcsr(std::uint32_t fpscr) : host_(_mm_getcsr()) {
    _mm_setcsr(guest_mxcsr(host_, fpscr));
  }
  // Puts back the whole register, so status flags raised by guest arithmetic are dropped as well.
  ~GuestMxcsr() { _mm_setcsr(host_); }
  // A copy would restore the host's value a second time, possibly in the middle of another guest
  // scope.
  GuestMxcsr(const GuestMxcsr&) = delete;
  GuestMxcsr& operator=(const GuestMxcsr&) = delete;

 private:
  std::uint32_t host_;
};

// Runs one instruction on its own copy of the state and returns the result, so the caller's cpu
// remains the input. The word is handed over directly; r15 holds its address plus 8, the value ARM
// code reads from the PC.
cpu::Cpu interpreted(cpu::Cpu cpu, std::uint32_t instruction) {
  cpu::testing::FlatBus bus(0x100000, 0x100);
  cpu.r[15] = 0x100000 + 8;
  const cpu::StepOutcome outcome = cpu::step_instruction(cpu, bus, instruction);
  // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning void.
  EXPECT_TRUE(outcome.is_continue()) << fmt::format("{:08X}", instruction);
  return cpu;
}

TEST(CallbacksAgainstInterpreter, ParallelAddSubtract) {
  Rng rng{std::mt19937(72)};
  // Forms 0 and 4 and ops 5 and 6 have no ARM add-subtract instruction to compare with; form 0 and
  // op 5 are covered by the table of known answers.
  const std::uint32_t kinds[] = {1, 2, 3, 5, 6, 7};
  const std::uint32_t ops[] = {0, 1, 2, 3, 4, 7};
  for (int round = 0; round < 200; ++round) {
    for (const std::uint32_t kind : kinds) {
      for (const std::uint32_t op : ops) {
        const std::uint32_t rn = rng();
        const std::uint32_t rm = rng();
        // cond AL, 0110 0 kind, Rn r1, Rd r0, 1111, op, 1, Rm r2.
        const std::uint32_t instruction = 0xE6000F10 | kind << 20 | 1 << 16 | op << 5 | 2;
        cpu::Cpu cpu;
        cpu.r[1] = rn;
        cpu.r[2] = rm;
        // Both sides start with the same GE bits, so saturating and halving forms must leave 0x5
        // and the plain ones must replace it identically.
        cpu.cpsr.ge = 0x5;
        const cpu::Cpu after = interpreted(cpu, instruction);
        FrameWithRegs f;
        f.frame.ctx.ge = 0x5;
        const std::uint32_t result = aot_parallel_add_sub(&f.frame, kind * 8 + op, rn, rm);
        ASSERT_EQ(result, after.r[0]) << fmt::format("{:08X} {:08X} {:08X}", instruction, rn, rm);
        ASSERT_EQ(f.frame.ctx.ge, after.cpsr.ge) << fmt::format("{:08X}", instruction);
      }
    }
  }
}

// Values whose results stay clear of the smallest normals, so that where a flush happens does not
// depend on rounding, with zeros and denormals among them.
std::uint32_t random_single(Rng& rng) {
  const std::uint32_t sign = (rng() & 1) << 31;
  // One draw in eight is a zero and one in eight a denormal, the rest are normal.
  switch (rng() % 8) {
    case 0:
      return sign;
    case 1:
      return sign | (rng() & 0x7FFFFF);  // denormal
    default:
      // Biased exponents 100 to 154 span 2^-27 to 2^27, so even the product of the two smallest is
      // 2^-54, far above 2^-126.
      return sign | (100 + rng() % 55) << 23 | (rng() & 0x7FFFFF);
  }
}

std::uint64_t random_double(Rng& rng) {
  const std::uint64_t sign = std::uint64_t{rng() & 1} << 63;
  const std::uint64_t mantissa = (std::uint64_t{rng()} << 32 | rng()) & 0xFFFFFFFFFFFFFull;
  switch (rng() % 8) {
    case 0:
      return sign;
    case 1:
      return sign | mantissa;
    default:
      // Biased exponents 960 to 1079, that is 2^-63 to 2^56.
      return sign | std::uint64_t{960 + rng() % 120} << 52 | mantissa;
  }
}

// Equality is by bits, so a zero of the wrong sign fails. NaNs match whatever their sign and
// payload. A single is expected in the low 32 bits.
bool same_or_both_nan(std::uint64_t a, std::uint64_t b, bool is_double) {
  if (a == b) return true;
  if (is_double) {
    return std::isnan(std::bit_cast<double>(a)) && std::isnan(std::bit_cast<double>(b));
  }
  return std::isnan(std::bit_cast<float>(static_cast<std::uint32_t>(a))) &&
         std::isnan(std::bit_cast<float>(static_cast<std::uint32_t>(b)));
}

// The instruction of a descriptor operation: pqrs for 0-8, the extension group for 9-12.
std::uint32_t vfp_instruction(std::uint32_t op, std::uint32_t d, std::uint32_t n, std::uint32_t m,
                              bool is_double) {
  // Bit 8 turns coprocessor 10, for singles, into 11, for doubles.
  std::uint32_t word = 0xEE000A00 | (is_double ? 0x100 : 0);
  std::uint32_t pqrs = op;
  if (op >= 9) {
    pqrs = 15;
    constexpr std::uint32_t EXTENSION_N[4] = {0, 1, 2, 3};  // cpy, abs, neg, sqrt as opc2:N
    // The extension group uses the n field to select the operation. For a single, the split at the
    // end puts the selector's low bit in N (bit 7); doubles have no such split, so that bit is set
    // by hand. Square root, op 12, has selector 3: opc2 1 with N set.
    n = is_double ? EXTENSION_N[op - 9] >> 1 : EXTENSION_N[op - 9];
    if (is_double) word |= ((op - 9) & 1) << 7;
  }
  // The four bits of pqrs are scattered over bits 23, 21, 20 and 6. Op 6 is 0110, so it sets bits
  // 21 and 20 and gives the add, 0xEE300A00 for singles.
  word |= (pqrs >> 3 & 1) << 23 | (pqrs >> 2 & 1) << 21 | (pqrs >> 1 & 1) << 20 | (pqrs & 1) << 6;
  // Double numbers fit in four bits. A single's number is five bits with the lowest kept apart:
  // s23 as m is 11 in bits 0-3 with bit 5 set.
  if (is_double) return word | d << 12 | n << 16 | m;
  return word | (d >> 1) << 12 | (d & 1) << 22 | (n >> 1) << 16 | (n & 1) << 7 | (m >> 1) |
         (m & 1) << 5;
}

TEST(CallbacksAgainstInterpreter, VfpArithmeticUnderTheGuestMode) {
  Rng rng{std::mt19937(7207)};
  for (int round = 0; round < 3000; ++round) {
    const bool is_double = (rng() & 1) != 0;
    // Covers each descriptor operation, 0 to 12.
    const std::uint32_t op = rng() % 13;
    const std::uint32_t registers = is_double ? 16 : 32;
    const std::uint32_t bank = is_double ? 4 : 8;
    // The destination outside the first bank, so that both run the whole vector.
    const std::uint32_t d = bank + rng() % (registers - bank);
    const std::uint32_t n = rng() % registers;
    const std::uint32_t m = rng() % registers;
    // LEN 0 to 3 gives one to four elements; STRIDE is 0 or 3, the two defined settings. All
    // rounding modes occur, and FZ is on in about a third of the rounds.
    const std::uint32_t fpscr = (rng() % 4) << 16 | ((rng() & 1) != 0 ? 3u : 0u) << 20 |
                                (rng() % 4) << 22 | (rng() % 3 == 0 ? 1u << 24 : 0);

    cpu::Cpu cpu;
    cpu.fpscr = fpscr;
    if (is_double) {
      for (std::uint32_t r = 0; r < 16; ++r) {
        const std::uint64_t v = random_double(rng);
        cpu.s[2 * r] = static_cast<std::uint32_t>(v);
        cpu.s[2 * r + 1] = static_cast<std::uint32_t>(v >> 32);
      }
    } else {
      for (std::uint32_t& s : cpu.s) s = random_single(rng);
    }
    FrameWithRegs f;
    std::copy(cpu.s.begin(), cpu.s.end(), f.vfp);
    f.fpscr = fpscr;

    const std::uint32_t instruction = vfp_instruction(op, d, n, m, is_double);
    const cpu::Cpu after = interpreted(cpu, instruction);
    {
      // The guest's mode covers the callback alone: the interpreter has already run under the
      // host's, and the scope ends before the comparisons.
      const GuestMxcsr mode(fpscr);
      aot_vfp_arith(&f.frame, arith_descriptor(op, d, n, m, is_double));
    }
    // The whole register file is compared, not just d, so a write outside the vector is caught
    // too.
    for (std::uint32_t r = 0; r < registers; ++r) {
      const std::uint64_t expected =
          is_double ? std::uint64_t{after.s[2 * r + 1]} << 32 | after.s[2 * r] : after.s[r];
      const std::uint64_t actual =
          is_double ? std::uint64_t{f.vfp[2 * r + 1]} << 32 | f.vfp[2 * r] : f.vfp[r];
      // Square roots of negatives and zero divided by zero occur among the draws, and the two
      // sides may produce different NaNs.
      ASSERT_TRUE(same_or_both_nan(expected, actual, is_double))
          << fmt::format("round {} {:08X} fpscr {:08X} register {}: {:X} != {:X}", round,
                         instruction, fpscr, r, actual, expected);
    }
  }
}

TEST(CallbacksAgainstInterpreter, VfpToInteger) {
  Rng rng{std::mt19937(727)};
  for (int round = 0; round < 3000; ++round) {
    const bool is_double = (rng() & 1) != 0;
    const bool is_signed = (rng() & 1) != 0;
    const bool toward_zero = (rng() & 1) != 0;
    const std::uint32_t fpscr = (rng() % 4) << 22 | (rng() % 3 == 0 ? 1u << 24 : 0);
    const std::uint32_t source = rng() % (is_double ? 16 : 32);
    // The integer goes to a single register whatever the source's size, hence 32 choices.
    const std::uint32_t destination = rng() % 32;
    cpu::Cpu cpu;
    cpu.fpscr = fpscr;
    for (std::uint32_t& s : cpu.s) s = rng();
    // Values near the integers and the limits.
    const double value = std::ldexp(static_cast<double>(static_cast<std::int32_t>(rng())),
                                    static_cast<int>(rng() % 12) - 10);
    if (is_double) {
      const auto bits = std::bit_cast<std::uint64_t>(value);
      cpu.s[2 * source] = static_cast<std::uint32_t>(bits);
      cpu.s[2 * source + 1] = static_cast<std::uint32_t>(bits >> 32);
    } else if (rng() % 2 == 0) {
      cpu.s[source] = single(static_cast<float>(value));
    }
    FrameWithRegs f;
    std::copy(cpu.s.begin(), cpu.s.end(), f.vfp);
    f.fpscr = fpscr;
    // cond AL, 1110 1D11 110s Vd 101z N1M0 Vm.
    std::uint32_t instruction = 0xEEBC0A40 | (is_signed ? 1u << 16 : 0) | (is_double ? 0x100 : 0) |
                                (toward_zero ? 1u << 7 : 0) | (destination >> 1) << 12 |
                                (destination & 1) << 22;
    // A double's number goes in whole; a single's low bit moves to bit 5.
    instruction |= is_double ? source : (source >> 1) | (source & 1) << 5;
    const cpu::Cpu after = interpreted(cpu, instruction);
    // Runs without GuestMxcsr, so the rounding mode and FZ have to come from the FPSCR.
    aot_vfp_to_int(&f.frame, source | destination << 5 | (toward_zero ? 1u << 10 : 0) |
                                 (is_signed ? 1u << 11 : 0) | (is_double ? 1u << 12 : 0));
    // The result is an integer, so it must match exactly, with no allowance for NaNs.
    ASSERT_EQ(f.vfp[destination], after.s[destination])
        << fmt::format("{:08X} fpscr {:08X}", instruction, fpscr);
  }
}

}  // namespace
}  // namespace velmor::aot::runtime
