/*
 * Drives the service the way a title and the run loop do: commands go in through send, the tick
 * counter is set by hand, and update_shared_memory is called directly. Results are read back from
 * the reply words, from the service's record and from the bytes of the shared block in physical
 * memory. The tick must be set before each sampling call, since a sample is taken only when the
 * counter has reached the next due tick. Expected values are written out as numbers, so a change
 * to the block's layout or the period arithmetic shows up here.
 */
#include "velmor-core/src/services/ir_rst/ir_rst.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;
// 1,310,720 ticks, several times the shortest sample period of 268,111, so with that period a
// sample is due at each pass.
constexpr std::uint64_t PASS = 0x140000;  // the periodic device work's interval

class IrRstTest : public ServiceFixture {
 protected:
  // The handler reads the period alone; the second parameter word is just sent along as 0.
  void initialize(std::uint32_t period_ms) {
    send("ir:rst", {0x00020080, period_ms, 0});
    ASSERT_EQ(words(2), (Words{0x00020040, 0}));
  }
  template <class T>
  T at(std::uint32_t offset) {
    std::array<std::uint8_t, sizeof(T)> bytes{};
    system->memory->physical().read(rst().shared_memory_physical + offset, bytes);
    return std::bit_cast<T>(bytes);
  }
  // The field is a byte offset into the 16-byte entry: 0 for the state, 4 for pressed, 8 for
  // released.
  std::uint32_t entry(std::uint32_t i, std::uint32_t field) {
    return at<std::uint32_t>(0x18 + i * 0x10 + field);
  }
  const IrRst& rst() const { return system->service_states.ir_rst; }
  std::uint32_t index() const { return rst().index; }
};

TEST_F(IrRstTest, GetHandlesNamesTheSameObjectsEachTime) {
  send("ir:rst", {0x00010000});
  const Words first = words(5);
  EXPECT_EQ(first[0], 0x00010043u);
  EXPECT_EQ(first[1], 0u);
  EXPECT_EQ(first[2], 0x4000000u);
  kernel::Kernel& k = *system->kernel;
  const auto block = k.handles.get(first[3]);
  const auto event = k.handles.get(first[4]);
  ASSERT_TRUE(block && event);
  EXPECT_EQ(k.objects.as<kernel::SharedMemory>(*block)->name, "IRRST");
  EXPECT_EQ(k.objects.as<kernel::SharedMemory>(*block)->size, 0x1000u);
  EXPECT_EQ(k.objects.as<kernel::Event>(*event)->name, "IRRST:Update");
  send("ir:rst", {0x00010000});
  // The second call hands out a new handle value, yet it leads to the same object index as the
  // first.
  EXPECT_NE(word(3), first[3]);
  EXPECT_EQ(k.handles.get(word(3)), block);
  EXPECT_EQ(k.handles.get(word(4)), event);
}

