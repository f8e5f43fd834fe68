// Seeded straight sequences of loads and stores, multiplies, saturating and media instructions,
// some under conditions, recompiled to C with locals and built with gcc: registers, flags, q, ge,
// the exclusive monitor and the data block must come out as the interpreter leaves them, in
// whole runs and in budget slices, and as the reference CPU leaves them.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <bit>
#include <memory>
#include <vector>

#include "castforge/testing/codegen/generated_library_test_support.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/testing/reference_cpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace castforge::codegen {
namespace {

namespace memory = velmor::memory;
using velmor::cpu::testing::Rng;

// Builds images of random instruction sequences from fixed seeds, compiles them to a native
// library, runs each sequence from random starting states on two engines and compares what they
// leave behind. SequenceGenerator fills an Image, build turns it into a library, and Machine holds
// the guest memory that interpreted and native runs use in turn. A Start carries registers, flags
// and a data seed, so both engines begin alike; the End each returns goes to differences, where an
// empty string means agreement. Machine's finish must come before its next prepare, which
// overwrites the data block.
constexpr std::uint32_t CODE = 0x00100000;
constexpr std::uint32_t CODE_SIZE = 0x10000;
// Directly follows the code, so one mapping of CODE_SIZE + DATA_SIZE covers both.
constexpr std::uint32_t DATA = 0x00110000;
constexpr std::uint32_t DATA_SIZE = 0x10000;
constexpr std::uint32_t HALT = 0x00180000;  // mapped, never reached by the sequences' code
// A stride is 64 words, of which 25 are used; CODE_SIZE has room for 256 sequences.
constexpr std::uint32_t STRIDE = 0x100;     // bytes per sequence
constexpr std::uint32_t LENGTH = 24;        // instructions per sequence, before its bx lr

// r0-r7, r11 and r12 hold data; r8 and r9 point into the data block and stay 8-aligned; r10 is
// a small offset, a multiple of 8. Nothing writes r8-r10 but the write-backs of transfers.
class SequenceGenerator {
 public:
  SequenceGenerator(Rng& rng, bool reference) : rng_(rng), reference_(reference) {}

  // The generators below return words with condition 14 (always), and this replaces the top four
  // bits in about a quarter of them. A top nibble of 15 is no condition but part of the encoding,
  // as in CLREX, so such a word must pass unchanged.
  std::uint32_t instruction() {
    const std::uint32_t word = unconditional();
    if (word >> 28 == 15) return word;
    const std::uint32_t cond = rng_.chance(1, 4) ? rng_.below(14) : 14;
    return cond << 28 | (word & 0x0FFFFFFF);
  }

 private:
  // Draws 0 to 9 and skips the address registers: 0 to 7 stand for themselves, 8 becomes r11 and 9
  // becomes r12.
  std::uint32_t data() {
    const std::uint32_t r = rng_.below(10);
    return r < 8 ? r : r + 3;
  }
  std::uint32_t low() { return rng_.below(8); }
  std::uint32_t base() { return 8 + rng_.below(2); }
  std::uint32_t bit(std::uint32_t n) { return rng_.below(2) << n; }
  // Two different data registers.
  std::pair<std::uint32_t, std::uint32_t> pair() {
    // The long multiplies need this, because their result is unpredictable when both halves go to
    // one register.
    const std::uint32_t a = data();
    std::uint32_t b = data();
    while (b == a) b = data();
    return {a, b};
  }

  std::uint32_t unconditional() {
    switch (rng_.below(9)) {
      case 0:
        return single_transfer();
      case 1:
        return extra_transfer();
      case 2:
        return multiple_transfer();
      case 3:
        // The reference's monitor also compares the loaded value, which ours need not.
        return reference_ || rng_.chance(1, 2) ? swap() : exclusive();
      case 4:
        return multiply();
      case 5:
        return halfword_or_saturating();
      case 6:
      case 7:
        return media();
      default:
        return flag_setting();
    }
  }

