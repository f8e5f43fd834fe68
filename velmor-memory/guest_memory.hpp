// The guest's 32-bit address space: page tables over the physical memories, mapped ranges,
// the host mailbox words, notes of unmapped accesses and the memory part of a save state.
//
// Page tables. Four flat arrays of 0x100000 host page pointers, indexed by address >> 12:
// the backing tables say where each guest page is, for reading and for writing; the fast
// tables hold the backing entry or null while the GPU side watches the page. Both null is an
// unmapped page: reads give 0, writes are dropped, the first access per page is logged.
// Entries are pointer-sized values stored whole with relaxed atomic stores, so readers on any
// thread (native code, the interpreter, the GPU thread) may read them without a lock.
//
// The fast path, for the interpreter's bus and every inline access: read_u8/u16/u32 and
// write_u8/u16/u32 below are inline; in the common case each is an offset test, one table load,
// a null test and one host load or store, with no lock and no call. Everything else (null
// entries, page-crossing accesses, the mailbox) goes to an out-of-line slow path in the order
// fast entry, slow path (settle, then the backing entry), mailbox word (32-bit only), note.
// Native code takes fast_read_table()/fast_write_table() as its raw page tables.
//
// A GuestMemory never moves once built (the tables are handed out as raw pointers).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-memory/mapping.hpp"
#include "velmor-memory/physical.hpp"
#include "velmor-memory/snapshot.hpp"
#include "velmor-memory/watch.hpp"

namespace velmor::memory {

inline constexpr std::uint32_t PAGE_COUNT = 0x100000;
inline constexpr std::uint32_t HOST_MAILBOX_VADDR = 0x07000000;
inline constexpr std::uint32_t HOST_MAILBOX_WORDS = 8;
// The highest end a free gap reported by query can have.
inline constexpr std::uint32_t ADDRESS_SPACE_END = 0xFFFFF000;

// The answer of the slow paths: the host page behind the address (null when unmapped) and
// the page length. The caller indexes it with addr & 0xFFF.
struct PageRef {
  HostPage page = nullptr;
  std::uint32_t length = PAGE_SIZE;
};

class GuestMemory {
 public:
  GuestMemory(std::uint8_t model, std::uint32_t application_size);
  GuestMemory(const GuestMemory&) = delete;
  GuestMemory& operator=(const GuestMemory&) = delete;

  // Fast path.
  [[nodiscard]] std::uint8_t read_u8(std::uint32_t a) {
    if (const HostPage p = load_entry(fast_read_, a >> 12)) [[likely]]
      return p[a & 0xFFF];
    return read_u8_slow(a);
  }
  [[nodiscard]] std::uint16_t read_u16(std::uint32_t a) {
    if ((a & 0xFFF) != 0xFFF) [[likely]] {
      if (const HostPage p = load_entry(fast_read_, a >> 12)) [[likely]] {
        return base::load_le<std::uint16_t>(p + (a & 0xFFF));
      }
    }
    return read_u16_slow(a);
  }
  [[nodiscard]] std::uint32_t read_u32(std::uint32_t a) {
    if ((a & 0xFFF) <= 0xFFC) [[likely]] {
      if (const HostPage p = load_entry(fast_read_, a >> 12)) [[likely]] {
        return base::load_le<std::uint32_t>(p + (a & 0xFFF));
      }
    }
    return read_u32_slow(a);
  }
  void write_u8(std::uint32_t a, std::uint8_t v) {
    if (write_log_) [[unlikely]]
      log_write(a, 1);
    if (const HostPage p = load_entry(fast_write_, a >> 12)) [[likely]] {
      p[a & 0xFFF] = v;
      return;
    }
    write_u8_slow(a, v);
  }
  void write_u16(std::uint32_t a, std::uint16_t v) {
    if (write_log_) [[unlikely]]
      log_write(a, 2);
    if ((a & 0xFFF) != 0xFFF) [[likely]] {
      if (const HostPage p = load_entry(fast_write_, a >> 12)) [[likely]] {
        base::store_le(p + (a & 0xFFF), v);
        return;
      }
    }
    write_u16_slow(a, v);
  }
  void write_u32(std::uint32_t a, std::uint32_t v) {
    if (write_log_) [[unlikely]]
      log_write(a, 4);
    if ((a & 0xFFF) <= 0xFFC) [[likely]] {
      if (const HostPage p = load_entry(fast_write_, a >> 12)) [[likely]] {
        base::store_le(p + (a & 0xFFF), v);
        return;
      }
    }
    write_u32_slow(a, v);
  }
  // Word access at base + offset, wrapping at 32 bits.
  [[nodiscard]] std::uint32_t read_u32_at(std::uint32_t base, std::uint32_t offset) {
    return read_u32(base + offset);
  }
  void write_u32_at(std::uint32_t base, std::uint32_t offset, std::uint32_t value) {
    write_u32(base + offset, value);
  }

