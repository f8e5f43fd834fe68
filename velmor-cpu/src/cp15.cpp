// Coprocessor register transfers and the CP15 registers.
#include "velmor-cpu/src/cp15.hpp"

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/vfp/vfp.hpp"

namespace velmor::cpu {

StepOutcome coprocessor_access(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t coprocessor = bits(instruction, 11, 8);
  if (coprocessor == 10 || coprocessor == 11) return vfp_register_transfer(cpu, instruction);
  // CP15 and the other coprocessors are not built yet.
  return undefined(cpu, instruction);
}

}  // namespace velmor::cpu
