// GPU physical addresses in the guest's terms, and the reading of a command list's words.
#pragma once

#include <cstdint>
#include <vector>

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::gpu {

// VRAM 0x18000000-0x185FFFFF is guest 0x1F000000-; FCRAM from 0x20000000 is guest from the
// linear-heap base (wrapping in 32 bits); other addresses stay as they are.
[[nodiscard]] std::uint32_t to_guest_address(std::uint32_t physical,
                                             std::uint32_t linear_heap_base);

// Replaces `out` with the size / 4 little-endian words at the physical address (a remainder of
// 1-3 bytes is ignored). Runs inside VRAM or FCRAM are copied straight from their backing;
// others are read page by page, unmapped pages reading as zero, and end at the last mapped
// page and at FCRAM's size: the zeros past them would only write nothing to register 0.
void fetch_command_words(memory::GuestMemory& memory, std::uint32_t linear_heap_base,
                         std::uint32_t physical, std::uint32_t size,
                         std::vector<std::uint32_t>& out);

}  // namespace velmor::gpu
