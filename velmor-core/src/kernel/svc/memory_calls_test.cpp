/*
 * Issues memory, information and resource-limit calls by number with chosen register values, then
 * checks both sides of each: the registers the guest gets back, and the mappings, page ownership,
 * kernel limits and host notifications behind them. Most tests commit memory first and build on
 * the addresses that come back. Those exact addresses hold because the test framework builds a new
 * fixture for each test, so the heap starts at 0x08000000 and linear memory at 0x14000000. Within
 * one test the order of calls matters, as each allocation moves the next.
 */
#include <gtest/gtest.h>

#include "velmor-core/testing/kernel/svc/svc_test_fixture.hpp"

namespace velmor::core::kernel::svc {
namespace {

using memory::MemoryKind;

constexpr std::uint32_t CONTROL_MEMORY = 0x01;
constexpr std::uint32_t FREE = 1;
constexpr std::uint32_t COMMIT = 3;
constexpr std::uint32_t MAP = 4;
constexpr std::uint32_t LINEAR = 0x10000;

class MemoryCalls : public SvcFixture {
 protected:
  // The FCRAM page count of the title's region, and its physical top.
  std::uint32_t region_top() const {
    // Heap commits take pages downwards from this address, so the expected physical addresses are
    // measured back from it.
    const auto& r = mem.physical().region(memory::MemoryRegion::Application);
    return memory::FCRAM_BASE + (r.first_page + r.page_count) * 0x1000;
  }
  // Fills r0 to r4 in the order ControlMemory reads them; the default permissions are read and
  // write.
  void control(std::uint32_t op, std::uint32_t a0, std::uint32_t a1, std::uint32_t size,
               std::uint32_t perms = 3) {
    call(CONTROL_MEMORY, {op, a0, a1, size, perms});
  }
};

TEST_F(MemoryCalls, RefusedRequestsChangeNothing) {
  // Operations 0 and 7 lie just outside the valid 1 to 6. A size of 0x10000000 is 256 MiB, against
  // a region of 64 MiB.
  const struct {
    std::uint32_t op;
    std::uint32_t a0;
    std::uint32_t a1;
    std::uint32_t size;
    ResultCode result;
  } cases[] = {
      {COMMIT, 0, 0, 0x1800, RESULT_MISALIGNED_SIZE},
      {0, 0, 0, 0x1000, RESULT_OUT_OF_RANGE},
      {7, 0, 0, 0x1000, RESULT_OUT_OF_RANGE},
      {COMMIT, 0xFFFFF000, 0, 0x2000, RESULT_NOT_MAPPED},  // wraps past 2^32
      {FREE, 0xFFFFF000, 0, 0x2000, RESULT_NOT_MAPPED},
      {MAP, 0x09000000, 0xFFFFF000, 0x2000, RESULT_NOT_MAPPED},
      {COMMIT, 0, 0, 0x10000000, RESULT_OUT_OF_MEMORY},  // more than the region holds
      {COMMIT | LINEAR, 0, 0, 0x10000000, RESULT_OUT_OF_MEMORY},
      // Nearly 4 GiB at the heap end: the region cannot hold it, whether or not it would wrap.
      {COMMIT, 0, 0, 0xFFFFF000, RESULT_OUT_OF_MEMORY},
      {COMMIT | LINEAR, 0, 0, 0xFFFFF000, RESULT_OUT_OF_MEMORY},
      // Addresses inside a page: a sliver of it would stay mapped, or a page too many.
      {COMMIT, 0x08000123, 0, 0x1000, RESULT_MISALIGNED_ADDRESS},
      {FREE, 0x08000123, 0, 0x1000, RESULT_MISALIGNED_ADDRESS},
      {MAP, 0x09000000, 0x08000123, 0x1000, RESULT_MISALIGNED_ADDRESS},
      {MAP, 0x09000123, 0x08000000, 0x1000, RESULT_MISALIGNED_ADDRESS},
  };
  // Taken before the loop because the fixture already has mappings of its own; each refusal must
  // leave this count as it was.
  const auto mappings = mem.mappings().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.op << " " << c.a0 << " " << c.size);
    control(c.op, c.a0, c.a1, c.size);
    EXPECT_EQ(r(0), c.result.raw);
    EXPECT_EQ(mem.mappings().size(), mappings);
    // Catches pages kept by a refused commit: the one at 0xFFFFF000 takes two pages before its
    // wrap is found and has to return them.
    EXPECT_EQ(mem.physical().region_used_bytes(memory::MemoryRegion::Application), 0u);
  }
  EXPECT_EQ(k.heap_end, 0x08000000u);
  EXPECT_EQ(mem.query(0x08000000).kind, MemoryKind::Free);
}

