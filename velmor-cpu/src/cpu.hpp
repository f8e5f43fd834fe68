// The ARM11 core's state as the interpreter keeps it, its exit reasons, the memory bus concept the
// executors are written against, and the operations every executor shares.
//
// Step protocol (one instruction; see step.hpp for the ready-made form):
//   1. fetch the instruction at r15: a u32 in ARM state, a u16 in Thumb state (cpsr.t);
//   2. set r15 to its address + 8 (ARM) or + 4 (Thumb): the value the instruction reads as PC;
//   3. call execute_arm (arm/arm.hpp) or execute_thumb (thumb/thumb.hpp);
//   4. if pc_written is set, clear it (r15 already holds the next address); otherwise set r15 to
//      the instruction's address + 4 (ARM) or + 2 (Thumb);
//   5. CONTINUE lets the next instruction run; an exit reason goes back to the caller.
// Inside an executor the instruction's address is r15 - 8 (ARM) or r15 - 4 (Thumb):
// Cpu::instruction_address(). Executors never advance `ticks` and never allocate (the one
// exception is an append to `icache_ranges`). The fmt formatters are in cpu_format.hpp.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::cpu {

// Valued by the architectural mode number.
enum class CpuMode : std::uint8_t {
  User = 16,
  Fiq = 17,
  Irq = 18,
  Supervisor = 19,
  Abort = 23,
  Undefined = 27,
  System = 31,
};

// A 5-bit mode field: the seven mode numbers map to themselves, every other number to User.
[[nodiscard]] constexpr CpuMode mode_from_bits(std::uint32_t bits) {
  switch (bits & 0x1F) {
    case 17:
      return CpuMode::Fiq;
    case 18:
      return CpuMode::Irq;
    case 19:
      return CpuMode::Supervisor;
    case 23:
      return CpuMode::Abort;
    case 27:
      return CpuMode::Undefined;
    case 31:
      return CpuMode::System;
    default:
      return CpuMode::User;
  }
}

[[nodiscard]] std::string_view mode_name(CpuMode mode);

// Bank numbers of banked r13/r14/SPSR: Fiq 0, Irq 1, Supervisor 2, Abort 3, Undefined 4,
// User and System 5 (bank 5 has no SPSR).
inline constexpr int USER_BANK = 5;
[[nodiscard]] constexpr int mode_bank(CpuMode mode) {
  switch (mode) {
    case CpuMode::Fiq:
      return 0;
    case CpuMode::Irq:
      return 1;
    case CpuMode::Supervisor:
      return 2;
    case CpuMode::Abort:
      return 3;
    case CpuMode::Undefined:
      return 4;
    default:
      return USER_BANK;
  }
}

// A status record kept unpacked: every flag is its own byte (0 or 1) so instructions read and
// write single bytes. Cpu::psr_word packs it where a word is needed.
struct Psr {
  std::uint8_t n = 0;
  std::uint8_t z = 0;
  std::uint8_t c = 0;
  std::uint8_t v = 0;
  std::uint8_t q = 0;
  std::uint8_t e = 0;  // data endianness; only MSR writes it, memory ignores it
  std::uint8_t a = 0;
  std::uint8_t i = 0;
  std::uint8_t f = 0;
  std::uint8_t t = 0;  // Thumb state
  CpuMode mode = CpuMode::System;
  std::uint8_t ge = 0;  // GE[3:0] in bits 0..3

  friend bool operator==(const Psr&, const Psr&) = default;
};

struct IcacheRange {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  friend bool operator==(const IcacheRange&, const IcacheRange&) = default;
};

struct BankedSpLr {
  std::uint32_t r13 = 0;
  std::uint32_t r14 = 0;
  friend bool operator==(const BankedSpLr&, const BankedSpLr&) = default;
};

enum class CpuExitKind : std::int32_t {
  Timeout = 0,
  Supervisor = 1,
  Undefined = 2,
  Breakpoint = 3,
  Halted = 4,
};

// Why execution stops before the next instruction. Executors produce only Supervisor, Undefined
// and Breakpoint; Timeout and Halted belong to their callers.
struct CpuExit {
  CpuExitKind kind = CpuExitKind::Timeout;
  std::uint32_t word0 = 0;  // Supervisor: the SVC number; Undefined, Breakpoint: pc
  std::uint32_t word1 = 0;  // Undefined: opcode; Breakpoint: imm

