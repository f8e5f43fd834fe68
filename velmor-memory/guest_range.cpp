// The whole-range check over the backing tables.
#include "velmor-memory/guest_range.hpp"

#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {

// Walks the pages the range touches, lowest first, and gives up at the first one whose backing
// entry for the asked direction is null.
bool range_mapped(const GuestMemory& memory, std::uint32_t address, std::uint64_t length,
                  Access access) {
  if (length == 0) return true;
  const std::uint64_t end = std::uint64_t{address} + length;
  if (end > 0x100000000) return false;
  // Taking end - 1 keeps a range that stops on a page edge out of the next page: 0x100000 + 0x2000
  // ends in page 0x101.
  const auto last = static_cast<std::uint32_t>((end - 1) >> 12);
  for (std::uint32_t page = address >> 12; page <= last; ++page) {
    const HostPage entry =
        access == Access::Read ? memory.backing_read_entry(page) : memory.backing_write_entry(page);
    if (entry == nullptr) return false;
  }
  return true;
}

}  // namespace velmor::memory