// The address check must refuse the free before unmapping starts, or the page would be cut at
// 0x123.
TEST_F(MemoryCalls, AFreeInsideAPageLeavesTheCommittedPageWhole) {
  control(COMMIT, 0x08000000, 0, 0x1000);
  ASSERT_EQ(r(0), 0u);
  control(FREE, 0x08000123, 0, 0x1000);
  EXPECT_EQ(r(0), RESULT_MISALIGNED_ADDRESS.raw);
  EXPECT_EQ(mem.mapping_at(0x08000123)->base, 0x08000000u);
  EXPECT_EQ(mem.mapping_at(0x08000000)->size, 0x1000u);

  // Freed at its own address, nothing of it is left for QueryMemory to report.
  control(FREE, 0x08000000, 0, 0x1000);
  EXPECT_EQ(r(0), 0u);
  // QueryMemory reads its address from r2; the two zeros only fill r0 and r1.
  call(0x02, {0, 0, 0x08000000});
  EXPECT_EQ(r(4), 0u);  // free
  EXPECT_EQ(mem.physical().region_used_bytes(memory::MemoryRegion::Application), 0u);
}

// Virtual addresses climb while physical pages descend: the first 0x2000 bytes sit at the top
// minus 0x2000, the next 0x1000 at the top minus 0x3000.
TEST_F(MemoryCalls, HeapGrowsFromTheHeapEndOnTheRegionsTopPages) {
  control(COMMIT, 0, 0, 0x2000, 0);
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(r(1), 0x08000000u);
  const auto first = mem.mapping_at(0x08000000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->phys, region_top() - 0x2000);
  EXPECT_EQ(first->permissions, 1u);  // read is always given
  EXPECT_EQ(first->kind, MemoryKind::Private);

  control(COMMIT, 0, 0, 0x1000, 7);
  // Follows straight on from the first block, 0x08000000 + 0x2000.
  EXPECT_EQ(r(1), 0x08002000u);
  EXPECT_EQ(mem.mapping_at(0x08002000)->phys, region_top() - 0x3000);
  EXPECT_EQ(mem.mapping_at(0x08002000)->permissions, 7u);
  EXPECT_EQ(k.heap_end, 0x08003000u);

  // An explicit address below the heap end does not lower it.
  control(COMMIT, 0x06000000, 0, 0x1000);
  EXPECT_EQ(r(1), 0x06000000u);
  EXPECT_EQ(k.heap_end, 0x08003000u);
}

