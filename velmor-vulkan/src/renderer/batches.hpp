// The ring of four batches: one current batch that the renderer records into, submitted ones
// retired in order when their fences signal, and the measured waits for them.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-vulkan/src/device/fence_wait.hpp"
#include "velmor-vulkan/src/renderer/gpu_batch.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"
#include "velmor-vulkan/src/renderer/gpu_timing.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::size_t BATCH_SLOTS = 4;
using device::FENCE_WAIT_LIMIT;
// Waits and submissions from this long on are logged.
inline constexpr std::chrono::milliseconds SLOW_WAIT = std::chrono::milliseconds(20);
// On a slow device they come every frame: each kind warns at most this often, and the lines
// between go to debug (the waits are still counted and timed).
inline constexpr std::chrono::seconds SLOW_LINE_SPACING = std::chrono::seconds(60);
inline constexpr std::string_view NO_BATCH_TO_RECORD_IN = "the renderer has no batch to record in";

using BatchClock = std::function<std::chrono::steady_clock::time_point()>;

// The memory barrier between commands whose order matters: every stage and access, or with
// VELMOR_NARROW_BARRIER the writes and reads the renderer's commands make.
[[nodiscard]] VkMemoryBarrier2 batch_barrier(bool narrow);

// Idle slots of the given command buffers and fences: not submitted, no upload buffer yet.
[[nodiscard]] std::vector<GpuBatch> make_idle_batches(
    std::span<const std::pair<VkCommandBuffer, VkFence>> pairs);

class Batches {
 public:
  // The command pool, four command buffers with their fences and 64 MiB upload buffers; the
  // first slot is current and begun.
  [[nodiscard]] static HardwareResult<std::unique_ptr<Batches>> create(
      const RendererDevice& device, VkQueue queue, std::shared_ptr<std::mutex> queue_lock,
      std::uint32_t queue_family);
  // The command pool and four command buffers with their fences; the first slot is current,
  // nothing has an upload buffer and nothing is begun.
  [[nodiscard]] static HardwareResult<std::unique_ptr<Batches>> create_slots(
      const RendererDevice& device, VkQueue queue, std::shared_ptr<std::mutex> queue_lock,
      std::uint32_t queue_family);
  // A 64 MiB upload buffer for the current slot, then for each idle slot in order.
  HardwareStatus make_upload_buffers();
  Batches(const Batches&) = delete;
  Batches& operator=(const Batches&) = delete;
  // Waits for the device under the queue lock, then destroys every slot, the deferred buffers
  // and the pool.
  ~Batches();

  // The parts that keep per-batch state; a renderer sets itself before recording.
  void set_hooks(BatchHooks& hooks) { hooks_ = &hooks; }
  // The renderer's GPU timing, when it is on; the category switches record into it.
  void set_timing(GpuTiming* timing) { timing_ = timing; }
  [[nodiscard]] GpuTiming* timing() const { return timing_; }
  // Closes the open timing span and opens one of `category`; nothing without timing or while
  // the batch does not record. Answers the category that was open.
  TimingCategory set_timing_category(TimingCategory category, bool force = false);
  // Time for the measured waits and submissions; the steady clock by default.
  void set_clock(BatchClock clock) { clock_ = std::move(clock); }

  // Makes sure the current batch records; does nothing while it does.
  HardwareStatus begin_batch();
  // Records the pending barrier, if any.
  void emit_barrier();
  void request_barrier() { barrier_pending_ = true; }
  // Ends, submits and replaces the current batch; nothing when it does not record. On a
  // failure the batch stays current and recording.
  HardwareStatus submit_batch();
  // Waits for the oldest batch in flight and recycles its slot; nothing when none is.
  HardwareStatus retire_batch();
  // One measured retirement: for room to record in, or for submitted work.
  HardwareStatus wait_for_gpu(bool for_work);
  // Until nothing is in flight.
  HardwareStatus wait_for_batch();
  // Until the batch of `serial` and every older one have retired; later ones may still run.
  HardwareStatus wait_for_serial(std::uint64_t serial);
  // Destroyed when the batch of `serial` retires.
  void defer_free(std::uint64_t serial, GpuBuffer buffer);
  // Every deferred destruction now, whatever its serial: only once the device is idle.
  void free_all_deferred();
  // Every slot's upload buffer destroyed: only once the device is idle, before the end.
  void destroy_upload_buffers();

  [[nodiscard]] bool recording() const { return recording_; }
  [[nodiscard]] VkCommandBuffer command_buffer() const { return current_.command_buffer; }
  [[nodiscard]] const GpuBuffer& upload() const { return current_.upload; }
  [[nodiscard]] std::uint64_t batch_serial() const { return batch_serial_; }
  [[nodiscard]] std::size_t in_flight() const { return in_flight_.size(); }
  [[nodiscard]] std::size_t idle() const { return idle_batches_.size(); }
  [[nodiscard]] std::size_t lost() const { return lost_.size(); }
  [[nodiscard]] const std::vector<DeferredFree>& deferred_frees() const { return deferred_frees_; }
  // Counted by the recording parts; taken by each retirement.
  BatchCounters counters;

 private:
  Batches(const RendererDevice& device, VkQueue queue, std::shared_ptr<std::mutex> queue_lock);
  HardwareStatus make_slots(std::uint32_t queue_family);
  HardwareStatus retire_finished();
  HardwareStatus room_to_record();
  HardwareStatus recreate_lost_slot();
  HardwareStatus submit_current();
  void free_deferred(std::uint64_t serial);
  void destroy_slot(GpuBatch& slot);
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return clock_(); }
  // The slow lines: a wait for work, a wait for room, a submission.
  enum class SlowLine : std::uint8_t { Work, Room, Submit };
  void log_slow(SlowLine kind, std::string_view text);

  const RendererDevice& device_;
  VkQueue queue_;
  std::shared_ptr<std::mutex> queue_lock_;
  VkCommandPool command_pool_ = VK_NULL_HANDLE;
  BatchHooks default_hooks_;
  BatchHooks* hooks_ = &default_hooks_;
  BatchClock clock_ = [] { return std::chrono::steady_clock::now(); };
  GpuTiming* timing_ = nullptr;
  std::array<std::optional<std::chrono::steady_clock::time_point>, 3> slow_warned_{};

  GpuBatch current_;
  bool recording_ = false;
  // Its command buffer was ended but the submission failed: the next submission ends nothing.
  bool ended_ = false;
  std::uint64_t batch_serial_ = 0;
  std::deque<GpuBatch> in_flight_;      // oldest first
  std::vector<GpuBatch> idle_batches_;  // taken from the back
  // Slots whose fence, command buffer or query results could not be reset or read; the GPU is
  // done with them.
  std::vector<GpuBatch> lost_;
  bool barrier_pending_ = true;
  std::vector<DeferredFree> deferred_frees_;
};

}  // namespace velmor::vulkan::renderer
