// The GPU timing on lavapipe: real timestamp and statistics queries read at retirement and
// reported every 30 batches, and a failed read that loses only the statistics.
#include "velmor-vulkan/src/renderer/gpu_timing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/renderer/renderings_ended.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/hardware_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Matches a part of a line, so the measured times, which differ from run to run, need not be
// known.
bool has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// One string for failure messages, so that a failed check shows what was logged.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The batch steps handed to the timing, as the renderer does.
class TimingHooks final : public BatchHooks {
 public:
  explicit TimingHooks(GpuTiming& timing) : timing_(timing) {}
  HardwareStatus batch_begun(VkCommandBuffer cb) override { return timing_.batch_begun(cb); }
  void batch_ending(VkCommandBuffer cb) override { timing_.batch_ending(cb); }
  HardwareStatus batch_results(const GpuBatch& batch, BatchCounters counters) override {
    return timing_.batch_results(batch.command_buffer, counters);
  }
  void waited(bool for_work, double ms) override { timing_.waited(for_work, ms); }

 private:
  GpuTiming& timing_;
};

// Has the signature of vkGetQueryPoolResults so that it can take its place in the device's
// function table. It leaves the output untouched, and the device itself goes on working.
VKAPI_ATTR VkResult VKAPI_CALL lost_results(VkDevice, VkQueryPool, std::uint32_t, std::uint32_t,
                                            std::size_t, void*, VkDeviceSize, VkQueryResultFlags) {
  return VK_ERROR_DEVICE_LOST;
}

class TimedBatches : public HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    velmor::testing::keep_log_lines("velmor_gpu::times");
    log::set_filter("velmor_gpu::times=info");
    (void)velmor::testing::take_log_lines("velmor_gpu::times");
    // One nanosecond a tick, no statistics and no per-draw counts: timestamps are the only queries
    // read, so a failing read must name them.
    timing = std::make_unique<GpuTiming>(device, 1.0F, false, false);
    hooks = std::make_unique<TimingHooks>(*timing);
    // The batches need both: the hooks report a batch's beginning, end and results, while the
    // timing receives the category switches made during recording.
    batches->set_hooks(*hooks);
    batches->set_timing(timing.get());
  }
  void TearDown() override {
    // The timing refers to this fixture's device, so a function table left patched by a failed
    // assertion is restored before teardown uses it.
    device = renderer_device(*context);
    // The query pools go after the command buffers that name them.
    batches.reset();
    timing.reset();
    HardwareTest::TearDown();
  }
  // One batch with a clear category and a barrier in it. The assertions end just this helper, so a
  // failure does not stop the loops that call it.
  void submit() {
    ASSERT_TRUE(batches->begin_batch());
    batches->set_timing_category(TimingCategory::Clear);
    batches->request_barrier();
    batches->emit_barrier();
    const auto done = batches->submit_batch();
    ASSERT_TRUE(done) << done.error();
  }

  std::unique_ptr<GpuTiming> timing;
  std::unique_ptr<TimingHooks> hooks;
};

TEST_F(TimedBatches, AFailedReadLosesTheStatisticsOnly) {
  // The batch begun before the timing has no pool and counts for nothing.
  submit();
  // GpuTiming holds a reference to this device, so the patched entry is the one its next read
  // calls.
  device.v10.vkGetQueryPoolResults = &lost_results;
  // Three failing batches, to show that the second and third add no further line.
  for (int i = 0; i < 3; ++i) submit();
  ASSERT_TRUE(batches->wait_for_batch());
  const auto lines = velmor::testing::take_log_lines("velmor_gpu::times");
  // The flag behind the warning lasts for the process, so this expectation holds for the first
  // failed read in it; repeating the test within one process finds no line.
  ASSERT_EQ(lines.size(), 1U) << joined(lines);
  EXPECT_EQ(lines[0],
            "the GPU timing lost a batch's statistics, could not read timestamps, "
            "ERROR_DEVICE_LOST");
  // Losing the query results is not losing the batch: none is reported lost, and all slots but one
  // are idle again.
  EXPECT_EQ(batches->lost(), 0U);
  EXPECT_EQ(batches->idle(), BATCH_SLOTS - 1);
  device.v10.vkGetQueryPoolResults = renderer_device(*context).v10.vkGetQueryPoolResults;
  // Later batches are timed again: the window fills and reports.
  for (int i = 0; i < 30; ++i) submit();
  ASSERT_TRUE(batches->wait_for_batch());
  const auto report = velmor::testing::take_log_lines("velmor_gpu::times");
  EXPECT_TRUE(has(report, "GPU over 30 batches: ")) << joined(report);
  EXPECT_TRUE(has(report, " clear ")) << joined(report);
}

