// The ARM executor: condition test, the unconditional space and class decoding. Classes that
// touch memory are templates over the bus; the others act on the Cpu alone and live in .cpp files.
#pragma once

#include <cstdint>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/arm/arm_ops.hpp"
#include "velmor-cpu/src/arm/loadstore.hpp"
#include "velmor-cpu/src/cp15.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-cpu/src/media.hpp"
#include "velmor-cpu/src/vfp/vfp.hpp"

namespace velmor::cpu {

// One ARM instruction under the step protocol: r15 = its address + 8.
template <MemoryBus Bus>
StepOutcome execute_arm(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t cond = instruction >> 28;
  // Condition 15 is an encoding space of its own, so it is split off before condition_passed.
  // Class 7 does not test bit 24 here, as there is no SWI in this space.
  if (cond == 0xF) [[unlikely]] {
    switch (bits(instruction, 27, 25)) {
      case 6:
        return vfp_load_store(cpu, bus, instruction);
      case 7:
        return bit(instruction, 4) ? coprocessor_access(cpu, instruction)
                                   : execute_vfp(cpu, instruction);
      default:
        break;
    }
    return arm_unconditional(cpu, instruction);
  }
  // A failed condition leaves before any decoding, so even an undefined encoding does nothing
  // then.
  if (cond != 0xE && !cpu.condition_passed(cond)) return CONTINUE;

  switch (bits(instruction, 27, 25)) {
    case 0:
      // Bits 7 and 4 both set match no shifter operand, so these encodings must leave before
      // data_processing. 0xE0010392 has low byte 0x92 and bits 6, 5 and 24 clear: a multiply.
      if ((instruction & 0x90) == 0x90) {
        if ((instruction & 0x60) != 0) return extra_load_store(cpu, bus, instruction);
        if (bit(instruction, 24)) {
          return bit(instruction, 23) ? exclusive_load_store(cpu, bus, instruction)
                                      : swap(cpu, bus, instruction);
        }
        return multiply(cpu, instruction);
      }
      // TST, TEQ, CMP and CMN without S would have no effect; their encodings hold the
      // miscellaneous space. 0xE12FFF1E (BX lr) masks to 0x01000000 and goes there.
      if ((instruction & 0x01900000) == 0x01000000) return arm_misc(cpu, instruction);
      return data_processing(cpu, instruction);
    case 1:
      // The same gap in the immediate form: bit 21 set (the TEQ and CMN slots) is MSR, the rest
      // undefined.
      if ((instruction & 0x01900000) == 0x01000000) {
        return bit(instruction, 21) ? msr(cpu, instruction) : undefined(cpu, instruction);
      }
      return data_processing(cpu, instruction);
    case 2:
      return single_load_store(cpu, bus, instruction);
    case 3:
      // A register offset is shifted by an immediate, which keeps bit 4 clear; bit 4 set marks the
      // media space.
      return bit(instruction, 4) ? execute_media(cpu, instruction)
                                 : single_load_store(cpu, bus, instruction);
    case 4:
      return block_transfer(cpu, bus, instruction);
    case 5:
      return branch(cpu, instruction);
    case 6:
      return vfp_load_store(cpu, bus, instruction);
    default:
      // Tested before bit 4, which in an SWI is part of the 24-bit immediate.
      if (bit(instruction, 24)) return software_interrupt(cpu, instruction);
      return bit(instruction, 4) ? coprocessor_access(cpu, instruction)
                                 : execute_vfp(cpu, instruction);
  }
}

}  // namespace velmor::cpu