  // Data processing with S and an immediate, for the conditions to come; the fields the
  // encoding wants zero are zero.
  std::uint32_t flag_setting() {
    const std::uint32_t op = rng_.below(16);
    // MOV (13) and MVN (15) have no first operand, and TST, TEQ, CMP and CMN (8 to 11) have no
    // destination.
    const std::uint32_t rn = op == 13 || op == 15 ? 0 : data();
    const std::uint32_t rd = op >= 8 && op <= 11 ? 0 : data();
    // The low 12 bits are a rotation and an 8-bit value. A non-zero rotation also feeds the carry
    // flag in the logical operations.
    return 0xE2100000 | op << 21 | rn << 16 | rd << 12 | rng_.below(4096);
  }

  std::uint32_t single_transfer() {
    const bool pre = rng_.chance(2, 3);
    // Post-indexed transfers write the base back by definition. Bit 21 is therefore set only for
    // the pre-indexed form; with post-indexing it would select the unprivileged LDRT and STRT.
    const bool back = !pre || rng_.chance(1, 3);
    const bool byte = rng_.chance(1, 3);
    const std::uint32_t word = 0xE4000000 | (pre ? 1u << 24 : 0) | bit(23) | (byte ? 1u << 22 : 0) |
                               (pre && back ? 1u << 21 : 0) | bit(20) | base() << 16 | data() << 12;
    // r10 is at most 248, so the shifted offset is at most 992 and still a multiple of 8. Even 24
    // such steps down, 23808 bytes, keep r8 inside the data block, as it starts 0x6000 (24576)
    // bytes in.
    if (rng_.chance(1, 3)) return word | 1u << 25 | rng_.below(3) << 7 | 10;  // r10, LSL #0-2
    // Without write-back a byte or word may lie anywhere the alignment lets it.
    const std::uint32_t step = back ? 8 : byte ? 1 : 4;
    // With write-back the offsets are 0, 8, up to 248, which keeps the base 8-aligned for later
    // doubleword transfers.
    return word | (rng_.below(256 / step) * step);
  }

  std::uint32_t extra_transfer() {
    const bool pre = rng_.chance(2, 3);
    const bool back = !pre || rng_.chance(1, 3);
    // SH 01 halfword, 10 LDRSB (load) or LDRD (store), 11 LDRSH or STRD.
    const std::uint32_t sh = 1 + rng_.below(3);
    const bool load = rng_.chance(1, 2);
    const bool doubleword = !load && sh != 1;
    // A doubleword takes an even register and the one after it, here r0/r1 to r6/r7, so the pair
    // never overlaps the base in r8 or r9.
    const std::uint32_t rt = doubleword ? 2 * rng_.below(4) : data();
    std::uint32_t word = 0xE0000090 | (pre ? 1u << 24 : 0) | bit(23) |
                         (pre && back ? 1u << 21 : 0) | (load ? 1u << 20 : 0) | base() << 16 |
                         rt << 12 | sh << 5;
    if (rng_.chance(1, 3)) return word | 10;
    // LDRSB alone may use odd offsets. Halfwords need even ones, and doublewords or write-back
    // need multiples of 8.
    const std::uint32_t step = back || doubleword ? 8 : sh == 1 || sh == 3 ? 2 : 1;
    const std::uint32_t offset = rng_.below(256 / step) * step;
    // Bit 22 selects the immediate form, whose offset is split into two nibbles: 0xA8 puts 0xA in
    // bits 11-8 and 8 in bits 3-0.
    return word | 1u << 22 | (offset >> 4) << 8 | (offset & 0xF);
  }