TEST_F(MemoryCalls, LinearMemoryTakesTheLowestPagesAndFreeGivesThemBack) {
  // The requested address has no effect on a linear commit; the result is the linear base, as the
  // region's lowest page is free.
  control(COMMIT | LINEAR, 0x12345000, 0, 0x2000);
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(r(1), 0x14000000u);
  EXPECT_EQ(mem.mapping_at(0x14000000)->kind, MemoryKind::Continuous);
  control(COMMIT | LINEAR, 0, 0, 0x1000);
  EXPECT_EQ(r(1), 0x14002000u);
  EXPECT_EQ(k.linear_end, 0x14003000u);
  // Two pages above the start of FCRAM, matching the virtual address two pages above the linear
  // base.
  EXPECT_EQ(mem.mapping_at(0x14002000)->phys, 0x20002000u);

  control(FREE, 0x14000000, 0, 0x2000);
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(r(1), 0x14000000u);
  EXPECT_FALSE(mem.mapping_at(0x14000000));
  EXPECT_EQ(k.linear_end, 0x14003000u);  // only ever grows
  // Goes to the lowest freed page and not to linear_end, since the address is derived from the
  // physical page.
  control(COMMIT | LINEAR, 0, 0, 0x1000);
  EXPECT_EQ(r(1), 0x14000000u);

  // A freed heap page goes back too.
  control(COMMIT, 0, 0, 0x1000);
  // Read before the free, because afterwards no mapping is left to ask.
  const std::uint32_t heap_phys = mem.mapping_at(0x08000000)->phys;
  control(FREE, 0x08000000, 0, 0x1000);
  EXPECT_EQ(mem.physical().ownership()[(heap_phys - memory::FCRAM_BASE) / 0x1000], 0);
}

TEST_F(MemoryCalls, UnmapKeepsThePagesOwned) {
  control(COMMIT | LINEAR, 0, 0, 0x1000);
  // Operation 5 is UNMAP.
  control(5, 0x14000000, 0, 0x1000);
  EXPECT_EQ(r(0), 0u);
  EXPECT_FALSE(mem.mapping_at(0x14000000));
  // Entry 0 is the first FCRAM page, which the linear commit took; a value other than zero means
  // it is still owned.
  EXPECT_EQ(mem.physical().ownership()[0], 1);
}

TEST_F(MemoryCalls, MapMakesAnAliasOfMappedMemory) {
  control(COMMIT, 0, 0, 0x2000, 1);
  // The source is the second page of the heap block, so the alias must carry the 0x1000 offset
  // into physical memory.
  control(MAP, 0x09000000, 0x08001000, 0x1000, 0);
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(r(1), 0x09000000u);
  const auto alias = mem.mapping_at(0x09000000);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->permissions, 3u);
  EXPECT_EQ(alias->kind, MemoryKind::Aliased);
  // Offset 0x10 of the alias is offset 0x1010 of the heap block; reading it back there proves both
  // share a page.
  mem.write_u32(0x09000010, 0xCAFEF00D);
  EXPECT_EQ(mem.read_u32(0x08001010), 0xCAFEF00Du);

  // Nothing is mapped at the source, yet r1 still returns the destination.
  control(MAP, 0x0A000000, 0x0B000000, 0x1000);
  EXPECT_EQ(r(0), RESULT_NOT_MAPPED.raw);
  EXPECT_EQ(r(1), 0x0A000000u);
}

TEST_F(MemoryCalls, ReserveAndProtectDoNothing) {
  // 2 is RESERVE and 6 is PROTECT. The address used is not page-aligned and still succeeds, since
  // neither operation has its address checked.
  for (const std::uint32_t op : {2u, 6u}) {
    cpu.r[1] = 0x5A5A5A5A;
    call(CONTROL_MEMORY, {op, 0x5A5A5A5A, 0, 0x1000, 0});
    EXPECT_EQ(r(0), 0u);
    EXPECT_EQ(r(1), 0x5A5A5A5Au);
  }
}

TEST_F(MemoryCalls, QueryMemory) {
  control(COMMIT, 0, 0, 0x3000);
  // An address inside a mapping reports the whole mapping, so the base comes back as 0x08000000
  // and not 0x08001000.
  call(0x02, {0, 0, 0x08001234});
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(r(1), 0x08000000u);
  EXPECT_EQ(r(2), 0x3000u);
  EXPECT_EQ(r(3), 3u);
  // The numeric value of the Private kind that a heap commit creates.
  EXPECT_EQ(r(4), 5u);
  EXPECT_EQ(r(5), 0u);
  call(0x02, {0, 0, 0x08003000});  // the gap after it
  EXPECT_EQ(r(1), 0x08003000u);
  EXPECT_EQ(r(3), 0u);
  EXPECT_EQ(r(4), 0u);
}

