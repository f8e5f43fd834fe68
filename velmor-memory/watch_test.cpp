// Settling of watched ranges through the memory watch, and the write log.
#include "velmor-memory/watch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {
// Named so that the files of a unity build do not share helpers.
namespace watch_test {

constexpr std::uint32_t WATCH_RW = PERM_READ | PERM_WRITE;

// What the memory watch saw, in order: "sync", "read 1000+2000", "write ...".
struct Calls {
  std::vector<std::string> seen;
  // Published by on_read, as the GPU side may publish while a settle runs.
  std::uint32_t publish_start = 0;
  std::uint32_t publish_len = 0;
};

// Settle runs its callbacks without holding the range lock, which is what lets this one take the
// read lock itself. The lock is not recursive, so a settle that still held it would spin here
// forever.
void on_read(void* data, std::uint32_t base, GuestMemory& memory, std::uint32_t start,
             std::uint32_t len) {
  auto& calls = *static_cast<Calls*>(data);
  calls.seen.push_back(fmt::format("read {:x}+{:x} base {:x}", start, len, base));
  if (calls.publish_len != 0) {
    std::lock_guard lock(memory.read_watch().lock());
    memory.read_watch().watch(memory.fast_read_table(), calls.publish_start, calls.publish_len);
    // One shot: with the length back at zero, later callbacks of the same test only record.
    calls.publish_len = 0;
  }
}
void on_write(void* data, std::uint32_t, GuestMemory&, std::uint32_t start, std::uint32_t len) {
  static_cast<Calls*>(data)->seen.push_back(fmt::format("write {:x}+{:x}", start, len));
}
void on_sync(void* data) {
  static_cast<Calls*>(data)->seen.emplace_back("sync");
}

class SettleTest : public ::testing::Test {
 protected:
  // Pages 0 to 0xF serve most cases; the single page at 0xFFFFF000 is there for the case at the
  // top of the address space. The base 0x14000000 comes back in each recorded read, which shows
  // that settle hands it through.
  SettleTest() {
    mem.map(0, 0x20000000, 0x10000, WATCH_RW, MemoryKind::Private);
    mem.map(0xFFFFF000, 0x20010000, 0x1000, WATCH_RW, MemoryKind::Private);
    mem.install_memory_watch({on_read, on_write, on_sync, &calls, 0x14000000});
  }
  void watch_read(std::uint32_t start, std::uint32_t len) {
    std::lock_guard lock(mem.read_watch().lock());
    mem.read_watch().watch(mem.fast_read_table(), start, len);
  }
  void watch_write(std::uint32_t start, std::uint32_t len) {
    std::lock_guard lock(mem.write_watch().lock());
    mem.write_watch().watch(mem.fast_write_table(), start, len);
  }
  // watch() nulls the fast entry and settle copies the backing one back, so equality means the
  // page was given back. This tells something only for mapped pages, whose backing entry is not
  // null.
  bool read_fast(std::uint32_t page) {
    return mem.fast_read_entry(page) == mem.backing_read_entry(page);
  }
  bool write_fast(std::uint32_t page) {
    return mem.fast_write_entry(page) == mem.backing_write_entry(page);
  }

