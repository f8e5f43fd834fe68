// Rewriting a mapped font image's internal pointers for the address the title mapped it at.
#pragma once

#include <cstdint>

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::services::shared_font {

// The block of `size` bytes at physical address `physical` is mapped at guest `mapped`. Reads go
// through the mapping, writes to the physical memory, and only inside the block: a pointer or a
// chain link that leads out of it is left alone and ends its chain.
void relocate_shared_font(memory::GuestMemory& memory, std::uint32_t mapped, std::uint32_t physical,
                          std::uint32_t size);

}  // namespace velmor::core::services::shared_font
