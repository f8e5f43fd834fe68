// Bounds and page walks of the memory engines.
#include "velmor-gpu/src/guest_pieces.hpp"

#include <algorithm>

#include "velmor-base/src/result.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
namespace {

namespace mem = velmor::memory;

// Bounds guest-sized work and splits it along page boundaries. Two functions turn a guest address
// into a memory size or a length that fits 32 bits. The walk merges neighbouring pages of one kind
// into stretches and passes the mapped ones to the callback as offsets from the range's start.
constexpr std::uint32_t GUEST_VRAM_BASE = 0x1F000000;
constexpr std::uint64_t SPACE = 1ULL << 32;

bool writable(const mem::GuestMemory& memory, std::uint64_t address) {
  return memory.backing_write_entry(static_cast<std::uint32_t>(address >> 12)) != nullptr;
}

}  // namespace

std::uint64_t memory_size_at(const mem::GuestMemory& memory, std::uint32_t guest) {
  const auto& physical = memory.physical();
  // Below the base the unsigned subtraction wraps to a large value, so one comparison tests both
  // ends of VRAM.
  if (guest - GUEST_VRAM_BASE < mem::VRAM_SIZE) return physical.vram().size();
  return physical.fcram().size();
}

std::uint32_t length_in_space(std::uint32_t address, std::uint64_t length) {
  // The SPACE - 1 bound matters at address 0, where a length of 2^32 would otherwise be cast to 0.
  return static_cast<std::uint32_t>(std::min({length, SPACE - address, SPACE - 1}));
}

void for_each_writable_piece(mem::GuestMemory& memory, std::uint32_t address, std::uint64_t size,
                             std::uint64_t piece, bool descending,
                             const std::function<void(std::uint64_t, std::uint64_t)>& visit) {
  base::check(address + size <= SPACE && piece >= mem::PAGE_SIZE,
              "a memory-engine walk left the address space");
  // Held in 64 bits because the end may be 2^32 itself.
  const std::uint64_t start = address;
  const std::uint64_t end = start + size;
  // Each step takes one page's share of the range; a stretch grows while the pages keep their
  // kind and stays within a piece.
  if (!descending) {
    std::uint64_t at = start;
    while (at < end) {
      const bool mapped = writable(memory, at);
      const std::uint64_t from = at;
      while (at < end && writable(memory, at) == mapped && at - from < piece) {
        // With start 0x1800, size 0x1000 and piece 0x1000, both pages mapped, this stops at
        // 0x2000, then 0x2800, giving visit(0, 0x1000).
        at = std::min({(at | 0xFFF) + 1, end, from + piece});
      }
      if (mapped) {
        visit(from - start, at - from);
      } else {
        // The piece limit cuts unmapped stretches too, so a long hole is noted once per piece.
        memory.note_unmapped(static_cast<std::uint32_t>(from));
      }
    }
    return;
  }
  std::uint64_t at = end;
  while (at > start) {
    // Going down, at is one past the bytes still to do, so the page asked about is that of at - 1.
    const bool mapped = writable(memory, at - 1);
    const std::uint64_t to = at;
    while (at > start && writable(memory, at - 1) == mapped && to - at < piece) {
      at = std::max({(at - 1) & ~std::uint64_t{0xFFF}, start, to - piece});
    }
    if (mapped) {
      visit(at - start, to - at);
    } else {
      memory.note_unmapped(static_cast<std::uint32_t>(at));
    }
  }
}

}  // namespace velmor::gpu
