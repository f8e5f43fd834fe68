// Moves between core registers and VFP registers or system registers (VMRS, VMSR, VMOV).
#include <cstdint>

#include "velmor-base/src/log.hpp"
#include "velmor-cpu/src/vfp/vfp.hpp"

namespace velmor::cpu {
namespace {

log::Logger& vfp_log() {
  static auto& log = log::logger("velmor_cpu::vfp");
  return log;
}

std::uint32_t read_system_register(const Cpu& cpu, std::uint32_t reg) {
  switch (reg) {
    case 0:
      return FPSID;
    case 1:
      return cpu.fpscr;
    case 8:
      return cpu.fpexc;
    default:
      return 0;
  }
}

}  // namespace

StepOutcome vfp_register_transfer(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t opc1 = bits(instruction, 23, 21);
  const bool to_core = bit(instruction, 20);
  const std::uint32_t rt = bits(instruction, 15, 12);
  const std::uint32_t reg = bits(instruction, 19, 16);
  const bool is_double = bit(instruction, 8);

  if (opc1 == 7) {
    if (to_core) {
      const std::uint32_t value = read_system_register(cpu, reg);
      if (rt == 15) {
        cpu.set_nzcv_from(value);  // APSR_nzcv: only the core flags
      } else {
        cpu.r[rt] = value;
      }
    } else if (reg == 1) {
      cpu.fpscr = cpu.r[rt];
    } else if (reg == 8) {
      cpu.fpexc = cpu.r[rt];
    }
    return CONTINUE;
  }

  if (opc1 == 0 || (opc1 == 1 && is_double)) {
    // A single, or one half of a double (opc1 = 1 on coprocessor 11: the high word of dVn).
    const std::uint32_t s = opc1 == 1 ? reg << 1 | 1 : reg << 1 | bits(instruction, 7, 7);
    if (!to_core) {
      cpu.s[s] = cpu.r[rt];
    } else if (rt == 15) {
      cpu.write_pc(cpu.s[s]);
    } else {
      cpu.r[rt] = cpu.s[s];
    }
    return CONTINUE;
  }

  vfp_log().debug("unimplemented VFP register transfer 0x{:08x} at 0x{:08x}", instruction,
                  cpu.instruction_address());
  return CONTINUE;
}

namespace detail {

void log_other_coprocessor_load_store(const Cpu& cpu, std::uint32_t coprocessor) {
  vfp_log().warn("LDC/STC for p{} at 0x{:08x}", coprocessor, cpu.instruction_address());
}

}  // namespace detail
}  // namespace velmor::cpu