  GuestMemory mem{0, 0x4000000};
  Calls calls;
};

using Ranges = std::map<std::uint32_t, std::uint32_t>;

// One access against a fresh set of read-watched ranges, with the callbacks, leftover ranges and
// fast entries expected afterwards.
struct ReadCase {
  const char* name;
  Ranges watched;  // read-watched before the access
  std::uint32_t addr;
  std::uint32_t len;  // 1 or 4: read_u8 / read_u32; 0: settle_read with length 0
  std::vector<std::string> seen;
  Ranges left;
  std::vector<std::pair<std::uint32_t, bool>> page_fast;  // page -> fast entry back
};

TEST_F(SettleTest, ReadsSettleEveryRangeTheyTouch) {
  // Two cases traced. The word at 0x1000 covers [0x1000, 0x1004) and so overlaps both two-byte
  // ranges; they only touch at 0x1002, so they were never merged, and the walk down from the
  // greatest start reports 0x1002 first. In the case that stays slow, [0x1000, 0x1100) is taken,
  // but [0x1F00, 0x2000) still ends above 0x1000, so covers_page(1) holds and the entry stays
  // null.
  const std::vector<ReadCase> cases{
      {"one byte settles the whole range",
       {{0x1000, 0x3000}},
       0x2000,
       1,
       {"sync", "read 1000+2000 base 14000000"},
       {},
       {{1, true}, {2, true}}},
      {"a range still on the page keeps it slow",
       {{0x1000, 0x1100}, {0x1F00, 0x2000}},
       0x1000,
       1,
       {"sync", "read 1000+100 base 14000000"},
       {{0x1F00, 0x2000}},
       {{1, false}}},
      {"length 0 is one byte",
       {{0x1000, 0x1100}},
       0x10FF,
       0,
       {"sync", "read 1000+100 base 14000000"},
       {},
       {{1, true}}},
      {"length 0 just past the end settles nothing",
       {{0x1000, 0x1100}},
       0x1100,
       0,
       {},
       {{0x1000, 0x1100}},
       {{1, false}}},
      {"no range, no callback",
       {{0x3000, 0x3010}},
       0x2FFF,
       1,
       {},
       {{0x3000, 0x3010}},
       {{3, false}}},
      {"two ranges, one sync, highest first",
       {{0x1000, 0x1002}, {0x1002, 0x1004}},
       0x1000,
       4,
       {"sync", "read 1002+2 base 14000000", "read 1000+2 base 14000000"},
       {},
       {{1, true}}},
      {"a word over a page edge settles the next page",
       {{0x2000, 0x2010}},
       0x1FFE,
       4,
       {"sync", "read 2000+10 base 14000000"},
       {},
       {{2, true}}},
      {"the top of memory",
       {{0xFFFFF000, 0xFFFFFFFF}},
       0xFFFFFFFE,
       1,
       {"sync", "read fffff000+fff base 14000000"},
       {},
       {{0xFFFFF, true}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The table stores exclusive ends, while watch takes a length: the top range gets 0xFFF bytes
    // and ends at 0xFFFFFFFF, the greatest end a range can have.
    for (const auto& [start, end] : c.watched) watch_read(start, end - start);
    calls.seen.clear();
    if (c.len == 1) {
      (void)mem.read_u8(c.addr);
    } else if (c.len == 4) {
      (void)mem.read_u32(c.addr);
    } else {
      // Called directly, as no load has length 0; settle raises the length to 1, so 0x10FF hits a
      // range ending at 0x1100 and 0x1100 does not.
      mem.settle_read(c.addr, 0);
    }
    EXPECT_EQ(calls.seen, c.seen);
    EXPECT_EQ(mem.read_watch().ranges(), c.left);
    for (const auto& [page, fast] : c.page_fast) EXPECT_EQ(read_fast(page), fast) << page;
    // Start the next case from a clean state.
    std::lock_guard lock(mem.read_watch().lock());
    // Clearing drops the ranges but leaves the fast entries null, so the loop below puts them back
    // by hand. A new case that watches another page must add it to that list, or the page stays
    // slow for the cases after it.
    mem.read_watch().clear();
    for (std::uint32_t page : {0u, 1u, 2u, 3u, 0xFFFFFu}) {
      mem.fast_read_table()[page] = mem.backing_read_entry(page);
    }
  }
}

// The two directions have separate ranges and fast tables: the store at 0x4008 takes out the write
// range [0x4000, 0x4010), while the equal read range stays until the load at the end.
TEST_F(SettleTest, WritesSettleTheWriteWatchOnly) {
  watch_read(0x4000, 0x10);
  watch_write(0x4000, 0x10);
  mem.write_u16(0x4008, 0xBEEF);
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"sync", "write 4000+10"}));
  EXPECT_TRUE(write_fast(4));
  EXPECT_FALSE(read_fast(4));
  EXPECT_EQ(mem.read_watch().ranges().size(), 1u);
  calls.seen.clear();
  // A second access to the settled page takes the fast path.
  mem.write_u16(0x4000, 1);
  EXPECT_TRUE(calls.seen.empty());
  EXPECT_EQ(mem.read_u16(0x4008), 0xBEEFu);
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"sync", "read 4000+10 base 14000000"}));
}

