// Whether a guest range can be read or written whole: the check a service or a supervisor call
// makes before it moves the bytes of a range the guest sized.
#pragma once

#include <cstdint>

namespace velmor::memory {

class GuestMemory;

enum class Access { Read, Write };

// False when [address, address + length) runs past 0xFFFFFFFF or covers a page without memory
// for the access; a length of 0 is always whole.
[[nodiscard]] bool range_mapped(const GuestMemory& memory, std::uint32_t address,
                                std::uint64_t length, Access access);

}  // namespace velmor::memory
