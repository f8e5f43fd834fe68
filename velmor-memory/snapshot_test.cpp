// Tests of the memory part of a save state: encoding round trips, restores and refusals.
#include "velmor-memory/snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {
namespace {

// Builds a memory with known mappings, takes its snapshot and follows that through the encoder,
// the decoder and a restore into another memory. Good states must come back equal and replace what
// the target held. Bad ones must be refused either by the decoder, when the bytes themselves are
// wrong, or by check_snapshot, when the values decode but do not suit the console. The expected
// counts and byte offsets depend on populate, so a mapping added there changes them.
constexpr std::uint32_t SNAPSHOT_RW = PERM_READ | PERM_WRITE;

// A memory with mappings of every table state: read-write, read-only, a mirror, TLS.
void populate(GuestMemory& mem) {
  mem.map(0x00100000, 0x20000000, 0x3000, PERM_READ | PERM_EXECUTE, MemoryKind::Code);
  mem.map(0x08000000, 0x20100000, 0x2000, SNAPSHOT_RW, MemoryKind::Private);
  mem.map(0x1F000000, 0x18000000, 0x600000, SNAPSHOT_RW, MemoryKind::Io);
  ASSERT_TRUE(mem.mirror(0x00500000, 0x08000000, 0x2000));
  mem.prepare_tls(0x1FF82000);
  (void)mem.physical().alloc(MemoryRegion::Application, 0x5000);
}

// Leftover input counts as a failure, so the decoder must use up exactly what the encoder wrote. A
// failed decode returns an empty snapshot, and the test goes on to its own comparison.
MemorySnapshot round_trip(const MemorySnapshot& s) {
  base::WireWriter w;
  write_memory_snapshot(w, s);
  base::WireReader r(w.bytes());
  auto decoded = read_memory_snapshot(r);
  EXPECT_TRUE(decoded.has_value());
  EXPECT_EQ(r.remaining(), 0u);
  return decoded ? *decoded : MemorySnapshot{};
}

TEST(MemorySnapshot, CapturesMappingsPagesOwnershipAndRegions) {
  GuestMemory mem(0, 0x4000000);
  populate(mem);
  const MemorySnapshot s = mem.snapshot();
  // Three mapped ranges, the mirror and the TLS page.
  EXPECT_EQ(s.mappings.size(), 5u);
  EXPECT_TRUE(std::is_sorted(s.mappings.begin(), s.mappings.end(),
                             [](const auto& a, const auto& b) { return a.base < b.base; }));
  ASSERT_GE(s.pages.size(), 3u);
  // The code mapping has no write permission, so its write side has no physical address.
  EXPECT_EQ(s.pages.front(), (PageRecord{0x100, 0x20000000, NO_PHYSICAL_ADDRESS}));
  // In the order of populate: code, private data, VRAM's 0x600 pages, the mirror and TLS.
  EXPECT_EQ(s.pages.size(), 3u + 2u + 0x600u + 2u + 1u);
  EXPECT_EQ(s.ownership.size(), 0x8000u);
  EXPECT_EQ(s.regions[2], (RegionSpan{0x6000, 0x2000}));
  EXPECT_EQ(round_trip(s), s);
}

TEST(MemorySnapshot, RestoreRebuildsTheTablesIntoAnotherMemory) {
  GuestMemory source(0, 0x4000000);
  populate(source);
  // This word lives in FCRAM, not in the snapshot; the target must read 0 at the same address
  // later.
  source.write_u32(0x08000010, 0x600DF00D);

  // The other application size gives the target different regions, with Base empty, so the region
  // check at the end can only pass if the restore replaced them.
  GuestMemory target(0, 0x6000000);
  // The source has no mapping here, so the restore has to remove this one from both the mapping
  // list and the fast table.
  target.map(0x30000000, 0x20200000, 0x1000, SNAPSHOT_RW, MemoryKind::Private);
  (void)target.read_u32(0x40000000);  // an unmapped note
  {
    std::lock_guard lock(target.read_watch().lock());
    // The watch covers a page the restored state also maps. It must be gone afterwards, with the
    // page's fast entry equal to its backing entry.
    target.read_watch().watch(target.fast_read_table(), 0x08000000, 0x100);
  }
  // The mailbox is not in the snapshot, so its value has to outlive the restore.
  target.mailbox()[3] = 42;

  ASSERT_TRUE(target.restore_snapshot(round_trip(source.snapshot())).has_value());
  EXPECT_EQ(target.snapshot(), source.snapshot());
  EXPECT_EQ(target.mapping_at(0x30000000), std::nullopt);
  EXPECT_EQ(target.fast_read_entry(0x30000), nullptr);
  EXPECT_TRUE(target.unmapped_counts().empty());
  EXPECT_TRUE(target.read_watch().ranges().empty());
  EXPECT_EQ(target.mailbox()[3], 42u);
  // All pages are compared, not just the mapped ones, so a stale fast entry anywhere would show.
  for (std::uint32_t page = 0; page < PAGE_COUNT; ++page) {
    ASSERT_EQ(target.fast_read_entry(page), target.backing_read_entry(page)) << page;
    ASSERT_EQ(target.fast_write_entry(page), target.backing_write_entry(page)) << page;
  }
  // Physical contents are not part of the state: the word is not there, but its page is.
  EXPECT_EQ(target.read_u32(0x08000010), 0u);
  // The mirror comes back as two entries on one physical page.
  const MemorySnapshot restored = target.snapshot();
  const auto record_of = [&](std::uint32_t page) {
    return *std::find_if(restored.pages.begin(), restored.pages.end(),
                         [&](const PageRecord& p) { return p.page == page; });
  };
  EXPECT_EQ(record_of(0x500), (PageRecord{0x500, 0x20100000, 0x20100000}));
  EXPECT_EQ(record_of(0x8000), (PageRecord{0x8000, 0x20100000, 0x20100000}));
  EXPECT_EQ(target.backing_write_entry(0x500), target.backing_write_entry(0x8000));
  // Written through the mirror at 0x00500010 and read at 0x08000010; both reach physical
  // 0x20100010.
  target.write_u32(0x00500010, 5);
  EXPECT_EQ(target.read_u32(0x08000010), 5u);
  EXPECT_EQ(target.physical().region(MemoryRegion::Base), (RegionSpan{0x6000, 0x2000}));
}

TEST(MemorySnapshot, RefusedStatesChangeNothing) {
  // Model 1 has 65536 ownership bytes where the good state has 32768, so the two sizes are refused
  // in both directions.
  GuestMemory larger(1, 0x4000000);
  const MemorySnapshot good = [] {
    GuestMemory m(0, 0x4000000);
    populate(m);
    return m.snapshot();
  }();

  auto past_map = good;
  // Pages of 4 KiB in a 32-bit address space are numbered up to 0xFFFFF, so this is the first
  // number past the map.
  past_map.pages.back().page = 0x100000;
  auto no_memory = good;
  no_memory.pages.back().write = 0x10000000;
  auto cut_off = good;
  // A whole page from here would end at 0x18600800, 0x800 bytes beyond VRAM, although its first
  // byte is backed.
  cut_off.pages.push_back({0x12345, 0x185FF800, NO_PHYSICAL_ADDRESS});  // runs past VRAM
  auto bad_region = good;
  // 0x6000 + 0x2001 is one page more than the 0x8000 of this model.
  bad_region.regions[2] = {0x6000, 0x2001};
  // Read from the wire: page 0x100000 decodes, and only the check refuses it.
  auto wire_past_map = good;
  wire_past_map.pages.push_back({0x100000, 0x20000000, NO_PHYSICAL_ADDRESS});
  wire_past_map = round_trip(wire_past_map);
  const MemorySnapshot of_larger = larger.snapshot();
  ASSERT_EQ(of_larger.ownership.size(), 65536u);

  struct Case {
    const MemorySnapshot* state;
    GuestMemory* into;
    const char* error;
  };
  GuestMemory mem(0, 0x4000000);
  // With a mapping and a noted unmapped read in place, a refusal that cleared either of them would
  // be caught below.
  mem.map(0x100000, 0x20000000, 0x1000, SNAPSHOT_RW, MemoryKind::Private);
  (void)mem.read_u8(0x900000);
  const Case cases[] = {
      {&good, &larger, "the console's memory is not the size the state has"},
      {&of_larger, &mem, "the console's memory is not the size the state has"},
      {&wire_past_map, &mem, "a page of the state is past the memory map"},
      {&past_map, &mem, "a page of the state is past the memory map"},
      {&no_memory, &mem, "the state maps a page to 0x10000000, where there is no memory"},
      {&cut_off, &mem, "the state maps a page to 0x185FF800, where there is no memory"},
      {&bad_region, &mem, "a memory region of the state lies outside the console's memory"},
  };
  for (const auto& c : cases) {
    const MemorySnapshot before = c.into->snapshot();
    const auto unmapped_before = c.into->unmapped_counts();
    const auto checked = c.into->check_snapshot(*c.state);
    ASSERT_FALSE(checked.has_value()) << c.error;
    EXPECT_EQ(checked.error(), c.error);
    // The restore is called even though the check has already failed: it must refuse by itself,
    // with the same message.
    const auto result = c.into->restore_snapshot(*c.state);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(c.into->snapshot(), before) << c.error;
    EXPECT_EQ(c.into->unmapped_counts(), unmapped_before) << c.error;
  }
}

TEST(MemorySnapshot, GoldenBytesOfPagesAndKinds) {
  MemorySnapshot s;
  // Varints hold seven bits a byte, lowest first: 0x1000 is 0x20 << 7 and becomes 80 20, and
  // 0x20000000 is 2 << 28 and becomes 80 80 80 80 02.
  s.mappings.push_back({0x1000, 0x2000, 0x20000000, 7, MemoryKind::Locked});
  // NO_PHYSICAL_ADDRESS has all 32 bits set and takes the full five bytes, FF FF FF FF 0F.
  s.pages.push_back({0x1, 0x20000000, NO_PHYSICAL_ADDRESS});
  s.ownership = {1, 0, 1};
  s.regions = {RegionSpan{0, 2}, RegionSpan{2, 1}, RegionSpan{3, 0}};
  base::WireWriter w;
  write_memory_snapshot(w, s);
  const std::vector<std::uint8_t> golden = {
      0x01, 0x80, 0x20, 0x80, 0x40, 0x80, 0x80, 0x80, 0x80, 0x02, 0x07, 0x0B,  // the mapping
      0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F,  // the page
      0x03, 0x01, 0x00, 0x01,                                                  // ownership
      0x00, 0x02, 0x02, 0x01, 0x03, 0x00};                                     // regions
  // A round trip alone would still pass if both directions changed together; the fixed bytes catch
  // a change of the format.
  EXPECT_EQ(w.bytes(), golden);
  EXPECT_EQ(round_trip(s), s);
}

TEST(MemorySnapshot, DamagedEncodingsFailWithTheirCodes) {
  GuestMemory mem(0, 0x4000000);
  populate(mem);
  base::WireWriter w;
  write_memory_snapshot(w, mem.snapshot());
  const std::vector<std::uint8_t> bytes = w.bytes();

  MemorySnapshot one_mapping;
  // Locked is 11, the highest valid kind, so raising its byte by one gives the first invalid
  // value.
  one_mapping.mappings.push_back({0x1000, 0x1000, 0x20000000, 3, MemoryKind::Locked});
  base::WireWriter kw;
  write_memory_snapshot(kw, one_mapping);
  std::vector<std::uint8_t> kind_12 = kw.bytes();
  kind_12[11] = 12;  // after the count and base 2, size 2, physical 5, permissions 1 bytes
  std::vector<std::uint8_t> long_varint = kw.bytes();
  // Placed after the count, these bytes become the base. The fifth byte starts at bit 28, where a
  // u32 has room for four bits, and 0x7F sets seven.
  long_varint.insert(long_varint.begin() + 1, {0xFF, 0xFF, 0xFF, 0xFF, 0x7F});

  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    base::WireError error;
  };
  // The first cut falls inside a field: one count byte, three for base 0x100000 and two for size
  // 0x3000 leave a single byte of the physical address. The 2^40 counts are 0x20 << 35, and the
  // few bytes after them run out at once, so the error is the end of input and not the count
  // itself.
  const Case cases[] = {
      {"nothing", {}, base::WireError::end_of_input},
      {"a cut inside the mappings",
       {bytes.begin(), bytes.begin() + 7},
       base::WireError::end_of_input},
      {"a cut halfway",
       {bytes.begin(), bytes.begin() + bytes.size() / 2},
       base::WireError::end_of_input},
      {"a cut before the last byte",
       {bytes.begin(), bytes.end() - 1},
       base::WireError::end_of_input},
      {"a mapping of kind 12", kind_12, base::WireError::bad_value},
      {"a base longer than a u32", long_varint, base::WireError::bad_varint},
      {"2^40 mappings",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 1, 2, 3},
       base::WireError::end_of_input},
      {"2^40 ownership bytes",
       {0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 1, 2},
       base::WireError::end_of_input},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh reader, since reading moves its position.
    base::WireReader r(c.input);
    const auto read = read_memory_snapshot(r);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace velmor::memory
