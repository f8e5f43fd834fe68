// Region choice and the DSP's 32-bit reads.
#include "velmor-core/src/services/dsp/dsp_memory.hpp"

#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services {

// Chooses a region from the two frame counters and joins 16-bit guest reads into 32-bit values.
// The wrap cases are tested before the plain comparison: counters 0xFFFF and 0x0000 give region 1,
// while 0xFFFF and 0xFFFE fall through both tests and give 0.
std::uint32_t dsp_newer_region(std::uint16_t counter0, std::uint16_t counter1) {
  if (counter0 == 0xFFFF && counter1 != 0xFFFE) return 1;
  if (counter1 == 0xFFFF && counter0 != 0xFFFE) return 0;
  return counter0 <= counter1 ? 1 : 0;
}

std::uint32_t dsp_newer_region(memory::GuestMemory& memory, const DspAddresses& addresses) {
  return dsp_newer_region(memory.read_u16(addresses.frame_counter),
                          memory.read_u16(addresses.frame_counter + DSP_REGION_OFFSET));
}

std::uint32_t dsp_read_u32(memory::GuestMemory& memory, std::uint32_t address) {
  return (std::uint32_t{memory.read_u16(address)} << 16) | memory.read_u16(address + 2);
}

}  // namespace velmor::core::services
