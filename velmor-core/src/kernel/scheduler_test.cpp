#include <gtest/gtest.h>

#include "velmor-core/testing/kernel/kernel_test_fixture.hpp"

namespace velmor::core::kernel {
namespace {

constexpr std::uint64_t SLICE = 17'924'544;

using Scheduler = KernelFixture;

TEST_F(Scheduler, EqualPrioritiesRotateOnEverySecondTickPastTheSlice) {
  const std::uint32_t a = spawn(30);
  const std::uint32_t b = spawn(30);
  // (now, who runs after the tick, whether the tick switched)
  const struct {
    std::uint64_t now;
    std::uint32_t runs;
    bool switched;
  } steps[] = {
      {0, a, true},
      {SLICE, a, false},          // not past the slice yet
      {SLICE + 1, b, true},       // first tick past it: the toggle was clear
      {2 * SLICE + 1, b, false},  // b's fresh slice is just used up, not exceeded
      {2 * SLICE + 2, b, false},  // past it, but the toggle was set: it only flips
      {2 * SLICE + 3, a, true},   // a resumes with its old slice start...
      {2 * SLICE + 4, a, false},  // ...so it is past its slice at once
      {2 * SLICE + 5, b, true},
      {2 * SLICE + 6, b, false},
      {2 * SLICE + 7, a, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    EXPECT_EQ(k.tick(cpu, step.now), step.switched);
    EXPECT_EQ(k.current, step.runs);
  }
  EXPECT_EQ(t(a).slice_start, 0u);
  EXPECT_EQ(t(b).slice_start, SLICE + 1);
}

TEST_F(Scheduler, RotationGivesWayToLowerPriorityOnceAndTakesItBack) {
  const std::uint32_t high = spawn(10);
  const std::uint32_t low = spawn(20);
  EXPECT_EQ((k.tick(cpu, 0), k.current), high);
  EXPECT_EQ((k.tick(cpu, SLICE + 1), k.current), low);
  EXPECT_EQ((k.tick(cpu, SLICE + 2), k.current), high);
  EXPECT_EQ(t(low).state, ThreadState::Ready);
}

TEST_F(Scheduler, ABetterPriorityTakesTheCpuAtOnce) {
  const std::uint32_t normal = spawn(10);
  k.tick(cpu, 0);
  const std::uint32_t urgent = spawn(5);
  EXPECT_TRUE(k.tick(cpu, 1));
  EXPECT_EQ(k.current, urgent);
  EXPECT_EQ(t(normal).state, ThreadState::Ready);
  EXPECT_EQ(t(urgent).slice_start, 1u);
}

TEST_F(Scheduler, ToggleFlipsEvenWithoutACandidate) {
  const std::uint32_t only = spawn(30);
  k.tick(cpu, 0);
  k.tick(cpu, SLICE + 1);
  EXPECT_TRUE(k.rotation_toggle);
  k.tick(cpu, SLICE + 2);
  EXPECT_FALSE(k.rotation_toggle);
  EXPECT_EQ(k.current, only);
  EXPECT_EQ(t(only).slice_start, 0u);  // never renewed by the rotation check
}

TEST_F(Scheduler, EqualPriorityScanStartsAfterTheCurrentThread) {
  spawn(30);
  const std::uint32_t b = spawn(30);
  const std::uint32_t c = spawn(30);
  k.tick(cpu, 0);
  make_current(b);
  k.sleep_current_until(100);
  k.tick(cpu, 1);
  EXPECT_EQ(k.current, c);
}

TEST_F(Scheduler, NothingRunnable) {
  EXPECT_FALSE(k.tick(cpu, 0));  // no thread at all
  EXPECT_TRUE(k.idle);
  const std::uint32_t a = spawn(30);
  k.tick(cpu, 0);
  cpu.r[4] = 0x44;
  k.sleep_current_until(100);
  EXPECT_TRUE(k.tick(cpu, 1));  // the CPU is given up
  EXPECT_FALSE(k.current);
  EXPECT_TRUE(k.idle);
  EXPECT_EQ(t(a).r[4], 0x44u);
  EXPECT_FALSE(k.tick(cpu, 2));
}

TEST_F(Scheduler, OtherThreadReady) {
  EXPECT_FALSE(k.other_thread_ready());
  const std::uint32_t a = spawn(30);
  EXPECT_TRUE(k.other_thread_ready());  // none current: any runnable thread counts
  k.tick(cpu, 0);
  EXPECT_FALSE(k.other_thread_ready());
  const std::uint32_t b = spawn(40);
  EXPECT_TRUE(k.other_thread_ready());
  make_current(b);
  k.sleep_current_until(10);
  make_current(a);
  EXPECT_FALSE(k.other_thread_ready());
}

}  // namespace
}  // namespace velmor::core::kernel
