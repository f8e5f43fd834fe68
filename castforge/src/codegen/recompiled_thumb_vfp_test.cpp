// Seeded straight sequences of Thumb instructions, and of ARM VFP instructions with core moves
// and comparisons feeding conditions, recompiled to C with locals and built with gcc: registers,
// flags, VFP registers, FPSCR and the data block must come out as the interpreter leaves them,
// in whole runs and in budget slices, under every rounding mode and with flush-to-zero, and as
// the reference CPU leaves them in round-to-nearest; a NaN result is compared as a NaN, its sign
// and payload left out.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "castforge/testing/codegen/generated_library_test_support.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace castforge::codegen::thumb_vfp_sequences {
namespace {

namespace memory = velmor::memory;
using velmor::cpu::testing::Rng;

constexpr std::uint32_t CODE = 0x00100000;
constexpr std::uint32_t CODE_SIZE = 0x10000;
constexpr std::uint32_t DATA = 0x00110000;
constexpr std::uint32_t DATA_SIZE = 0x10000;
constexpr std::uint32_t HALT = 0x00180000;  // mapped, never reached by the sequences' code
constexpr std::uint32_t STRIDE = 0x100;     // bytes per sequence
constexpr std::uint32_t LENGTH = 24;        // instructions per sequence, before its bx lr
constexpr std::uint32_t CUMULATIVE_FLAGS = 0x9F;

// Thumb: r0-r5 hold data; r6 and r7 point into the data block, 4-aligned, and only the multiple
// transfers' write-backs change them; sp points into the data block too.
class ThumbGenerator {
 public:
  explicit ThumbGenerator(Rng& rng) : rng_(rng) {}

  // The halfwords of one sequence, forward branches skipping one or two of them.
  std::vector<std::uint16_t> sequence() {
    std::vector<std::uint16_t> out;
    while (out.size() < LENGTH) {
      if (out.size() + 3 < LENGTH && rng_.chance(1, 10)) {
        out.push_back(static_cast<std::uint16_t>(0xD000 | rng_.below(14) << 8 | rng_.below(2)));
      } else {
        out.push_back(instruction());
      }
    }
    return out;
  }

 private:
  std::uint32_t data() { return rng_.below(6); }
  std::uint32_t base() { return 6 + rng_.below(2); }
  std::uint32_t any_low() { return rng_.below(8); }
  // A hi-register destination that holds data: r0-r5, r8-r12.
  std::uint32_t hi_data() {
    const std::uint32_t r = rng_.below(11);
    return r < 6 ? r : r + 2;
  }

