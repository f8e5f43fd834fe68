// The ring of batches on lavapipe, with fences, resets and the clock made to misbehave through
// the renderer's function table.
#include "velmor-vulkan/src/renderer/batches.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-vulkan/src/renderer/replay_copy.hpp"
#include "velmor-vulkan/testing/renderer/hardware_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

int begins = 0;
PFN_vkBeginCommandBuffer real_begin = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL counting_begin(VkCommandBuffer cb,
                                              const VkCommandBufferBeginInfo* info) {
  ++begins;
  return real_begin(cb, info);
}

VKAPI_ATTR VkResult VKAPI_CALL never_ready(VkDevice, VkFence) {
  return VK_NOT_READY;
}

std::vector<std::uint64_t> wait_timeouts;
VKAPI_ATTR VkResult VKAPI_CALL timing_out(VkDevice, std::uint32_t, const VkFence*, VkBool32,
                                          std::uint64_t timeout) {
  wait_timeouts.push_back(timeout);
  return VK_TIMEOUT;
}

VKAPI_ATTR VkResult VKAPI_CALL lost_fence_reset(VkDevice, std::uint32_t, const VkFence*) {
  return VK_ERROR_DEVICE_LOST;
}
VKAPI_ATTR VkResult VKAPI_CALL lost_buffer_reset(VkCommandBuffer, VkCommandBufferResetFlags) {
  return VK_ERROR_DEVICE_LOST;
}
VKAPI_ATTR VkResult VKAPI_CALL no_fence(VkDevice, const VkFenceCreateInfo*,
                                        const VkAllocationCallbacks*, VkFence*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

std::uint64_t gpu_wait_total() {
  return base::detail::perf_times[static_cast<std::size_t>(base::PerfTime::GpuWait)].load();
}

// A clock that moves by a set step at every reading.
struct SteppingClock {
  std::chrono::steady_clock::time_point at{};
  std::chrono::milliseconds step{0};
  BatchClock clock() {
    return [this] { return at += step; };
  }
};

// What the hooks saw.
class SeenHooks final : public BatchHooks {
 public:
  HardwareStatus batch_begun(VkCommandBuffer) override {
    seen.push_back("begun");
    return {};
  }
  HardwareStatus flush_draws() override {
    seen.push_back("flush");
    return {};
  }
  ReplayCopySlot* replay_copy_slot() override { return slot; }
  [[nodiscard]] std::uint64_t upload_used() const override { return used; }
  void batch_swapped() override { seen.push_back("swapped"); }
  void evict(std::uint64_t serial) override { seen.push_back("evict " + std::to_string(serial)); }
  HardwareStatus batch_retired(std::uint64_t serial) override {
    seen.push_back("retired " + std::to_string(serial));
    return {};
  }

  std::vector<std::string> seen;
  ReplayCopySlot* slot = nullptr;
  std::uint64_t used = 0;
};

class BatchRing : public HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    velmor::testing::keep_log_lines("velmor_gpu::waits");
    log::set_filter("warn");
    (void)velmor::testing::take_log_lines("velmor_gpu::waits");
    batches->set_hooks(hooks);
  }
  void TearDown() override {
    // Whatever a test swapped, the ring goes down with the real functions.
    device = renderer_device(*context);
    HardwareTest::TearDown();
  }
  // Records nothing but the batch's barrier, then submits.
  void submit() {
    ASSERT_TRUE(batches->begin_batch());
    const auto done = batches->submit_batch();
    ASSERT_TRUE(done) << done.error();
  }

  SeenHooks hooks;
};

