// Snapshots of the guest address space: what they record, and a restore that checks every
// record before it changes anything.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {

// Reads the backing tables rather than the fast ones, because a watched page has a null fast entry
// while its backing entry still points at the memory. Host pointers are turned into physical
// addresses, which restore_snapshot can resolve again. A page mapped in one direction only carries
// NO_PHYSICAL_ADDRESS for the other.
std::vector<PageRecord> GuestMemory::page_records() const {
  std::vector<PageRecord> records;
  for (std::uint32_t page = 0; page < PAGE_COUNT; ++page) {
    const HostPage r = load_entry(backing_read_, page);
    const HostPage w = load_entry(backing_write_, page);
    if (r == nullptr && w == nullptr) continue;
    records.push_back({page, r != nullptr ? physical_.physical_of(r) : NO_PHYSICAL_ADDRESS,
                       w != nullptr ? physical_.physical_of(w) : NO_PHYSICAL_ADDRESS});
  }
  return records;
}

// Copies bookkeeping only: the bytes in physical memory, the mailbox and the watched ranges are
// not stored here.
MemorySnapshot GuestMemory::snapshot() const {
  MemorySnapshot s;
  s.mappings.reserve(mappings_.size());
  for (const auto& [base, m] : mappings_) s.mappings.push_back(m);
  s.pages = page_records();
  const auto ownership = physical_.ownership();
  s.ownership.assign(ownership.begin(), ownership.end());
  s.regions = physical_.regions();
  return s;
}

// restore_snapshot calls this with both watch locks held, since the fast tables change along with
// the watches.
void GuestMemory::clear_tables() {
  for (HostPage* table : {backing_read_, backing_write_, fast_read_, fast_write_}) {
    for (std::uint32_t page = 0; page < PAGE_COUNT; ++page) {
      // Testing first leaves untouched table pages unwritten.
      if (load_entry(table, page) != nullptr) store_entry(table, page, nullptr);
    }
  }
}

// Changes nothing and returns the first problem found, so a refused snapshot leaves the current
// state intact.
base::Status<std::string> GuestMemory::check_snapshot(const MemorySnapshot& snapshot) const {
  const std::size_t owned = physical_.ownership().size();
  if (snapshot.ownership.size() != owned) {
    return std::unexpected(std::string("the console's memory is not the size the state has"));
  }
  for (const RegionSpan& r : snapshot.regions) {
    // The sum is taken in 64 bits: first page 0xFFFFFFFF with a count of 2 gives 0x100000001 and
    // is refused, where 32 bits would wrap to 1 and pass.
    if (std::uint64_t{r.first_page} + r.page_count > owned) {
      return std::unexpected(
          std::string("a memory region of the state lies outside the console's memory"));
    }
  }
  for (const PageRecord& record : snapshot.pages) {
    // The page number later indexes the four tables directly, so it has to be below PAGE_COUNT.
    if (record.page >= PAGE_COUNT) {
      return std::unexpected(std::string("a page of the state is past the memory map"));
    }
    for (const std::uint32_t phys : {record.read, record.write}) {
      if (phys != NO_PHYSICAL_ADDRESS && physical_.resolve(phys, PAGE_SIZE) == nullptr) {
        return std::unexpected(
            fmt::format("the state maps a page to 0x{:08X}, where there is no memory", phys));
      }
    }
  }
  return {};
}

base::Status<std::string> GuestMemory::restore_snapshot(const MemorySnapshot& snapshot) {
  VELMOR_TRY_STATUS(check_snapshot(snapshot));
  // Checked: every address below resolves.
  const auto resolve = [this](std::uint32_t phys) -> HostPage {
    return phys == NO_PHYSICAL_ADDRESS ? nullptr : physical_.resolve(phys, PAGE_SIZE);
  };

  const auto ownership = physical_.ownership();
  // Writes straight into the physical memory's own table; the size check above keeps the copy
  // within bounds.
  std::copy(snapshot.ownership.begin(), snapshot.ownership.end(), ownership.begin());
  physical_.regions() = snapshot.regions;
  {
    // Tables and watches change together under both watch locks (read first, as everywhere).
    std::lock_guard read_lock(read_watch_.lock());
    std::lock_guard write_lock(write_watch_.lock());
    // The loop below stores only non-null entries, so without this a page or direction absent from
    // the snapshot would keep its old mapping.
    clear_tables();
    read_watch_.clear();
    write_watch_.clear();
    for (const PageRecord& record : snapshot.pages) {
      if (const HostPage read = resolve(record.read); read != nullptr) {
        store_entry(backing_read_, record.page, read);
        // With no watches left, the fast entry can equal the backing one.
        store_entry(fast_read_, record.page, read);
      }
      if (const HostPage write = resolve(record.write); write != nullptr) {
        store_entry(backing_write_, record.page, write);
        store_entry(fast_write_, record.page, write);
      }
    }
  }
  remove_memory_watch();
  {
    std::lock_guard lock(unmapped_mutex_);
    unmapped_.clear();
  }
  mappings_.clear();
  // Keyed by base, so of two records with the same base the later one stays.
  for (const MemoryMapping& m : snapshot.mappings) mappings_.insert_or_assign(m.base, m);
  return {};
}

}  // namespace velmor::memory