// The read takes out [0x1000, 0x1100), and its callback then publishes [0x1800, 0x1810) on the
// same page. Settle asks covers_page again under the lock before giving the entry back; without
// that, page 1 would turn fast and later reads of 0x1800 would pass the new range by.
TEST_F(SettleTest, ARangePublishedDuringTheCallbackKeepsItsPageSlow) {
  watch_read(0x1000, 0x100);
  calls.publish_start = 0x1800;
  calls.publish_len = 0x10;
  (void)mem.read_u8(0x1000);
  EXPECT_EQ(mem.read_watch().ranges(), (Ranges{{0x1800, 0x1810}}));
  EXPECT_FALSE(read_fast(1));
}

// With no watch present, settle returns before it looks at the ranges, so accesses still work and
// the range is kept for the next watch.
TEST_F(SettleTest, WithoutTheWatchNothingSettles) {
  watch_read(0x1000, 0x100);
  mem.remove_memory_watch();
  EXPECT_FALSE(mem.memory_watch().present());
  mem.write_bytes(0x1010, std::array<std::uint8_t, 1>{9});
  EXPECT_EQ(mem.read_u8(0x1010), 9);
  EXPECT_TRUE(calls.seen.empty());
  EXPECT_EQ(mem.read_watch().ranges().size(), 1u);
  // Installed again, the next access settles what stayed.
  mem.install_memory_watch({on_read, on_write, on_sync, &calls, 0});
  (void)mem.read_u8(0x1010);
  // The base is now 0 because the second install passed 0, so the callbacks use the watch
  // installed last.
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"sync", "read 1000+100 base 0"}));
}

// The watch was installed when the snapshot was taken, and restoring still leaves none, so it must
// be installed again afterwards.
TEST_F(SettleTest, RestoringASnapshotRemovesTheWatch) {
  const MemorySnapshot s = mem.snapshot();
  ASSERT_TRUE(mem.restore_snapshot(s));
  EXPECT_FALSE(mem.memory_watch().present());
}

// The write log.

class WriteLogTest : public ::testing::Test {
 protected:
  WriteLogTest() {
    mem.map(0, 0x20000000, 0x10000, WATCH_RW, MemoryKind::Private);
    mem.install_write_log();
  }
  GuestMemory mem{0, 0x4000000};
};

TEST_F(WriteLogTest, AByteBackToItsLoggedValueCountsAsUnchanged) {
  mem.write_bytes(0x100, std::array<std::uint8_t, 1>{7});  // block copies are not logged
  // Restarts the log, so that the store below records 7 as the earlier value.
  mem.install_write_log();
  mem.write_u8(0x100, 5);
  EXPECT_FALSE(mem.writes_confined_to(0x200, 0x300));
  EXPECT_TRUE(mem.writes_confined_to(0x100, 0x101));  // inside the window
  mem.write_u8(0x100, 7);
  EXPECT_TRUE(mem.writes_confined_to(0x200, 0x300));
  EXPECT_EQ(mem.write_log()->size(), 1u);  // the first value is kept
  // This copy adds no entry, but the check compares memory as it is now with the logged byte: 6
  // differs from 7, and 0x100 lies outside the window.
  mem.write_bytes(0x100, std::array<std::uint8_t, 1>{6});
  EXPECT_FALSE(mem.writes_confined_to(0x200, 0x300));
  // Nothing installed: no answer but false.
  mem.remove_write_log();
  EXPECT_FALSE(mem.writes_confined_to(0, 0xFFFFFFFF));
}

TEST_F(WriteLogTest, EveryStoreWidthLogsItsBytes) {
  mem.write_u16(0x10, 0xFFFF);
  mem.write_u32(0xFFE, 0xFFFFFFFF);  // across a page edge: four addresses on two pages
  mem.write_u32_at(0x20, 4, 0xFFFFFFFF);
  // 2 + 4 + 4 bytes, all at distinct addresses.
  EXPECT_EQ(mem.write_log()->size(), 10u);
  // The window ends at 0x24, where the third store begins, so its bytes count as changes outside.
  EXPECT_FALSE(mem.writes_confined_to(0x10, 0x24));
  EXPECT_FALSE(mem.write_log()->overflowed());
  mem.write_bytes(0x10, std::array<std::uint8_t, 2>{0, 0});
  mem.write_bytes(0xFFE, std::array<std::uint8_t, 4>{0, 0, 0, 0});
  mem.write_bytes(0x24, std::array<std::uint8_t, 4>{0, 0, 0, 0});
  // An empty window excuses no address, so the answer is true only if each logged byte holds its
  // old value again.
  EXPECT_TRUE(mem.writes_confined_to(0, 0));  // all back to zero
}