  static constexpr CpuExit timeout() { return {CpuExitKind::Timeout, 0, 0}; }
  static constexpr CpuExit supervisor(std::uint32_t number) {
    return {CpuExitKind::Supervisor, number, 0};
  }
  static constexpr CpuExit undefined(std::uint32_t pc, std::uint32_t opcode) {
    return {CpuExitKind::Undefined, pc, opcode};
  }
  static constexpr CpuExit breakpoint(std::uint32_t pc, std::uint32_t imm) {
    return {CpuExitKind::Breakpoint, pc, imm};
  }
  static constexpr CpuExit halted() { return {CpuExitKind::Halted, 0, 0}; }

  [[nodiscard]] constexpr std::uint32_t svc_number() const { return word0; }
  [[nodiscard]] constexpr std::uint32_t pc() const { return word0; }
  [[nodiscard]] constexpr std::uint32_t opcode() const { return word1; }
  [[nodiscard]] constexpr std::uint32_t imm() const { return word1; }

  friend bool operator==(const CpuExit&, const CpuExit&) = default;
};

// Derived text form: "Timeout", "Supervisor(50)", "Undefined { pc: 4096, opcode: 7 }",
// "Breakpoint { pc: 4096, imm: 1 }", "Halted".
[[nodiscard]] std::string debug_string(const CpuExit& exit);

// What one executor call gives: continue, or one CpuExit. Laid out as the native bridge's
// pending-exit word: an i32 kind (-1 = continue) and two u32 payload words.
class StepOutcome {
 public:
  constexpr StepOutcome() = default;   // continue
  constexpr StepOutcome(CpuExit exit)  // NOLINT(google-explicit-constructor): an exit is an outcome
      : kind_(static_cast<std::int32_t>(exit.kind)), word0_(exit.word0), word1_(exit.word1) {}

  [[nodiscard]] constexpr bool is_continue() const { return kind_ < 0; }
  [[nodiscard]] constexpr bool is_exit() const { return kind_ >= 0; }
  // Only meaningful when is_exit().
  [[nodiscard]] constexpr CpuExit exit() const {
    return {static_cast<CpuExitKind>(kind_), word0_, word1_};
  }
  [[nodiscard]] constexpr std::int32_t raw_kind() const { return kind_; }

  friend bool operator==(const StepOutcome&, const StepOutcome&) = default;

 private:
  std::int32_t kind_ = -1;
  std::uint32_t word0_ = 0;
  std::uint32_t word1_ = 0;
};

inline constexpr StepOutcome CONTINUE{};

[[nodiscard]] std::string debug_string(const StepOutcome& outcome);  // "Continue" or the exit

// The memory interface of the executors. Every implementation accepts any alignment and uses the
// bytes at exactly the given address (no rotation), handles accesses that cross a 4 KiB page,
// reads unmapped addresses as 0 and drops writes to them, and serves the host mailbox words at
// 0x07000000 through the word accessors. Instruction fetch is not a bus operation.
template <class B>
concept MemoryBus =
    requires(B& bus, std::uint32_t address, std::uint8_t v8, std::uint16_t v16, std::uint32_t v32) {
      { bus.read_u8(address) } -> std::same_as<std::uint8_t>;
      { bus.read_u16(address) } -> std::same_as<std::uint16_t>;
      { bus.read_u32(address) } -> std::same_as<std::uint32_t>;
      bus.write_u8(address, v8);
      bus.write_u16(address, v16);
      bus.write_u32(address, v32);
    };

inline constexpr std::uint32_t INITIAL_CONTROL = 0x00052078;
inline constexpr std::uint32_t FPEXC_ENABLE = 0x40000000;

// The core's architectural state. A default-constructed Cpu is the initial state: System mode,
// ARM state, everything 0 except `control` and FPEXC.
struct Cpu {
  std::vector<IcacheRange> icache_ranges;   // lines invalidated by address through CP15
  std::uint32_t tpidrurw = 0;               // c13,c0,2
  std::uint32_t tpidruro = 0;               // c13,c0,3: the guest thread's TLS address
  std::uint32_t tpidrprw = 0;               // c13,c0,4
  std::uint32_t control = INITIAL_CONTROL;  // c1,c0,0
  std::uint8_t icache_flush_all = 0;
  std::uint8_t exclusive = 0;  // the local exclusive monitor is armed
  std::uint32_t exclusive_address = 0;
  std::array<Psr, 6> banked_spsr{};   // SPSR of each bank while that mode is not current
  std::array<std::uint32_t, 16> r{};  // r15 holds the read value of the PC during a step
  std::array<BankedSpLr, 6> banked_sp_lr{};
  std::array<std::uint32_t, 32> s{};  // VFP s0..s31; dN = s[2N] (low) : s[2N+1] (high)
  std::uint32_t fpscr = 0;
  std::uint32_t fpexc = FPEXC_ENABLE;
  std::uint64_t ticks = 0;  // advanced only by the callers of the executors
  Psr cpsr{};
  Psr spsr{};
  std::array<std::uint32_t, 5> fiq_r8_r12{};   // FIQ's r8..r12 while another mode runs
  std::array<std::uint32_t, 5> user_r8_r12{};  // everyone else's r8..r12 while FIQ runs
  std::uint8_t pc_written = 0;  // an executor wrote r15 as a branch; the caller clears it
  std::uint8_t halted = 0;      // the run loop's halt mark

