// Mode switching with its register banks, and the text forms of the state and its exits.
#include "velmor-cpu/src/cpu.hpp"

#include <fmt/format.h>

#include <iterator>

namespace velmor::cpu {

// The switch has no default, so compilers can warn when a new mode is left out; a value outside
// the enumerators ends up as "User".
std::string_view mode_name(CpuMode mode) {
  switch (mode) {
    case CpuMode::User:
      return "User";
    case CpuMode::Fiq:
      return "Fiq";
    case CpuMode::Irq:
      return "Irq";
    case CpuMode::Supervisor:
      return "Supervisor";
    case CpuMode::Abort:
      return "Abort";
    case CpuMode::Undefined:
      return "Undefined";
    case CpuMode::System:
      return "System";
  }
  return "User";
}

// Stores the live registers in the old mode's bank before loading the new one. From Supervisor to
// Fiq, r13, r14 and spsr go to bank 2, r8 to r12 to user_r8_r12, and bank 0 is loaded. User and
// System share bank 5, so switching between them changes no register.
void Cpu::set_mode(CpuMode mode) {
  const CpuMode old = cpsr.mode;
  if (mode == old) return;

  const int old_bank = mode_bank(old);
  banked_sp_lr[old_bank] = {r[13], r[14]};
  // Bank 5 has no SPSR, so entering User or System leaves the previous mode's value in spsr.
  if (old_bank != USER_BANK) banked_spsr[old_bank] = spsr;

  // The modes differ here, so at most one of them is Fiq; r8 to r12 stay put when neither is.
  if (old == CpuMode::Fiq) {
    for (int i = 0; i < 5; ++i) fiq_r8_r12[i] = r[8 + i];
  } else if (mode == CpuMode::Fiq) {
    for (int i = 0; i < 5; ++i) user_r8_r12[i] = r[8 + i];
  }

  const int new_bank = mode_bank(mode);
  r[13] = banked_sp_lr[new_bank].r13;
  r[14] = banked_sp_lr[new_bank].r14;
  if (new_bank != USER_BANK) spsr = banked_spsr[new_bank];

  if (mode == CpuMode::Fiq) {
    for (int i = 0; i < 5; ++i) r[8 + i] = fiq_r8_r12[i];
  } else if (old == CpuMode::Fiq) {
    for (int i = 0; i < 5; ++i) r[8 + i] = user_r8_r12[i];
  }

  cpsr.mode = mode;
}

std::string Cpu::fmt_display() const {
  std::string out;
  auto it = std::back_inserter(out);
  it = fmt::format_to(it, "CPU state (pc=0x{:08x}):\n", instruction_address());
  for (int line = 0; line < 4; ++line) {
    for (int k = 0; k < 4; ++k) {
      const int reg = line * 4 + k;
      // r15 is printed as its read value, so in ARM state it shows 0x00001008 when the heading
      // says pc=0x00001000.
      it = fmt::format_to(it, "  r{:<2}=0x{:08x}", reg, r[reg]);
    }
    it = fmt::format_to(it, "\n");
  }
  const auto letter = [](std::uint8_t flag, char c) { return flag != 0 ? c : '-'; };
  fmt::format_to(it, "  cpsr=0x{:08x} [{}{}{}{}{}] mode={} {}", psr_word(cpsr), letter(cpsr.n, 'N'),
                 letter(cpsr.z, 'Z'), letter(cpsr.c, 'C'), letter(cpsr.v, 'V'), letter(cpsr.q, 'Q'),
                 mode_name(cpsr.mode), cpsr.t != 0 ? "Thumb" : "ARM");
  return out;
}

std::string debug_string(const CpuExit& exit) {
  switch (exit.kind) {
    case CpuExitKind::Timeout:
      return "Timeout";
    case CpuExitKind::Supervisor:
      return fmt::format("Supervisor({})", exit.svc_number());
    case CpuExitKind::Undefined:
      return fmt::format("Undefined {{ pc: {}, opcode: {} }}", exit.pc(), exit.opcode());
    case CpuExitKind::Breakpoint:
      return fmt::format("Breakpoint {{ pc: {}, imm: {} }}", exit.pc(), exit.imm());
    case CpuExitKind::Halted:
      return "Halted";
  }
  // Reached only by a kind outside the enumerators.
  return fmt::format("CpuExit({})", static_cast<std::int32_t>(exit.kind));
}

std::string debug_string(const StepOutcome& outcome) {
  // Continue must be tested first: exit() would carry kind -1 and print as "CpuExit(-1)".
  return outcome.is_continue() ? std::string("Continue") : debug_string(outcome.exit());
}

}  // namespace velmor::cpu