  // An even count with write-back keeps the base 8-aligned.
  std::uint32_t multiple_transfer() {
    std::uint32_t list = 1 + rng_.below(0xFF);
    const std::uint32_t back = bit(21);
    // Flipping r0 makes an odd count even: r0-r2 (7) becomes r1-r2 (6). The list holding r0 alone
    // would become empty, which is unpredictable, so it gains r1 and becomes 3.
    if (back != 0 && std::popcount(list) % 2 == 1) list ^= list == 1 ? 2 : 1;
    return 0xE8000000 | rng_.below(4) << 23 | back | bit(20) | base() << 16 | list;
  }

  std::uint32_t swap() { return 0xE1000090 | bit(22) | base() << 16 | data() << 12 | data(); }

  std::uint32_t exclusive() {
    // The size field means 0 word, 1 doubleword, 2 byte, 3 halfword.
    const std::uint32_t size = rng_.below(4);
    const std::uint32_t rn = base();
    if (rng_.chance(1, 6)) return 0xF57FF01F;  // CLREX
    if (rng_.chance(1, 2)) {                   // a load
      const std::uint32_t rt = size == 1 ? 2 * rng_.below(4) : data();
      return 0xE1900F9F | size << 21 | rn << 16 | rt << 12;
    }
    const std::uint32_t rt = size == 1 ? 2 * rng_.below(3) : data();
    // The status register of a store-exclusive must differ from the registers stored. For a
    // doubleword from r4 the loop redraws both r4 and r5.
    std::uint32_t rd = data();
    while (rd == rt || (size == 1 && rd == rt + 1)) rd = data();
    return 0xE1800F90 | size << 21 | rn << 16 | rd << 12 | rt;
  }

  std::uint32_t multiply() {
    const auto [hi, lo] = pair();
    const std::uint32_t operands = data() << 8 | 0x90 | data();
    switch (rng_.below(3)) {
      case 0: {  // MUL, MLA; MUL's accumulator field is zero
        const std::uint32_t accumulate = bit(21);
        return 0xE0000000 | accumulate | bit(20) | data() << 16 |
               (accumulate != 0 ? data() : 0) << 12 | operands;
      }
      case 1:  // UMULL, UMLAL, SMULL, SMLAL
        // The two random bits choose signed or unsigned and whether to accumulate; bit 20 makes
        // the multiply set flags.
        return 0xE0800000 | rng_.below(4) << 21 | bit(20) | hi << 16 | lo << 12 | operands;
      default:  // UMAAL
        return 0xE0400000 | hi << 16 | lo << 12 | operands;
    }
  }

  std::uint32_t halfword_or_saturating() {
    const auto [hi, lo] = pair();
    const std::uint32_t rm = data();
    const std::uint32_t rs = data();
    switch (rng_.below(3)) {
      case 0: {  // SMLAxy, SMLAWy, SMULWy, SMLALxy, SMULxy; the last two without Rn
        const std::uint32_t op = rng_.below(4);
        const std::uint32_t x = bit(5);
        // Bits 15-12 are zero for SMULxy (op 3) and for SMULWy, which is op 1 with x set. In
        // SMLALxy (op 2) the same field is the low half of the result, so it must keep lo.
        const bool no_rn = op == 3 || (op == 1 && x != 0);
        return 0xE1000080 | op << 21 | hi << 16 | (no_rn ? 0 : lo) << 12 | rs << 8 | bit(6) | x |
               rm;
      }
      case 1:  // QADD, QSUB, QDADD, QDSUB
        // These set q when they saturate and never clear it, so one saturation shows in the final
        // state.
        return 0xE1000050 | rng_.below(4) << 21 | data() << 16 | data() << 12 | rm;
      default:
        return 0xE16F0F10 | data() << 12 | rm;  // CLZ
    }
  }

