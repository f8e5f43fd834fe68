// The service's guest writes, in one place so they stay synchronised with the GPU together.
#include "velmor-core/src/services/fs/guest_write.hpp"

#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services::fs {

void write_guest_synced(System& system, std::uint32_t address, base::Bytes bytes) {
  if (bytes.empty()) return;
  system.write_guest_synced(address, bytes);
}

}  // namespace velmor::core::services::fs
