// The GPU thread over a counting GPU: which jobs run inline, the order of finished interrupts,
// idle waits, a throwing job, the queue's bound and a shutdown with jobs still queued.
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/gpu/null_gpu_device.hpp"

namespace velmor::core::gpu_thread {
// Named so that the files of a unity build do not share helpers.
namespace gpu_thread_test {

// Records the kinds it runs, in order. A job whose word 0 is THROW throws; while `gate` is
// closed a job whose word 0 is GATED waits for it.
class CountingGpu final : public velmor::testing::NullGpuDevice {
 public:
  static constexpr std::uint32_t THROW = 0xDEAD;
  static constexpr std::uint32_t GATED = 0x6A7E;

  void execute(const gpu::GpuJob& job) override {
    if (job.command.words[0] == GATED) {
      while (!gate.load()) std::this_thread::yield();
    }
    if (job.command.words[0] == THROW) throw std::runtime_error("the list is broken");
    executed->fetch_add(1);
    std::lock_guard lock(mutex);
    kinds.push_back(job.command.kind);
  }
  // Noted as kind 99; a scale of 0 fails.
  base::Result<std::string, std::string> create_renderer(std::uint32_t scale,
                                                         std::shared_ptr<gpu::VulkanContext>,
                                                         std::optional<std::uint64_t>,
                                                         gpu::RendererFactory&) override {
    {
      std::lock_guard lock(mutex);
      kinds.push_back(99);
    }
    if (scale == 0) return std::unexpected(std::string("no device"));
    scale_in_force = scale;
    return std::string("fake");
  }
  std::uint32_t renderer_scale() const override { return scale_in_force; }

  std::vector<std::uint32_t> ran() {
    std::lock_guard lock(mutex);
    return kinds;
  }

