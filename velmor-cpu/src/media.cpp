// The ARMv6 media instructions.
#include "velmor-cpu/src/media.hpp"

namespace velmor::cpu {

// Not built yet.
StepOutcome execute_media(Cpu& cpu, std::uint32_t instruction) {
  return undefined(cpu, instruction);
}

}  // namespace velmor::cpu