  std::uint32_t media() {
    const std::uint32_t rd = data();
    const std::uint32_t rn = data();
    const std::uint32_t rm = data();
    switch (rng_.below(9)) {
      case 0: {  // parallel additions and subtractions
        // The tables step over values that encode no instruction, which a plain random field would
        // hit. The signed and unsigned modulo forms also write ge.
        static constexpr std::uint32_t OP1[] = {1, 2, 3, 5, 6, 7};
        static constexpr std::uint32_t OP2[] = {0, 1, 2, 3, 4, 7};
        return 0xE6000F10 | OP1[rng_.below(6)] << 20 | rn << 16 | rd << 12 |
               OP2[rng_.below(6)] << 5 | rm;
      }
      case 1:  // SEL, PKHBT, PKHTB
        // SEL picks each byte by a ge bit, so it makes the result depend on an earlier parallel
        // instruction or on the starting ge.
        if (rng_.chance(1, 3)) return 0xE6800FB0 | rn << 16 | rd << 12 | rm;
        return 0xE6800010 | rn << 16 | rd << 12 | rng_.below(32) << 7 | bit(6) | rm;
      case 2: {  // the extensions, with or without an accumulator
        static constexpr std::uint32_t K[] = {0, 2, 3, 4, 6, 7};
        // Register 15 in this field means no accumulator. The two bits at 10 rotate the source by
        // 0, 8, 16 or 24 bits first.
        const std::uint32_t n = rng_.chance(1, 2) ? 15 : rn;
        return 0xE6800070 | K[rng_.below(6)] << 20 | n << 16 | rd << 12 | rng_.below(4) << 10 | rm;
      }
      case 3:  // SSAT16, USAT16
        // The signed form saturates to the field plus one bits, 1 to 16, and the unsigned form to
        // 0 to 15 bits.
        return 0xE6A00F30 | bit(22) | rng_.below(16) << 16 | rd << 12 | rm;
      case 4:  // REV, REV16, REVSH, and RBIT where the reference has it not
        switch (rng_.below(reference_ ? 3 : 4)) {
          case 0:
            return 0xE6BF0F30 | rd << 12 | rm;
          case 1:
            return 0xE6BF0FB0 | rd << 12 | rm;
          case 2:
            return 0xE6FF0FB0 | rd << 12 | rm;
          default:
            return 0xE6FF0F30 | rd << 12 | rm;
        }
      case 5:  // SSAT, USAT
        return 0xE6A00010 | bit(22) | rng_.below(32) << 16 | rd << 12 | rng_.below(32) << 7 |
               bit(6) | rm;
      case 6: {  // SMLAD, SMLSD, SMUAD, SMUSD; SMLALD, SMLSLD
        if (rng_.chance(1, 3)) {
          // These two accumulate into a 64-bit register pair, so they need distinct halves instead
          // of the single rd.
          const auto [hi, lo] = pair();
          return 0xE7400010 | hi << 16 | lo << 12 | rm << 8 | bit(6) | bit(5) | rn;
        }
        // An accumulator field of 15 turns SMLAD and SMLSD into SMUAD and SMUSD. Bit 6 selects the
        // subtraction and bit 5 swaps the halfwords of the second operand.
        const std::uint32_t ra = rng_.chance(1, 2) ? 15 : data();
        return 0xE7000010 | rd << 16 | ra << 12 | rm << 8 | bit(6) | bit(5) | rn;
      }
      case 7: {  // SMMUL, SMMLA, SMMLS, rounding or not
        const bool subtract = rng_.chance(1, 3);
        // SMMLS has no form without an accumulator, so 15 may be drawn only when not subtracting.
        const std::uint32_t ra = !subtract && rng_.chance(1, 2) ? 15 : data();
        return 0xE7500010 | rd << 16 | ra << 12 | rm << 8 | (subtract ? 0xC0 : 0) | bit(5) | rn;
      }
      default: {  // USAD8, USADA8
        const std::uint32_t ra = rng_.chance(1, 2) ? 15 : data();
        return 0xE7800010 | rd << 16 | ra << 12 | rm << 8 | rn;
      }
    }
  }