// The operation word travels in r4 and the permissions in r5, unlike ControlMemory.
TEST_F(MemoryCalls, ControlProcessMemoryNeedsTheProcess) {
  call(0x70, {CURRENT_PROCESS_HANDLE, 0x09000000, DATA, 0x1000, MAP, 0});
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(mem.mapping_at(0x09000000)->kind, MemoryKind::Aliased);
  // COMMIT is valid for ControlMemory but refused on this route.
  call(0x70, {CURRENT_PROCESS_HANDLE, 0, 0, 0x1000, COMMIT, 0});
  EXPECT_EQ(r(0), RESULT_OUT_OF_RANGE.raw);
  // The operation is acceptable this time, so the handle alone causes the refusal.
  call(0x70, {CURRENT_THREAD_HANDLE, 0x09000000, DATA, 0x1000, MAP, 0});
  EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw);
}

TEST_F(MemoryCalls, MemoryBlockFromBaseMapsAtTheFirstFreeRange) {
  // Base may already be in use, so the block is checked by the growth of 0x3000 and not by a
  // total.
  const std::uint32_t used = mem.physical().region_used_bytes(memory::MemoryRegion::Base);
  const std::uint32_t h = make(0x1E, {0, 0, 0x3000});
  EXPECT_EQ(k.handles.name_of(h), "MemoryBlock");
  SharedMemory& block = *object<SharedMemory>(h);
  EXPECT_EQ(block.name, "MemoryBlock@00000000");
  EXPECT_EQ(block.size, 0x3000u);
  EXPECT_EQ(mem.physical().region_used_bytes(memory::MemoryRegion::Base), used + 0x3000);

  // Neither the call nor the block names an address, so the search picks the first gap from
  // 0x10000000.
  call(0x1F, {h, 0, 3});
  EXPECT_EQ(r(0), 0u);
  const auto m = mem.mapping_at(0x10000000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size, 0x3000u);
  EXPECT_EQ(m->permissions, 3u);
  EXPECT_EQ(m->kind, MemoryKind::Shared);
  EXPECT_EQ(m->phys, block.physical_address);
  EXPECT_EQ(block.mapped, 1u);
  EXPECT_EQ(block.mapped_address, 0x10000000u);

  // The next block goes after it; permissions keep write and read only.
  const std::uint32_t h2 = make(0x1E, {0, 0, 0x1000});
  // The first block fills 0x10000000 to 0x10003000, which makes 0x10003000 the next gap.
  call(0x1F, {h2, 0, 7});
  EXPECT_EQ(mem.mapping_at(0x10003000)->permissions, 7u);
  call(0x20, {h2, 0x10003000});
  EXPECT_FALSE(mem.mapping_at(0x10003000));
  EXPECT_EQ(object<SharedMemory>(h2)->mapped, 1u);  // the block keeps its record
}

TEST_F(MemoryCalls, MemoryBlockOfTitleMemorySharesIt) {
  // The address is not page-aligned, and the 0x100 offset has to survive in both the name and the
  // physical address.
  const std::uint32_t h = make(0x1E, {0, DATA + 0x100, 0x1000});
  EXPECT_EQ(object<SharedMemory>(h)->name, "MemoryBlock@00200100");
  EXPECT_EQ(object<SharedMemory>(h)->physical_address, mem.mapping_at(DATA)->phys + 0x100);
  // No mapping exists at this address, so there is no physical memory to share.
  call(0x1E, {0, 0x0C000000, 0x1000});
  EXPECT_EQ(r(0), RESULT_NOT_MAPPED.raw);
  call(0x1F, {0x9999, 0, 3});
  EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw);
}