// The renderer's own timing, with VELMOR_GPU_TIMES set: CTest runs these alone with it.
class RendererTimes : public GuestSurfaceTest {
 protected:
  void SetUp() override {
    // Skipping before the base's setup avoids making a renderer that would have no timing.
    if (std::getenv("VELMOR_GPU_TIMES") == nullptr) {
      GTEST_SKIP() << "runs under CTest with VELMOR_GPU_TIMES set";
    }
    velmor::testing::keep_log_lines("velmor_gpu::times");
    log::set_filter("velmor_gpu::times=info");
    (void)velmor::testing::take_log_lines("velmor_gpu::times");
    (void)take_renderings_ended();
    // The base's setup comes last, so the log lines are kept and old counts dropped before the
    // renderer begins its first batch.
    GuestSurfaceTest::SetUp();
  }
};

TEST_F(RendererTimes, ThirtyBatchesReportTimesShadersAndRenderingsEnded) {
  // Null here would mean that the queue has no timestamps, as the variable is known to be set.
  ASSERT_NE(renderer->timing(), nullptr);
  const SurfaceKey key{VRAM_AT, 64, 32, gpu::ColorFormat::Rgba8, true};
  random_bytes(key.address, 64 * 32 * 4, 5);
  auto index = renderer->surface_for(context, key, std::nullopt);
  ASSERT_TRUE(index) << index.error();
  std::vector<std::uint8_t> filled(64 * 32 * 4, 0x5A);
  memory.write_bytes(key.address, filled);
  // The first batch was begun with the renderer; 31 retire, the 30 after it timed too.
  for (int i = 0; i < 31; ++i) {
    ASSERT_TRUE(renderer->fill_memory(key.address, filled));
    ASSERT_TRUE(renderer->batches().begin_batch());
    // The rendering is begun and given no draw, which is why the summary must read 0 draws. It is
    // left open for the submission to end.
    renderer->begin_rendering(*index, false, 0);
    const auto done = renderer->submit_batch();
    ASSERT_TRUE(done) << done.error();
  }
  ASSERT_TRUE(renderer->wait_for_batch());
  const auto lines = velmor::testing::take_log_lines("velmor_gpu::times");
  // At least three, since per-draw timing, if switched on too, may add lines after them.
  ASSERT_GE(lines.size(), 3U) << joined(lines);
  EXPECT_TRUE(lines[0].starts_with("GPU span over 30 batches: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("GPU over 30 batches: ")) << lines[1];
  EXPECT_NE(lines[1].find("clear "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("barrier "), std::string::npos) << lines[1];
  // Lavapipe has pipeline statistics queries.
  EXPECT_NE(lines[1].find(" render passes, 0 draws, shaded "), std::string::npos) << lines[1];
  // Each batch's rendering ended at its submission, and nowhere else.
  EXPECT_TRUE(lines[2].starts_with("renderings ended by hardware line 1: ")) << lines[2];
  // Call sites are separated by commas, so a line without one names a single site.
  EXPECT_EQ(lines[2].find(','), std::string::npos) << lines[2];
}

// What the copies record: a surface texture's blit under snapshot and back under copy; the
// convert pass under transfer, its probe's single group (with VELMOR_TRANSFER_PROBE, a CTest
// entry of its own) under copy, and other once the pass is recorded.
TEST_F(RendererTimes, TextureCopiesAndTheConvertPassTimeTheirOwnSpans) {
  const GpuTiming* timing = renderer->timing();
  ASSERT_NE(timing, nullptr);
  constexpr std::uint32_t SIDE = 64;
  const SurfaceKey drawn{VRAM_AT, SIDE, SIDE, gpu::ColorFormat::Rgba8, true};
  // Each surface takes 64 * 64 * 4 = 0x4000 bytes, so an offset of 0x10000 keeps the two from
  // overlapping.
  const SurfaceKey other{VRAM_AT + 0x10000, SIDE, SIDE, gpu::ColorFormat::Rgba8, false};
  random_bytes(drawn.address, SIDE * SIDE * 4, 7);
  random_bytes(other.address, SIDE * SIDE * 4, 8);
  auto from = renderer->surface_for(context, drawn, std::nullopt);
  ASSERT_TRUE(from) << from.error();
  auto to = renderer->surface_for(context, other, std::nullopt);
  ASSERT_TRUE(to) << to.error();
  ASSERT_TRUE(renderer->batches().begin_batch());
  // The spans are looked up by this command buffer, so everything up to the submission has to
  // record into the same batch.
  const VkCommandBuffer cb = renderer->batches().command_buffer();
  // Gives the categories of the spans closed since a mark, in order. The span still open is not in
  // the list; `current` tells its category.
  const auto closed_since = [&](std::size_t first) {
    std::vector<TimingCategory> out;
    const std::span<const TimedSpan> spans = timing->spans(cb);
    for (std::size_t i = first; i < spans.size(); ++i) out.push_back(spans[i].category);
    return out;
  };
  const auto current = [&] { return timing->times().current_category(); };

  // 32 rows from the surface's second strip of 8: within it, so a blit.
  gpu::raster::SampledTexture t;
  t.present = true;
  t.width = SIDE;
  t.height = 32;
  // Row 8 starts 8 * 64 * 4 = 2048 bytes into the surface, and 32 rows from there end at row 40 of
  // 64.
  t.surface_address = drawn.address + 8 * SIDE * 4;
  t.surface_format = static_cast<std::uint8_t>(gpu::ColorFormat::Rgba8);
  std::size_t mark = timing->spans(cb).size();
  const auto view = renderer->texture_from_surface(t, false);
  ASSERT_TRUE(view) << view.error();
  // With the blit switched off in the device switches the texture must be made without one, and
  // there are no copy spans to check.
  ASSERT_EQ(renderer->surface_texture_blits(), device::transfer_blit() ? 1U : 0U);
  if (device::transfer_blit()) {
    const std::vector<TimingCategory> copied = closed_since(mark);
    ASSERT_FALSE(copied.empty());
    // The snapshot is the last span closed because switching to the copy back ended it; that copy
    // is still open.
    EXPECT_EQ(copied.back(), TimingCategory::Snapshot);
    EXPECT_EQ(current(), TimingCategory::Copy);
  }

  // A new mark, since the copy span left open above is closed by what follows and would come first
  // in the list.
  mark = timing->spans(cb).size();
  const TransferParameters p{.width = 40,
                             .rows = 24,
                             .input_rows = 24,
                             .output_rows = 24,
                             .input_format = static_cast<std::int32_t>(gpu::ColorFormat::Rgba8),
                             .output_format = static_cast<std::int32_t>(gpu::ColorFormat::Rgba8),
                             .input_height = static_cast<std::int32_t>(SIDE)};
  const Surface& s = renderer->surfaces()[*from];
  const Surface& d = renderer->surfaces()[*to];
  ASSERT_TRUE(renderer->convert_with_shader(s.image.view, d.image.view, p, 40, 24));
  std::vector<TimingCategory> pass = closed_since(mark);
  // With the probe, its copy span splits the transfer in two, so Transfer appears on both sides of
  // Copy.
  const std::vector<TimingCategory> tail =
      device::transfer_probe() ? std::vector{TimingCategory::Barrier, TimingCategory::Transfer,
                                             TimingCategory::Copy, TimingCategory::Transfer}
                               : std::vector{TimingCategory::Barrier, TimingCategory::Transfer};
  // Guards the erase below, which would step before the beginning of a shorter list.
  ASSERT_GE(pass.size(), tail.size()) << pass.size();
  // Spans closed ahead of the pass, such as the open copy, are dropped and just the tail is
  // compared.
  pass.erase(pass.begin(), pass.end() - static_cast<std::ptrdiff_t>(tail.size()));
  EXPECT_EQ(pass, tail);
  // Leaving Other open keeps commands recorded after the pass from being charged to the transfer.
  EXPECT_EQ(current(), TimingCategory::Other);

  // Submitting and waiting retires the batch, so its queries are also read back before the test
  // ends.
  ASSERT_TRUE(renderer->submit_batch());
  ASSERT_TRUE(renderer->wait_for_batch());
}

}  // namespace
}  // namespace velmor::vulkan::renderer
