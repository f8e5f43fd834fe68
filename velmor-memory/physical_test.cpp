// Tests of the physical memories: region cuts, address resolution, raw access, allocators.
#include "velmor-memory/physical.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::memory {
namespace {

// Checks the physical memories against worked addresses and page numbers, mostly on the 128 MiB
// model with 64 MiB for the application, where the regions start at pages 0, 0x4000 and 0x6000.
// The allocator tests run as sequences: each call depends on the pages earlier calls took, and
// some pages are marked by hand through ownership() to force a gap. Reordering their lines changes
// the expected addresses.
TEST(PhysicalMemory, RegionTablePerModel) {
  struct Case {
    std::uint8_t model;
    std::uint32_t application_size;
    RegionSpan application, system, base;
  };
  const Case cases[] = {
      {0, 0x4000000, {0, 0x4000}, {0x4000, 0x2000}, {0x6000, 0x2000}},
      {1, 0x4000000, {0, 0x4000}, {0x4000, 0x2000}, {0x6000, 0xA000}},
      {0, 0x6000000, {0, 0x6000}, {0x6000, 0x2000}, {0x8000, 0}},
      {0, 0xFFFFFFFF, {0, 0x8000}, {0x8000, 0}, {0x8000, 0}},
      {1, 0x9000000, {0, 0x9000}, {0x9000, 0x2000}, {0xB000, 0x5000}},
      // A size that is not whole pages is cut down to whole pages.
      {0, 0x4000800, {0, 0x4000}, {0x4000, 0x2000}, {0x6000, 0x1FFF}},
  };
  for (const auto& c : cases) {
    const PhysicalMemory p(c.model, c.application_size);
    EXPECT_EQ(p.region(MemoryRegion::Application), c.application) << c.application_size;
    EXPECT_EQ(p.region(MemoryRegion::System), c.system) << c.application_size;
    EXPECT_EQ(p.region(MemoryRegion::Base), c.base) << c.application_size;
    EXPECT_EQ(p.ownership().size(), (c.model + 1u) * 0x8000u);
    EXPECT_EQ(p.fcram().size(), (c.model + 1u) * 0x8000000u);
  }
}

TEST(PhysicalMemory, ResolveStaysInsideOneMemory) {
  const PhysicalMemory p(0, 0x4000000);
  struct Case {
    std::uint32_t phys;
    std::uint32_t n;
    const std::uint8_t* expected;
  };
  // The pairs sit on either side of an edge: 16 bytes at 0x185FFFF0 end exactly with VRAM, while
  // the same 16 bytes at 0x185FFFF8 run 8 past it.
  const Case cases[] = {
      {0x18000000, 16, p.vram().data()},
      {0x185FFFF0, 16, p.vram().data() + 0x5FFFF0},
      {0x185FFFF8, 16, nullptr},
      {0x18600000, 1, nullptr},
      {0x17FFFFFF, 1, nullptr},
      {0x1FF7FFF0, 16, p.dsp_ram().data() + 0x7FFF0},
      {0x1FF7FFF8, 16, nullptr},  // never continues into AXI WRAM
      {0x1FFFFFFF, 1, p.axi_wram().data() + 0x7FFFF},
      {0x20000000, 0x8000000, p.fcram().data()},
      {0x27FFF000, 0x2000, nullptr},
      {0x28000000, 1, nullptr},
      {0x00001000, 1, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(p.resolve(c.phys, c.n), c.expected) << std::hex << c.phys;
  EXPECT_EQ(p.physical_of(p.fcram().data() + 0x1234), 0x20001234u);
  EXPECT_EQ(p.physical_of(p.vram().data() + 0x5FFFFF), 0x185FFFFFu);
  EXPECT_EQ(p.physical_of(p.dsp_ram().data()), 0x1FF00000u);
  EXPECT_EQ(p.physical_of(p.axi_wram().data() + 4), 0x1FF80004u);
  const std::uint8_t outside = 0;
  EXPECT_EQ(p.physical_of(&outside), NO_PHYSICAL_ADDRESS);
}

TEST(PhysicalMemory, RawReadWriteZero) {
  PhysicalMemory p(0, 0x4000000);
  const std::vector<std::uint8_t> data{1, 2, 3, 4};
  // These are the last four bytes of DSP RAM, so the write fits with nothing to spare.
  EXPECT_TRUE(p.write(0x1FF7FFFC, data));
  std::vector<std::uint8_t> out(4, 0xEE);
  EXPECT_TRUE(p.read(0x1FF7FFFC, out));
  EXPECT_EQ(out, data);

  std::vector<std::uint8_t> big(16, 0xEE);
  // Only the last 8 of the 16 bytes lie past VRAM, yet the whole buffer must come back zeroed.
  EXPECT_FALSE(p.read(0x185FFFF8, big));
  EXPECT_EQ(big, std::vector<std::uint8_t>(16, 0));
  // Two of the four bytes would land in AXI WRAM. Had the first two been written anyway, the last
  // byte read back below would be 2 instead of 4.
  EXPECT_FALSE(p.write(0x1FF7FFFE, data));
  EXPECT_FALSE(p.zero(0x10000000, 4));

  // The span starts and ends inside the data, so both neighbours must survive.
  EXPECT_TRUE(p.zero(0x1FF7FFFD, 2));
  EXPECT_TRUE(p.read(0x1FF7FFFC, out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 0, 0, 4}));
}

TEST(PhysicalMemory, FirstFitUpwards) {
  PhysicalMemory p(0, 0x4000000);
  EXPECT_EQ(p.alloc(MemoryRegion::Application, 0), (Allocation{0x20000000, 0}));
  EXPECT_EQ(p.region_used_bytes(MemoryRegion::Application), 0u);
  EXPECT_EQ(p.alloc(MemoryRegion::Application, 1), (Allocation{0x20000000, 0x1000}));  // page 0
  // Marking page 2 by hand leaves page 1 as a gap between taken pages.
  p.ownership()[2] = 1;
  // Page 1 is a run of one: 8192 bytes skip it and take pages 3 and 4.
  EXPECT_EQ(p.alloc(MemoryRegion::Application, 8192), (Allocation{0x20003000, 0x2000}));
  // The search starts again at the bottom of the region, so a single page still finds the gap at
  // page 1.
  EXPECT_EQ(p.alloc(MemoryRegion::Application, 4096), (Allocation{0x20001000, 0x1000}));
  // Pages 0 to 4 are taken, the hand-marked page 2 included.
  EXPECT_EQ(p.region_used_bytes(MemoryRegion::Application), 5u * 0x1000);

  // Regions do not spill into each other.
  EXPECT_EQ(p.alloc(MemoryRegion::System, 0x2000000), (Allocation{0x24000000, 0x2000000}));
  EXPECT_EQ(p.alloc(MemoryRegion::System, 1), std::nullopt);
  EXPECT_EQ(p.region_used_bytes(MemoryRegion::System), 0x2000000u);
  // Page 0x6000 is the first of the Base region and must stay free when System is filled to its
  // last page.
  EXPECT_EQ(p.ownership()[0x6000], 0);
  // One byte more than Base's 0x2000 pages rounds up to 0x2001 pages.
  EXPECT_EQ(p.alloc(MemoryRegion::Base, 0x2000001), std::nullopt);
  EXPECT_EQ(p.alloc(MemoryRegion::Base, 0xFFFFFFFF), std::nullopt);

  // The application's 96 MiB and System's 32 MiB use up all of FCRAM, which leaves Base with no
  // pages.
  PhysicalMemory empty_base(0, 0x6000000);
  EXPECT_EQ(empty_base.alloc(MemoryRegion::Base, 1), std::nullopt);
}

TEST(PhysicalMemory, LoaderTakesTheHighestFreeRun) {
  PhysicalMemory p(0, 0x4000000);
  // The region ends before page 0x4000, so the top two pages are 0x3FFE and 0x3FFF.
  EXPECT_EQ(p.alloc_top(MemoryRegion::Application, 2), 0x23FFE000u);
  p.ownership()[0x3FFC] = 1;
  // 0x3FFD is a run of one; three pages go below the taken page.
  EXPECT_EQ(p.alloc_top(MemoryRegion::Application, 3), 0x23FF9000u);
  // The smaller request goes back to page 0x3FFD, which the three-page one had to pass over.
  EXPECT_EQ(p.alloc_top(MemoryRegion::Application, 1), 0x23FFD000u);
  // Two, three and one pages from the calls, and the one marked by hand.
  EXPECT_EQ(p.region_used_bytes(MemoryRegion::Application), 7u * 0x1000);
  EXPECT_EQ(p.alloc_top(MemoryRegion::Base, 0x2000), 0x26000000u);
  EXPECT_EQ(p.alloc_top(MemoryRegion::Base, 1), std::nullopt);
  EXPECT_EQ(p.alloc_top(MemoryRegion::System, 0), 0x20000000u);
}

}  // namespace
}  // namespace velmor::memory
