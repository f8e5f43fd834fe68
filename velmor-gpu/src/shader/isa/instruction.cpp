/*
 * Formats an instruction's raw word in decimal, so 0x10 becomes "Instruction(16)".
 */
#include "velmor-gpu/src/shader/isa/instruction.hpp"

#include <fmt/format.h>

namespace velmor::gpu::shader::isa {

std::string to_string(Instruction instruction) {
  return fmt::format("Instruction({})", instruction.word);
}

}  // namespace velmor::gpu::shader::isa
