// Names of the object kinds.
#include "velmor-core/src/kernel/object.hpp"

#include <array>

namespace velmor::core::kernel {

// The cast value indexes the table, so names must stay in ObjectKind order and a new kind needs
// its entry here. A value past the end gives "missing" instead of an out-of-range read.
std::string_view kind_name(ObjectKind kind) {
  static constexpr std::array<std::string_view, 11> NAMES = {
      "Thread",       "Event",         "Mutex",      "Semaphore", "Timer",         "AddressArbiter",
      "SharedMemory", "ClientSession", "ClientPort", "Process",   "ResourceLimit",
  };
  const auto index = static_cast<std::size_t>(kind);
  return index < NAMES.size() ? NAMES[index] : std::string_view{"missing"};
}

std::string_view kind_name(const ObjectSlot& slot) {
  return slot ? kind_name(slot->kind()) : std::string_view{"missing"};
}

}  // namespace velmor::core::kernel