  std::uint16_t instruction() {
    std::uint32_t h = 0;
    switch (rng_.below(14)) {
      case 0:  // shifts by immediate
        h = rng_.below(3) << 11 | rng_.below(32) << 6 | any_low() << 3 | data();
        break;
      case 1:  // ADD, SUB register or 3-bit immediate
        h = 0x1800 | rng_.below(4) << 9 | any_low() << 6 | any_low() << 3 | data();
        break;
      case 2:  // MOV, CMP, ADD, SUB immediate
        h = 0x2000 | rng_.below(4) << 11 | data() << 8 | rng_.below(256);
        break;
      case 3:
      case 4:  // the register ALU operations
        h = 0x4000 | rng_.below(16) << 6 | any_low() << 3 | data();
        break;
      case 5: {  // hi-register ADD, CMP, MOV, pc as a source but never as the destination; ADD
                 // and CMP name a high register
        const std::uint32_t op = rng_.below(3);
        const std::uint32_t rd = op == 1 ? rng_.below(15) : hi_data();
        std::uint32_t rm = rng_.chance(1, 8) ? 15 : rng_.below(13);
        if (op != 2 && rd < 8 && rm < 8) rm += 8;
        h = 0x4400 | op << 8 | (rd >> 3) << 7 | rm << 3 | (rd & 7);
        break;
      }
      case 6:  // LDR from the literal pool
        h = 0x4800 | data() << 8 | rng_.below(256);
        break;
      case 7: {  // loads and stores with an immediate offset from r6 or r7
        const std::uint32_t kind = rng_.below(3);
        const std::uint32_t load = rng_.below(2) << 11;
        const std::uint32_t rt = load != 0 ? data() : any_low();
        const std::uint32_t top = kind == 0 ? 0x6000 : kind == 1 ? 0x7000 : 0x8000;
        h = top | load | rng_.below(32) << 6 | base() << 3 | rt;
        break;
      }
      case 8: {  // sp-relative, ADD Rd, pc and ADD Rd, sp, and sp moving a little
        switch (rng_.below(4)) {
          case 0: {
            const std::uint32_t load = rng_.below(2) << 11;
            h = 0x9000 | load | (load != 0 ? data() : any_low()) << 8 | rng_.below(256);
            break;
          }
          case 1:
            h = 0xA000 | data() << 8 | rng_.below(256);
            break;
          case 2:
            h = 0xA800 | data() << 8 | rng_.below(256);
            break;
          default:
            h = 0xB000 | rng_.below(2) << 7 | rng_.below(32);
            break;
        }
        break;
      }
      case 9:  // extensions and reversals
        h = rng_.chance(1, 2)
                ? 0xB200 | rng_.below(4) << 6 | any_low() << 3 | data()
                : 0xBA00 | std::array{0u, 1u, 3u}[rng_.below(3)] << 6 | any_low() << 3 | data();
        break;
      case 10: {  // PUSH, POP of data registers, lr in a push
        const std::uint32_t list = 1 + rng_.below(0x3F);
        h = rng_.chance(1, 2) ? 0xB400 | rng_.below(2) << 8 | list : 0xBC00 | list;
        break;
      }
      case 11: {  // LDMIA, STMIA of data registers from r6 or r7
        h = 0xC000 | rng_.below(2) << 11 | base() << 8 | (1 + rng_.below(0x3F));
        break;
      }
      default:
        h = 0x46C0;  // MOV r8, r8
        break;
    }
    return static_cast<std::uint16_t>(h);
  }

  Rng& rng_;
};

// VFP in ARM state: singles and d0-d15, scalar (LEN 0); r0-r7 hold data, r8 and r9 point into
// the data block.
class VfpGenerator {
 public:
  explicit VfpGenerator(Rng& rng) : rng_(rng) {}

  std::uint32_t instruction() {
    const std::uint32_t word = unconditional();
    const std::uint32_t cond = rng_.chance(1, 5) ? rng_.below(14) : 14;
    return cond << 28 | (word & 0x0FFFFFFF);
  }

 private:
  std::uint32_t data() { return rng_.below(8); }
  std::uint32_t bit(std::uint32_t n) { return rng_.below(2) << n; }
  // Vd, Vn, Vm and their extra bits for the precision; doubles stay below d16.
  std::uint32_t registers(bool wide) {
    const std::uint32_t fields = rng_.u32() & 0x000FF00F;
    return wide ? fields : fields | bit(22) | bit(7) | bit(5);
  }

