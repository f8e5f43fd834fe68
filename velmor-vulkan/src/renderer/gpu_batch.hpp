// One batch slot of the renderer's ring, the destructions deferred until a batch retires, and
// what the other parts of the renderer do at the steps of a batch's life.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

// The renderer has four: one current, the others idle or in flight.
struct GpuBatch {
  bool submitted = false;  // sits in the in-flight queue
  std::uint64_t serial = 0;
  GpuBuffer upload;  // 64 MiB, rewritten only once the slot has retired
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
};

inline constexpr std::uint64_t UPLOAD_BUFFER_BYTES = 0x4000000;
// TRANSFER_SRC, UNIFORM_BUFFER, STORAGE_BUFFER, INDEX_BUFFER and VERTEX_BUFFER.
inline constexpr VkBufferUsageFlags UPLOAD_BUFFER_USAGE = 0xF1;

// A one-off buffer whose last use is in the batch of `serial`.
struct DeferredFree {
  std::uint64_t serial = 0;
  GpuBuffer buffer;
};

// Commands recorded since the last retirement.
struct BatchCounters {
  std::uint64_t barriers = 0;
  std::uint64_t renderings = 0;
  std::uint64_t draws = 0;
};

struct ReplayCopySlot;

// The renderer's parts that keep state per batch; every step does nothing by default.
class BatchHooks {
 public:
  virtual ~BatchHooks() = default;

  // A batch was begun: forget the recorded draw state, prepare the timing queries.
  virtual HardwareStatus batch_begun(VkCommandBuffer /*command_buffer*/) { return {}; }
  // Before a submission: the queued draws recorded, any open rendering ended.
  virtual HardwareStatus flush_draws() { return {}; }
  // The tape slot whose upload data the batch keeps: only while tapes record and none replays.
  virtual ReplayCopySlot* replay_copy_slot() { return nullptr; }
  // Bytes used so far in the current batch's upload buffer.
  [[nodiscard]] virtual std::uint64_t upload_used() const { return 0; }
  // The last commands of a batch before it ends (the last timing span is closed).
  virtual void batch_ending(VkCommandBuffer /*command_buffer*/) {}
  // A new batch is current: the per-batch marks and upload caches are forgotten.
  virtual void batch_swapped() {}
  // After each submission, with the new serial: the caches' eviction rules.
  virtual void evict(std::uint64_t /*serial*/) {}
  // A batch's fence and command buffer were reset: its query results are taken. A failure
  // keeps the slot out of circulation.
  virtual HardwareStatus batch_results(const GpuBatch& /*batch*/, BatchCounters /*counters*/) {
    return {};
  }
  // A batch retired and its slot is idle: the work that waited for it finishes.
  virtual HardwareStatus batch_retired(std::uint64_t /*serial*/) { return {}; }
  // A measured wait succeeded.
  virtual void waited(bool /*for_work*/, double /*milliseconds*/) {}
};

}  // namespace velmor::vulkan::renderer
