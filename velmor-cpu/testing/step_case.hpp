// Table-driven single-instruction tests: an initial state, one instruction under the step
// protocol over a FlatBus, and the expected registers, flags, state, outcome and exact accesses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "velmor-cpu/src/step.hpp"
#include "velmor-cpu/testing/flat_bus.hpp"

namespace velmor::cpu::testing {

inline constexpr std::uint32_t CASE_CODE = 0x1000;  // the instruction's address
inline constexpr std::uint32_t CASE_MEMORY = 0x1000;
inline constexpr std::uint32_t CASE_MEMORY_SIZE = 0x2000;

struct RegValue {
  std::uint32_t reg;
  std::uint32_t value;
};

struct MemoryWord {
  std::uint32_t address;
  std::uint32_t value;
};

struct StepCase {
  const char* name;
  std::uint32_t instruction;
  std::vector<RegValue> regs;         // before; r15 is CASE_CODE
  std::vector<MemoryWord> memory;     // before
  std::vector<RegValue> expect;       // after; r15 is the next instruction's address
  std::vector<BusAccess> accesses;    // exactly these, in order
  const char* flags_before = "----";  // N, Z, C, V as letters or '-'
  const char* flags_after = nullptr;  // nullptr: unchanged
  int thumb_after = -1;               // -1: the state it started in
  StepOutcome outcome = CONTINUE;
};

inline void PrintTo(const BusAccess& a, std::ostream* os) {
  *os << (a.kind == BusAccess::Kind::Read ? "read" : "write") << static_cast<int>(a.size) * 8
      << "(0x" << std::hex << a.address << ", 0x" << a.value << std::dec << ")";
}

// A word read or written by the case.
inline BusAccess r32(std::uint32_t a, std::uint32_t v) {
  return read_access(4, a, v);
}
inline BusAccess w32(std::uint32_t a, std::uint32_t v) {
  return write_access(4, a, v);
}

inline void set_flags(Psr& psr, const char* letters) {
  psr.n = letters[0] == 'N' ? 1 : 0;
  psr.z = letters[1] == 'Z' ? 1 : 0;
  psr.c = letters[2] == 'C' ? 1 : 0;
  psr.v = letters[3] == 'V' ? 1 : 0;
}

inline std::string flag_letters(const Psr& psr) {
  return {psr.n != 0 ? 'N' : '-', psr.z != 0 ? 'Z' : '-', psr.c != 0 ? 'C' : '-',
          psr.v != 0 ? 'V' : '-'};
}

// A Cpu in System mode at CASE_CODE (ARM or Thumb state) and a bus over the case memory.
struct StepFixture {
  Cpu cpu;
  FlatBus bus{CASE_MEMORY, CASE_MEMORY_SIZE};

  explicit StepFixture(bool thumb) {
    cpu.cpsr.t = thumb ? 1 : 0;
    cpu.r[15] = CASE_CODE;
  }

  StepOutcome step(std::uint32_t instruction) {
    bus.clear_accesses();
    return step_instruction(cpu, bus, instruction);
  }
};

inline void expect_step_case(const StepCase& c, bool thumb) {
  SCOPED_TRACE(c.name);
  StepFixture f(thumb);
  for (const RegValue& r : c.regs) f.cpu.r[r.reg] = r.value;
  for (const MemoryWord& w : c.memory) f.bus.poke_u32(w.address, w.value);
  set_flags(f.cpu.cpsr, c.flags_before);

  const StepOutcome outcome = f.step(c.instruction);

  EXPECT_EQ(debug_string(outcome), debug_string(c.outcome));
  for (const RegValue& r : c.expect) {
    EXPECT_EQ(f.cpu.r[r.reg], r.value) << "r" << r.reg;
  }
  EXPECT_EQ(flag_letters(f.cpu.cpsr), c.flags_after != nullptr ? c.flags_after : c.flags_before);
  EXPECT_EQ(f.cpu.cpsr.t, c.thumb_after < 0 ? (thumb ? 1 : 0) : c.thumb_after);
  EXPECT_EQ(f.bus.accesses(), c.accesses);
}

}  // namespace velmor::cpu::testing
