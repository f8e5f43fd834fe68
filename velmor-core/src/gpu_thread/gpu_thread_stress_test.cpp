// One submitter, two waiters and draws that wait on shading jobs, all at once: nothing is lost,
// nothing hangs. Run under ThreadSanitizer by scripts/tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "testing/gpu/null_gpu_device.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-gpu/src/shade_queue.hpp"

namespace velmor::core::gpu_thread {
// Named so that the files of a unity build do not share helpers.
namespace gpu_thread_stress_test {

// A command list shades ahead on the shade queue and waits for it, as a draw does; every job
// adds its word 0 to a sum only the running thread touches.
class ShadingGpu final : public velmor::testing::NullGpuDevice {
 public:
  void execute(const gpu::GpuJob& job) override {
    if (job.command.kind == 0) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      gpu::shade_queue::push([done, this] {
        shaded.fetch_add(1);
        done->store(true);
      });
      while (!done->load()) {
        if (!gpu::shade_queue::help_one()) std::this_thread::yield();
      }
    }
    sum += job.command.words[0];
    ran.fetch_add(1);
  }

  std::uint64_t sum = 0;  // by whichever thread holds the GPU
  std::atomic<std::uint64_t> ran{0};
  std::atomic<std::uint64_t> shaded{0};
};

TEST(GpuThreadStress, OneSubmitterTwoWaitersAndShadeJobs) {
  auto owned = std::make_unique<ShadingGpu>();
  ShadingGpu& gpu = *owned;
  auto t = GpuThread::start(std::move(owned), true);
  ASSERT_TRUE(t->has_thread());

  constexpr int JOBS = 3000;
  std::atomic<bool> finished{false};
  std::atomic<std::uint64_t> taken{0};
  std::atomic<std::uint64_t> inline_codes{0};
  std::uint64_t expected_sum = 0;
  std::uint64_t expected_codes = 0;

  // Waiters outside the run loop, as the memory watch and captures are.
  const auto waiter = [&](bool or_interrupt) {
    while (!finished.load()) {
      if (or_interrupt) {
        t->wait_idle_or_interrupt();
      } else {
        t->wait_idle(WAIT_OUTSIDE);
      }
      taken.fetch_add(t->take_interrupts().size());
    }
  };
  std::thread a(waiter, false);
  std::thread b(waiter, true);

  std::mt19937 rng(11);
  for (int i = 0; i < JOBS; ++i) {
    // Mostly lists and frame ends for the thread, now and then a fill inline.
    const auto pick = static_cast<std::uint32_t>(rng() % 10);
    const std::uint32_t kind = pick < 6 ? 0 : pick < 9 ? 7 : 1;
    const std::uint8_t code = rng() % 2 == 0 ? std::uint8_t{5} : gpu::NO_INTERRUPT;
    const auto word = static_cast<std::uint32_t>(i);
    expected_sum += word;
    if (code != gpu::NO_INTERRUPT) ++expected_codes;
    if (t->submit({nullptr, nullptr, {kind, {word}}, 0, code}) != gpu::NO_INTERRUPT) {
      inline_codes.fetch_add(1);
    }
  }
  t->wait_idle(WAIT_OUTSIDE);
  finished = true;
  a.join();
  b.join();
  taken.fetch_add(t->take_interrupts().size());

  EXPECT_EQ(t->pending(), 0u);
  EXPECT_EQ(gpu.ran.load(), static_cast<std::uint64_t>(JOBS));
  EXPECT_EQ(gpu.sum, expected_sum);
  EXPECT_EQ(taken.load() + inline_codes.load(), expected_codes);
  EXPECT_GT(gpu.shaded.load(), 0u);
}

}  // namespace gpu_thread_stress_test
}  // namespace velmor::core::gpu_thread