TEST_F(MemoryCalls, ServiceBlocksTellTheirServicesOnEveryMapping) {
  const struct {
    const char* name;
    std::vector<std::uint32_t>* addresses;
    // Tells whether the recorded list holds physical addresses, as for HID, or the addresses the
    // title sees.
    bool physical;
  } cases[] = {{"GSP", &host.gsp, false}, {"HID", &host.hid, true}};
  for (const auto& c : cases) {
    // The last three values are the fixed address, the size and the physical address.
    const std::uint32_t index = k.insert_object(SharedMemory{c.name, 0, 0, 0, 0x1000, 0x1FF81000});
    const std::uint32_t h = k.handles.insert(k, index, c.name);
    // The same handle is mapped twice at different places, and the host must hear of both.
    call(0x1F, {h, 0x1E000000, 1});
    call(0x1F, {h, 0x1E100000, 1});
    const std::vector<std::uint32_t> expected =
        c.physical ? std::vector<std::uint32_t>{0x1FF81000, 0x1FF81000}
                   : std::vector<std::uint32_t>{0x1E000000, 0x1E100000};
    EXPECT_EQ(*c.addresses, expected) << c.name;
  }
  EXPECT_EQ(host.hid_addresses, (std::vector<std::uint32_t>{0x1E000000, 0x1E100000}));
  const std::uint32_t font =
      k.insert_object(SharedMemory{"SharedFont", 0, 0, 0x18000000, 0x1000, 0x1FF82000});
  // With r1 zero the block's own fixed address, 0x18000000, is used.
  call(0x1F, {k.handles.insert(k, font, "SharedFont"), 0, 1});
  EXPECT_EQ(host.fonts,
            (std::vector<std::array<std::uint32_t, 3>>{{0x18000000, 0x1FF82000, 0x1000}}));
  // Names are compared exactly.
  const std::uint32_t other = k.insert_object(SharedMemory{"GSPx", 0, 0, 0, 0x1000, 0x1FF83000});
  call(0x1F, {k.handles.insert(k, other, "GSPx"), 0x1E200000, 1});
  // Still the two from the loop: the block named "GSPx" was mapped without a notification.
  EXPECT_EQ(host.gsp.size(), 2u);
}

TEST_F(MemoryCalls, SystemAndProcessInformation) {
  // Created and ended at once, so the thread count below must skip it and report only the main
  // thread.
  k.create_thread("ended", CODE, 0x0F000000, 0, 30, 0);
  k.exit_thread(1);
  call(0x2A, {0, 2, 0});
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(r(1), 1u);
  control(COMMIT, 0, 0, 0x2000);
  call(0x2A, {0, 0, 0});
  EXPECT_EQ(r(1), 0x2000u);
  EXPECT_EQ(r(2), 0u);
  // Type 0x1A answers zero whatever the parameter.
  call(0x2A, {0, 0x1A, 7});
  EXPECT_EQ(r(1), 0u);

  call(0x2B, {0, 0xFFFF8001, 0x14});
  // FCRAM at 0x20000000 minus the linear base 0x14000000.
  EXPECT_EQ(r(1), 0x0C000000u);
  call(0x2B, {0, 0xFFFF8001, 2});
  // The region's used bytes, which are the 0x2000 committed above.
  EXPECT_EQ(r(1), 0x2000u);
  call(0x35, {0, 0});
  EXPECT_EQ(r(1), 0x22u);
}

