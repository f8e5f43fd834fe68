// Shared memory blocks: made by the title from its own memory or from BASE, or handed out by
// services, and mapped into the title's address space.
#include <fmt/format.h>

#include "velmor-core/src/kernel/svc/calls.hpp"

namespace velmor::core::kernel::svc {
namespace {

using memory::MemoryKind;
using memory::PAGE_SIZE;

constexpr std::uint32_t BLOCK_SEARCH_START = 0x10000000;
// 2^32 needs 64 bits, and it is an exclusive end: 0x1000 bytes at 0xFFFFF000 end exactly on it and
// fit.
constexpr std::uint64_t ADDRESS_SPACE = 0x100000000;

// The lowest page-aligned address from BLOCK_SEARCH_START at which the block's pages are all
// unmapped, or none when the address space has no such gap.
std::optional<std::uint32_t> free_range(const memory::GuestMemory& mem, std::uint32_t size) {
  // Rounds up to whole pages, widened first so a size near 4 GiB cannot overflow: with 4 KiB
  // pages, 0x1001 becomes 0x2000.
  const std::uint64_t needed = (std::uint64_t{size} + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
  // An empty block needs no gap, so the start is returned without looking at what is mapped there.
  if (needed == 0) return BLOCK_SEARCH_START;
  std::uint64_t address = BLOCK_SEARCH_START;
  while (address + needed <= ADDRESS_SPACE) {
    const auto a = static_cast<std::uint32_t>(address);
    if (const auto m = mem.mapping_at(a)) {
      // Jumps to the first page boundary at or after the mapping's end. The mapping contains the
      // address, so the search moves forward.
      address = (std::uint64_t{m->base} + m->size + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
      continue;
    }
    const memory::MemoryInfo gap = mem.query(a);
    const std::uint64_t gap_end = std::uint64_t{gap.base} + gap.size;
    // The gap may begin below the address, so its end is compared, not its size. Needing 0x3000 at
    // 0x10000000 with a gap ending at 0x10002000 fails, and the search resumes at 0x10002000.
    if (gap_end >= address + needed) return a;
    if (gap_end <= address) return std::nullopt;  // the end of the address space
    address = gap_end;
  }
  return std::nullopt;
}

}  // namespace

// Takes the address in r1 and the size in r2, and returns the handle in r1. The block stores a
// physical address, so it does not depend on the title's mapping once made.
void create_memory_block(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  const std::uint32_t address = c.r[1];
  const std::uint32_t size = c.r[2];
  std::uint32_t physical = 0;
  if (address != 0) {
    const auto m = ctx.memory.mapping_at(address);
    if (!m) return answer(c, RESULT_NOT_MAPPED);
    // Carries the offset inside the mapping over to physical memory: 0x100 past the mapping's base
    // gives 0x100 past its physical start.
    physical = address - m->base + m->phys;
  } else {
    const auto allocation = ctx.memory.physical().alloc(memory::MemoryRegion::Base, size);
    if (!allocation) return answer(c, RESULT_OUT_OF_MEMORY);
    physical = allocation->phys;
    // Clears what earlier use left in the pages before the title can see them.
    ctx.memory.physical().zero(physical, allocation->size);
  }
  SharedMemory block;
  block.name = fmt::format("MemoryBlock@{:08X}", address);
  // Zero here means no fixed place: map_memory_block then searches unless the guest names an
  // address.
  block.fixed_address = address;
  block.size = size;
  block.physical_address = physical;
  const std::uint32_t index = ctx.kernel.insert_object(std::move(block));
  const std::uint32_t handle = ctx.kernel.handles.insert(ctx.kernel, index, "MemoryBlock");
  answer(c, RESULT_SUCCESS);
  c.r[1] = handle;
}

void map_memory_block(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  const std::uint32_t handle = c.r[0];
  SharedMemory* block = object_of_handle<SharedMemory>(ctx, handle);
  if (block == nullptr) return invalid_handle(ctx, "svcMapMemoryBlock", handle);
  // The guest's address wins, then the block's fixed one; only when both are zero does free_range
  // choose.
  std::uint32_t address = c.r[1] != 0 ? c.r[1] : block->fixed_address;
  if (address == 0) {
    const auto found = free_range(ctx.memory, block->size);
    if (!found) {
      svc_log().error("no free range of 0x{:X} bytes for {}", block->size, block->name);
      return answer(c, RESULT_OUT_OF_MEMORY);
    }
    address = *found;
  }
  if (std::uint64_t{address} + block->size > ADDRESS_SPACE) {
    svc_log().warn("svcMapMemoryBlock of 0x{:X} bytes at 0x{:08X} wraps", block->size, address);
    return answer(c, RESULT_NOT_MAPPED);
  }
  // Keeps bits 1 and 2 and sets bit 0: 0 gives 1, 3 gives 3, 7 gives 7. The mask clears bit 0
  // first, so the addition cannot carry.
  const std::uint32_t permissions = (c.r[2] & 6) + 1;
  ctx.memory.map(address, block->physical_address, block->size, permissions, MemoryKind::Shared);
  block->mapped = 1;
  block->mapped_address = address;
  // Every mapping of these blocks tells their service where the title sees them.
  if (block->name == "SharedFont") {
    ctx.host.shared_font_mapped(address, block->physical_address, block->size);
  } else if (block->name == "GSP") {
    ctx.host.gsp_block_mapped(address);
  } else if (block->name == "HID") {
    ctx.host.hid_block_mapped(address, block->physical_address);
  }
  svc_log().debug("mapped {} block handle 0x{:X} at 0x{:08X} (0x{:X} bytes)", block->name, handle,
                  address, block->size);
  answer(c, RESULT_SUCCESS);
}

// The handle supplies only the size; the address comes from r1. An unknown handle or a range past
// 2^32 unmaps nothing, and the answer is success either way. The block's mapped fields are not
// touched.
void unmap_memory_block(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  if (const SharedMemory* block = object_of_handle<SharedMemory>(ctx, c.r[0])) {
    if (std::uint64_t{c.r[1]} + block->size <= ADDRESS_SPACE) ctx.memory.unmap(c.r[1], block->size);
  }
  answer(c, RESULT_SUCCESS);
}

}  // namespace velmor::core::kernel::svc
