// ControlMemory, ControlProcessMemory and QueryMemory: heap, linear memory and aliases.
#include <algorithm>

#include "velmor-core/src/kernel/svc/calls.hpp"

namespace velmor::core::kernel::svc {
namespace {

using memory::FCRAM_BASE;
using memory::MemoryKind;
using memory::PAGE_SIZE;

// Unscoped, so the names compare directly with the low byte of the guest's word. The range check
// in control_memory relies on FREE being the lowest value and PROTECT the highest.
enum Operation : std::uint32_t {
  FREE = 1,
  RESERVE = 2,
  COMMIT = 3,
  MAP = 4,
  UNMAP = 5,
  PROTECT = 6,
};
// Sits above the operation byte: the word 0x10003 masks to 3, COMMIT, with this flag set.
constexpr std::uint32_t LINEAR_FLAG = 0x10000;
constexpr std::uint64_t ADDRESS_SPACE_SIZE = 0x100000000;

// Adds in 64 bits. A range ending exactly at 2^32 does not wrap: 0xFFFFF000 takes 0x1000 bytes but
// not 0x2000.
bool wraps(std::uint32_t address, std::uint32_t size) {
  return std::uint64_t{address} + size > ADDRESS_SPACE_SIZE;
}

// Gives back the FCRAM pages behind the heap and linear mappings that overlap the range.
void free_pages(memory::GuestMemory& mem, std::uint32_t address, std::uint32_t size) {
  const std::uint64_t start = address;
  const std::uint64_t end = start + size;
  // A view of the allocator's own page marks: writing zero through it makes a page available
  // again.
  auto ownership = mem.physical().ownership();
  for (const auto& [base, m] : mem.mappings()) {
    // These are the two kinds commit creates. Aliases and shared blocks borrow pages, so freeing
    // their range unmaps them and leaves the pages owned.
    if (m.kind != MemoryKind::Private && m.kind != MemoryKind::Continuous) continue;
    // Clips the mapping to the range. Freeing 0x08001000 to 0x08003000 against a mapping of 0x2000
    // bytes at 0x08000000 leaves 0x08001000 to 0x08002000, one page.
    const std::uint64_t lo = std::max<std::uint64_t>(start, m.base);
    const std::uint64_t hi = std::min<std::uint64_t>(end, std::uint64_t{m.base} + m.size);
    // Also keeps hi - lo below from going negative in unsigned arithmetic.
    if (lo >= hi) continue;
    const std::uint64_t phys = std::uint64_t{m.phys} + (lo - m.base);
    // Memory below FCRAM has no entry in the ownership table, and the subtraction below would
    // wrap.
    if (phys < FCRAM_BASE) continue;
    const std::uint64_t first = (phys - FCRAM_BASE) / PAGE_SIZE;
    const std::uint64_t pages = (hi - lo + PAGE_SIZE - 1) / PAGE_SIZE;
    for (std::uint64_t p = first; p < first + pages && p < ownership.size(); ++p) {
      ownership[p] = 0;
    }
  }
  // Has to come last, because the loop finds the physical pages through the mappings this removes.
  mem.unmap(address, size);
}

// Takes physical pages first, then maps them, then advances the heap or linear end. A failure
// returns before the map and the end are touched.
void commit(SvcContext& ctx, bool linear, std::uint32_t a0, std::uint32_t size,
            std::uint32_t permissions) {
  cpu::Cpu& c = ctx.cpu;
  Kernel& k = ctx.kernel;
  memory::PhysicalMemory& physical = ctx.memory.physical();
  // alloc_top counts in pages while alloc takes bytes. The division is exact, since control_memory
  // has refused partial pages.
  const std::uint32_t pages = size / PAGE_SIZE;
  // Keeps the three permission bits and forces bit 0, so 0 becomes 1 and 7 stays 7.
  const std::uint32_t perms = (permissions & 7) | 1;
  if (!linear) {
    const std::uint32_t address = a0 != 0 ? a0 : k.heap_end;
    // The region is asked first: a request larger than it is out of memory wherever it lies.
    const auto phys = physical.alloc_top(k.memory_region, pages);
    if (!phys) {
      svc_log().error("out of heap memory allocating 0x{:X}", size);
      return answer(c, RESULT_OUT_OF_MEMORY);
    }
    if (wraps(address, size)) {
      // alloc_top has already marked these pages as owned; without this they would stay taken with
      // nothing mapped to them.
      std::fill_n(physical.ownership().begin() + (*phys - FCRAM_BASE) / PAGE_SIZE, pages,
                  std::uint8_t{0});
      svc_log().warn("svcControlMemory COMMIT of 0x{:X} bytes at 0x{:08X} wraps", size, address);
      return answer(c, RESULT_NOT_MAPPED);
    }
    ctx.memory.map(address, *phys, size, perms, MemoryKind::Private);
    // Only moves up: a commit of 0x1000 at 0x06000000 leaves an end of 0x08003000 alone.
    k.heap_end = std::max(k.heap_end, address + size);
    svc_log().debug("heap alloc 0x{:X} at 0x{:08X}", size, address);
    answer(c, RESULT_SUCCESS);
    c.r[1] = address;
    return;
  }
  // The linear path ignores a0, as the address follows from whichever physical pages are handed
  // out.
  const auto allocation = physical.alloc(k.memory_region, size);
  if (!allocation) {
    svc_log().error("out of linear memory allocating 0x{:X}", size);
    return answer(c, RESULT_OUT_OF_MEMORY);
  }
  // Linear addresses keep a constant distance from physical ones: with FCRAM at 0x20000000 and a
  // linear base of 0x14000000, page 0x20002000 appears at 0x14002000.
  const std::uint32_t address = allocation->phys - FCRAM_BASE + k.linear_base;
  if (wraps(address, size)) {
    // Only a linear base near the top of the address space gets here; give the pages back.
    std::fill_n(physical.ownership().begin() + (allocation->phys - FCRAM_BASE) / PAGE_SIZE, pages,
                std::uint8_t{0});
    svc_log().warn("svcControlMemory linear COMMIT of 0x{:X} bytes at 0x{:08X} wraps", size,
                   address);
    return answer(c, RESULT_NOT_MAPPED);
  }
  ctx.memory.map(address, allocation->phys, size, perms, MemoryKind::Continuous);
  k.linear_end = std::max(k.linear_end, address + size);
  svc_log().debug("linear alloc 0x{:X} -> va 0x{:08X} pa 0x{:08X}", size, address,
                  allocation->phys);
  answer(c, RESULT_SUCCESS);
  c.r[1] = address;
}

}  // namespace

// Checks run in a fixed order: size, operation, alignment, range. The first to fail decides the
// answer, and the operations below rely on all of them.
void control_memory(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  const std::uint32_t word = c.r[0];
  const std::uint32_t a0 = c.r[1];
  const std::uint32_t a1 = c.r[2];
  const std::uint32_t size = c.r[3];
  const std::uint32_t permissions = c.r[4];
  if (size % PAGE_SIZE != 0) {
    svc_log().warn("svcControlMemory with unaligned size 0x{:X}", size);
    return answer(c, RESULT_MISALIGNED_SIZE);
  }
  const std::uint32_t operation = word & 0xFF;
  if (operation < FREE || operation > PROTECT) {
    svc_log().warn("svcControlMemory with unknown operation 0x{:X}", word);
    return answer(c, RESULT_OUT_OF_RANGE);
  }
  const bool linear_commit = operation == COMMIT && (word & LINEAR_FLAG) != 0;
  // Mappings are made and cut in whole pages: an address inside a page would leave a sliver
  // of the page mapped, or map a page more than was taken.
  const bool uses_a0 = operation == FREE || operation == UNMAP || operation == MAP ||
                       (operation == COMMIT && !linear_commit && a0 != 0);
  // The second address counts only for MAP, where it is the source.
  const bool unaligned =
      (uses_a0 && a0 % PAGE_SIZE != 0) || (operation == MAP && a1 % PAGE_SIZE != 0);
  // Logged once per process, but each such call gets the answer, with a0 echoed in r1.
  if (unaligned) {
    static log::Once once;
    if (once.first()) {
      svc_log().warn("svcControlMemory with unaligned address 0x{:08X} or 0x{:08X}", a0, a1);
    }
    answer(c, RESULT_MISALIGNED_ADDRESS);
    c.r[1] = a0;
    return;
  }
  // A range past the end of the address space is refused before anything changes.
  const bool bad_range = (operation == FREE || operation == UNMAP || operation == MAP) &&
                         (wraps(a0, size) || (operation == MAP && wraps(a1, size)));
  if (bad_range) {
    svc_log().warn("svcControlMemory range 0x{:08X} + 0x{:X} wraps", a0, size);
    answer(c, RESULT_NOT_MAPPED);
    c.r[1] = a0;
    return;
  }
  // COMMIT has no range check above: its address may not be chosen yet, and commit reports a lack
  // of memory ahead of a wrap.
  switch (operation) {
    case FREE:
      free_pages(ctx.memory, a0, size);
      answer(c, RESULT_SUCCESS);
      c.r[1] = a0;
      return;
    // Unlike FREE, leaves the page ownership as it is, so the physical pages are not handed out
    // again.
    case UNMAP:
      ctx.memory.unmap(a0, size);
      answer(c, RESULT_SUCCESS);
      c.r[1] = a0;
      return;
    case COMMIT:
      return commit(ctx, linear_commit, a0, size, permissions);
    case MAP: {
      const auto source = ctx.memory.mapping_at(a1);
      if (!source) {
        svc_log().warn("svcControlMemory MAP of unmapped source 0x{:08X}", a1);
        answer(c, RESULT_NOT_MAPPED);
      } else {
        const std::uint32_t phys = a1 - source->base + source->phys;
        // An alias is always readable and writable: permissions of 0 become 3, whatever the source
        // mapping allows.
        ctx.memory.map(a0, phys, size, (permissions & 7) | 3, MemoryKind::Aliased);
        answer(c, RESULT_SUCCESS);
      }
      c.r[1] = a0;
      return;
    }
    default:  // RESERVE, PROTECT
      return answer(c, RESULT_SUCCESS);
  }
}

// Checks the process handle, then shifts the arguments into the layout control_memory reads and
// hands over to it.
void control_process_memory(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  const auto index = ctx.kernel.resolve_handle(c.r[0]);
  if (!index || ctx.kernel.objects.as<Process>(*index) == nullptr) {
    return invalid_handle(ctx, "svcControlProcessMemory", c.r[0]);
  }
  const std::uint32_t word = c.r[4];
  const std::uint32_t operation = word & 0xFF;
  // Narrower than control_memory: FREE, RESERVE and COMMIT are refused here although it accepts
  // them.
  if (operation != MAP && operation != UNMAP && operation != PROTECT) {
    svc_log().warn("svcControlProcessMemory with unknown operation 0x{:X}", word);
    return answer(c, RESULT_OUT_OF_RANGE);
  }
  // All arguments are read before any register is written, since r4 holds the operation word and
  // is about to receive the permissions.
  const std::uint32_t a0 = c.r[1];
  const std::uint32_t a1 = c.r[2];
  const std::uint32_t size = c.r[3];
  const std::uint32_t permissions = c.r[5];
  c.r[0] = word;
  c.r[1] = a0;
  c.r[2] = a1;
  c.r[3] = size;
  c.r[4] = permissions;
  control_memory(ctx);
}

void query_memory(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  // The address arrives in r2, which later receives the size, so the query comes before the
  // register writes.
  const memory::MemoryInfo info = ctx.memory.query(c.r[2]);
  answer(c, RESULT_SUCCESS);
  c.r[1] = info.base;
  c.r[2] = info.size;
  c.r[3] = info.permissions;
  c.r[4] = static_cast<std::uint32_t>(info.kind);
  c.r[5] = 0;
}

}  // namespace velmor::core::kernel::svc
