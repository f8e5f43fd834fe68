// The VFP classes against the reference CPU, in round-to-nearest without flush-to-zero: the
// reference's directed rounding and flush-to-zero follow other rules than ours, so only the mode
// both define exactly is compared. The cumulative exception flags of FPSCR start set, so the
// reference's sticky updates (which we never make) leave them as they were.
//
// Short vectors run with stride 1 only: the reference steps STRIDE + 1 registers, 4 for
// STRIDE = 3 where the architecture steps 2 (stride 2 is covered by vfp_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>

#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/src/vfp/vfp.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"

namespace velmor::cpu::testing {
namespace {

constexpr std::uint32_t CUMULATIVE_FLAGS = 0x9F;  // IDC, IXC, UFC, OFC, DZC, IOC

// A single worth computing with: small integers and fractions, values near 1, denormals,
// zeros, infinities, the largest values, and any bit pattern.
std::uint32_t float_bits(Rng& rng) {
  switch (rng.below(8)) {
    case 0:
      return bits_of(static_cast<float>(static_cast<int>(rng.below(33)) - 16) / 4.0f);
    case 1:
      return 0x3F000000 + (rng.u32() & 0x00FFFFFF);  // [0.5, 2)
    case 2:
      return (rng.u32() & 0x80000000) | (rng.u32() & 0x00FFFFFF);  // denormals, tiny
    case 3:
      return (rng.u32() & 0x80000000) | (0x7F000000 + (rng.u32() & 0x007FFFFF));  // huge
    case 4: {
      const std::uint32_t special[] = {0,          0x80000000, 0x7F800000, 0xFF800000,
                                       0x00800000, 0x7F7FFFFF, 0x00000001, 0x3F800000};
      return special[rng.below(8)];
    }
    default:
      return rng.u32();
  }
}

// The same for a double, as its two words.
std::uint64_t double_bits(Rng& rng) {
  const std::uint64_t sign = std::uint64_t{rng.below(2)} << 63;
  const std::uint64_t mantissa = rng.u64() & 0x000FFFFFFFFFFFFFull;
  switch (rng.below(8)) {
    case 0:
      return bits_of(static_cast<double>(static_cast<int>(rng.below(33)) - 16) / 4.0);
    case 1:
      return 0x3FE0000000000000ull + (rng.u64() & 0x001FFFFFFFFFFFFFull);
    case 2:
      return sign | (mantissa >> rng.below(52));
    case 3:
      return sign | 0x7FE0000000000000ull | mantissa;
    case 4: {
      const std::uint64_t special[] = {
          0, 0x7FF0000000000000ull, 0x0010000000000000ull, 0x7FEFFFFFFFFFFFFFull,
          1, 0x3FF0000000000000ull};
      return sign | special[rng.below(6)];
    }
    default:
      return rng.u64();
  }
}

// Registers with a quiet or signalling NaN now and then.
void fill_registers(Rng& rng, DiffSetup& setup, bool is_double) {
  if (is_double) {
    for (std::uint32_t i = 0; i < 16; ++i) {
      std::uint64_t v = double_bits(rng);
      if (rng.chance(1, 16)) v = 0x7FF0000000000000ull | (rng.u64() & 0x800FFFFFFFFFFFFFull) | 1;
      setup.s[2 * i] = static_cast<std::uint32_t>(v);
      setup.s[2 * i + 1] = static_cast<std::uint32_t>(v >> 32);
    }
  } else {
    for (auto& reg : setup.s) {
      reg = float_bits(rng);
      if (rng.chance(1, 16)) reg = 0x7F800001 | (rng.u32() & 0x807FFFFF);
    }
  }
}

// Round to nearest, no flush, a short vector that stays within its bank (LEN and STRIDE
// combinations past the bank are UNPREDICTABLE), NZCV random, the cumulative flags set.
void set_vector_fpscr(Rng& rng, DiffSetup& setup, bool is_double) {
  const std::uint32_t length = rng.chance(1, 2) ? 1 : 1 + rng.below(is_double ? 4 : 8);
  setup.fpscr = (rng.u32() & 0xF0000000) | (length - 1) << 16 | CUMULATIVE_FLAGS;
}

bool is_double_class(const DiffSetup& s) {
  return (s.instruction & 0xF00) == 0xB00;
}

// Double registers 16..31 do not exist on this VFP: the reference undefines their encodings,
// while we take the 4-bit field as the register.
bool names_high_double(const DiffSetup& s) {
  return is_double_class(s) && (s.instruction & ((1u << 22) | (1u << 7) | (1u << 5))) != 0;
}

const Exclusion ARITHMETIC_EXCLUSIONS[] = {
    {"a double register above d15", 0, 0, names_high_double},
};

// Invalid operations give the host's NaN (the default-NaN mode and the cumulative flags are not
// modelled): a NaN result is compared as a NaN, its sign and payload left out.
constexpr NanPayloads ARITHMETIC_NANS{true, is_double_class};

void generate_arithmetic(Rng& rng, DiffSetup& setup) {
  const bool is_double = rng.chance(1, 2);
  // opc (bits 23, 21, 20) 000..100 with bit 6: the nine operations.
  std::uint32_t opc = rng.below(5);
  const std::uint32_t b6 = opc == 4 ? 0 : rng.below(2);
  setup.instruction = 0xEE000A00 | (is_double ? 0x100u : 0u) | (opc >> 2) << 23 |
                      ((opc >> 1) & 1) << 21 | (opc & 1) << 20 | b6 << 6 |
                      (rng.u32() & 0x004FF0AF);  // D, Vn, Vd, N, M, Vm
  if (is_double && !rng.chance(1, 16)) setup.instruction &= ~((1u << 22) | (1u << 7) | (1u << 5));
  fill_registers(rng, setup, is_double);
  set_vector_fpscr(rng, setup, is_double);
}

TEST(VfpArithmetic, MatchesReference) {
  expect_matches_reference(
      {"vfp arithmetic", generate_arithmetic, ARITHMETIC_EXCLUSIONS, ARITHMETIC_NANS}, 2000);
}

std::uint32_t opc2_of(const DiffSetup& s) {
  return (s.instruction >> 16) & 0xF;
}

// Whether Dd and Dm of an extension-group encoding are double registers: conversions between
// precisions and to or from integers have a single register on one side.
bool double_d(const DiffSetup& s) {
  const std::uint32_t opc2 = opc2_of(s);
  return is_double_class(s) ? opc2 <= 1 || opc2 == 4 || opc2 == 5 || opc2 == 8 : opc2 == 7;
}
bool double_m(const DiffSetup& s) {
  const std::uint32_t opc2 = opc2_of(s);
  return is_double_class(s) && opc2 != 5 && opc2 != 8;
}

const Exclusion EXTENSION_EXCLUSIONS[] = {
    {"a double register above d15", 0, 0,
     [](const DiffSetup& s) {
       return (double_d(s) && ((s.instruction >> 22) & 1) != 0) ||
              (double_m(s) && ((s.instruction >> 5) & 1) != 0);
     }},
    // The reference runs double VMOV, VABS, VNEG and VSQRT vectors with wrong registers (its
    // second element of VABS d6, d9 writes d10), or as scalars.
    {"a double VMOV/VABS/VNEG/VSQRT vector", 0, 0,
     [](const DiffSetup& s) {
       const std::uint32_t vd = (s.instruction >> 12) & 0xF;
       return is_double_class(s) && opc2_of(s) <= 1 && ((s.fpscr >> 16) & 7) != 0 && vd >= 4;
     }},
};

void generate_extension(Rng& rng, DiffSetup& setup) {
  const bool is_double = rng.chance(1, 2);
  struct Form {
    std::uint32_t opc2;
    std::uint32_t b7;  // 2: either
  };
  // VMOV, VABS, VNEG, VSQRT, VCMP(E) with a register and with zero, VCVT between precisions,
  // from and to integers.
  const Form forms[] = {{0, 2}, {1, 2}, {4, 2}, {5, 2}, {7, 1}, {8, 2}, {12, 2}, {13, 2}};
  const Form form = forms[rng.below(8)];
  const std::uint32_t b7 = form.b7 == 2 ? rng.below(2) : form.b7;
  setup.instruction = 0xEEB00A40 | (is_double ? 0x100u : 0u) | form.opc2 << 16 | b7 << 7 |
                      (rng.u32() & 0x0040F02F);     // D, Vd, M, Vm
  if (form.opc2 == 5) setup.instruction &= ~0x2Fu;  // VCMP with zero: Vm and M are zero
  fill_registers(rng, setup, is_double);
  // Integer sources: a few registers hold integers instead.
  if (form.opc2 == 8) {
    for (std::uint32_t i = 0; i < 32; i += 1 + rng.below(3)) setup.s[i] = rng.interesting_u32();
  }
  set_vector_fpscr(rng, setup, is_double);
}

TEST(VfpExtension, MatchesReference) {
  // As for arithmetic: VSQRT and the conversions between precisions give the host's NaN.
  expect_matches_reference(
      {"vfp extension", generate_extension, EXTENSION_EXCLUSIONS, {true, double_d}}, 3000);
}

const Exclusion TRANSFER_EXCLUSIONS[] = {
    // VMOV with r15 is UNPREDICTABLE (VMRS APSR_nzcv is the opc1 = 7 form).
    {"VMOV with r15", 0x00E0F000, 0x0000F000},
    {"VMOV with r15", 0x00E0F000, 0x0020F000},
    {"VMSR with r15", 0x00F0F000, 0x00E0F000},
    // Two-register moves: the same destination twice, r15, or the last single (no pair).
    {"VMOV to the same two core registers", 0, 0,
     [](const DiffSetup& s) {
       return (s.instruction & 0x0FE00000) == 0x0C400000 && ((s.instruction >> 20) & 1) != 0 &&
              ((s.instruction >> 12) & 0xF) == ((s.instruction >> 16) & 0xF);
     }},
    {"two-register VMOV with r15", 0, 0,
     [](const DiffSetup& s) {
       return (s.instruction & 0x0FE00000) == 0x0C400000 &&
              (((s.instruction >> 12) & 0xF) == 15 || ((s.instruction >> 16) & 0xF) == 15);
     }},
    {"two-register VMOV from s31", 0x0FE00F2F, 0x0C400A2F},
};

void generate_transfer(Rng& rng, DiffSetup& setup) {
  const bool is_double = rng.chance(1, 2);
  const std::uint32_t cp = is_double ? 0xB00 : 0xA00;
  const std::uint32_t rt = rng.below(16) << 12;
  switch (rng.below(4)) {
    case 0: {
      // VMRS (L = 1) or VMSR of FPSCR or FPEXC; VMRS APSR_nzcv with Rt = 15.
      const std::uint32_t reg = rng.chance(3, 4) ? 1 : 8;
      const bool to_core = rng.chance(1, 2);
      setup.instruction = 0xEEE00A10 | reg << 16 | (to_core ? 1u << 20 : 0u) | rt;
      // A value the reference stores as written: flags, DN, FZ, RMode, STRIDE, LEN, the
      // cumulative flags.
      for (auto& r : setup.r) r = (r & 0xF3F7009F) | CUMULATIVE_FLAGS;
      setup.fpscr = (rng.u32() & 0xF0000000) | CUMULATIVE_FLAGS;
      return;
    }
    case 1: {
      // VMOV between a core register and a single, or a half of a double.
      const std::uint32_t opc1 = is_double && rng.chance(1, 2) ? 1 : 0;
      setup.instruction = 0xEE000A10 | cp | opc1 << 21 | (rng.below(2) << 20) | rt |
                          rng.below(16) << 16 | (is_double ? 0u : rng.below(2) << 7);
      break;
    }
    default:
      // VMOV of two core registers and two singles or one double.
      setup.instruction = 0xEC400A10 | cp | (rng.below(2) << 20) | rng.below(16) << 16 | rt |
                          (is_double ? 0u : rng.below(2) << 5) | rng.below(16);
      break;
  }
  setup.fpscr = (rng.u32() & 0xF0000000) | CUMULATIVE_FLAGS;
}

TEST(VfpTransfer, MatchesReference) {
  expect_matches_reference({"vfp transfer", generate_transfer, TRANSFER_EXCLUSIONS}, 2000);
}

// The generator draws only the defined P, U, W forms (VLDR/VSTR, increment after, decrement
// before with write-back) and no base register r15, whose addresses leave the harness memory.
const Exclusion LOAD_STORE_EXCLUSIONS[] = {
    // Register lists past the end of the file, or empty, are UNPREDICTABLE.
    {"an empty or wrapping register list", 0, 0,
     [](const DiffSetup& s) {
       const std::uint32_t w = s.instruction;
       if (((w >> 24) & 1) != 0 && ((w >> 21) & 1) == 0) return false;  // VLDR, VSTR
       const std::uint32_t imm8 = w & 0xFF;
       if ((w & 0xF00) == 0xB00) {
         const std::uint32_t count = imm8 / 2;
         return count == 0 || count > 16 || ((w >> 12) & 0xF) + count > 16;
       }
       const std::uint32_t first = ((w >> 12) & 0xF) << 1 | ((w >> 22) & 1);
       return imm8 == 0 || first + imm8 > 32;
     }},
};

void generate_vfp_load_store(Rng& rng, DiffSetup& setup) {
  const bool is_double = rng.chance(1, 2);
  const std::uint32_t rn = rng.below(15);
  std::uint32_t puw = 0;
  switch (rng.below(3)) {
    case 0:
      puw = 0b100 | (rng.below(2) << 1);
      break;  // VLDR, VSTR (P = 1, W = 0)
    case 1:
      puw = 0b010 | rng.below(2);
      break;  // increment after
    default:
      puw = 0b101;
      break;  // decrement before, write-back
  }
  const std::uint32_t p = puw >> 2;
  const std::uint32_t u = (puw >> 1) & 1;
  const std::uint32_t w = puw & 1;
  std::uint32_t imm8 = 0;
  if (p == 1 && w == 0) {
    imm8 = rng.below(32);
  } else {
    imm8 = is_double ? 2 * (1 + rng.below(6)) + (rng.chance(1, 8) ? 1 : 0) : 1 + rng.below(12);
  }
  setup.instruction = 0xEC000A00 | (is_double ? 0x100u : 0u) | p << 24 | u << 23 | w << 21 |
                      rng.below(2) << 20 | rn << 16 | rng.below(16) << 12 |
                      (is_double ? 0u : rng.below(2) << 22) | imm8;
  setup.r[rn] = rng.data_address(256) & ~3u;
  fill_registers(rng, setup, is_double);
}

TEST(VfpLoadStore, MatchesReference) {
  expect_matches_reference({"vfp load/store", generate_vfp_load_store, LOAD_STORE_EXCLUSIONS},
                           2000);
}

}  // namespace
}  // namespace velmor::cpu::testing
