// Coprocessor register transfers and the CP15 registers.
#include "velmor-cpu/src/cp15.hpp"

#include <algorithm>

#include "velmor-base/src/log.hpp"
#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/vfp/vfp.hpp"

namespace velmor::cpu {

namespace {

log::Logger& cp15_log() {
  static log::Logger& logger = log::logger("velmor_cpu::cp15");
  return logger;
}

// Other coprocessors are warned about once per instruction address, so a loop over such an
// access does not flood the log.
void warn_unimplemented_coprocessor(std::uint32_t coprocessor, std::uint32_t address) {
  static log::Logger& logger = log::logger("velmor_cpu::arm::misc");
  static log::OnceSet<std::uint32_t> sites;
  if (logger.enabled(log::Level::Warn) && sites.first(address)) {
    logger.warn("access to unimplemented coprocessor p{} at 0x{:08x}", coprocessor, address);
  }
}

}  // namespace

StepOutcome coprocessor_access(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t coprocessor = bits(instruction, 11, 8);
  if (coprocessor == 10 || coprocessor == 11) return vfp_register_transfer(cpu, instruction);
  if (coprocessor != 15) {
    warn_unimplemented_coprocessor(coprocessor, cpu.instruction_address());
    return CONTINUE;
  }
  const std::uint32_t opc1 = bits(instruction, 23, 21);
  const std::uint32_t crn = bits(instruction, 19, 16);
  const std::uint32_t rt = bits(instruction, 15, 12);
  const std::uint32_t crm = instruction & 0xF;
  const std::uint32_t opc2 = bits(instruction, 7, 5);
  if (bit(instruction, 20)) {  // MRC
    const std::uint32_t value = cp15_read(cpu, opc1, crn, crm, opc2);
    if (rt == 15) {
      cpu.set_nzcv_from(value);
    } else {
      cpu.r[rt] = value;
    }
  } else {  // MCR; r15 reads as the instruction's address + 8
    cp15_write(cpu, opc1, crn, crm, opc2, cpu.r[rt]);
  }
  return CONTINUE;
}

std::uint32_t cp15_read(const Cpu& cpu, std::uint32_t opc1, std::uint32_t crn, std::uint32_t crm,
                        std::uint32_t opc2) {
  if (opc1 == 0) {
    switch (crn << 8 | crm << 4 | opc2) {
      case 0x000:
        return MAIN_ID;
      case 0x001:
        return CACHE_TYPE;
      case 0x100:
        return cpu.control;
      case 0xD02:
        return cpu.tpidrurw;
      case 0xD03:
        return cpu.tpidruro;
      case 0xD04:
        return cpu.tpidrprw;
      default:
        break;
    }
  }
  cp15_log().debug("CP15 read of unimplemented c{},c{},{},{}", crn, crm, opc1, opc2);
  return 0;
}

void cp15_write(Cpu& cpu, std::uint32_t opc1, std::uint32_t crn, std::uint32_t crm,
                std::uint32_t opc2, std::uint32_t value) {
  if (opc1 == 0) {
    switch (crn << 8 | crm << 4 | opc2) {
      case 0x100:
        cpu.control = value;
        return;
      case 0x750:  // invalidate the entire instruction cache
      case 0x754:  // flush the prefetch buffer
      case 0x770:  // invalidate both caches
        cpu.icache_flush_all = 1;
        return;
      case 0x751:  // invalidate an instruction cache line by address
      case 0x7D1:  // prefetch an instruction cache line by address
        record_icache_line(cpu, value);
        return;
      case 0xD02:
        cpu.tpidrurw = value;
        return;
      case 0xD03:
        cpu.tpidruro = value;
        return;
      case 0xD04:
        cpu.tpidrprw = value;
        return;
      default:
        // The rest of c7 is data cache maintenance and the barriers: nothing to do, nothing to say.
        if (crn == 7) return;
        break;
    }
  }
  cp15_log().debug("CP15 write of unimplemented c{},c{},{},{} = 0x{:08x}", crn, crm, opc1, opc2,
                   value);
}

void record_icache_line(Cpu& cpu, std::uint32_t address) {
  const IcacheRange line{address & ~(ICACHE_LINE - 1), ICACHE_LINE};
  auto& ranges = cpu.icache_ranges;
  if (std::find(ranges.rbegin(), ranges.rend(), line) != ranges.rend()) return;
  if (ranges.size() >= ICACHE_RANGES_CAP) {
    cpu.icache_flush_all = 1;
    ranges.clear();
    return;
  }
  ranges.push_back(line);
}

}  // namespace velmor::cpu