  // Held by reference, so draws advance the caller's generator, which must outlive this object.
  Rng& rng_;
  bool reference_;  // only what the reference CPU has
};

struct Start {
  // r0 to r14 only; the entry address is passed separately because it depends on the sequence, not
  // on the state.
  std::array<std::uint32_t, 15> r{};
  std::uint32_t flags = 0;  // n z c v in bits 3-0
  std::uint32_t q = 0;
  std::uint32_t ge = 0;
  // Stands in for the 64 KiB of data: data_block expands the same seed to the same bytes for each
  // engine.
  std::uint64_t data_seed = 0;
};

// The pc is left out: interpreted and native runs check it against HALT themselves, and the
// reference run stops before the return.
struct End {
  std::array<std::uint32_t, 15> r{};
  std::uint32_t flags = 0;
  std::uint32_t q = 0;
  std::uint32_t ge = 0;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> data_block(std::uint64_t seed) {
  Rng rng(seed);
  std::vector<std::uint8_t> bytes(DATA_SIZE);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng.u32());
  return bytes;
}

Start random_start(Rng& rng) {
  Start s;
  for (std::uint32_t i = 0; i < 8; ++i) s.r[i] = rng.interesting_u32();
  s.r[8] = DATA + 0x6000;
  // Falls between 0xA000 and 0xA7F8 in the block, in steps of 8, so that r9 keeps the alignment
  // doublewords need.
  s.r[9] = DATA + 0xA000 + rng.below(0x100) * 8;
  s.r[10] = rng.below(32) * 8;
  s.r[11] = rng.interesting_u32();
  s.r[12] = rng.interesting_u32();
  // No generated instruction names r13 or r14, so a change in either is a difference to report.
  // The closing bx lr relies on r14 still holding HALT.
  s.r[13] = DATA + 0xF000;
  s.r[14] = HALT;
  s.flags = rng.below(16);
  s.q = rng.below(2);
  s.ge = rng.below(16);
  s.data_seed = rng.u64();
  return s;
}

std::string differences(const End& want, const End& got) {
  std::string out;
  for (std::size_t i = 0; i < 15; ++i) {
    if (want.r[i] != got.r[i]) {
      out += fmt::format(" r{}: want 0x{:08X} got 0x{:08X};", i, want.r[i], got.r[i]);
    }
  }
  if (want.flags != got.flags)
    out += fmt::format(" nzcv: want {:X} got {:X};", want.flags, got.flags);
  if (want.q != got.q) out += fmt::format(" q: want {} got {};", want.q, got.q);
  if (want.ge != got.ge) out += fmt::format(" ge: want {:X} got {:X};", want.ge, got.ge);
  // Both blocks must have the same length, as got is indexed by want's size. Only the first
  // differing byte is reported, since one wrong store can spoil many.
  for (std::size_t i = 0; i < want.data.size(); ++i) {
    if (want.data[i] != got.data[i]) {
      out += fmt::format(" data at 0x{:08X}: want {:02X} got {:02X};", DATA + i, want.data[i],
                         got.data[i]);
      break;
    }
  }
  return out;
}

// The sequences of one seed, each at its own stride and ending in bx lr, as one image.
struct Image {
  std::vector<std::uint32_t> words;
  std::vector<std::uint8_t> bytes;
  std::uint32_t count = 0;

