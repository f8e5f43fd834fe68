// Cheat reads and writes over guest memory.
#include "velmor-core/src/cheats/cheat_memory.hpp"

#include <algorithm>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::cheats {
namespace {

// Reads and writes guest memory for the cheat codes. Both check that the first and last byte are
// mapped; otherwise a read gives 0 and a write does nothing. A write that would change memory
// first records the replaced bytes if the frame tracks them, then stores the value by a plain
// write or byte by byte as the mapping's permissions require, and last marks the text segment or
// module it hit.
bool both_ends_mapped(const memory::GuestMemory& memory, std::uint32_t address,
                      std::uint32_t size) {
  return memory.mapping_at(address) && memory.mapping_at(address + size - 1);
}

std::uint32_t size_mask(std::uint32_t size) {
  // Size 4 is handled apart because shifting a 32-bit value by 32 is undefined; size 2 gives
  // 0xFFFF.
  return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

// Through the read tables, so read-only code pages take the byte too.
void patch_byte(memory::GuestMemory& memory, std::uint32_t address, std::uint8_t byte) {
  // For address 0x1002 the word is at 0x1000 and the shift is 16, so only bits 16 to 23 change.
  const std::uint32_t word_address = address & ~3u;
  const std::uint32_t shift = 8 * (address & 3);
  const std::uint32_t word = memory.read_u32(word_address);
  memory.patch_u32(word_address, (word & ~(0xFFu << shift)) | (std::uint32_t{byte} << shift));
}

}  // namespace

std::uint32_t cheat_read(CheatFrame& frame, std::uint32_t address, std::uint32_t size) {
  if (!both_ends_mapped(frame.memory, address, size)) return 0;
  switch (size) {
    case 1:
      return frame.memory.read_u8(address);
    case 2:
      return frame.memory.read_u16(address);
    default:
      return frame.memory.read_u32(address);
  }
}

void cheat_write(CheatFrame& frame, std::uint32_t address, std::uint32_t size,
                 std::uint32_t value) {
  if (!both_ends_mapped(frame.memory, address, size)) return;
  // Without the mask, a byte write of 0x1FF would never equal the 0xFF in memory and would count
  // as a change on each run.
  value &= size_mask(size);
  const std::uint32_t now = cheat_read(frame, address, size);
  // Leaving here keeps a cheat that repeats its value from marking code as changed again.
  if (now == value) return;
  if (frame.tracked != nullptr) {
    for (std::uint32_t i = 0; i < size; ++i) {
      const auto earlier = static_cast<std::uint8_t>(now >> (8 * i));
      const auto last = static_cast<std::uint8_t>(value >> (8 * i));
      // The first byte ever replaced stays the one to put back.
      const auto [entry, added] = frame.tracked->try_emplace(address + i, SavedByte{earlier, last});
      // A byte going from 0x10 to 0x20 and then 0x30 ends with earlier 0x10 and last 0x30.
      if (!added) entry->second.last = last;
    }
  }
  // both_ends_mapped has already found a mapping here, so the result is used without a test.
  const auto mapping = frame.memory.mapping_at(address);
  if ((mapping->permissions & memory::PERM_WRITE) != 0) {
    switch (size) {
      case 1:
        frame.memory.write_u8(address, static_cast<std::uint8_t>(value));
        break;
      case 2:
        frame.memory.write_u16(address, static_cast<std::uint16_t>(value));
        break;
      default:
        frame.memory.write_u32(address, value);
        break;
    }
  } else {
    for (std::uint32_t i = 0; i < size; ++i) {
      // Going byte by byte lets an unaligned value cross a word boundary, as patch_byte finds the
      // aligned word for each.
      patch_byte(frame.memory, address + i, static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
  if (frame.text.contains(address)) frame.code_changed = true;
  const auto module = std::find_if(frame.modules.begin(), frame.modules.end(),
                                   [&](const GuestRange& r) { return r.contains(address); });
  if (module != frame.modules.end()) {
    const auto index = static_cast<std::size_t>(module - frame.modules.begin());
    if (std::find(frame.touched.begin(), frame.touched.end(), index) == frame.touched.end()) {
      frame.touched.push_back(index);
    }
  }
}

}  // namespace velmor::core::cheats