TEST_F(BatchRing, SubmitWithoutBeginDoesNothingAndBeginIsOnce) {
  EXPECT_TRUE(batches->recording());  // begun when made
  EXPECT_EQ(batches->idle(), 3U);
  submit();
  EXPECT_EQ(batches->batch_serial(), 1U);
  EXPECT_FALSE(batches->recording());
  ASSERT_TRUE(batches->wait_for_batch());
  hooks.seen.clear();
  // Not recording: nothing at all, and no serial.
  ASSERT_TRUE(batches->submit_batch());
  EXPECT_EQ(batches->batch_serial(), 1U);
  EXPECT_TRUE(hooks.seen.empty());

  real_begin = device.v10.vkBeginCommandBuffer;
  device.v10.vkBeginCommandBuffer = &counting_begin;
  begins = 0;
  ASSERT_TRUE(batches->begin_batch());
  ASSERT_TRUE(batches->begin_batch());
  EXPECT_EQ(begins, 1);
  ASSERT_TRUE(batches->submit_batch());
  ASSERT_TRUE(batches->wait_for_batch());
  EXPECT_EQ(hooks.seen,
            (std::vector<std::string>{"begun", "flush", "swapped", "evict 2", "retired 1"}));
}

// With the three other slots in flight a submission waits for the oldest; the wait is logged
// from 20 ms on (at debug too, after the first warning of its kind), and always counted.
TEST_F(BatchRing, AFourthSubmissionWaitsForRoom) {
  log::set_filter("debug");
  SteppingClock clock;
  batches->set_clock(clock.clock());
  for (const int step : {5, 25}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(batches->wait_for_batch());
    clock.step = std::chrono::milliseconds(step);
    device.v10.vkGetFenceStatus = &never_ready;
    for (int i = 0; i < 3; ++i) submit();
    EXPECT_EQ(batches->in_flight(), 3U);
    EXPECT_EQ(batches->idle(), 0U);
    (void)velmor::testing::take_log_lines("velmor_gpu::waits");
    const std::uint64_t before = gpu_wait_total();
    submit();
    EXPECT_EQ(batches->in_flight(), 3U);
    EXPECT_EQ(gpu_wait_total() - before, static_cast<std::uint64_t>(step) * 1'000'000);
    const auto lines = velmor::testing::take_log_lines("velmor_gpu::waits");
    if (step < 20) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines,
                (std::vector<std::string>{"waited 25 ms for the GPU, for a batch to record in",
                                          "submitting a batch took 25 ms"}));
    }
    device.v10.vkGetFenceStatus = renderer_device(*context).v10.vkGetFenceStatus;
  }
}

// A slow device makes every batch wait: each kind of slow line warns once a minute, and those
// between stay out of the log at the default levels.
TEST_F(BatchRing, SlowLinesWarnOnceAMinuteForEachKind) {
  SteppingClock clock{.step = std::chrono::milliseconds(25)};
  batches->set_clock(clock.clock());
  ASSERT_TRUE(batches->wait_for_batch());
  device.v10.vkGetFenceStatus = &never_ready;
  (void)velmor::testing::take_log_lines("velmor_gpu::waits");
  // The fourth and later submissions wait for room; every one is slow.
  for (int i = 0; i < 8; ++i) submit();
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::waits"),
            (std::vector<std::string>{"submitting a batch took 25 ms",
                                      "waited 25 ms for the GPU, for a batch to record in"}));
  ASSERT_TRUE(batches->wait_for_batch());
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::waits"),
            (std::vector<std::string>{"waited 25 ms for the GPU, for work to finish"}));
  clock.at += SLOW_LINE_SPACING;
  for (int i = 0; i < 4; ++i) submit();
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::waits"),
            (std::vector<std::string>{"submitting a batch took 25 ms",
                                      "waited 25 ms for the GPU, for a batch to record in"}));
}

// A wait for one batch retires it and the older ones, and leaves the later ones running.
TEST_F(BatchRing, AWaitForASerialRetiresThatBatchAndTheOlderOnes) {
  ASSERT_TRUE(batches->wait_for_batch());
  const std::uint64_t first = batches->batch_serial();
  // Seen as running until waited for.
  device.v10.vkGetFenceStatus = &never_ready;
  for (int i = 0; i < 3; ++i) submit();
  device.v10.vkGetFenceStatus = renderer_device(*context).v10.vkGetFenceStatus;
  ASSERT_EQ(batches->in_flight(), 3U);
  ASSERT_TRUE(batches->wait_for_serial(first + 1));
  EXPECT_EQ(batches->in_flight(), 1U);
  ASSERT_TRUE(batches->wait_for_serial(first + 1));
  EXPECT_EQ(batches->in_flight(), 1U);
  ASSERT_TRUE(batches->wait_for_serial(first + 2));
  EXPECT_EQ(batches->in_flight(), 0U);
  EXPECT_TRUE(batches->wait_for_serial(first + 10));
}

