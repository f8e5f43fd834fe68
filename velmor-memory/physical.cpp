// Physical memories: buffers, address resolution, region cuts and page allocation.
#include "velmor-memory/physical.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-memory/memory_log.hpp"

namespace velmor::memory {
namespace {

// Backs each physical memory with its own host mapping and translates between physical addresses
// and host pointers. The raw copies and zeroing go through resolve, so a span that leaves its
// memory is refused before a byte moves. Both allocators scan the ownership bytes of one region
// and mark the pages they take. Nothing here sets those bytes back to 0, so freeing is up to the
// holders of the ownership span.
constexpr std::uint32_t FCRAM_UNIT = 0x8000000;
constexpr std::uint32_t SYSTEM_REGION_MAX = 0x2000000;

}  // namespace

HostBuffer::HostBuffer(std::size_t size) : data_(nullptr), size_(size) {
  // mmap refuses a length of 0, so an empty buffer keeps a null pointer, which the destructor and
  // contains both test for.
  if (size == 0) return;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  base::check(p != MAP_FAILED, "could not reserve host memory for the guest");
  data_ = static_cast<std::uint8_t*>(p);
}

HostBuffer::~HostBuffer() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool HostBuffer::contains(const void* p) const {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const auto b = reinterpret_cast<std::uintptr_t>(data_);
  // The order matters: a >= b is tested first so that the unsigned a - b cannot wrap. The address
  // one past the end is outside.
  return data_ != nullptr && a >= b && a - b < size_;
}

PhysicalMemory::PhysicalMemory(std::uint8_t model, std::uint32_t application_size)
    : ownership_(static_cast<std::size_t>(FCRAM_UNIT) * (model + 1u) / PAGE_SIZE, 0),
      fcram_(static_cast<std::size_t>(FCRAM_UNIT) * (model + 1u)),
      vram_(VRAM_SIZE),
      dsp_ram_(DSP_RAM_SIZE),
      axi_wram_(AXI_WRAM_SIZE) {
  const std::uint64_t f = fcram_.size();
  // A size above FCRAM is clamped: 0xFFFFFFFF on model 0 gives the application all 0x8000 pages
  // and leaves both other regions empty.
  const std::uint64_t a = std::min<std::uint64_t>(application_size, f);
  const std::uint64_t s = std::min<std::uint64_t>(f - a, SYSTEM_REGION_MAX);
  regions_[0] = {0, static_cast<std::uint32_t>(a / PAGE_SIZE)};
  regions_[1] = {static_cast<std::uint32_t>(a / PAGE_SIZE),
                 static_cast<std::uint32_t>(s / PAGE_SIZE)};
  // Each start and count is rounded down by itself, so a size that is not whole pages can leave a
  // page in no region. With 0x4000800 on model 0 this region starts at page 0x6000 and has 0x1FFF
  // pages, and page 0x7FFF belongs to none.
  regions_[2] = {static_cast<std::uint32_t>((a + s) / PAGE_SIZE),
                 static_cast<std::uint32_t>((f - a - s) / PAGE_SIZE)};
}

std::uint8_t* PhysicalMemory::resolve(std::uint32_t phys, std::uint32_t n) const {
  const HostBuffer* memory;
  std::uint32_t offset;
  if (phys >= VRAM_BASE && phys < VRAM_BASE + VRAM_SIZE) {
    memory = &vram_;
    offset = phys - VRAM_BASE;
  } else if (phys >= DSP_RAM_BASE && phys < DSP_RAM_BASE + DSP_RAM_SIZE) {
    memory = &dsp_ram_;
    offset = phys - DSP_RAM_BASE;
  } else if (phys >= AXI_WRAM_BASE && phys < FCRAM_BASE) {
    // AXI WRAM ends exactly where FCRAM begins, so FCRAM_BASE serves as its upper bound.
    memory = &axi_wram_;
    offset = phys - AXI_WRAM_BASE;
  } else if (phys >= FCRAM_BASE) {
    // No upper bound is tested here because FCRAM's size depends on the model; the fits check
    // below turns away what lies past it.
    memory = &fcram_;
    offset = phys - FCRAM_BASE;
  } else {
    return nullptr;
  }
  if (!base::fits(offset, n, memory->size())) return nullptr;
  return memory->data() + offset;
}

std::uint32_t PhysicalMemory::physical_of(const std::uint8_t* p) const {
  const auto at = [p](const HostBuffer& b, std::uint32_t base_address) {
    return base_address + static_cast<std::uint32_t>(p - b.data());
  };
  if (fcram_.contains(p)) return at(fcram_, FCRAM_BASE);
  if (vram_.contains(p)) return at(vram_, VRAM_BASE);
  if (dsp_ram_.contains(p)) return at(dsp_ram_, DSP_RAM_BASE);
  if (axi_wram_.contains(p)) return at(axi_wram_, AXI_WRAM_BASE);
  return NO_PHYSICAL_ADDRESS;
}

std::optional<Allocation> PhysicalMemory::alloc(MemoryRegion region, std::uint32_t size) {
  // The rounding is done in 64 bits: a size of 0xFFFFFFFF becomes 0x100000 pages, where a 32-bit
  // sum would wrap to almost nothing.
  const std::uint64_t n = (std::uint64_t{size} + PAGE_SIZE - 1) / PAGE_SIZE;
  if (n == 0) return Allocation{FCRAM_BASE, 0};
  const RegionSpan& r = this->region(region);
  std::uint64_t run = 0;
  // ownership_ is indexed without a bounds check, so whoever changes regions() must keep each span
  // inside FCRAM's pages.
  for (std::uint64_t page = r.first_page; page < std::uint64_t{r.first_page} + r.page_count;
       ++page) {
    run = ownership_[page] == 1 ? 0 : run + 1;
    if (run == n) {
      // The run ends at page, so it starts n - 1 pages earlier: two free pages ending at page 4
      // begin at page 3.
      const std::uint64_t first = page + 1 - n;
      std::fill_n(ownership_.begin() + static_cast<std::ptrdiff_t>(first), n, std::uint8_t{1});
      return Allocation{static_cast<std::uint32_t>(FCRAM_BASE + first * PAGE_SIZE),
                        static_cast<std::uint32_t>(n * PAGE_SIZE)};
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> PhysicalMemory::alloc_top(MemoryRegion region, std::uint32_t pages) {
  if (pages == 0) return FCRAM_BASE;
  const RegionSpan& r = this->region(region);
  std::uint64_t run = 0;
  // end stays one past the page under test, so a region that starts at page 0 finishes the loop
  // without an unsigned wrap below zero.
  for (std::uint64_t end = std::uint64_t{r.first_page} + r.page_count; end > r.first_page; --end) {
    const std::uint64_t page = end - 1;
    run = ownership_[page] == 1 ? 0 : run + 1;
    if (run == pages) {
      // Scanning downwards, the page that completes the run is its lowest one, so the fill and the
      // answer both start there.
      std::fill_n(ownership_.begin() + static_cast<std::ptrdiff_t>(page), pages, std::uint8_t{1});
      return static_cast<std::uint32_t>(FCRAM_BASE + page * PAGE_SIZE);
    }
  }
  return std::nullopt;
}

std::uint32_t PhysicalMemory::region_used_bytes(MemoryRegion region) const {
  const RegionSpan& r = this->region(region);
  std::uint32_t pages = 0;
  for (std::uint64_t page = r.first_page; page < std::uint64_t{r.first_page} + r.page_count;
       ++page) {
    // Adding the bytes counts pages only while each byte is 0 or 1.
    pages += ownership_[page];
  }
  return pages * PAGE_SIZE;
}

bool PhysicalMemory::read(std::uint32_t phys, base::MutableBytes out) const {
  const std::uint8_t* p =
      out.size() <= 0xFFFFFFFF ? resolve(phys, static_cast<std::uint32_t>(out.size())) : nullptr;
  if (p == nullptr) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return false;
  }
  // An empty span may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!out.empty()) std::memcpy(out.data(), p, out.size());
  return true;
}

bool PhysicalMemory::write(std::uint32_t phys, base::Bytes data) {
  std::uint8_t* p =
      data.size() <= 0xFFFFFFFF ? resolve(phys, static_cast<std::uint32_t>(data.size())) : nullptr;
  if (p == nullptr) {
    memory_log().error("write of {} bytes to unbacked physical address 0x{:08X}", data.size(),
                       phys);
    return false;
  }
  if (!data.empty()) std::memcpy(p, data.data(), data.size());
  return true;
}

bool PhysicalMemory::zero(std::uint32_t phys, std::uint32_t n) {
  std::uint8_t* p = resolve(phys, n);
  if (p == nullptr) {
    memory_log().error("zeroing unbacked physical address 0x{:08X}", phys);
    return false;
  }
  std::memset(p, 0, n);
  return true;
}

}  // namespace velmor::memory