  std::uint32_t scale_in_force = 1;
  std::atomic<bool> gate{true};
  // Outlives the GPU, for tests that drop it.
  std::shared_ptr<std::atomic<std::size_t>> executed =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::mutex mutex;
  std::vector<std::uint32_t> kinds;
};

gpu::GpuJob job(std::uint32_t kind, std::uint8_t interrupt, std::uint32_t word0 = 0) {
  return {nullptr, nullptr, {kind, {word0, 0, 0, 0, 0, 0}}, 0, interrupt};
}

// What the System does with a submission: the earlier interrupts first, then the job's own.
std::vector<std::uint8_t> submit_and_raise(GpuThread& t, const gpu::GpuJob& j) {
  const std::uint8_t code = t.submit(j);
  if (code == gpu::NO_INTERRUPT) return {};
  std::vector<std::uint8_t> raised = t.take_interrupts();
  raised.push_back(code);
  return raised;
}

struct Started {
  CountingGpu* gpu;
  std::unique_ptr<GpuThread> thread;
};

Started start(bool spawn) {
  auto owned = std::make_unique<CountingGpu>();
  CountingGpu* gpu = owned.get();
  return {gpu, GpuThread::start(std::move(owned), spawn)};
}

TEST(GpuThread, WithoutAThreadEveryJobRunsInlineAndRaisesAtOnce) {
  auto [gpu, t] = start(false);
  EXPECT_FALSE(t->has_thread());
  for (std::uint32_t kind = 0; kind < 8; ++kind) EXPECT_TRUE(t->runs_inline(kind)) << kind;
  t->wait_idle(WAIT_OUTSIDE);  // nothing pending: returns at once
  EXPECT_EQ(submit_and_raise(*t, job(0, 5)), std::vector<std::uint8_t>{5});
  EXPECT_EQ(submit_and_raise(*t, job(7, gpu::NO_INTERRUPT)), std::vector<std::uint8_t>{});
  EXPECT_EQ(GpuThread::run_job(*gpu, job(2, 4)), 4);
  // Queued without a thread: runs at once, its interrupt kept for the next take.
  t->enqueue(job(5, 6));
  EXPECT_EQ(t->pending(), 0u);
  EXPECT_EQ(submit_and_raise(*t, job(1, 0)), (std::vector<std::uint8_t>{6, 0}));
  EXPECT_EQ(gpu->ran(), (std::vector<std::uint32_t>{0, 7, 2, 5, 1}));
  EXPECT_TRUE(t->take_interrupts().empty());
}

TEST(GpuThread, AnInlineFillWaitsForQueuedListsAndRaisesAfterThem) {
  auto [gpu, t] = start(true);
  ASSERT_TRUE(t->has_thread());
  // Fills and copies always run inline; the other kinds may go to the thread.
  for (std::uint32_t kind : {1u, 3u, 4u}) EXPECT_TRUE(t->runs_inline(kind)) << kind;
  for (std::uint32_t kind : {0u, 2u, 5u, 6u, 7u}) EXPECT_FALSE(t->runs_inline(kind)) << kind;
  gpu->gate = false;
  EXPECT_EQ(t->submit(job(0, 5, CountingGpu::GATED)), gpu::NO_INTERRUPT);
  EXPECT_EQ(t->submit(job(2, 4)), gpu::NO_INTERRUPT);
  EXPECT_EQ(t->submit(job(6, gpu::NO_INTERRUPT)), gpu::NO_INTERRUPT);
  EXPECT_GE(t->pending(), 1u);
  std::thread opener([g = gpu] { g->gate = true; });
  EXPECT_EQ(submit_and_raise(*t, job(1, 1)), (std::vector<std::uint8_t>{5, 4, 1}));
  opener.join();
  EXPECT_EQ(gpu->ran(), (std::vector<std::uint32_t>{0, 2, 6, 1}));
  EXPECT_EQ(t->pending(), 0u);
}

TEST(GpuThread, FinishedJobsLeaveTheirInterruptsInOrder) {
  auto [gpu, t] = start(true);
  t->enqueue(job(0, 5));
  t->enqueue(job(7, gpu::NO_INTERRUPT));
  t->enqueue(job(2, 4));
  t->wait_idle(WAIT_OUTSIDE);
  EXPECT_EQ(t->pending(), 0u);
  EXPECT_EQ(t->take_interrupts(), (std::vector<std::uint8_t>{5, 4}));
  EXPECT_TRUE(t->take_interrupts().empty());
  // wait_idle_or_interrupt returns once one is left, or once idle.
  t->enqueue(job(0, 5));
  t->wait_idle_or_interrupt();
  t->wait_idle(WAIT_OUTSIDE);
  t->enqueue(job(5, gpu::NO_INTERRUPT));
  t->wait_idle_or_interrupt();
  EXPECT_EQ(t->take_interrupts(), std::vector<std::uint8_t>{5});
}

TEST(GpuThread, ShutdownRunsEveryQueuedJobThenJoins) {
  auto [gpu, t] = start(true);
  gpu->gate = false;
  t->enqueue(job(0, 5, CountingGpu::GATED));
  for (int i = 0; i < 100; ++i) t->enqueue(job(7, gpu::NO_INTERRUPT));
  const auto executed = gpu->executed;
  std::thread opener([g = gpu] { g->gate = true; });
  t.reset();
  opener.join();
  EXPECT_EQ(executed->load(), 101u);
}

TEST(GpuThread, AThrowingJobCountsAsDoneWithItsInterrupt) {
  ::testing::internal::CaptureStderr();
  for (const bool spawn : {true, false}) {
    auto [gpu, t] = start(spawn);
    t->enqueue(job(0, 5, CountingGpu::THROW));
    t->enqueue(job(0, 5));
    t->wait_idle(WAIT_OUTSIDE);
    EXPECT_EQ(t->take_interrupts(), (std::vector<std::uint8_t>{5, 5})) << spawn;
    EXPECT_EQ(gpu->ran(), std::vector<std::uint32_t>{0}) << spawn;
    // Inline too: the submitter gets the interrupt, not the exception.
    EXPECT_EQ(t->submit(job(1, 0, CountingGpu::THROW)), 0) << spawn;
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "a GPU job of kind 0 failed, the list is broken"),
            std::string::npos);
}

TEST(GpuThread, AFullQueueHoldsTheSubmitterBack) {
  auto [gpu, t] = start(true);
  gpu->gate = false;
  std::atomic<bool> submitted{false};
  std::thread submitter([&, th = t.get()] {
    th->enqueue(job(0, gpu::NO_INTERRUPT, CountingGpu::GATED));
    for (std::size_t i = 0; i < QUEUE_CAPACITY + 1; ++i) th->enqueue(job(6, gpu::NO_INTERRUPT));
    submitted = true;
  });
  // One job running, a full queue, and the last submission counted but not queued.
  while (t->pending() < QUEUE_CAPACITY + 2) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(submitted.load());
  gpu->gate = true;
  submitter.join();
  t->wait_idle(WAIT_OUTSIDE);
  EXPECT_EQ(gpu->ran().size(), QUEUE_CAPACITY + 2);
}

class NoFactory final : public gpu::RendererFactory {
 public:
  std::optional<std::filesystem::path> pipeline_cache_path(std::uint64_t) override { return {}; }
  gpu::RendererResult<std::shared_ptr<gpu::VulkanContext>> pick_gpu() override {
    return std::unexpected(std::string("none"));
  }
  gpu::RendererResult<std::unique_ptr<gpu::HardwareRenderer>> create(
      std::shared_ptr<gpu::VulkanContext>, bool, std::optional<std::filesystem::path>) override {
    return std::unexpected(std::string("none"));
  }
};

TEST(GpuThread, ARendererIsMadeWhileIdleAndSetsTheScale) {
  auto [gpu, t] = start(true);
  NoFactory factory;
  gpu->gate = false;
  t->enqueue(job(0, 5, CountingGpu::GATED));
  std::thread opener([g = gpu] { g->gate = true; });
  EXPECT_EQ(t->create_renderer(3, nullptr, std::nullopt, factory), std::string("fake"));
  opener.join();
  EXPECT_EQ(gpu->ran(), (std::vector<std::uint32_t>{0, 99}));
  EXPECT_EQ(t->scale, 3u);
  // A failure keeps the renderer in force, and its scale.
  EXPECT_FALSE(t->create_renderer(0, nullptr, std::nullopt, factory));
  EXPECT_EQ(t->scale, 3u);
  // A GPU that makes no renderer stays at 1.
  class Plain final : public velmor::testing::NullGpuDevice {};
  auto plain = GpuThread::start(std::make_unique<Plain>(), false);
  EXPECT_EQ(plain->create_renderer(2, nullptr, std::nullopt, factory),
            std::unexpected(std::string("this GPU has no hardware renderer")));
  EXPECT_EQ(plain->scale, 1u);
}

TEST(GpuThread, TheAsyncMaskKeepsClassesInline) {
  struct Case {
    const char* value;
    std::uint32_t mask;
  };
  const Case cases[] = {
      {"0x1", 1},        {"0", 0},           {"zz", 0xFFFFFFFF},        {"", 0xFFFFFFFF},
      {"0x0x1f", 0x1F},  {"+4", 4},          {"+", 0xFFFFFFFF},         {"-1", 0xFFFFFFFF},
      {"FFFFFFFF", ~0u}, {"00000000F", 0xF}, {"123456789", 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    setenv("VELMOR_GPU_ASYNC", c.value, 1);
    auto [gpu, t] = start(true);
    EXPECT_EQ(t->async_classes(), c.mask) << c.value;
    EXPECT_EQ(t->runs_inline(0), (c.mask & 1) == 0) << c.value;
    EXPECT_EQ(t->runs_inline(2), (c.mask & 2) == 0) << c.value;
    EXPECT_EQ(t->runs_inline(7), (c.mask & 0x10) == 0) << c.value;
    EXPECT_TRUE(t->runs_inline(1)) << c.value;
  }
  unsetenv("VELMOR_GPU_ASYNC");
}

}  // namespace gpu_thread_test
}  // namespace velmor::core::gpu_thread
