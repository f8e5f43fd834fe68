// The services' physical stores.
#include "velmor-core/src/services/physical_write.hpp"

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

// Passes the bytes to physical memory and returns whether they were stored; a refused write is
// logged with its size and address, and the caller carries on with false.
bool write_physical(System& system, std::uint32_t phys, base::Bytes data) {
  if (system.memory->physical().write(phys, data)) return true;
  static log::Logger& logger = log::logger("velmor_core::memory");
  logger.error("physical write of {} bytes at 0x{:08X} outside backed memory, dropped", data.size(),
               phys);
  return false;
}

}  // namespace velmor::core::services