  std::uint32_t unconditional() {
    const bool wide = rng_.chance(1, 2);
    const std::uint32_t cp = wide ? 0xB00 : 0xA00;
    switch (rng_.below(10)) {
      case 0:
      case 1:
      case 2: {  // the nine arithmetic operations
        const std::uint32_t opc = rng_.below(5);
        const std::uint32_t b6 = opc == 4 ? 0 : bit(6);
        return 0xEE000000 | cp | (opc >> 2) << 23 | ((opc >> 1) & 1) << 21 | (opc & 1) << 20 | b6 |
               registers(wide);
      }
      case 3: {  // VMOV, VABS, VNEG, VSQRT
        const std::uint32_t opc2 = rng_.below(2);
        return 0xEEB00040 | cp | opc2 << 16 | bit(7) | (registers(wide) & ~0x000F0080u);
      }
      case 4:  // VCMP, VCMPE, with zero, then the flags to the core now and then
        if (rng_.chance(1, 2)) return 0xEEF1FA10;
        if (rng_.chance(1, 3)) {  // with zero: no m operand
          return 0xEEB50040 | cp | bit(7) | (registers(wide) & 0x0040F000u);
        }
        return 0xEEB40040 | cp | bit(7) | (registers(wide) & ~0x000F0080u);
      case 5: {  // conversions between the precisions, from and to integers
        const std::uint32_t fields = rng_.u32() & 0x0000F00F;
        switch (rng_.below(3)) {
          case 0:  // a single on the other side: D with a double source, M with a single one
            return 0xEEB700C0 | cp | fields | (wide ? bit(22) : bit(5));
          case 1:
            return 0xEEB80040 | cp | fields | bit(7) | bit(5) | (wide ? 0 : bit(22));
          default:
            return 0xEEBC00C0 | cp | bit(16) | fields | bit(22) | (wide ? 0 : bit(5));
        }
      }
      case 6: {  // core to single and back, FPSCR to the core
        if (rng_.chance(1, 6)) return 0xEEF10A10 | data() << 12;
        return 0xEE000A10 | bit(20) | rng_.below(16) << 16 | data() << 12 | bit(7);
      }
      case 7: {  // two core registers and two words
        const std::uint32_t rt = data();
        std::uint32_t rt2 = data();
        while (rt2 == rt) rt2 = data();
        const std::uint32_t vm = rng_.below(16);
        const std::uint32_t m = wide ? 0 : bit(5);
        if (!wide && vm == 15 && m != 0) return 0xEC400A10 | rt2 << 16 | rt << 12 | 14;
        return 0xEC400010 | cp | bit(20) | rt2 << 16 | rt << 12 | m | vm;
      }
      case 8: {  // VLDR, VSTR from r8 or r9, or VLDR forward from the literal pool
        const bool literal = rng_.chance(1, 8);
        const std::uint32_t rn = literal ? 15 : 8 + rng_.below(2);
        return 0xED000000 | cp | (literal ? 0x00900000u : bit(23) | bit(20)) | rn << 16 |
               rng_.below(16) << 12 | (wide ? 0 : bit(22)) | rng_.below(64);
      }
      default: {  // VLDM, VSTM increment after from r8, decrement before from r9, in the file
        const bool up = rng_.chance(1, 2);
        const std::uint32_t count = 1 + rng_.below(4);
        const std::uint32_t first = rng_.below((wide ? 16 : 32) - count + 1);
        const std::uint32_t d =
            wide ? (first & 15) << 12 : ((first >> 1) << 12) | (first & 1) << 22;
        const std::uint32_t pu = up ? 0x00800000 : 0x01000000;
        const std::uint32_t w = up ? bit(21) : 0x00200000;
        return 0xEC000000 | cp | pu | w | bit(20) | (up ? 8u : 9u) << 16 | d |
               count * (wide ? 2 : 1);
      }
    }
  }

  Rng& rng_;
};

struct Start {
  std::array<std::uint32_t, 15> r{};
  std::uint32_t flags = 0;  // n z c v in bits 3-0
  std::array<std::uint32_t, 32> s{};
  std::uint32_t fpscr = 0;
  std::uint64_t data_seed = 0;
};

struct End {
  std::array<std::uint32_t, 15> r{};
  std::uint32_t flags = 0;
  std::array<std::uint32_t, 32> s{};
  std::uint32_t fpscr = 0;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> data_block(std::uint64_t seed) {
  Rng rng(seed);
  std::vector<std::uint8_t> bytes(DATA_SIZE);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng.u32());
  return bytes;
}

// A single worth computing with: small values, near 1, denormals, huge, zeros and infinities.
std::uint32_t float_bits(Rng& rng) {
  switch (rng.below(6)) {
    case 0:
      return std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<int>(rng.below(33)) - 16) /
                                          4.0f);
    case 1:
      return 0x3F000000 + (rng.u32() & 0x00FFFFFF);
    case 2:
      return (rng.u32() & 0x80000000) | (rng.u32() & 0x00FFFFFF);
    case 3:
      return (rng.u32() & 0x80000000) | (0x7F000000 + (rng.u32() & 0x007FFFFF));
    case 4: {
      constexpr std::uint32_t SPECIAL[] = {0,          0x80000000, 0x7F800000, 0xFF800000,
                                           0x00800000, 0x7F7FFFFF, 0x00000001, 0x3F800000};
      return SPECIAL[rng.below(8)];
    }
    default:
      return (rng.u32() & 0x80000000) | (0x30000000 + (rng.u32() & 0x1FFFFFFF));
  }
}

