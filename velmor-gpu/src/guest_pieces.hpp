// How the memory engines bound the work a guest sizes: the memory a range starts in, sync
// lengths within the address space, and walks over the writable pages of a range in pieces.
#pragma once

#include <cstdint>
#include <functional>

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::gpu {

// The largest piece a memory engine reads or writes at once.
inline constexpr std::uint64_t ENGINE_PIECE = 0x100000;

// The size of the physical memory a guest address lies in: VRAM's for VRAM, else FCRAM's (the
// largest memory). No image or block the GPU works on is bigger.
[[nodiscard]] std::uint64_t memory_size_at(const memory::GuestMemory& memory, std::uint32_t guest);

// A length from the address, cut at the end of the 32-bit address space.
[[nodiscard]] std::uint32_t length_in_space(std::uint32_t address, std::uint64_t length);

// Calls visit(offset, length) for the stretches of [address, address + size) whose pages are
// mapped for writing, each at most `piece` bytes, from the lowest up or from the highest down.
// Stretches of unmapped pages are skipped (their writes would be dropped); the first page of
// each is noted as an unmapped access. The range must end within the address space.
void for_each_writable_piece(memory::GuestMemory& memory, std::uint32_t address, std::uint64_t size,
                             std::uint64_t piece, bool descending,
                             const std::function<void(std::uint64_t, std::uint64_t)>& visit);

}  // namespace velmor::gpu
