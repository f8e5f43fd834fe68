// VFP data processing and register transfers.
#include "velmor-cpu/src/vfp/vfp.hpp"

namespace velmor::cpu {

// Not built yet.
StepOutcome execute_vfp(Cpu& cpu, std::uint32_t instruction) { return undefined(cpu, instruction); }

StepOutcome vfp_register_transfer(Cpu& cpu, std::uint32_t instruction) {
  return undefined(cpu, instruction);
}

}  // namespace velmor::cpu