Start random_start(Rng& rng, bool thumb, bool directed) {
  Start s;
  for (std::uint32_t i = 0; i < 13; ++i) s.r[i] = rng.interesting_u32();
  if (thumb) {
    s.r[6] = DATA + 0x2000 + rng.below(0x100) * 4;
    s.r[7] = DATA + 0x4000 + rng.below(0x100) * 4;
  } else {
    s.r[8] = DATA + 0x6000;
    s.r[9] = DATA + 0xA000 + rng.below(0x100) * 8;
  }
  s.r[13] = DATA + 0x9000;
  s.r[14] = HALT;
  s.flags = rng.below(16);
  for (std::uint32_t i = 0; i < 32; i += 2) {
    if (rng.chance(1, 2)) {
      s.s[i] = float_bits(rng);
      s.s[i + 1] = float_bits(rng);
    } else {  // a double near a float's range
      const double v = static_cast<double>(std::bit_cast<float>(float_bits(rng))) *
                       (1.0 + static_cast<double>(rng.u32()) / 4294967296.0);
      const auto bits = std::bit_cast<std::uint64_t>(v);
      s.s[i] = static_cast<std::uint32_t>(bits);
      s.s[i + 1] = static_cast<std::uint32_t>(bits >> 32);
    }
  }
  s.fpscr = (rng.u32() & 0xF0000000) | CUMULATIVE_FLAGS;
  if (directed) s.fpscr |= rng.below(4) << 22 | (rng.chance(1, 2) ? 1u << 24 : 0);
  s.data_seed = rng.u64();
  return s;
}

bool is_nan_s(std::uint32_t w) {
  return (w & 0x7FFFFFFF) > 0x7F800000;
}
bool is_nan_d(std::uint32_t low, std::uint32_t high) {
  return std::isnan(std::bit_cast<double>(std::uint64_t{high} << 32 | low));
}

// With `nan_free`, a word that is a NaN on both sides, alone or in its double, counts as equal;
// so does a core register or a data word that reads as a single NaN on both sides, as a NaN's
// high word moved or stored does.
std::string differences(const End& want, const End& got, bool nan_free) {
  std::string out;
  for (std::size_t i = 0; i < 15; ++i) {
    if (want.r[i] != got.r[i] && !(nan_free && is_nan_s(want.r[i]) && is_nan_s(got.r[i]))) {
      out += fmt::format(" r{}: want 0x{:08X} got 0x{:08X};", i, want.r[i], got.r[i]);
    }
  }
  if (want.flags != got.flags)
    out += fmt::format(" nzcv: want {:X} got {:X};", want.flags, got.flags);
  for (std::size_t i = 0; i < 32; ++i) {
    if (want.s[i] == got.s[i]) continue;
    const std::size_t low = i & ~std::size_t{1};
    if (nan_free &&
        ((is_nan_s(want.s[i]) && is_nan_s(got.s[i])) ||
         (is_nan_d(want.s[low], want.s[low + 1]) && is_nan_d(got.s[low], got.s[low + 1])))) {
      continue;
    }
    out += fmt::format(" s{}: want 0x{:08X} got 0x{:08X};", i, want.s[i], got.s[i]);
  }
  if (want.fpscr != got.fpscr)
    out += fmt::format(" fpscr: want 0x{:08X} got 0x{:08X};", want.fpscr, got.fpscr);
  const auto word_at = [](const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[at + 3]) << 24);
  };
  for (std::size_t i = 0; i < want.data.size(); ++i) {
    const std::size_t at = i & ~std::size_t{3};
    if (want.data[i] != got.data[i] &&
        !(nan_free && is_nan_s(word_at(want.data, at)) && is_nan_s(word_at(got.data, at)))) {
      out += fmt::format(" data at 0x{:08X}: want {:02X} got {:02X};", DATA + i, want.data[i],
                         got.data[i]);
      break;
    }
  }
  return out;
}

// The sequences of one seed, each at its own stride and ending in bx lr, as one image.
struct Image {
  std::vector<std::uint8_t> bytes;
  std::uint32_t count = 0;
  bool thumb = false;