  Image(std::uint64_t seed, std::uint32_t sequences, bool reference) : count(sequences) {
    Rng rng(seed);
    SequenceGenerator generator(rng, reference);
    // The gaps are filled with a permanently undefined instruction, so running past a bx lr does
    // not quietly slide into the next sequence.
    words.assign(sequences * STRIDE / 4, 0xE7F000F0);
    for (std::uint32_t s = 0; s < sequences; ++s) {
      // Sequence 3 starts at word 3 * 0x100 / 4 = 192, and its bx lr goes to word 216. One
      // generator serves the whole image, so changing how many numbers an instruction draws
      // changes those after it.
      for (std::uint32_t i = 0; i < LENGTH; ++i)
        words[s * STRIDE / 4 + i] = generator.instruction();
      words[s * STRIDE / 4 + LENGTH] = 0xE12FFF1E;
    }
    for (const std::uint32_t w : words) {
      // Least significant byte first, as the guest reads it: 0xE12FFF1E becomes 1E FF 2F E1.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
  }
};

// Guest memory reused by successive runs. The code is written once; prepare replaces the data
// before each run and finish copies it out afterwards.
class Machine {
 public:
  explicit Machine(const Image& image) {
    memory_.map(CODE, 0x20001000, CODE_SIZE + DATA_SIZE,
                memory::PERM_READ | memory::PERM_WRITE | memory::PERM_EXECUTE,
                memory::MemoryKind::Private);
    memory_.map(HALT, 0x20101000, 0x1000, memory::PERM_READ | memory::PERM_EXECUTE,
                memory::MemoryKind::Private);
    memory_.write_bytes(CODE, image.bytes);
  }

  velmor::cpu::Cpu prepare(const Start& s, std::uint32_t entry) {
    // The whole block is rewritten, which removes the stores of the previous run.
    memory_.write_bytes(DATA, data_block(s.data_seed));
    // A new Cpu for each run, so the exclusive monitor fields do not carry over from the last one.
    velmor::cpu::Cpu cpu;
    for (std::size_t i = 0; i < 15; ++i) cpu.r[i] = s.r[i];
    cpu.r[15] = entry;
    // Flags 0b0110 sets z and c and clears n and v; finish packs them back in the same order.
    cpu.cpsr.n = static_cast<std::uint8_t>(s.flags >> 3 & 1);
    cpu.cpsr.z = static_cast<std::uint8_t>(s.flags >> 2 & 1);
    cpu.cpsr.c = static_cast<std::uint8_t>(s.flags >> 1 & 1);
    cpu.cpsr.v = static_cast<std::uint8_t>(s.flags & 1);
    cpu.cpsr.q = static_cast<std::uint8_t>(s.q);
    cpu.cpsr.ge = static_cast<std::uint8_t>(s.ge);
    return cpu;
  }

  End finish(const velmor::cpu::Cpu& cpu) {
    End end;
    for (std::size_t i = 0; i < 15; ++i) end.r[i] = cpu.r[i];
    end.flags = static_cast<std::uint32_t>(cpu.cpsr.n << 3 | cpu.cpsr.z << 2 | cpu.cpsr.c << 1 |
                                           cpu.cpsr.v);
    end.q = cpu.cpsr.q;
    end.ge = cpu.cpsr.ge;
    end.data.resize(DATA_SIZE);
    memory_.read_bytes(DATA, end.data);
    return end;
  }

  memory::GuestMemory& memory() { return memory_; }