TEST_F(BatchRing, WaitingWithNothingInFlightIsSilent) {
  submit();
  ASSERT_TRUE(batches->wait_for_batch());
  SteppingClock clock{.step = std::chrono::milliseconds(100)};
  batches->set_clock(clock.clock());
  (void)velmor::testing::take_log_lines("velmor_gpu::waits");
  const std::uint64_t before = gpu_wait_total();
  EXPECT_TRUE(batches->wait_for_batch());
  EXPECT_EQ(gpu_wait_total(), before);
  EXPECT_TRUE(velmor::testing::take_log_lines("velmor_gpu::waits").empty());
}

// A buffer queued during the batch of serial S goes when that batch retires, not before.
TEST_F(BatchRing, DeferredFreesWaitForTheirBatch) {
  device.v10.vkGetFenceStatus = &never_ready;
  const auto make = [&] {
    auto b = create_host_buffer(device, 64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false);
    EXPECT_TRUE(b);
    return *b;
  };
  batches->defer_free(batches->batch_serial(), make());
  submit();  // serial 0 in flight
  batches->defer_free(batches->batch_serial(), make());
  submit();  // and serial 1
  EXPECT_EQ(batches->deferred_frees().size(), 2U);
  ASSERT_TRUE(batches->wait_for_gpu(true));  // retires serial 0
  ASSERT_EQ(batches->deferred_frees().size(), 1U);
  EXPECT_EQ(batches->deferred_frees()[0].serial, 1U);
  ASSERT_TRUE(batches->wait_for_batch());
  EXPECT_TRUE(batches->deferred_frees().empty());
}