  Image(std::uint64_t seed, std::uint32_t sequences, bool is_thumb)
      : bytes(sequences * STRIDE, 0), count(sequences), thumb(is_thumb) {
    Rng rng(seed);
    auto put = [this](std::uint32_t at, std::uint32_t value, std::uint32_t size) {
      for (std::uint32_t i = 0; i < size; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    for (std::uint32_t s = 0; s < sequences; ++s) {
      const std::uint32_t at = s * STRIDE;
      // Literal pools read the rest of the stride: seeded words.
      for (std::uint32_t i = 0; i < STRIDE; i += 4) put(at + i, rng.u32(), 4);
      if (is_thumb) {
        ThumbGenerator generator(rng);
        const std::vector<std::uint16_t> halves = generator.sequence();
        for (std::uint32_t i = 0; i < LENGTH; ++i) put(at + 2 * i, halves[i], 2);
        put(at + 2 * LENGTH, 0x4770, 2);
      } else {
        VfpGenerator generator(rng);
        for (std::uint32_t i = 0; i < LENGTH; ++i) put(at + 4 * i, generator.instruction(), 4);
        put(at + 4 * LENGTH, 0xE12FFF1E, 4);
      }
    }
  }

  std::uint32_t entry(std::uint32_t s) const { return CODE + s * STRIDE; }
  std::uint32_t stop(std::uint32_t s) const { return entry(s) + (thumb ? 2 : 4) * LENGTH; }
};

class Machine {
 public:
  explicit Machine(const Image& image) : thumb_(image.thumb) {
    memory_.map(CODE, 0x20001000, CODE_SIZE + DATA_SIZE,
                memory::PERM_READ | memory::PERM_WRITE | memory::PERM_EXECUTE,
                memory::MemoryKind::Private);
    memory_.map(HALT, 0x20101000, 0x1000, memory::PERM_READ | memory::PERM_EXECUTE,
                memory::MemoryKind::Private);
    memory_.write_bytes(CODE, image.bytes);
  }

  velmor::cpu::Cpu prepare(const Start& s, std::uint32_t entry) {
    memory_.write_bytes(DATA, data_block(s.data_seed));
    velmor::cpu::Cpu cpu;
    for (std::size_t i = 0; i < 15; ++i) cpu.r[i] = s.r[i];
    cpu.r[15] = entry;
    cpu.cpsr.t = thumb_ ? 1 : 0;
    cpu.cpsr.n = static_cast<std::uint8_t>(s.flags >> 3 & 1);
    cpu.cpsr.z = static_cast<std::uint8_t>(s.flags >> 2 & 1);
    cpu.cpsr.c = static_cast<std::uint8_t>(s.flags >> 1 & 1);
    cpu.cpsr.v = static_cast<std::uint8_t>(s.flags & 1);
    cpu.s = s.s;
    cpu.fpscr = s.fpscr;
    return cpu;
  }

  End finish(const velmor::cpu::Cpu& cpu) {
    End end;
    for (std::size_t i = 0; i < 15; ++i) end.r[i] = cpu.r[i];
    end.flags = static_cast<std::uint32_t>(cpu.cpsr.n << 3 | cpu.cpsr.z << 2 | cpu.cpsr.c << 1 |
                                           cpu.cpsr.v);
    end.s = cpu.s;
    end.fpscr = cpu.fpscr;
    end.data.resize(DATA_SIZE);
    memory_.read_bytes(DATA, end.data);
    return end;
  }

  memory::GuestMemory& memory() { return memory_; }

 private:
  memory::GuestMemory memory_{0, 0x4000000};
  bool thumb_;
};

End interpreted(Machine& machine, const Start& start, std::uint32_t entry) {
  velmor::cpu::Cpu cpu = machine.prepare(start, entry);
  for (int n = 0; n < 1000 && cpu.r[15] != HALT; ++n) {
    ++cpu.ticks;
    EXPECT_TRUE(velmor::cpu::step(cpu, machine.memory()).is_continue());
  }
  EXPECT_EQ(cpu.r[15], HALT);
  return machine.finish(cpu);
}

// Native runs of `chunk` instructions at most; one interpreted step where a block does not fit.
End native(Machine& machine, velmor::core::native_code::LibraryCodeSource& source,
           const Start& start, std::uint32_t entry, std::uint64_t chunk) {
  velmor::cpu::Cpu cpu = machine.prepare(start, entry);
  for (int n = 0; n < 1000 && cpu.r[15] != HALT; ++n) {
    const auto run = source.run(cpu, machine.memory(), chunk);
    EXPECT_EQ(run.stop, velmor::core::native_code::NativeStopKind::Budget);
    if (run.charged == 0 && cpu.r[15] != HALT) {
      ++cpu.ticks;
      EXPECT_TRUE(velmor::cpu::step(cpu, machine.memory()).is_continue());
    }
  }
  EXPECT_EQ(cpu.r[15], HALT);
  return machine.finish(cpu);
}

// The sequence on the reference CPU, stopping before its bx lr.
End reference(const Image& image, const Start& start, std::uint32_t s) {
  End end;
  uc_engine* uc = nullptr;
  EXPECT_EQ(uc_open(UC_ARCH_ARM, image.thumb ? UC_MODE_THUMB : UC_MODE_ARM, &uc), UC_ERR_OK);
  EXPECT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_1176), UC_ERR_OK);
  EXPECT_EQ(uc_mem_map(uc, CODE, CODE_SIZE + DATA_SIZE, UC_PROT_ALL), UC_ERR_OK);
  EXPECT_EQ(uc_mem_write(uc, CODE, image.bytes.data(), image.bytes.size()), UC_ERR_OK);
  const std::vector<std::uint8_t> data = data_block(start.data_seed);
  EXPECT_EQ(uc_mem_write(uc, DATA, data.data(), data.size()), UC_ERR_OK);
  static constexpr int REGS[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                 UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                 UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                 UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14};
  std::uint32_t cpsr = 0x1F | start.flags << 28 | (image.thumb ? 0x20u : 0u);  // System
  EXPECT_EQ(uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr), UC_ERR_OK);
  for (std::size_t i = 0; i < 15; ++i) {
    std::uint32_t value = start.r[i];
    EXPECT_EQ(uc_reg_write(uc, REGS[i], &value), UC_ERR_OK);
  }
  for (int i = 0; i < 32; ++i) {
    std::uint32_t value = start.s[static_cast<std::size_t>(i)];
    EXPECT_EQ(uc_reg_write(uc, UC_ARM_REG_S0 + i, &value), UC_ERR_OK);
  }
  std::uint32_t fpexc = 0x40000000;
  EXPECT_EQ(uc_reg_write(uc, UC_ARM_REG_FPEXC, &fpexc), UC_ERR_OK);
  std::uint32_t fpscr = start.fpscr;
  EXPECT_EQ(uc_reg_write(uc, UC_ARM_REG_FPSCR, &fpscr), UC_ERR_OK);
  const std::uint32_t entry = image.entry(s) | (image.thumb ? 1u : 0u);
  const uc_err run = uc_emu_start(uc, entry, image.stop(s), 0, 0);
  std::uint32_t pc = 0;
  (void)uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  EXPECT_EQ(run, UC_ERR_OK) << uc_strerror(run) << fmt::format(" at 0x{:08X}", pc);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(uc_reg_read(uc, REGS[i], &end.r[i]), UC_ERR_OK);
  EXPECT_EQ(uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr), UC_ERR_OK);
  end.flags = cpsr >> 28;
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(uc_reg_read(uc, UC_ARM_REG_S0 + i, &end.s[static_cast<std::size_t>(i)]), UC_ERR_OK);
  }
  EXPECT_EQ(uc_reg_read(uc, UC_ARM_REG_FPSCR, &end.fpscr), UC_ERR_OK);
  end.data.resize(DATA_SIZE);
  EXPECT_EQ(uc_mem_read(uc, DATA, end.data.data(), end.data.size()), UC_ERR_OK);
  uc_close(uc);
  return end;
}