TEST_F(WriteLogTest, The1025thDistinctByteOverflows) {
  for (std::uint32_t i = 0; i < 1024; ++i) mem.write_u8(0x1000 + i, 1);
  EXPECT_EQ(mem.write_log()->size(), 1024u);
  EXPECT_FALSE(mem.write_log()->overflowed());
  // note() tests the capacity before it looks the address up, so even a repeated address overflows
  // a full log.
  mem.write_u8(0x1000, 2);  // already logged, but the log is full
  EXPECT_TRUE(mem.write_log()->overflowed());
  // The window takes in all the logged addresses, yet an overflowed log cannot vouch for the
  // stores it dropped.
  EXPECT_FALSE(mem.writes_confined_to(0, 0xFFFFFFFF));

  mem.install_write_log();  // restarts the installed log
  EXPECT_EQ(mem.write_log()->size(), 0u);
  EXPECT_FALSE(mem.write_log()->overflowed());
  for (std::uint32_t i = 0; i < 1025; ++i) mem.write_u8(0x2000 + i, 1);
  EXPECT_TRUE(mem.write_log()->overflowed());
  // The refused byte is not stored, so the size stops at the capacity.
  EXPECT_EQ(mem.write_log()->size(), 1024u);
}

TEST_F(WriteLogTest, RemovedLogsAreReused) {
  const WriteLog* first = mem.write_log();
  mem.write_u8(0, 1);
  mem.remove_write_log();
  EXPECT_EQ(mem.write_log(), nullptr);
  mem.write_u8(1, 1);  // not logged
  mem.install_write_log();
  // Removing parks the log as the spare and installing takes it back, hence the same pointer;
  // install also resets it, hence the size of 0 below.
  EXPECT_EQ(mem.write_log(), first);
  EXPECT_EQ(mem.write_log()->size(), 0u);
}

TEST(WriteLog, KeepsEveryAddressWhenFull) {
  // Half the buckets in use: probe chains form, every address must still be found.
  WriteLog log;
  for (std::uint32_t i = 0; i < WriteLog::CAPACITY; ++i) {
    // The byte wraps at 256, so entry 300 holds 44; the comparison below casts the same way.
    EXPECT_TRUE(log.note(i * 0x1000, static_cast<std::uint8_t>(i)));
  }
  // Refused as the log is full; 0xEE must not replace any first value, which the loop below
  // verifies.
  for (std::uint32_t i = 0; i < WriteLog::CAPACITY; i += 7)
    EXPECT_FALSE(log.note(i * 0x1000, 0xEE));
  std::vector<std::pair<std::uint32_t, std::uint8_t>> seen;
  log.for_each([&](std::uint32_t a, std::uint8_t b) { seen.emplace_back(a, b); });
  ASSERT_EQ(seen.size(), WriteLog::CAPACITY);
  for (std::uint32_t i = 0; i < WriteLog::CAPACITY; ++i) {
    EXPECT_EQ(seen[i], (std::pair{i * 0x1000, static_cast<std::uint8_t>(i)}));
  }
  // Reset frees just the buckets named in the order list, and the log accepts entries again.
  log.reset();
  EXPECT_TRUE(log.note(0x1000, 3));
  EXPECT_EQ(log.size(), 1u);
}

TEST(WriteLogDeath, AStoreWiderThanAWordStops) {
  GuestMemory mem{0, 0x4000000};
  // The length check comes first in log_write, before the read into its four-byte buffer, so no
  // mapping is needed here.
  EXPECT_DEATH(mem.log_write(0, 5), "at most 4 bytes");
}

}  // namespace watch_test
}  // namespace velmor::memory
