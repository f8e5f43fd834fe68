// Tests of the guest address space: page tables after map/mirror/unmap, queries, the access
// paths with their unmapped, page-edge and mailbox cases, block copies and TLS pages.
#include "velmor-memory/guest_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmor::memory {
namespace {

constexpr std::uint32_t RW = PERM_READ | PERM_WRITE;

class GuestMemoryTest : public ::testing::Test {
 protected:
  // The host page behind a physical FCRAM address.
  HostPage fcram(std::uint32_t phys) { return mem.physical().resolve(phys, PAGE_SIZE); }

  // The four entries of a page: backing read, backing write, fast read, fast write.
  std::array<HostPage, 4> entries(std::uint32_t page) {
    return {mem.backing_read_entry(page), mem.backing_write_entry(page), mem.fast_read_entry(page),
            mem.fast_write_entry(page)};
  }

  std::uint32_t unmapped_count(std::uint32_t page_address) {
    const auto counts = mem.unmapped_counts();
    const auto it = counts.find(page_address);
    return it == counts.end() ? 0 : it->second;
  }

  GuestMemory mem{0, 0x4000000};
};

TEST_F(GuestMemoryTest, MapSetsTheEntriesOfItsDirectionsOnly) {
  mem.map(0x100000, 0x20000000, 0x1800, RW, MemoryKind::Private);
  EXPECT_EQ(entries(0x100), (std::array<HostPage, 4>{fcram(0x20000000), fcram(0x20000000),
                                                     fcram(0x20000000), fcram(0x20000000)}));
  EXPECT_EQ(mem.fast_read_entry(0x101), fcram(0x20001000));
  EXPECT_EQ(mem.fast_read_entry(0x102), nullptr);
  EXPECT_EQ(mem.mapping_at(0x101FFF),
            (MemoryMapping{0x100000, 0x2000, 0x20000000, RW, MemoryKind::Private}));

  // Read-only code: the write entries stay as they were (null here).
  mem.map(0x200000, 0x20010000, 0x1000, PERM_READ | PERM_EXECUTE, MemoryKind::Code);
  EXPECT_EQ(entries(0x200),
            (std::array<HostPage, 4>{fcram(0x20010000), nullptr, fcram(0x20010000), nullptr}));

  // An unaligned base is rounded down; phys is kept as given.
  mem.map(0x300123, 0x18000000, 0x10, RW, MemoryKind::Io);
  EXPECT_EQ(mem.mapping_at(0x300000),
            (MemoryMapping{0x300000, 0x1000, 0x18000000, RW, MemoryKind::Io}));
  EXPECT_EQ(mem.fast_write_entry(0x300), mem.physical().vram().data());

  // A page without physical memory keeps its entries but lies inside the recorded mapping.
  mem.map(0x400000, 0x185FF000, 0x2000, RW, MemoryKind::Io);
  EXPECT_NE(mem.fast_read_entry(0x400), nullptr);
  EXPECT_EQ(entries(0x401), (std::array<HostPage, 4>{}));
  EXPECT_EQ(mem.mapping_at(0x401000)->size, 0x2000u);

  // Same base: the mapping is replaced.
  mem.map(0x100000, 0x20020000, 0x1000, PERM_READ, MemoryKind::Shared);
  EXPECT_EQ(mem.mapping_at(0x100000)->phys, 0x20020000u);
  EXPECT_EQ(mem.fast_read_entry(0x100), fcram(0x20020000));
  EXPECT_EQ(mem.fast_write_entry(0x100), fcram(0x20000000));  // not its direction: kept
}

TEST_F(GuestMemoryTest, MapLeavesWatchedPagesOffTheFastTable) {
  {
    std::lock_guard lock(mem.read_watch().lock());
    mem.read_watch().watch(mem.fast_read_table(), 0x1F00, 0x100);
  }
  {
    std::lock_guard lock(mem.write_watch().lock());
    mem.write_watch().watch(mem.fast_write_table(), 0x3000, 1);
  }
  mem.map(0x1000, 0x20000000, 0x3000, RW, MemoryKind::Private);
  EXPECT_EQ(mem.fast_read_entry(1), nullptr);
  EXPECT_EQ(mem.backing_read_entry(1), fcram(0x20000000));
  EXPECT_EQ(mem.fast_write_entry(1), fcram(0x20000000));
  EXPECT_EQ(mem.fast_read_entry(2), fcram(0x20001000));
  EXPECT_EQ(mem.fast_write_entry(3), nullptr);
  EXPECT_EQ(mem.fast_read_entry(3), fcram(0x20002000));
  // Without a memory watch the slow path serves a watched page from its backing entry.
  mem.write_u32(0x1F00, 0xCAFEF00D);
  EXPECT_EQ(mem.read_u32(0x1F00), 0xCAFEF00Du);
  EXPECT_TRUE(mem.unmapped_counts().empty());
  EXPECT_EQ(mem.read_watch().ranges().size(), 1u);
}

TEST(WatchRanges, MergesOverlapsAndKeepsTouchingRangesApart) {
  std::vector<HostPage> table(PAGE_COUNT, reinterpret_cast<HostPage>(0x1000));
  WatchRanges w;
  std::lock_guard lock(w.lock());
  w.watch(table.data(), 0x1000, 0x800);
  w.watch(table.data(), 0x1800, 0x800);
  EXPECT_EQ(w.ranges().size(), 2u);
  w.watch(table.data(), 0x1400, 0x800);
  EXPECT_EQ(w.ranges(), (std::map<std::uint32_t, std::uint32_t>{{0x1000, 0x2000}}));
  EXPECT_EQ(table[1], nullptr);
  EXPECT_NE(table[2], nullptr);
  w.watch(table.data(), 0x5000, 0);
  EXPECT_EQ(w.ranges().size(), 1u);
  w.watch(table.data(), 0xFFFFF000, 0x2000);
  EXPECT_EQ(w.ranges().rbegin()->second, 0xFFFFFFFFu);
  EXPECT_EQ(table[0xFFFFF], nullptr);
  EXPECT_NE(table[0], nullptr);
  EXPECT_TRUE(w.covers_page(0xFFFFF));
  EXPECT_TRUE(w.covers_page(1));
  EXPECT_FALSE(w.covers_page(2));
  EXPECT_FALSE(w.covers_page(0));
}

// Ranges whose records and tables would disagree are refused whole: a size-0 map over a
// mapping (its record would become empty while the pages kept their data) and ranges that run
// past 0xFFFFFFFF (their pages would wrap to page 0, their records not).
TEST_F(GuestMemoryTest, MapMirrorAndUnmapRefuseEmptyAndWrappingRanges) {
  ASSERT_TRUE(mem.map(0x100000, 0x20000000, 0x1000, RW, MemoryKind::Private));
  const MemoryMapping kept{0x100000, 0x1000, 0x20000000, RW, MemoryKind::Private};

  EXPECT_FALSE(mem.map(0x100000, 0x20001000, 0, RW, MemoryKind::Shared));
  EXPECT_FALSE(mem.map(0xFFFFF000, 0x20002000, 0x2000, RW, MemoryKind::Private));
  EXPECT_FALSE(mem.mirror(0xFFFFF000, 0x100000, 0x2000));
  EXPECT_FALSE(mem.mirror(0x300000, 0xFFFFF000, 0x2000));
  mem.unmap(0xFFFFF000, 0x2000);  // would clear page 0 and leave its record
  EXPECT_EQ(mem.mappings().size(), 1u);
  EXPECT_EQ(mem.mapping_at(0x100000), kept);
  EXPECT_EQ(entries(0x100)[0], fcram(0x20000000));
  EXPECT_EQ(entries(0), (std::array<HostPage, 4>{}));
  EXPECT_EQ(entries(0xFFFFF), (std::array<HostPage, 4>{}));

  // The last page itself is a range like any other; an unaligned address counts from its page.
  EXPECT_TRUE(mem.map(0xFFFFF800, 0x20002000, 0x1000, RW, MemoryKind::Private));
  EXPECT_EQ(mem.fast_read_entry(0xFFFFF), fcram(0x20002000));
  EXPECT_TRUE(mem.mirror(0x300000, 0x100000, 0));
  EXPECT_EQ(mem.mapping_at(0x300000), std::nullopt);
}

TEST_F(GuestMemoryTest, UnmapClearsWholePagesAndCutsAtTheExactEnd) {
  mem.map(0x100000, 0x20000000, 0x3000, RW, MemoryKind::Private);
  mem.unmap(0x100000, 0x1800);
  EXPECT_EQ(entries(0x100), (std::array<HostPage, 4>{}));
  EXPECT_NE(mem.fast_read_entry(0x101), nullptr);  // the trailing half page stays
  EXPECT_EQ(mem.mappings().size(), 1u);
  EXPECT_EQ(mem.mapping_at(0x101800),
            (MemoryMapping{0x101800, 0x1800, 0x20001800, RW, MemoryKind::Private}));
  EXPECT_EQ(mem.mapping_at(0x1017FF), std::nullopt);

  // The middle page of three: a head under the old base and a tail at base + 0x2000.
  mem.map(0x200000, 0x20010000, 0x3000, PERM_READ, MemoryKind::Code);
  mem.unmap(0x201000, 0x1000);
  EXPECT_EQ(mem.mapping_at(0x200000),
            (MemoryMapping{0x200000, 0x1000, 0x20010000, PERM_READ, MemoryKind::Code}));
  EXPECT_EQ(mem.mapping_at(0x202000),
            (MemoryMapping{0x202000, 0x1000, 0x20012000, PERM_READ, MemoryKind::Code}));
  EXPECT_EQ(mem.fast_read_entry(0x201), nullptr);
  EXPECT_EQ(mem.fast_read_entry(0x202), fcram(0x20012000));

  // One unmap over several mappings and a gap removes them all.
  mem.unmap(0x100000, 0x110000);
  EXPECT_TRUE(mem.mappings().empty());
  for (std::uint32_t page = 0x100; page < 0x210; ++page)
    EXPECT_EQ(entries(page), (std::array<HostPage, 4>{}));
}

TEST_F(GuestMemoryTest, QueryAnswersMappingsAndTheGapsBetweenThem) {
  EXPECT_EQ(mem.query(0x12345678), (MemoryInfo{0, 0xFFFFF000, 0, MemoryKind::Free}));
  mem.map(0x100000, 0x20000000, 0x2000, RW, MemoryKind::Private);
  mem.map(0x200000, 0x20010000, 0x1000, PERM_READ | PERM_EXECUTE, MemoryKind::Code);
  EXPECT_EQ(mem.query(0x101FFF), (MemoryInfo{0x100000, 0x2000, RW, MemoryKind::Private}));
  EXPECT_EQ(mem.query(0x150000), (MemoryInfo{0x102000, 0x200000 - 0x102000, 0, MemoryKind::Free}));
  EXPECT_EQ(mem.query(0x0FFFFF), (MemoryInfo{0, 0x100000, 0, MemoryKind::Free}));
  EXPECT_EQ(mem.query(0x201000),
            (MemoryInfo{0x201000, 0xFFFFF000 - 0x201000, 0, MemoryKind::Free}));
  EXPECT_EQ(mem.query(0x200800),
            (MemoryInfo{0x200000, 0x1000, PERM_READ | PERM_EXECUTE, MemoryKind::Code}));
}

TEST_F(GuestMemoryTest, MirrorFollowsTheSourceMappings) {
  mem.map(0x100000, 0x20000000, 0x1000, PERM_READ, MemoryKind::Code);
  mem.map(0x101000, 0x20005000, 0x2000, RW, MemoryKind::Private);
  ASSERT_TRUE(mem.mirror(0x500000, 0x100000, 0x2800));
  EXPECT_EQ(mem.mapping_at(0x500000),
            (MemoryMapping{0x500000, 0x1000, 0x20000000, RW, MemoryKind::Alias}));
  EXPECT_EQ(mem.mapping_at(0x501000),
            (MemoryMapping{0x501000, 0x2000, 0x20005000, RW, MemoryKind::Alias}));
  EXPECT_EQ(mem.fast_write_entry(0x500), fcram(0x20000000));  // writable although the source is not
  mem.write_u32(0x501004, 0x11223344);
  EXPECT_EQ(mem.read_u32(0x101004), 0x11223344u);

  // Starting inside a mapping.
  ASSERT_TRUE(mem.mirror(0x600000, 0x102000, 0x1000));
  EXPECT_EQ(mem.mapping_at(0x600000)->phys, 0x20006000u);

  // A hole stops the mirror after the part before it.
  mem.map(0x104000, 0x20009000, 0x1000, RW, MemoryKind::Private);
  EXPECT_FALSE(mem.mirror(0x700000, 0x101000, 0x4000));
  EXPECT_EQ(mem.mapping_at(0x700000),
            (MemoryMapping{0x700000, 0x2000, 0x20005000, RW, MemoryKind::Alias}));
  EXPECT_EQ(mem.mapping_at(0x702000), std::nullopt);
  EXPECT_EQ(mem.fast_read_entry(0x703), nullptr);
  EXPECT_FALSE(mem.mirror(0x800000, 0x900000, 0x1000));
}

TEST_F(GuestMemoryTest, AccessesOfEveryWidthThroughThePageTables) {
  mem.map(0x100000, 0x20000000, 0x2000, RW, MemoryKind::Private);
  mem.write_u32(0x100000, 0x44332211);
  EXPECT_EQ(mem.read_u8(0x100001), 0x22);
  EXPECT_EQ(mem.read_u16(0x100002), 0x4433);
  EXPECT_EQ(fcram(0x20000000)[3], 0x44);
  mem.write_u16(0x100FFE, 0xBBAA);  // still on one page
  mem.write_u8(0x101000, 0xCC);
  EXPECT_EQ(mem.read_u32(0x100FFE), 0x00CCBBAAu);
  // Page edges: a word at 0xFFD takes three bytes from one page and one from the next.
  mem.write_u32(0x100FFD, 0xDDCCBBAA);
  EXPECT_EQ(mem.read_u32(0x100FFD), 0xDDCCBBAAu);
  EXPECT_EQ(fcram(0x20001000)[0], 0xDD);
  mem.write_u16(0x100FFF, 0x2211);
  EXPECT_EQ(mem.read_u16(0x100FFF), 0x2211);
  EXPECT_EQ(mem.read_u32_at(0x100FF0, 0xC), mem.read_u32(0x100FFC));
  mem.write_u32_at(0xFFFFFFFC, 0x100004, 7);  // wraps to 0x100000
  EXPECT_EQ(mem.read_u32(0x100000), 7u);
  EXPECT_TRUE(mem.unmapped_counts().empty());
}

// A guest sweeping unmapped memory, or aliasing more than there is, leaves a few lines, not one
// per page; every access is still counted.
TEST_F(GuestMemoryTest, SweepsOverUnmappedOrMissingPagesLogAHandfulOfLines) {
  const auto lines = [](const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  ::testing::internal::CaptureStderr();
  std::vector<std::uint8_t> bytes(0x1000 * 1000);
  mem.read_bytes(0x30000000, bytes);
  const std::string swept = ::testing::internal::GetCapturedStderr();
  EXPECT_LE(lines(swept), 17u) << swept;
  EXPECT_NE(swept.find("further unmapped pages are counted"), std::string::npos) << swept;
  EXPECT_EQ(mem.unmapped_counts().size(), 1000u);

  // 0x1000 pages from the end of VRAM: none of them has physical memory behind it.
  ::testing::internal::CaptureStderr();
  mem.map(0x40000000, 0x18600000, 0x1000 * 0x1000, RW, MemoryKind::Aliased);
  const std::string mapped = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(mapped), 1u) << mapped;
  EXPECT_NE(mapped.find("no physical memory for 4096 pages from 0x18600000"), std::string::npos)
      << mapped;
}

TEST_F(GuestMemoryTest, UnmappedAccessesReadZeroDropWritesAndAreNotedOncePerPage) {
  mem.map(0x100000, 0x20000000, 0x1000, RW, MemoryKind::Private);
  mem.map(0x200000, 0x20001000, 0x1000, PERM_READ, MemoryKind::Code);
  fcram(0x20001000)[0] = 0x5A;

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mem.read_u32(0x300010), 0u);
  EXPECT_EQ(mem.read_u8(0x300FFF), 0u);
  mem.write_u16(0x300020, 0xFFFF);
  EXPECT_EQ(mem.read_u16(0x400000), 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(unmapped_count(0x300000), 3u);
  EXPECT_EQ(unmapped_count(0x400000), 1u);
  EXPECT_NE(log.find("access to unmapped guest address 0x00300010"), std::string::npos) << log;
  EXPECT_NE(log.find("access to unmapped guest address 0x00400000"), std::string::npos) << log;
  EXPECT_EQ(log.find("0x00300FFF"), std::string::npos) << log;
  EXPECT_EQ(log.find("0x00300020"), std::string::npos) << log;

  // A read-only page drops writes and notes them; patch_u32 ignores the permission.
  mem.write_u32(0x200000, 0x12345678);
  EXPECT_EQ(mem.read_u8(0x200000), 0x5A);
  EXPECT_EQ(unmapped_count(0x200000), 1u);
  EXPECT_TRUE(mem.patch_u32(0x200000, 0x12345678));
  EXPECT_EQ(mem.read_u32(0x200000), 0x12345678u);
  EXPECT_FALSE(mem.patch_u32(0x300000, 1));

  // A word over the edge into an unmapped page: the missing byte is 0, noted at its page.
  mem.write_u32(0x100FFC, 0xAABBCCDD);
  EXPECT_EQ(mem.read_u32(0x100FFD), 0x00AABBCCu);
  EXPECT_EQ(unmapped_count(0x101000), 1u);
  // patch_u32 over an edge stores byte by byte until the first missing page.
  EXPECT_FALSE(mem.patch_u32(0x100FFE, 0x11223344));
  EXPECT_EQ(mem.read_u16(0x100FFE), 0x3344);
}

TEST_F(GuestMemoryTest, TheMailboxAnswersAlignedWordsWhereNothingIsMapped) {
  mem.mailbox()[1] = 0xABCD0001;
  EXPECT_EQ(mem.read_u32(0x07000004), 0xABCD0001u);
  mem.write_u32(0x0700001C, 99);
  EXPECT_EQ(mem.mailbox()[7], 99u);
  EXPECT_EQ(mem.read_u32_at(0x07000000, 0x1C), 99u);
  EXPECT_TRUE(mem.unmapped_counts().empty());

  EXPECT_EQ(mem.read_u32(0x07000002), 0u);
  EXPECT_EQ(mem.read_u8(0x07000000), 0u);
  EXPECT_EQ(mem.read_u16(0x07000004), 0u);
  mem.write_u32(0x07000020, 5);
  EXPECT_EQ(mem.unmapped_counts(), (std::map<std::uint32_t, std::uint32_t>{{0x07000000, 4}}));

  // A mapped page hides the mailbox.
  mem.map(0x07000000, 0x20000000, 0x1000, RW, MemoryKind::Private);
  EXPECT_EQ(mem.read_u32(0x07000004), 0u);
  mem.write_u32(0x07000004, 3);
  EXPECT_EQ(mem.mailbox()[1], 0xABCD0001u);
}

TEST_F(GuestMemoryTest, BlockCopiesAndStrings) {
  mem.map(0x100000, 0x20000000, 0x1000, RW, MemoryKind::Private);
  mem.map(0x101000, 0x20003000, 0x1000, PERM_READ, MemoryKind::Code);
  std::vector<std::uint8_t> data(0x1800);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  mem.write_bytes(0x100800, data);
  EXPECT_EQ(fcram(0x20000000)[0x800], data[0]);
  EXPECT_EQ(fcram(0x20003000)[0], 0);  // read-only: dropped
  EXPECT_EQ(unmapped_count(0x101000), 1u);

  std::vector<std::uint8_t> out(0x2000, 0xEE);
  mem.read_bytes(0x100000, out);
  EXPECT_EQ(out[0x800], data[0]);
  EXPECT_EQ(out[0xFFF], data[0x7FF]);
  EXPECT_EQ(out[0x1000], 0);
  mem.read_bytes(0x101800, out);
  EXPECT_EQ(out[0x800], 0);  // unmapped part
  EXPECT_EQ(unmapped_count(0x102000), 1u);

  const std::string text = "a string of twenty b";
  mem.write_bytes(0x100100, std::vector<std::uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(mem.read_cstring(0x100100, 8), "a string");
  EXPECT_EQ(mem.read_cstring(0x100100, 100), text);
  const std::vector<std::uint8_t> tail{'e', 'n', 'd', 0xFF};
  mem.write_bytes(0x100FFC, tail);
  EXPECT_EQ(mem.read_cstring(0x100FFC, 100), "end\xEF\xBF\xBD");  // runs into the code page's zeros
  mem.unmap(0x101000, 0x1000);
  EXPECT_EQ(mem.read_cstring(0x100FFC, 100), "end\xEF\xBF\xBD");  // ends at the unmapped page
}

TEST_F(GuestMemoryTest, TlsPagesComeFromBaseUpwards) {
  mem.physical().ownership()[0x6000] = 1;
  mem.prepare_tls(0x1FF82000);
  const auto m = mem.mapping_at(0x1FF82000);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (MemoryMapping{0x1FF82000, 0x1000, 0x26001000, RW, MemoryKind::Locked}));
  EXPECT_EQ(mem.physical().ownership()[0x6001], 1);

  // A second thread on the same page gets its block zeroed, no new page.
  mem.write_u32(0x1FF82200, 0xFFFFFFFF);
  mem.write_u32(0x1FF82400, 0xFFFFFFFF);
  mem.prepare_tls(0x1FF82200);
  EXPECT_EQ(mem.read_u32(0x1FF82200), 0u);
  EXPECT_EQ(mem.read_u32(0x1FF82400), 0xFFFFFFFFu);
  EXPECT_EQ(mem.physical().region_used_bytes(MemoryRegion::Base), 0x2000u);

  // A fresh page is zeroed even when its physical page held data.
  mem.physical().fcram()[0x6002 * 0x1000] = 0x77;
  mem.prepare_tls(0x1FF83000);
  EXPECT_EQ(mem.read_u8(0x1FF83000), 0);
}

TEST(GuestMemoryTls, NoPageLeftInBase) {
  GuestMemory mem(0, 0x6000000);
  ::testing::internal::CaptureStderr();
  mem.prepare_tls(0x1FF82000);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("out of memory allocating a TLS page"), std::string::npos) << log;
  EXPECT_EQ(mem.mapping_at(0x1FF82000), std::nullopt);
}

}  // namespace
}  // namespace velmor::memory