struct Built {
  std::unique_ptr<testing::CScratch> scratch = std::make_unique<testing::CScratch>();
  std::unique_ptr<velmor::core::native_code::LibraryCodeSource> source;
};

Built build(const Image& image) {
  Built built;
  image::CodeImage code{image.bytes, CODE, std::nullopt, {}};
  for (std::uint32_t s = 0; s < image.count; ++s) {
    code.seeds.push_back({image.entry(s) | (image.thumb ? 1u : 0u), 7});
  }
  auto library = testing::build_generated_library(
      *built.scratch,
      testing::generated_library_files(image.bytes, CODE, discover::discover_functions(code)));
  EXPECT_TRUE(library) << library.error();
  if (library) {
    built.source =
        std::make_unique<velmor::core::native_code::LibraryCodeSource>(std::move(*library));
  }
  return built;
}

struct SequenceCase {
  const char* name;
  bool thumb;
  std::uint64_t seed;
};

class RecompiledThumbVfp : public ::testing::TestWithParam<SequenceCase> {};

// Directed rounding and flush-to-zero set before entry; a VMSR that changes the mode takes it
// only from the next entry into native code, so the sequences hold none.
TEST_P(RecompiledThumbVfp, AgreeWithTheInterpreter) {
  constexpr std::uint32_t SEQUENCES = 150;
  const Image image(GetParam().seed, SEQUENCES, GetParam().thumb);
  Built built = build(image);
  ASSERT_TRUE(built.source);
  Machine machine(image);
  Rng rng(GetParam().seed ^ 0x51CE);
  std::uint32_t mismatches = 0;
  for (std::uint32_t s = 0; s < SEQUENCES; ++s) {
    for (const std::uint64_t chunk : {std::uint64_t{100000}, std::uint64_t{1 + rng.below(8)}}) {
      const Start start = random_start(rng, image.thumb, true);
      const End want = interpreted(machine, start, image.entry(s));
      const End got = native(machine, *built.source, start, image.entry(s), chunk);
      const std::string found = differences(want, got, !image.thumb);
      if (!found.empty() && ++mismatches <= 5) {
        ADD_FAILURE() << fmt::format("sequence {} at 0x{:08X}, chunk {}, fpscr 0x{:08X}:{}", s,
                                     image.entry(s), chunk, start.fpscr, found);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Round to nearest without flush-to-zero: the mode both define alike. The cumulative flags
// start set, so the reference's sticky updates (never made here) leave FPSCR as it was. The
// interpreter's rounding is its own in a few places: a sequence whose interpreted end differs
// from the reference's counts as the interpreter's (it must then equal the interpreted end), and
// such sequences stay few.
TEST_P(RecompiledThumbVfp, AgreeWithTheReferenceCpu) {
  constexpr std::uint32_t SEQUENCES = 100;
  const Image image(GetParam().seed + 1, SEQUENCES, GetParam().thumb);
  Built built = build(image);
  ASSERT_TRUE(built.source);
  Machine machine(image);
  Rng rng(GetParam().seed ^ 0xFACE);
  std::uint32_t mismatches = 0;
  std::uint32_t interpreters_own = 0;
  for (std::uint32_t s = 0; s < SEQUENCES; ++s) {
    const Start start = random_start(rng, image.thumb, false);
    const End want = reference(image, start, s);
    const End got = native(machine, *built.source, start, image.entry(s), 100000);
    const bool nan_free = !image.thumb;
    std::string found = differences(want, got, nan_free);
    if (!found.empty()) {
      const End own = interpreted(machine, start, image.entry(s));
      if (!differences(want, own, nan_free).empty()) {
        ++interpreters_own;
        found = differences(own, got, nan_free);
      }
    }
    if (!found.empty() && ++mismatches <= 5) {
      ADD_FAILURE() << fmt::format("sequence {} at 0x{:08X}:{}", s, image.entry(s), found);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_LE(interpreters_own, SEQUENCES / 10);
}

const SequenceCase SEQUENCE_CASES[] = {{"Thumb", true, 0x7B01}, {"Vfp", false, 0x7F02}};

INSTANTIATE_TEST_SUITE_P(Sets, RecompiledThumbVfp, ::testing::ValuesIn(SEQUENCE_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace castforge::codegen::thumb_vfp_sequences