 private:
  memory::GuestMemory memory_{0, 0x4000000};
};

End interpreted(Machine& machine, const Start& start, std::uint32_t entry,
                std::pair<std::uint8_t, std::uint32_t>* monitor = nullptr) {
  velmor::cpu::Cpu cpu = machine.prepare(start, entry);
  // A sequence needs 25 steps to reach HALT. The bound only ends a run that went astray, which the
  // check after the loop then reports.
  for (int n = 0; n < 1000 && cpu.r[15] != HALT; ++n) {
    ++cpu.ticks;
    EXPECT_TRUE(velmor::cpu::step(cpu, machine.memory()).is_continue());
  }
  EXPECT_EQ(cpu.r[15], HALT);
  // The address counts only while the monitor is set.
  if (monitor != nullptr)
    *monitor = {cpu.exclusive, cpu.exclusive != 0 ? cpu.exclusive_address : 0};
  return machine.finish(cpu);
}

// Native runs of `chunk` instructions at most; one interpreted step where a block does not fit.
End native(Machine& machine, velmor::core::native_code::LibraryCodeSource& source,
           const Start& start, std::uint32_t entry, std::uint64_t chunk,
           std::pair<std::uint8_t, std::uint32_t>* monitor = nullptr) {
  velmor::cpu::Cpu cpu = machine.prepare(start, entry);
  for (int n = 0; n < 1000 && cpu.r[15] != HALT; ++n) {
    const auto run = source.run(cpu, machine.memory(), chunk);
    // Budget is the expected stop even when a run arrives at HALT with most of its allowance left.
    EXPECT_EQ(run.stop, velmor::core::native_code::NativeStopKind::Budget);
    // Nothing charged means no progress was made, and the same call would repeat until the loop
    // bound. One interpreted step moves on, except at HALT, where the run is over.
    if (run.charged == 0 && cpu.r[15] != HALT) {
      ++cpu.ticks;
      EXPECT_TRUE(velmor::cpu::step(cpu, machine.memory()).is_continue());
    }
  }
  EXPECT_EQ(cpu.r[15], HALT);
  // The address counts only while the monitor is set.
  if (monitor != nullptr)
    *monitor = {cpu.exclusive, cpu.exclusive != 0 ? cpu.exclusive_address : 0};
  return machine.finish(cpu);
}

// The sequence on the reference CPU, stopping before its bx lr.
End reference(const Image& image, const Start& start, std::uint32_t entry) {
  End end;
  uc_engine* uc = nullptr;
  EXPECT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), UC_ERR_OK);
  // Chosen straight after opening, because Unicorn takes the model when it initialises the engine,
  // which mapping memory would trigger.
  EXPECT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_1176), UC_ERR_OK);
  EXPECT_EQ(uc_mem_map(uc, CODE, CODE_SIZE + DATA_SIZE, UC_PROT_ALL), UC_ERR_OK);
  EXPECT_EQ(uc_mem_write(uc, CODE, image.bytes.data(), image.bytes.size()), UC_ERR_OK);
  const std::vector<std::uint8_t> data = data_block(start.data_seed);
  EXPECT_EQ(uc_mem_write(uc, DATA, data.data(), data.size()), UC_ERR_OK);
  static constexpr int REGS[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                 UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                 UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                 UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14};
  // Flags 0b0110 with q 1 and ge 0xF give 0x680F001F; bit 5 stays clear for ARM state.
  std::uint32_t cpsr = 0x1F | start.flags << 28 | start.q << 27 | start.ge << 16;  // System
  EXPECT_EQ(uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr), UC_ERR_OK);
  for (std::size_t i = 0; i < 15; ++i) {
    std::uint32_t value = start.r[i];
    EXPECT_EQ(uc_reg_write(uc, REGS[i], &value), UC_ERR_OK);
  }
  // Stops at entry + 96, the address of the bx lr; the two zeros mean no time limit and no
  // instruction limit.
  const uc_err run = uc_emu_start(uc, entry, entry + 4 * LENGTH, 0, 0);
  std::uint32_t pc = 0;
  (void)uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  // The remainder keeps the index inside the image even when pc has left it, so the message itself
  // cannot read out of bounds.
  EXPECT_EQ(run, UC_ERR_OK) << uc_strerror(run)
                            << fmt::format(" at 0x{:08X}: 0x{:08X}", pc,
                                           image.words[(pc - CODE) / 4 % image.words.size()]);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(uc_reg_read(uc, REGS[i], &end.r[i]), UC_ERR_OK);
  EXPECT_EQ(uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr), UC_ERR_OK);
  end.flags = cpsr >> 28;
  end.q = cpsr >> 27 & 1;
  end.ge = cpsr >> 16 & 0xF;
  end.data.resize(DATA_SIZE);
  EXPECT_EQ(uc_mem_read(uc, DATA, end.data.data(), end.data.size()), UC_ERR_OK);
  uc_close(uc);
  return end;
}

