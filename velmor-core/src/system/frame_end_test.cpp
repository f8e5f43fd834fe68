// The end of frame over a recording GPU, and the shared page's date-time records.
#include <gtest/gtest.h>

#include <vector>

#include "velmor-core/memory/config.hpp"
#include "velmor-core/src/system/fake_gpu_test_support.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core {
namespace {

using memory::CLOCK_TICKS_PER_SECOND;
using memory::guest_clock_ms;
using memory::write_shared_page_clock;

TEST(SharedPageClock, BothRecordsHoldTheClockAndNothingElseChanges) {
  constexpr std::uint64_t BASE = 3'000'000'000'000;
  std::vector<std::uint8_t> page(0x1000, 0xAA);
  write_shared_page_clock(page, BASE, CLOCK_TICKS_PER_SECOND);
  for (const std::size_t offset : {0x20u, 0x40u}) {
    const base::Bytes record(page.data() + offset, 0x20);
    EXPECT_EQ(base::read_le<std::uint64_t>(record, 0), BASE + 1000);
    EXPECT_EQ(base::read_le<std::uint64_t>(record, 8), CLOCK_TICKS_PER_SECOND);
    EXPECT_EQ(base::read_le<std::uint32_t>(record, 0x10), 0x0FFB0FF0u);
    EXPECT_EQ(base::read_le<std::uint32_t>(record, 0x14), 0u);
    EXPECT_EQ(base::read_le<std::uint64_t>(record, 0x18), 0u);
  }
  EXPECT_EQ(page[0x1F], 0xAA);
  EXPECT_EQ(page[0x60], 0xAA);
}

TEST(SharedPageClock, TheRemainderCountsInWholeMilliseconds) {
  struct Case {
    std::uint64_t ticks;
    std::uint64_t ms;
  };
  // 268,111 ticks are 999.99 us: no whole millisecond yet; 268,112 reach one.
  for (const Case c : {Case{0, 0}, Case{268'111, 0}, Case{268'112, 1},
                       Case{CLOCK_TICKS_PER_SECOND * 3 + 268'112, 3001}}) {
    EXPECT_EQ(guest_clock_ms(100, c.ticks), 100 + c.ms) << c.ticks;
  }
}

TEST(FrameEnd, TheClockTheGpuAndTheVblanks) {
  SystemConfig config;
  config.fixed_clock_ms = 3'000'000'000'000;
  auto system = System::create(config);
  testing::FakeGpu& fake = testing::install_fake_gpu(*system, false);
  system->cpu.ticks = memory::CLOCK_TICKS_PER_SECOND;
  system->cpu.exclusive = 1;
  system->service_states.gsp.deferred_gx = true;
  system->service_states.gsp.last_framebuffer[1].tag = 9;
  system->end_frame();

  EXPECT_EQ(system->frames, 1u);
  EXPECT_EQ(system->cpu.exclusive, 0);
  const base::MutableBytes wram = system->memory->physical().axi_wram();
  EXPECT_EQ(base::load_le<std::uint64_t>(wram.data() + 0x1020), 3'000'000'001'000u);
  EXPECT_EQ(base::load_le<std::uint64_t>(wram.data() + 0x1040), 3'000'000'001'000u);
  ASSERT_EQ(fake.jobs().size(), 1u);
  EXPECT_EQ(fake.jobs()[0].kind, 7u);
  const services::Gsp& gsp = system->service_states.gsp;
  EXPECT_EQ(gsp.raised, (std::vector<std::uint8_t>{2, 3}));
  EXPECT_EQ(gsp.framebuffer_reads, 1u);
  EXPECT_EQ(gsp.gx_runs, 1u);
  EXPECT_FALSE(gsp.deferred_gx);
  EXPECT_EQ(gsp.last_framebuffer[1].tag, 0u);
}

}  // namespace
}  // namespace velmor::core