  // The raw tables (0x100000 entries each). Fast tables go to native code; whoever stores into
  // one holds the watch lock of its direction.
  [[nodiscard]] HostPage* fast_read_table() { return fast_read_; }
  [[nodiscard]] HostPage* fast_write_table() { return fast_write_; }
  [[nodiscard]] HostPage backing_read_entry(std::uint32_t page) const {
    return load_entry(backing_read_, page);
  }
  [[nodiscard]] HostPage backing_write_entry(std::uint32_t page) const {
    return load_entry(backing_write_, page);
  }
  [[nodiscard]] HostPage fast_read_entry(std::uint32_t page) const {
    return load_entry(fast_read_, page);
  }
  [[nodiscard]] HostPage fast_write_entry(std::uint32_t page) const {
    return load_entry(fast_write_, page);
  }

  [[nodiscard]] PhysicalMemory& physical() { return physical_; }
  [[nodiscard]] const PhysicalMemory& physical() const { return physical_; }
  [[nodiscard]] WatchRanges& read_watch() { return read_watch_; }
  [[nodiscard]] WatchRanges& write_watch() { return write_watch_; }

  // Mapping. `map` sets entries only (of the directions in permissions), records the mapping
  // under its page-rounded base, and skips pages without physical memory (logged). A size of 0,
  // or pages that would run past 0xFFFFFFFF, is refused: false, logged, nothing changed (the
  // tables would wrap to page 0 while the record did not).
  bool map(std::uint32_t vaddr, std::uint32_t phys, std::uint32_t size, std::uint32_t permissions,
           MemoryKind kind);
  // Clears size / 4096 whole pages from vaddr's page; cuts overlapping mappings at exactly
  // vaddr and vaddr + size. A range past 0xFFFFFFFF is refused (logged, nothing changed).
  void unmap(std::uint32_t vaddr, std::uint32_t size);
  // Maps dst onto the physical pages behind the mapped range at src, read-write, as Alias
  // mappings; false (logged) at the first source address outside every mapping, keeping what
  // was mirrored before it. A source or destination range past 0xFFFFFFFF is refused before
  // anything is mapped; a size of 0 mirrors nothing and answers true.
  bool mirror(std::uint32_t dst, std::uint32_t src, std::uint32_t size);
  [[nodiscard]] MemoryInfo query(std::uint32_t addr) const;
  [[nodiscard]] std::optional<MemoryMapping> mapping_at(std::uint32_t addr) const;
  [[nodiscard]] const std::map<std::uint32_t, MemoryMapping>& mappings() const { return mappings_; }

  // Block copies through the backing tables, page by page; unmapped parts read as zeros or are
  // dropped, and noted. They settle nothing.
  void read_bytes(std::uint32_t addr, base::MutableBytes out) const;
  void write_bytes(std::uint32_t addr, base::Bytes data);
  // At most max bytes up to the first zero byte; ends at an unmapped page. Invalid UTF-8 is
  // replaced by U+FFFD.
  [[nodiscard]] std::string read_cstring(std::uint32_t addr, std::size_t max);
  // A store through the read tables, so read-only pages (code) can be patched.
  bool patch_u32(std::uint32_t addr, std::uint32_t value);

  // The slow paths every inline access takes on a null fast entry.
  [[nodiscard]] PageRef read_page_slow(std::uint32_t addr, std::uint32_t len);
  [[nodiscard]] PageRef write_page_slow(std::uint32_t addr, std::uint32_t len);
  // Makes [addr, addr + len) coherent with the GPU before a CPU access. Settling comes with the
  // memory watch; without one, watched pages are served from their backing entries.
  void settle_read(std::uint32_t addr, std::uint32_t len);
  void settle_write(std::uint32_t addr, std::uint32_t len);

  // The memory watch: settling does nothing while none is installed.
  void install_memory_watch(const MemoryWatch& watch) { watch_ = watch; }
  void remove_memory_watch() { watch_.on_read = nullptr; }
  [[nodiscard]] const MemoryWatch& memory_watch() const { return watch_; }

