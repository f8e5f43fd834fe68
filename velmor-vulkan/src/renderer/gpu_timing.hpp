// The GPU timing of a renderer on its device: per command buffer a timestamp pool, a pool of
// fragment counts per draw or one of the batch's pipeline statistics, written while the batch
// records and read when it retires into the sums of GpuTimes.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmor-vulkan/src/renderer/gpu_batch.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"
#include "velmor-vulkan/src/renderer/gpu_times.hpp"
#include "velmor-vulkan/src/renderer/renderer_device.hpp"

namespace velmor::vulkan::renderer {

// VELMOR_GPU_TIMES and VELMOR_GPU_DRAW_TIMES, both on when present; read once.
[[nodiscard]] bool gpu_times_switch();
[[nodiscard]] bool gpu_draw_times_switch();

// A fragment query of the draw being recorded.
struct DrawQuery {
  VkQueryPool pool = VK_NULL_HANDLE;
  std::uint32_t index = 0;
};

class GpuTiming {
 public:
  // With VELMOR_GPU_TIMES and a queue that has timestamps; none otherwise. `statistics`: the
  // device enabled pipeline statistics queries.
  [[nodiscard]] static std::unique_ptr<GpuTiming> when_switched_on(
      const RendererDevice& device, std::uint32_t timestamp_valid_bits, float period_ns,
      bool statistics);
  // Fragment counts per draw need the device's pipeline statistics too.
  GpuTiming(const RendererDevice& device, float period_ns, bool statistics, bool per_draw);
  GpuTiming(const GpuTiming&) = delete;
  GpuTiming& operator=(const GpuTiming&) = delete;
  // Destroys the pools: only once the device is idle.
  ~GpuTiming();

  // The batch's pools made on first use and reset, timestamp 0 written, the statistics begun.
  HardwareStatus batch_begun(VkCommandBuffer command_buffer);
  // Closes the open span and opens one of `category` (see GpuTimes::switch_category).
  void switch_category(VkCommandBuffer command_buffer, TimingCategory category, bool force);
  // The last span closed and the statistics ended.
  void batch_ending(VkCommandBuffer command_buffer);
  // The retired batch's queries added to the sums; the report logged every 30 batches. A
  // failed read loses the batch's statistics only: it is logged once and answers success.
  HardwareStatus batch_results(VkCommandBuffer command_buffer, BatchCounters counters);
  void waited(bool for_work, double ms) { times_.waited(for_work, ms); }

  // The key of the draw being recorded, set by the draw path while per-draw timing is on.
  void set_draw_key(std::uint32_t key) { draw_key_ = key; }
  // Around each draw with per-draw timing: a span of its own and a fragment query, none once
  // the batch's pool is full.
  [[nodiscard]] std::optional<DrawQuery> begin_draw(VkCommandBuffer command_buffer);
  void end_draw(VkCommandBuffer command_buffer, const DrawQuery& query);

  [[nodiscard]] bool per_draw() const { return times_.per_draw(); }
  // The spans closed so far in the batch recording into the command buffer (none without its
  // pool).
  [[nodiscard]] std::span<const TimedSpan> spans(VkCommandBuffer command_buffer) const {
    const auto pool = timestamp_pools_.find(command_buffer);
    if (pool == timestamp_pools_.end()) return {};
    return pool->second.spans;
  }
  [[nodiscard]] const GpuTimes& times() const { return times_; }

 private:
  struct TimestampPool {
    VkQueryPool pool = VK_NULL_HANDLE;
    std::vector<TimedSpan> spans;
  };
  struct FragmentPool {
    VkQueryPool pool = VK_NULL_HANDLE;
    std::vector<std::uint32_t> keys;
  };
  [[nodiscard]] HardwareResult<VkQueryPool> create_pool(VkQueryType type, std::uint32_t count,
                                                        VkQueryPipelineStatisticFlags statistics);
  [[nodiscard]] HardwareStatus read_results(VkCommandBuffer command_buffer);
  [[nodiscard]] HardwareStatus read(VkQueryPool pool, std::uint32_t count, std::size_t values,
                                    std::string_view what);

  const RendererDevice& device_;
  GpuTimes times_;
  bool fragments_ = false;  // per-draw fragment counts
  std::uint32_t draw_key_ = NO_DRAW_KEY;
  std::map<VkCommandBuffer, TimestampPool> timestamp_pools_;
  std::map<VkCommandBuffer, FragmentPool> fragment_pools_;
  std::map<VkCommandBuffer, VkQueryPool> statistics_pools_;
  std::vector<std::uint64_t> results_;
};

}  // namespace velmor::vulkan::renderer
