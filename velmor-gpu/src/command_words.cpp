// Command-list words from guest memory.
#include "velmor-gpu/src/command_words.hpp"

#include <algorithm>
#include <array>

#include "velmor-base/src/bytes.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
namespace {

constexpr std::uint32_t PHYSICAL_VRAM = 0x18000000;
constexpr std::uint32_t VRAM_BYTES = 0x600000;
constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
constexpr std::uint32_t PHYSICAL_FCRAM = 0x20000000;
constexpr std::uint32_t FCRAM_SPAN = 0x10000000;
constexpr std::uint64_t PAGE = 0x1000;

// The words of [offset, offset + 4 * count) of a backing, when the run fits in it.
bool copy_from(base::Bytes backing, std::uint64_t offset, std::size_t count,
               std::vector<std::uint32_t>& out) {
  if (offset + 4 * std::uint64_t{count} > backing.size()) return false;
  out.resize(count);
  const std::uint8_t* p = backing.data() + offset;
  for (std::size_t k = 0; k < count; ++k) out[k] = base::load_le<std::uint32_t>(p + 4 * k);
  return true;
}

}  // namespace

std::uint32_t to_guest_address(std::uint32_t physical, std::uint32_t linear_heap_base) {
  if (physical < PHYSICAL_FCRAM) {
    const bool vram = physical >= PHYSICAL_VRAM && physical - PHYSICAL_VRAM < VRAM_BYTES;
    return vram ? physical - PHYSICAL_VRAM + GUEST_VRAM : physical;
  }
  return physical - PHYSICAL_FCRAM + linear_heap_base;
}

void fetch_command_words(memory::GuestMemory& memory, std::uint32_t linear_heap_base,
                         std::uint32_t physical, std::uint32_t size,
                         std::vector<std::uint32_t>& out) {
  out.clear();
  const std::uint32_t guest = to_guest_address(physical, linear_heap_base);
  const std::size_t count = size / 4;
  if (count == 0) return;
  const auto& backing = memory.physical();
  if (guest - GUEST_VRAM < VRAM_BYTES && copy_from(backing.vram(), guest - GUEST_VRAM, count, out))
    return;
  if (guest >= linear_heap_base && guest - linear_heap_base < FCRAM_SPAN &&
      copy_from(backing.fcram(), guest - linear_heap_base, count, out)) {
    return;
  }

  // Bounded by the address space, by FCRAM's size and by the last mapped page of the run.
  std::uint64_t bytes = std::min<std::uint64_t>(4 * std::uint64_t{count}, (1ULL << 32) - guest);
  bytes = std::min<std::uint64_t>(bytes, backing.fcram().size()) & ~std::uint64_t{3};
  std::uint64_t mapped_end = 0;
  for (std::uint64_t page = (guest + bytes + PAGE - 1) / PAGE; page > guest / PAGE; --page) {
    if (memory.backing_read_entry(static_cast<std::uint32_t>(page - 1)) != nullptr) {
      mapped_end = std::min<std::uint64_t>(page * PAGE - guest, bytes);
      break;
    }
  }
  out.resize(static_cast<std::size_t>((mapped_end + 3) / 4), 0);
  std::array<std::uint8_t, PAGE> piece{};
  for (std::uint64_t at = 0; at < 4 * std::uint64_t{out.size()}; at += PAGE) {
    const std::uint64_t n = std::min<std::uint64_t>(PAGE, 4 * std::uint64_t{out.size()} - at);
    memory.read_bytes(static_cast<std::uint32_t>(guest + at),
                      base::MutableBytes(piece.data(), static_cast<std::size_t>(n)));
    for (std::uint64_t k = 0; k + 4 <= n; k += 4) {
      out[static_cast<std::size_t>((at + k) / 4)] = base::load_le<std::uint32_t>(piece.data() + k);
    }
  }
}

}  // namespace velmor::gpu
