// Direct views of VRAM and FCRAM for the draw entry's reads.
#include "velmor-gpu/src/raster/guest_view.hpp"

#include <algorithm>
#include <cstring>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::raster {
namespace {

constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
constexpr std::uint64_t FCRAM_VIEW = 0x10000000;

}  // namespace

// A range must fit one view completely: 16 bytes from 0x1F5FFFF8 run past the end of VRAM and get
// null, not a shortened view.
const std::uint8_t* direct_view(const MemoryContext& memory, std::uint32_t address,
                                std::uint64_t length) {
  const auto& physical = memory.memory.physical();
  const base::MutableBytes vram = physical.vram();
  // The lower bound is tested first because the unsigned subtraction would wrap for smaller
  // addresses.
  if (address >= GUEST_VRAM && base::fits(address - GUEST_VRAM, length, vram.size())) {
    return vram.data() + (address - GUEST_VRAM);
  }
  const base::MutableBytes fcram = physical.fcram();
  // The smaller size wins, so the view never passes the end of FCRAM.
  const std::uint64_t fcram_view = std::min<std::uint64_t>(FCRAM_VIEW, fcram.size());
  if (address >= memory.linear_heap_base &&
      base::fits(address - memory.linear_heap_base, length, fcram_view)) {
    return fcram.data() + (address - memory.linear_heap_base);
  }
  return nullptr;
}

void read_guest(const MemoryContext& memory, std::uint32_t address, base::MutableBytes out) {
  // Returns early so that an empty span's possibly null pointer never reaches memcpy.
  if (out.empty()) return;
  if (const std::uint8_t* p = direct_view(memory, address, out.size())) {
    std::memcpy(out.data(), p, out.size());
    return;
  }
  memory.memory.read_bytes(address, out);
}

}  // namespace velmor::gpu::raster
