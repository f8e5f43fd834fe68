// The GPU thread: which jobs run inline, the order of finished interrupts, idle waits and a
// shutdown with jobs still queued.
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "velmor-gpu/src/stand_in_gpu.hpp"

namespace velmor::core::gpu_thread {
// Named so that the files of a unity build do not share helpers.
namespace gpu_thread_test {

// Counts frame ends from whichever thread runs them.
class CountingObserver final : public gpu::GpuObserver {
 public:
  [[nodiscard]] std::string name() const override { return "counting"; }
  void count(std::span<const std::uint32_t>, bool) override {}
  void on_program_word(std::uint32_t) override {}
  void on_descriptor_word(std::uint32_t) override {}
  void on_frame_end() override { frame_ends.fetch_add(1); }
  std::atomic<int> frame_ends{0};
};

gpu::GpuJob frame_end(gpu::GpuObserver& observer, std::uint8_t interrupt) {
  return {&observer, nullptr, {7, {}}, 0, interrupt};
}

TEST(GpuThread, InlineWithoutAThread) {
  auto t = GpuThread::start(std::make_unique<gpu::StandInGpu>(), false);
  EXPECT_FALSE(t->has_thread());
  for (std::uint32_t kind = 0; kind < 8; ++kind) EXPECT_TRUE(t->runs_inline(kind)) << kind;
  CountingObserver observer;
  EXPECT_EQ(GpuThread::run_job(t->gpu(), frame_end(observer, 3)), 3);
  EXPECT_EQ(observer.frame_ends.load(), 1);
  t->wait_idle(WAIT_OUTSIDE);  // nothing pending: returns at once
  EXPECT_TRUE(t->take_interrupts().empty());
  // Queued without a thread: runs at once, nothing is lost.
  t->enqueue(frame_end(observer, 6));
  EXPECT_EQ(observer.frame_ends.load(), 2);
  EXPECT_EQ(t->pending(), 0u);
  EXPECT_EQ(t->take_interrupts(), std::vector<std::uint8_t>{6});
}

TEST(GpuThread, FinishedJobsLeaveTheirInterruptsInOrder) {
  CountingObserver observer;
  {
    auto t = GpuThread::start(std::make_unique<gpu::StandInGpu>(), true);
    ASSERT_TRUE(t->has_thread());
    // Fills and copies always run inline; the other kinds may go to the thread.
    for (std::uint32_t kind : {1u, 3u, 4u}) EXPECT_TRUE(t->runs_inline(kind)) << kind;
    for (std::uint32_t kind : {0u, 2u, 5u, 6u, 7u}) EXPECT_FALSE(t->runs_inline(kind)) << kind;
    t->enqueue(frame_end(observer, 5));
    t->enqueue(frame_end(observer, gpu::NO_INTERRUPT));
    t->enqueue(frame_end(observer, 4));
    t->wait_idle(WAIT_OUTSIDE);
    EXPECT_EQ(t->pending(), 0u);
    EXPECT_EQ(t->take_interrupts(), (std::vector<std::uint8_t>{5, 4}));
    EXPECT_TRUE(t->take_interrupts().empty());
    // Dropped with jobs queued: every one of them still runs.
    for (int i = 0; i < 100; ++i) t->enqueue(frame_end(observer, gpu::NO_INTERRUPT));
  }
  EXPECT_EQ(observer.frame_ends.load(), 103);
}

TEST(GpuThread, TheAsyncMaskKeepsClassesInline) {
  struct Case {
    const char* value;
    std::uint32_t mask;
  };
  for (const Case c :
       {Case{"0x1", 1}, Case{"0", 0}, Case{"zz", 0xFFFFFFFF}, Case{"", 0xFFFFFFFF}}) {
    setenv("VELMOR_GPU_ASYNC", c.value, 1);
    auto t = GpuThread::start(std::make_unique<gpu::StandInGpu>(), true);
    EXPECT_EQ(t->async_classes(), c.mask) << c.value;
    EXPECT_EQ(t->runs_inline(0), (c.mask & 1) == 0) << c.value;
    EXPECT_EQ(t->runs_inline(7), (c.mask & 0x10) == 0) << c.value;
  }
  unsetenv("VELMOR_GPU_ASYNC");
}

}  // namespace gpu_thread_test
}  // namespace velmor::core::gpu_thread