  // ARM condition 0..13 over the flag bytes; 14 (AL) passes. 15 is not a condition.
  [[nodiscard]] bool condition_passed(std::uint32_t cond) const {
    switch (cond) {
      case 0:
        return cpsr.z != 0;
      case 1:
        return cpsr.z == 0;
      case 2:
        return cpsr.c != 0;
      case 3:
        return cpsr.c == 0;
      case 4:
        return cpsr.n != 0;
      case 5:
        return cpsr.n == 0;
      case 6:
        return cpsr.v != 0;
      case 7:
        return cpsr.v == 0;
      case 8:
        return cpsr.c != 0 && cpsr.z == 0;
      case 9:
        return cpsr.c == 0 || cpsr.z != 0;
      case 10:
        return cpsr.n == cpsr.v;
      case 11:
        return cpsr.n != cpsr.v;
      case 12:
        return cpsr.z == 0 && cpsr.n == cpsr.v;
      case 13:
        return cpsr.z != 0 || cpsr.n != cpsr.v;
      default:
        return true;
    }
  }

  // A branch that stays in the current state.
  void write_pc(std::uint32_t value) {
    r[15] = value & (cpsr.t != 0 ? ~1u : ~3u);
    pc_written = 1;
  }

  // A branch whose target's bit 0 selects Thumb state.
  void write_pc_interworking(std::uint32_t value) {
    cpsr.t = static_cast<std::uint8_t>(value & 1);
    r[15] = value & ((value & 1) != 0 ? ~1u : ~3u);
    pc_written = 1;
  }

  // N31 Z30 C29 V28 Q27 GE19..16 E9 A8 I7 F6 T5 mode4..0; every other bit 0.
  [[nodiscard]] static constexpr std::uint32_t psr_word(const Psr& p) {
    return std::uint32_t{p.n} << 31 | std::uint32_t{p.z} << 30 | std::uint32_t{p.c} << 29 |
           std::uint32_t{p.v} << 28 | std::uint32_t{p.q} << 27 | (std::uint32_t{p.ge} & 0xF) << 16 |
           std::uint32_t{p.e} << 9 | std::uint32_t{p.a} << 8 | std::uint32_t{p.i} << 7 |
           std::uint32_t{p.f} << 6 | std::uint32_t{p.t} << 5 | static_cast<std::uint32_t>(p.mode);
  }

  // N, Z, C and V from bits 31..28 of a word: a coprocessor register read into APSR_nzcv.
  void set_nzcv_from(std::uint32_t word) {
    cpsr.n = static_cast<std::uint8_t>((word >> 31) & 1);
    cpsr.z = static_cast<std::uint8_t>((word >> 30) & 1);
    cpsr.c = static_cast<std::uint8_t>((word >> 29) & 1);
    cpsr.v = static_cast<std::uint8_t>((word >> 28) & 1);
  }

  // Switches mode and register banks; only the mode byte of cpsr changes.
  void set_mode(CpuMode mode);

  [[nodiscard]] bool thumb() const { return cpsr.t != 0; }

  // The executing instruction's address under the step protocol.
  [[nodiscard]] std::uint32_t instruction_address() const {
    return r[15] - (cpsr.t != 0 ? 4u : 8u);
  }

  // The diagnostic text form (no trailing line break); assumes r15 holds the PC's read value.
  [[nodiscard]] std::string fmt_display() const;
};

// An Undefined exit for the executing instruction (ARM word or Thumb halfword).
[[nodiscard]] inline StepOutcome undefined(const Cpu& cpu, std::uint32_t instruction) {
  return CpuExit::undefined(cpu.instruction_address(), instruction);
}

}  // namespace velmor::cpu