  // The write log of the busy-loop check. Installing (re)starts a log with nothing in it,
  // reusing the installed or spare one; removing keeps it as the spare. Every 8-, 16- and
  // 32-bit store above logs itself; block copies, patches and physical writes do not.
  void install_write_log();
  void remove_write_log();
  [[nodiscard]] const WriteLog* write_log() const { return write_log_.get(); }
  // Notes the bytes [addr, addr + len) hold before a store of len <= 4 bytes.
  void log_write(std::uint32_t addr, std::uint32_t len);
  // Whether every logged byte outside [start, end) holds its logged value again; false without
  // a log or once it overflowed.
  [[nodiscard]] bool writes_confined_to(std::uint32_t start, std::uint32_t end) const;

  // Counts an access to an unmapped page; the first one per page logs a warning.
  void note_unmapped(std::uint32_t addr) const;
  [[nodiscard]] std::map<std::uint32_t, std::uint32_t> unmapped_counts() const;

  // The eight words guest addresses 0x07000000..0x0700001C stand for while nothing is mapped
  // there; only 32-bit accesses at those word addresses reach them.
  [[nodiscard]] std::array<std::uint32_t, HOST_MAILBOX_WORDS>& mailbox() { return mailbox_; }
  [[nodiscard]] static bool is_mailbox_address(std::uint32_t a) {
    return (a & ~std::uint32_t{0x1C}) == HOST_MAILBOX_VADDR;
  }

  // Gives the TLS block at tls_address its memory: zeroes the block when its page is mapped,
  // else maps the page onto the first free page of BASE (read-write, Locked) and zeroes it.
  void prepare_tls(std::uint32_t tls_address);

  [[nodiscard]] MemorySnapshot snapshot() const;
  [[nodiscard]] std::vector<PageRecord> page_records() const;
  // Whether the snapshot fits this memory: its ownership size, regions, pages and every
  // physical address behind them; the first misfit's message. Changes nothing.
  [[nodiscard]] base::Status<std::string> check_snapshot(const MemorySnapshot& snapshot) const;
  // Checks the whole snapshot first and applies it only when all of it fits this memory: on an
  // error nothing has changed. Mailbox and physical contents are left alone.
  [[nodiscard]] base::Status<std::string> restore_snapshot(const MemorySnapshot& snapshot);

 private:
  [[nodiscard]] static HostPage load_entry(const HostPage* table, std::uint32_t page) {
    return std::atomic_ref<HostPage>(const_cast<HostPage&>(table[page]))
        .load(std::memory_order_relaxed);
  }
  static void store_entry(HostPage* table, std::uint32_t page, HostPage p) {
    std::atomic_ref<HostPage>(table[page]).store(p, std::memory_order_relaxed);
  }
  void clear_tables();
  void settle(WatchRanges& watch, HostPage* fast, const HostPage* backing,
              MemoryWatch::RangeCallback callback, std::uint32_t addr, std::uint32_t len);

  template <class T>
  T read_slow(std::uint32_t a);
  template <class T>
  void write_slow(std::uint32_t a, T v);
  [[gnu::noinline]] std::uint8_t read_u8_slow(std::uint32_t a);
  [[gnu::noinline]] std::uint16_t read_u16_slow(std::uint32_t a);
  [[gnu::noinline]] std::uint32_t read_u32_slow(std::uint32_t a);
  [[gnu::noinline]] void write_u8_slow(std::uint32_t a, std::uint8_t v);
  [[gnu::noinline]] void write_u16_slow(std::uint32_t a, std::uint16_t v);
  [[gnu::noinline]] void write_u32_slow(std::uint32_t a, std::uint32_t v);

  PhysicalMemory physical_;
  HostBuffer tables_;  // the four tables, one after the other
  HostPage* backing_read_;
  HostPage* backing_write_;
  HostPage* fast_read_;
  HostPage* fast_write_;
  WatchRanges read_watch_;
  WatchRanges write_watch_;
  MemoryWatch watch_;
  std::map<std::uint32_t, MemoryMapping> mappings_;
  mutable std::mutex unmapped_mutex_;
  mutable std::map<std::uint32_t, std::uint32_t> unmapped_;
  std::array<std::uint32_t, HOST_MAILBOX_WORDS> mailbox_{};
  std::unique_ptr<WriteLog> write_log_;
  std::unique_ptr<WriteLog> spare_write_log_;
};

}  // namespace velmor::memory
