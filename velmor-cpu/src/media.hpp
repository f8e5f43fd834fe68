// The ARMv6 media instructions (class 011 with bit 4 set).
#pragma once

#include <cstdint>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

StepOutcome execute_media(Cpu& cpu, std::uint32_t instruction);

}  // namespace velmor::cpu
