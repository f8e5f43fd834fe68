// Reads of the attribute and index data of draws: straight from the host's VRAM or FCRAM when a
// whole range lies in one of them, else page by page.
#pragma once

#include <cstdint>

#include "velmor-base/src/bytes.hpp"
#include "velmor-gpu/src/draw_path.hpp"

namespace velmor::gpu::raster {

// The host bytes of guest [address, address + length) when the range lies wholly inside the
// VRAM view (guest 0x1F000000-0x1F5FFFFF) or the FCRAM view (from the linear-heap base, within
// FCRAM and 0x10000000 bytes); null otherwise.
[[nodiscard]] const std::uint8_t* direct_view(const MemoryContext& memory, std::uint32_t address,
                                              std::uint64_t length);

// Fills `out` from a direct view, else through GuestMemory::read_bytes (unmapped pages zero).
void read_guest(const MemoryContext& memory, std::uint32_t address, base::MutableBytes out);

}  // namespace velmor::gpu::raster