struct Built {
  // Declared before source and so destroyed after it: the library goes before the scratch space it
  // was built in.
  std::unique_ptr<testing::CScratch> scratch = std::make_unique<testing::CScratch>();
  std::unique_ptr<velmor::core::native_code::LibraryCodeSource> source;
};

Built build(const Image& image) {
  Built built;
  image::CodeImage code{image.bytes, CODE, std::nullopt, {}};
  // No sequence branches to another, so discovery needs each entry as a seed of its own.
  for (std::uint32_t s = 0; s < image.count; ++s) code.seeds.push_back({CODE + s * STRIDE, 7});
  auto library = testing::build_generated_library(
      *built.scratch,
      testing::generated_library_files(image.bytes, CODE, discover::discover_functions(code)));
  EXPECT_TRUE(library) << library.error();
  // On failure source stays null, which the tests assert on before using it.
  if (library) {
    built.source =
        std::make_unique<velmor::core::native_code::LibraryCodeSource>(std::move(*library));
  }
  return built;
}

TEST(RecompiledSequences, TransfersMultipliesAndMediaAgreeWithTheInterpreter) {
  constexpr std::uint32_t SEQUENCES = 150;
  const Image image(0x7A5, SEQUENCES, false);
  Built built = build(image);
  ASSERT_TRUE(built.source);
  Machine machine(image);
  Rng rng(0x51CE);
  std::uint32_t mismatches = 0;
  for (std::uint32_t s = 0; s < SEQUENCES; ++s) {
    const std::uint32_t entry = CODE + s * STRIDE;
    // Once in a single large run, then in slices of 1 to 8 instructions, which stop and resume the
    // code midway. Each pass draws its own start.
    for (const std::uint64_t chunk : {std::uint64_t{100000}, std::uint64_t{1 + rng.below(8)}}) {
      const Start start = random_start(rng);
      std::pair<std::uint8_t, std::uint32_t> want_monitor;
      std::pair<std::uint8_t, std::uint32_t> got_monitor;
      // Both runs use the one machine, so the interpreter's End is copied out before native
      // prepares the memory again.
      const End want = interpreted(machine, start, entry, &want_monitor);
      const End got = native(machine, *built.source, start, entry, chunk, &got_monitor);
      std::string found = differences(want, got);
      if (want_monitor != got_monitor) {
        found += fmt::format(" monitor: want {} 0x{:08X} got {} 0x{:08X};", want_monitor.first,
                             want_monitor.second, got_monitor.first, got_monitor.second);
      }
      // The count goes up for each mismatch, but only the first five are printed.
      if (!found.empty() && ++mismatches <= 5) {
        ADD_FAILURE() << fmt::format("sequence {} at 0x{:08X}, chunk {}:{}", s, entry, chunk,
                                     found);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(RecompiledSequences, TransfersMultipliesAndMediaAgreeWithTheReferenceCpu) {
  constexpr std::uint32_t SEQUENCES = 100;
  // The true flag leaves out exclusives and RBIT, so no monitor state needs comparing here.
  const Image image(0xB1D, SEQUENCES, true);
  Built built = build(image);
  ASSERT_TRUE(built.source);
  Machine machine(image);
  Rng rng(0xFACE);
  std::uint32_t mismatches = 0;
  for (std::uint32_t s = 0; s < SEQUENCES; ++s) {
    const std::uint32_t entry = CODE + s * STRIDE;
    const Start start = random_start(rng);
    const End want = reference(image, start, entry);
    // The native run also executes the bx lr, which the reference does not; it changes only the
    // pc, so the two Ends stay comparable.
    const End got = native(machine, *built.source, start, entry, 100000);
    const std::string found = differences(want, got);
    if (!found.empty() && ++mismatches <= 5) {
      ADD_FAILURE() << fmt::format("sequence {} at 0x{:08X}:{}", s, entry, found);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace castforge::codegen
