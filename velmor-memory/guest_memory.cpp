// The guest address space: mapping, slow paths and TLS pages.
#include "velmor-memory/guest_memory.hpp"

#include <algorithm>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-memory/memory_log.hpp"

namespace velmor::memory {
namespace {

// Keeps the page tables and the record of mappings in step while guest ranges are mapped, cut and
// mirrored, and serves the accesses the inline fast path gives up on. map fills table entries and
// records the range, unmap clears entries and trims the records, and mirror and prepare_tls both
// build on map. A slow access settles first, then tries the backing entry, then the mailbox, and
// last notes the page as unmapped. Fast entries are stored here with the watch lock of their
// direction held.
constexpr std::uint32_t page_of(std::uint64_t a) {
  return static_cast<std::uint32_t>(a >> 12) & 0xFFFFF;
}

// Whether [start, start + length) ends at or below 2^32.
constexpr bool fits_address_space(std::uint32_t start, std::uint64_t length) {
  // The sum is 64-bit: 0xFFFFF000 + 0x1000 gives exactly 2^32 and passes, where a 32-bit sum would
  // wrap to 0.
  return std::uint64_t{start} + length <= std::uint64_t{1} << 32;
}

}  // namespace

// Each table pointer is derived from the one before it, so the initialisers rely on the members
// being declared in this order, with tables_ ahead of them. With 8-byte pointers the buffer takes
// 32 MiB.
GuestMemory::GuestMemory(std::uint8_t model, std::uint32_t application_size)
    : physical_(model, application_size),
      tables_(sizeof(HostPage) * PAGE_COUNT * 4),
      backing_read_(reinterpret_cast<HostPage*>(tables_.data())),
      backing_write_(backing_read_ + PAGE_COUNT),
      fast_read_(backing_write_ + PAGE_COUNT),
      fast_write_(fast_read_ + PAGE_COUNT) {}

// Slow paths of the inline accessors: an access that crosses a page edge is settled for its
// whole length and copied bytewise; otherwise the slow page, then the mailbox (words only),
// then a note.

template <class T>
T GuestMemory::read_slow(std::uint32_t a) {
  // For a 32-bit access the limit is 0xFFC: offset 0xFFC still fits the page, 0xFFD crosses. A
  // byte access has the limit 0xFFF and never crosses.
  if ((a & 0xFFF) > PAGE_SIZE - sizeof(T)) {
    // read_bytes settles nothing itself, so the whole length is settled before the copy.
    settle_read(a, sizeof(T));
    std::array<std::uint8_t, sizeof(T)> b{};
    read_bytes(a, b);
    return base::load_le<T>(b.data());
  }
  const PageRef r = read_page_slow(a, sizeof(T));
  if (r.page != nullptr) return base::load_le<T>(r.page + (a & 0xFFF));
  // Tried only when no page is behind the address, so a mapping there hides the mailbox.
  // 0x07000008 selects word 2.
  if (sizeof(T) == 4 && is_mailbox_address(a)) {
    return static_cast<T>(mailbox_[(a - HOST_MAILBOX_VADDR) / 4]);
  }
  note_unmapped(a);
  return 0;
}

template <class T>
void GuestMemory::write_slow(std::uint32_t a, T v) {
  if ((a & 0xFFF) > PAGE_SIZE - sizeof(T)) {
    settle_write(a, sizeof(T));
    std::array<std::uint8_t, sizeof(T)> b{};
    base::store_le(b.data(), v);
    write_bytes(a, b);
    return;
  }
  const PageRef r = write_page_slow(a, sizeof(T));
  if (r.page != nullptr) {
    base::store_le(r.page + (a & 0xFFF), v);
  } else if (sizeof(T) == 4 && is_mailbox_address(a)) {
    mailbox_[(a - HOST_MAILBOX_VADDR) / 4] = static_cast<std::uint32_t>(v);
  } else {
    // The write entry is also null for a page mapped only for reading, so a store to it is dropped
    // and counted here too.
    note_unmapped(a);
  }
}

// The templates are defined in this file only; these wrappers give the inline accessors in the
// header one function per width to call.
std::uint8_t GuestMemory::read_u8_slow(std::uint32_t a) {
  return read_slow<std::uint8_t>(a);
}
std::uint16_t GuestMemory::read_u16_slow(std::uint32_t a) {
  return read_slow<std::uint16_t>(a);
}
std::uint32_t GuestMemory::read_u32_slow(std::uint32_t a) {
  return read_slow<std::uint32_t>(a);
}
void GuestMemory::write_u8_slow(std::uint32_t a, std::uint8_t v) {
  write_slow(a, v);
}
void GuestMemory::write_u16_slow(std::uint32_t a, std::uint16_t v) {
  write_slow(a, v);
}
void GuestMemory::write_u32_slow(std::uint32_t a, std::uint32_t v) {
  write_slow(a, v);
}

// The entry is loaded after settling. The length is PAGE_SIZE even for an unmapped page, so
// callers must test the pointer.
PageRef GuestMemory::read_page_slow(std::uint32_t addr, std::uint32_t len) {
  settle_read(addr, len);
  return {load_entry(backing_read_, addr >> 12), PAGE_SIZE};
}

PageRef GuestMemory::write_page_slow(std::uint32_t addr, std::uint32_t len) {
  settle_write(addr, len);
  return {load_entry(backing_write_, addr >> 12), PAGE_SIZE};
}

void GuestMemory::note_unmapped(std::uint32_t addr) const {
  // The first access to each of the first pages is logged; past them a guest sweeping memory
  // would write a line per page, so the rest are only counted (unmapped_counts).
  constexpr std::size_t LOGGED_PAGES = 16;
  // Both values are taken under the lock and used after it is released, so logging never holds up
  // other threads noting accesses.
  bool first;
  std::size_t pages;
  {
    std::lock_guard lock(unmapped_mutex_);
    std::uint32_t& count = unmapped_[addr & ~std::uint32_t{0xFFF}];
    first = count == 0;
    // The count stops at its maximum; wrapping to 0 would make the page look new and log it again.
    if (count != 0xFFFFFFFF) ++count;
    pages = unmapped_.size();
  }
  // The first 16 pages get a line each, the 17th gets the closing message, and from the 18th on
  // nothing is logged.
  if (!first || pages > LOGGED_PAGES + 1) return;
  if (pages <= LOGGED_PAGES) {
    memory_log().warn("access to unmapped guest address 0x{:08X}", addr);
  } else {
    memory_log().warn(
        "access to unmapped guest address 0x{:08X}; accesses to further unmapped pages are "
        "counted, not logged",
        addr);
  }
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on noting
// accesses.
std::map<std::uint32_t, std::uint32_t> GuestMemory::unmapped_counts() const {
  std::lock_guard lock(unmapped_mutex_);
  return unmapped_;
}

// Mapping.

bool GuestMemory::map(std::uint32_t vaddr, std::uint32_t phys, std::uint32_t size,
                      std::uint32_t permissions, MemoryKind kind) {
  // Rounds up in 64 bits, since a size near 2^32 would wrap when the page size is added. A size of
  // 0x1001 gives 2 pages.
  const std::uint64_t pages = (std::uint64_t{size} + PAGE_SIZE - 1) / PAGE_SIZE;
  if (pages == 0) {
    memory_log().error("map: empty range at 0x{:08X}", vaddr);
    return false;
  }
  if (!fits_address_space(vaddr & ~std::uint32_t{0xFFF}, pages * PAGE_SIZE)) {
    memory_log().error("map: 0x{:X} bytes at 0x{:08X} run past the end of the address space", size,
                       vaddr);
    return false;
  }
  // Pages without physical memory are logged as one line per call, however many there are.
  std::uint64_t missing = 0;
  std::uint64_t first_missing = 0;
  for (std::uint64_t j = 0; j < pages; ++j) {
    // Kept in 64 bits so that a physical range running past 0xFFFFFFFF counts as missing instead
    // of wrapping to low addresses.
    const std::uint64_t page_phys = std::uint64_t{phys} + j * PAGE_SIZE;
    const HostPage p = page_phys <= 0xFFFFFFFF
                           ? physical_.resolve(static_cast<std::uint32_t>(page_phys), PAGE_SIZE)
                           : nullptr;
    if (p == nullptr) {
      if (missing++ == 0) first_missing = page_phys;
      continue;
    }
    const std::uint32_t g = page_of(std::uint64_t{vaddr} + j * PAGE_SIZE);
    // Only directions named in permissions are stored; an entry of the other direction from an
    // earlier mapping stays until unmap clears it.
    if ((permissions & PERM_READ) != 0) {
      store_entry(backing_read_, g, p);
      // Held across the test and the store, so the answer still applies when the entry is written.
      // A watched page gets no fast entry here, which sends its accesses to the slow path to be
      // settled.
      std::lock_guard lock(read_watch_.lock());
      if (!read_watch_.covers_page(g)) store_entry(fast_read_, g, p);
    }
    if ((permissions & PERM_WRITE) != 0) {
      store_entry(backing_write_, g, p);
      std::lock_guard lock(write_watch_.lock());
      if (!write_watch_.covers_page(g)) store_entry(fast_write_, g, p);
    }
  }
  if (missing == 1) {
    memory_log().error("map: no physical memory at 0x{:08X}", first_missing);
  } else if (missing > 1) {
    memory_log().error("map: no physical memory for {} pages from 0x{:08X}", missing,
                       first_missing);
  }
  const std::uint32_t base = vaddr & ~std::uint32_t{0xFFF};
  mappings_.insert_or_assign(
      base,
      MemoryMapping{base, static_cast<std::uint32_t>(pages * PAGE_SIZE), phys, permissions, kind});
  // True even when pages were skipped: the record covers the full range either way.
  return true;
}

void GuestMemory::unmap(std::uint32_t vaddr, std::uint32_t size) {
  if (!fits_address_space(vaddr, size)) {
    memory_log().error("unmap: 0x{:X} bytes at 0x{:08X} run past the end of the address space",
                       size, vaddr);
    return;
  }
  {
    // The fast entries change under the watch locks, as in map, so a settle never puts back an
    // entry cleared here.
    std::lock_guard read_lock(read_watch_.lock());
    // Taken after the read lock; code that needs both must keep this order, or two threads can
    // deadlock.
    std::lock_guard write_lock(write_watch_.lock());
    for (std::uint32_t i = 0; i < size / PAGE_SIZE; ++i) {
      const std::uint32_t page = (vaddr >> 12) + i;
      store_entry(backing_read_, page, nullptr);
      store_entry(backing_write_, page, nullptr);
      store_entry(fast_read_, page, nullptr);
      store_entry(fast_write_, page, nullptr);
    }
  }
  const std::uint64_t lo = vaddr;
  const std::uint64_t hi = lo + size;
  std::vector<MemoryMapping> removed;
  // Mappings may overlap (map cuts nothing), so any lower base can reach into the range.
  auto it = mappings_.begin();
  // The map is ordered by base, so the first base at or above hi ends the search.
  while (it != mappings_.end() && it->first < hi) {
    const MemoryMapping& m = it->second;
    if (std::uint64_t{m.base} + m.size > lo) {
      removed.push_back(m);
      it = mappings_.erase(it);
    } else {
      ++it;
    }
  }
  // Puts back what lies outside the cut. Unmapping 0x1000 bytes at 0x2000 from a mapping of 0x4000
  // bytes at 0x1000 leaves a head of 0x1000 bytes at 0x1000 and a tail of 0x2000 bytes at 0x3000,
  // whose physical address is 0x2000 further on.
  for (const MemoryMapping& m : removed) {
    const std::uint64_t end = std::uint64_t{m.base} + m.size;
    if (m.base < lo) {
      mappings_.insert_or_assign(
          m.base, MemoryMapping{m.base, static_cast<std::uint32_t>(lo - m.base), m.phys,
                                m.permissions, m.kind});
    }
    if (end > hi) {
      const auto tail_base = static_cast<std::uint32_t>(hi);
      mappings_.insert_or_assign(
          tail_base,
          MemoryMapping{tail_base, static_cast<std::uint32_t>(end - hi),
                        static_cast<std::uint32_t>(m.phys + (hi - m.base)), m.permissions, m.kind});
    }
  }
}

bool GuestMemory::mirror(std::uint32_t dst, std::uint32_t src, std::uint32_t size) {
  const std::uint64_t total = base::align_up(size, PAGE_SIZE);
  if (!fits_address_space(dst & ~std::uint32_t{0xFFF}, total) || !fits_address_space(src, total)) {
    memory_log().error(
        "mirror: 0x{:X} bytes from 0x{:08X} to 0x{:08X} run past the end of the "
        "address space",
        size, src, dst);
    return false;
  }
  std::uint64_t done = 0;
  while (done < total) {
    const std::uint64_t at = std::uint64_t{src} + done;
    // mapping_at hands back a copy, so m stays valid while map below changes mappings_.
    const auto m = at <= 0xFFFFFFFF ? mapping_at(static_cast<std::uint32_t>(at)) : std::nullopt;
    if (!m) {
      memory_log().warn("mirror: source 0x{:08X} is not mapped", static_cast<std::uint32_t>(at));
      return false;
    }
    const std::uint64_t end = std::uint64_t{m->base} + m->size;
    // One pass handles one source mapping: the chunk stops at that mapping's end or at the end of
    // the request, whichever comes first.
    const std::uint64_t chunk = std::min(end - at, total - done);
    map(static_cast<std::uint32_t>(dst + done),
        static_cast<std::uint32_t>(m->phys + (at - m->base)), static_cast<std::uint32_t>(chunk),
        m->permissions | PERM_READ | PERM_WRITE, MemoryKind::Alias);
    // Equals done + chunk. With src 0x1000, a total of 0x3000 and a first mapping ending at
    // 0x2000, done becomes 0x1000 and the next pass looks up 0x2000.
    done = end - src < total ? end - src : total;
  }
  return true;
}

std::optional<MemoryMapping> GuestMemory::mapping_at(std::uint32_t addr) const {
  // upper_bound finds the first base above addr, so the entry before it has the nearest base at or
  // below addr and is the one tested.
  auto it = mappings_.upper_bound(addr);
  if (it == mappings_.begin()) return std::nullopt;
  --it;
  if (addr < std::uint64_t{it->second.base} + it->second.size) return it->second;
  return std::nullopt;
}

MemoryInfo GuestMemory::query(std::uint32_t addr) const {
  if (const auto m = mapping_at(addr)) return {m->base, m->size, m->permissions, m->kind};
  // With mappings at 0x1000..0x3000 and from 0x8000, a query of 0x5000 reports a free gap starting
  // at 0x3000 with size 0x5000.
  auto above = mappings_.upper_bound(addr);
  const std::uint64_t end = above == mappings_.end() ? ADDRESS_SPACE_END : above->first;
  std::uint64_t start = 0;
  if (above != mappings_.begin()) {
    const MemoryMapping& below = std::prev(above)->second;
    start = std::uint64_t{below.base} + below.size;
  }
  // A gap past the end of the address space (addresses above 0xFFFFF000) is empty.
  const std::uint64_t size = end > start ? end - start : 0;
  return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(size), 0, MemoryKind::Free};
}

// TLS pages.

void GuestMemory::prepare_tls(std::uint32_t tls_address) {
  const std::uint32_t page_address = tls_address & ~std::uint32_t{0xFFF};
  if (mapping_at(page_address)) {
    // Only the 0x200 bytes of this block are cleared, because other blocks on the same page may be
    // in use.
    const std::array<std::uint8_t, 0x200> zeros{};
    write_bytes(tls_address, zeros);
    return;
  }
  const RegionSpan& r = physical_.region(MemoryRegion::Base);
  auto ownership = physical_.ownership();
  for (std::uint64_t page = r.first_page; page < std::uint64_t{r.first_page} + r.page_count;
       ++page) {
    // The index counts pages from FCRAM_BASE, and the lowest one not marked 1 is taken. Marking it
    // keeps the next call from handing it out again.
    if (ownership[page] == 1) continue;
    ownership[page] = 1;
    const auto phys = static_cast<std::uint32_t>(FCRAM_BASE + page * PAGE_SIZE);
    map(page_address, phys, PAGE_SIZE, PERM_READ | PERM_WRITE, MemoryKind::Locked);
    physical_.zero(phys, PAGE_SIZE);
    return;
  }
  // Reached when BASE has no free page; the TLS address is then left unmapped.
  static auto& core_log = log::logger("velmor_core");
  core_log.error("out of memory allocating a TLS page");
}

}  // namespace velmor::memory