// A fence that never signals: the wait ends after its limit with the TIMEOUT text, the batch
// stays in flight and a later wait retires it.
TEST_F(BatchRing, AFenceThatNeverSignalsTimesOut) {
  device.v10.vkGetFenceStatus = &never_ready;
  submit();
  device.v10.vkWaitForFences = &timing_out;
  wait_timeouts.clear();
  const auto waited = batches->wait_for_batch();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "could not wait for the GPU, TIMEOUT");
  EXPECT_EQ(batches->in_flight(), 1U);
  EXPECT_EQ(wait_timeouts, std::vector<std::uint64_t>{10'000'000'000});
  device = renderer_device(*context);
  ASSERT_TRUE(batches->wait_for_batch());
  EXPECT_EQ(batches->idle(), 3U);
}

// Slots whose fence or command buffer cannot be reset leave circulation; once all three spare
// slots are gone a submission makes a new one, or fails with the batch still recording.
TEST_F(BatchRing, LostSlotsAreRemade) {
  for (const bool fence_fails : {true, false}) {
    SCOPED_TRACE(fence_fails);
    const std::string error = fence_fails ? "could not reset a fence, ERROR_DEVICE_LOST"
                                          : "could not reset a command buffer, ERROR_DEVICE_LOST";
    const std::size_t lost_before = batches->lost();
    for (std::size_t i = 0; i < 3 - lost_before; ++i) {
      if (fence_fails) {
        device.v10.vkResetFences = &lost_fence_reset;
      } else {
        device.v10.vkResetCommandBuffer = &lost_buffer_reset;
      }
      submit();
      const auto waited = batches->wait_for_batch();
      ASSERT_FALSE(waited);
      EXPECT_EQ(waited.error(), error);
      device = renderer_device(*context);
    }
    EXPECT_EQ(batches->lost(), 3U);
    EXPECT_EQ(batches->idle(), 0U);
    EXPECT_EQ(batches->in_flight(), 0U);

    ASSERT_TRUE(batches->begin_batch());
    device.v10.vkCreateFence = &no_fence;
    const auto refused = batches->submit_batch();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the renderer has no batch to record in");
    EXPECT_TRUE(batches->recording());
    device = renderer_device(*context);

    const std::uint64_t serial = batches->batch_serial();
    ASSERT_TRUE(batches->submit_batch());
    EXPECT_EQ(batches->batch_serial(), serial + 1);
    EXPECT_EQ(batches->lost(), 2U);
    ASSERT_TRUE(batches->wait_for_batch());
    EXPECT_EQ(batches->idle(), 1U);
  }
}

VKAPI_ATTR VkResult VKAPI_CALL lost_submit(VkQueue, std::uint32_t, const VkSubmitInfo*, VkFence) {
  return VK_ERROR_DEVICE_LOST;
}

// A refused submission keeps the batch current with its commands; the next one submits it
// without ending it twice.
TEST_F(BatchRing, ARefusedSubmissionIsRetried) {
  device.v10.vkQueueSubmit = &lost_submit;
  const auto refused = batches->submit_batch();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not submit, ERROR_DEVICE_LOST");
  EXPECT_TRUE(batches->recording());
  EXPECT_EQ(batches->batch_serial(), 0U);
  EXPECT_EQ(batches->in_flight(), 0U);
  device = renderer_device(*context);
  ASSERT_TRUE(batches->submit_batch());
  EXPECT_EQ(batches->batch_serial(), 1U);
  ASSERT_TRUE(batches->wait_for_batch());
}

// The upload bytes of recorded batches go to the tape's buffer at a fill level kept a multiple
// of 256; a batch that would pass 32 MiB gives the tape up, for later batches too.
TEST_F(BatchRing, ReplayCopiesKeepTheirEnd) {
  struct Step {
    std::uint64_t used;
    bool copied;
    std::uint64_t fill_after;
  };
  struct Case {
    std::uint64_t fill;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {0x1000, {{0x234, true, 0x1300}, {0, false, 0x1300}, {0x100, true, 0x1400}}},
      {0x1000, {{0x300, true, 0x1300}}},
      {REPLAY_BUFFER_BYTES - 0x100, {{0x100, true, REPLAY_BUFFER_BYTES}}},
      {REPLAY_BUFFER_BYTES - 0x100,
       {{0x101, false, REPLAY_BUFFER_BYTES - 0x100}, {0x10, false, REPLAY_BUFFER_BYTES - 0x100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fill);
    ReplayCopySlot slot;
    slot.base_offset = slot.fill_level = c.fill;
    hooks.slot = &slot;
    bool gave_up = false;
    for (const auto& s : c.steps) {
      slot.copy_pending = true;
      hooks.used = s.used;
      const std::uint64_t serial = batches->batch_serial();
      submit();
      EXPECT_FALSE(slot.copy_pending);
      EXPECT_EQ(slot.fill_level, s.fill_after);
      EXPECT_EQ(slot.base_offset, s.fill_after);
      if (s.copied) {
        EXPECT_EQ(slot.copied_serial, serial);
      }
      EXPECT_EQ(slot.replay_buffer.has_value(), s.copied || slot.copied_serial.has_value());
      gave_up = gave_up || (!s.copied && s.used != 0);
      EXPECT_EQ(slot.given_up, gave_up);
    }
    ASSERT_TRUE(batches->wait_for_batch());
    destroy_replay_buffer(device, slot);
    hooks.slot = nullptr;
  }
  static_assert(replay_end(0x1000, 0x234) == 0x1300 && replay_end(0x1000, 0x300) == 0x1300);
}

TEST(BatchBarrier, NarrowMasks) {
  const auto narrow = batch_barrier(true);
  EXPECT_EQ(narrow.srcStageMask, 0x1F00U);
  EXPECT_EQ(narrow.srcAccessMask, 0x400001500U);
  EXPECT_EQ(narrow.dstStageMask, 0x1F8CU);
  EXPECT_EQ(narrow.dstAccessMask, 0x700001F8EU);
  const auto wide = batch_barrier(false);
  EXPECT_EQ(wide.srcStageMask, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
  EXPECT_EQ(wide.dstAccessMask, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