// With 10 ms the first sample is due at 2,681,118. Pass 2 comes at 2,621,440, just too early, and
// pass 3 at 3,932,160 takes it; the next is due at 5,362,236, which pass 4 misses and pass 5
// reaches.
TEST_F(IrRstTest, SamplingPeriods) {
  const struct {
    std::uint32_t ms;
    std::uint64_t period;
    std::vector<bool> sampled;  // per pass, 1..8
  } cases[] = {
      {0, 268'111, {true, true, true, true, true, true, true, true}},
      {10, 2'681'118, {false, false, true, false, true, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    // The due tick is counted from the current tick at initialization, so the counter goes back to
    // zero before the second case as well.
    system->cpu.ticks = 0;
    initialize(c.ms);
    EXPECT_EQ(rst().sample_period, c.period);
    std::vector<bool> sampled;
    for (std::uint64_t n = 1; n <= 8; ++n) {
      const std::uint32_t before = index();
      system->cpu.ticks = n * PASS;
      IrRst::update_shared_memory(*system);
      // One sample moves the position by one of eight places, so a changed index is proof that a
      // sample was taken.
      sampled.push_back(index() != before);
    }
    EXPECT_EQ(sampled, c.sampled);
  }
}

TEST_F(IrRstTest, LatePassSkipsMissedPeriods) {
  initialize(1);
  const std::uint64_t period = rst().sample_period;
  system->cpu.ticks = period * 10 + 5;
  IrRst::update_shared_memory(*system);
  EXPECT_EQ(index(), 1u);
  EXPECT_EQ(rst().next_sample_tick, period * 11);
  IrRst::update_shared_memory(*system);  // the same tick: nothing due
  EXPECT_EQ(index(), 1u);
}

TEST_F(IrRstTest, EntryZeroStampsTheTickEachTimeAround) {
  initialize(0);
  const std::uint64_t first = PASS;
  for (std::uint64_t n = 1; n <= 9; ++n) {
    system->cpu.ticks = n * PASS;
    IrRst::update_shared_memory(*system);
    // The header names the entry just written, while index() is already the one after it.
    EXPECT_EQ(at<std::uint32_t>(0x10), (n - 1) % 8);
  }
  // The ninth sample wraps to entry 0, so its tick becomes the current one and the first sample's
  // tick moves to the previous slot.
  EXPECT_EQ(at<std::uint64_t>(0x00), 9 * PASS);
  EXPECT_EQ(at<std::uint64_t>(0x08), first);
  EXPECT_TRUE(system->kernel->objects.as<kernel::Event>(rst().update_event)->signalled);
}

TEST_F(IrRstTest, StateWordEdgesAndStick) {
  initialize(0);
  input::ConsoleInput& input = system->service_states.console_input;
  input.cstick_x = 0.7F;
  input.buttons = 0x8000 | 0x1;  // ZR, and A which ir:rst does not report
  system->cpu.ticks = PASS;
  IrRst::update_shared_memory(*system);
  EXPECT_EQ(entry(0, 0), 0x01008000u);
  EXPECT_EQ(entry(0, 4), 0x01008000u);
  EXPECT_EQ(entry(0, 8), 0u);
  // 0.7 * 156 is 109.2, which rounds to 109.
  EXPECT_EQ(at<std::int16_t>(0x18 + 12), 109);
  EXPECT_EQ(at<std::int16_t>(0x18 + 14), 0);

  // Clearing the input lets go of ZR and the right direction, which the second entry must report
  // as released.
  input = {};
  input.cstick_x = -0.5F;  // no direction at exactly half
  input.cstick_y = -3.0F;
  input.buttons = 0x4000;
  system->cpu.ticks = 2 * PASS;
  IrRst::update_shared_memory(*system);
  EXPECT_EQ(entry(1, 0), 0x08004000u);
  EXPECT_EQ(entry(1, 4), 0x08004000u);
  EXPECT_EQ(entry(1, 8), 0x01008000u);
  EXPECT_EQ(at<std::int16_t>(0x28 + 12), -78);
  // -3.0 is clamped to -1 before scaling, hence -156 and not -468.
  EXPECT_EQ(at<std::int16_t>(0x28 + 14), -156);
}

TEST_F(IrRstTest, ShutdownStopsSampling) {
  initialize(0);
  send("ir:rst", {0x00030000});
  system->cpu.ticks = PASS;
  IrRst::update_shared_memory(*system);
  // A sample would have been due at this tick, so the unmoved index shows that the shutdown
  // stopped it.
  EXPECT_EQ(index(), 0u);
  send("ir:rst", {0x00050000});
  EXPECT_EQ(words(4), (Words{0x000500C0, 0, 0, 0}));
}

TEST_F(IrRstTest, NoFreeBasePageAnswersOutOfMemory) {
  memory::PhysicalMemory& physical = system->memory->physical();
  const memory::RegionSpan span = physical.region(memory::MemoryRegion::Base);
  auto owned = physical.ownership().subspan(span.first_page, span.page_count);
  // Marks the whole region as owned, which leaves the allocator no page to give.
  std::fill(owned.begin(), owned.end(), std::uint8_t{1});
  const std::uint32_t objects = system->kernel->objects.size();
  ServiceLogCapture capture;
  send("ir:rst", {0x00010000});
  EXPECT_EQ(words(2), (Words{0x00010040, 0xD86007F3}));
  send("ir:rst", {0x00020080, 5, 0});
  EXPECT_EQ(words(2), (Words{0x00020040, 0xD86007F3}));
  EXPECT_FALSE(rst().initialized);
  // The count is unchanged because the allocation fails before either object is inserted.
  EXPECT_EQ(system->kernel->objects.size(), objects);
  EXPECT_NE(capture.take().find("ir:rst shared memory"), std::string::npos);
}

}  // namespace
}  // namespace velmor::core::services