TEST_F(MemoryCalls, ResourceLimitValues) {
  const std::uint32_t names = DATA;
  const std::uint32_t values = DATA + 0x100;
  // Out of order on purpose of coverage: 9 is the first id past the nine-entry table and reads as
  // 0, and 1 is computed from the region.
  const std::uint32_t ids[] = {2, 9, 0, 1, 8};
  for (std::uint32_t i = 0; i < 5; ++i) mem.write_u32(names + 4 * i, ids[i]);
  const std::uint32_t h = make(0x38, {0, CURRENT_PROCESS_HANDLE});
  EXPECT_EQ(k.handles.name_of(h), "ResourceLimit");

  // Joins the two little-endian words of a value, low word first.
  const auto value = [&](std::uint32_t i) {
    return std::uint64_t{mem.read_u32(values + 8 * i + 4)} << 32 | mem.read_u32(values + 8 * i);
  };
  // r0 is the output array, r2 the ids and r3 the count.
  call(0x39, {values, h, names, 5});
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(value(0), 128u);
  EXPECT_EQ(value(1), 0u);
  EXPECT_EQ(value(2), 0x18u);
  // 64 MiB, or 0x4000 pages of 0x1000 bytes.
  EXPECT_EQ(value(3), 0x4000000u);  // the region's pages
  EXPECT_EQ(value(4), 8u);

  control(COMMIT, 0, 0, 0x3000);
  call(0x3A, {values, h, names, 5});
  EXPECT_EQ(value(0), 1u);  // the main thread
  EXPECT_EQ(value(1), 0u);
  EXPECT_EQ(value(3), 0x3000u);
  // Id 8 has a limit of 8 but no count is kept for it, so its current value is 0.
  EXPECT_EQ(value(4), 0u);
}

// Guest-sized counts: both arrays must lie whole in mapped memory, or nothing is written.
TEST_F(MemoryCalls, ResourceLimitValuesStayInsideTheArraysTheGuestHolds) {
  const std::uint32_t h = make(0x38, {0, CURRENT_PROCESS_HANDLE});
  // The 0x800 bytes left in the page hold 256 values of 8 bytes; the ids take the 0x800 bytes
  // before them.
  const std::uint32_t values = DATA + 0x800;  // room for 256 values up to the page's end
  const struct {
    std::uint32_t names;
    std::uint32_t count;
    ResultCode result;
    std::uint32_t written;  // values written, from the first
  } cases[] = {
      {DATA, 0, RESULT_SUCCESS, 0},
      {DATA, 255, RESULT_SUCCESS, 255},
      {DATA, 256, RESULT_SUCCESS, 256},
      {DATA, 257, RESULT_INVALID_POINTER, 0},         // the values run off the page
      {DATA, 0x80000000, RESULT_INVALID_POINTER, 0},  // 16 GiB of values
      {DATA, 0xFFFFFFFF, RESULT_INVALID_POINTER, 0},
      {0xFFFFFFF0, 8, RESULT_INVALID_POINTER, 0},  // the names wrap past 2^32
      {0x00300000, 1, RESULT_INVALID_POINTER, 0},  // the names are unmapped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.names << " " << c.count);
    // Both arrays are refilled for each case, so values written by an earlier one cannot be
    // counted again. 0x200 words end exactly where the values begin.
    for (std::uint32_t i = 0; i < 0x200; ++i) mem.write_u32(DATA + 4 * i, 2);  // thread ids
    // A pattern that differs from the thread limit of 128 in both words of a slot, so untouched
    // slots stand out.
    for (std::uint32_t i = 0; i < 0x200; ++i) mem.write_u32(values + 4 * i, 0xAAAAAAAA);
    call(0x39, {values, h, c.names, c.count});
    EXPECT_EQ(r(0), c.result.raw);
    // Counts the unbroken run of 128s from the first slot and stops at the page's end.
    std::uint32_t written = 0;
    while (written < 256 && mem.read_u32(values + 8 * written) == 128) ++written;
    EXPECT_EQ(written, c.written);
    // With all 256 slots written, the next one would lie beyond the page.
    if (written < 256) {
      EXPECT_EQ(mem.read_u32(values + 8 * written + 4), 0xAAAAAAAAu);
    }
  }
}

}  // namespace
}  // namespace velmor::core::kernel::svc
