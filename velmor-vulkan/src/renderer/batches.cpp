// Batches: begin, barriers, submission, retirement and the waits.
#include "velmor-vulkan/src/renderer/batches.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "velmor-base/src/perf_stats.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/replay_copy.hpp"

namespace velmor::vulkan::renderer {
namespace {

// `what` is a verb phrase that completes the message: "reset a fence" with a lost device becomes
// "could not reset a fence, ERROR_DEVICE_LOST".
std::string failure(std::string_view what, VkResult r) {
  return device::vk_failure(what, r);
}

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The pool owns the returned command buffer. It goes with the pool, or earlier when
// recreate_lost_slot frees it by hand.
HardwareResult<VkCommandBuffer> allocate_command_buffer(const RendererDevice& d,
                                                        VkCommandPool pool) {
  auto info = device::vk_struct<VkCommandBufferAllocateInfo>(
      VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  info.commandPool = pool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (const VkResult r = d.v10.vkAllocateCommandBuffers(d.device, &info, &cb); r != VK_SUCCESS) {
    return std::unexpected(failure("allocate a command buffer", r));
  }
  return cb;
}

// Made without the signalled flag, because vkQueueSubmit needs an unsignalled fence. A fence is
// waited on only once its batch is in flight.
HardwareResult<VkFence> create_fence(const RendererDevice& d) {
  const auto info = device::vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  VkFence fence = VK_NULL_HANDLE;
  if (const VkResult r = d.v10.vkCreateFence(d.device, &info, nullptr, &fence); r != VK_SUCCESS) {
    return std::unexpected(failure("create a fence", r));
  }
  return fence;
}

}  // namespace

VkMemoryBarrier2 batch_barrier(bool narrow) {
  auto b = device::vk_struct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
  if (!narrow) {
    // The source access names writes alone: a read followed by a write needs just the ordering of
    // the stages, with no memory to make available.
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    return b;
  }
  // In bits these are 0x100, 0x200, 0x400, 0x800 and 0x1000, together 0x1F00. A command that
  // writes from another stage, or through an access not listed below, would not be covered in
  // narrow mode, so new kinds of commands must extend these masks.
  constexpr VkPipelineStageFlags2 WRITERS =
      VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
      VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT |
      VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
  b.srcStageMask = WRITERS;
  b.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT |
                    VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                    VK_ACCESS_2_TRANSFER_WRITE_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
  // The writers appear here again because a write after a write needs ordering too. The three
  // added stages, 0x4, 0x8 and 0x80, only read in this mask set, and the result is 0x1F8C.
  b.dstStageMask = WRITERS | VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT |
                   VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
  b.dstAccessMask = VK_ACCESS_2_INDEX_READ_BIT | VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT |
                    VK_ACCESS_2_UNIFORM_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT |
                    VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT |
                    VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                    VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_TRANSFER_READ_BIT |
                    VK_ACCESS_2_TRANSFER_WRITE_BIT | VK_ACCESS_2_SHADER_SAMPLED_READ_BIT |
                    VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
  return b;
}

// Keeps a reference to the device table, so the table must outlive this object, and a function
// replaced in it takes effect at the next call.
Batches::Batches(const RendererDevice& device, VkQueue queue,
                 std::shared_ptr<std::mutex> queue_lock)
    : device_(device), queue_(queue), queue_lock_(std::move(queue_lock)) {}

HardwareResult<std::unique_ptr<Batches>> Batches::create(const RendererDevice& device,
                                                         VkQueue queue,
                                                         std::shared_ptr<std::mutex> queue_lock,
                                                         std::uint32_t queue_family) {
  VELMOR_TRY(auto b, create_slots(device, queue, std::move(queue_lock), queue_family));
  VELMOR_TRY_STATUS(b->make_upload_buffers());
  // This first batch begins with the default hooks, since set_hooks can be called only after the
  // object exists.
  VELMOR_TRY_STATUS(b->begin_batch());
  return b;
}

HardwareResult<std::unique_ptr<Batches>> Batches::create_slots(
    const RendererDevice& device, VkQueue queue, std::shared_ptr<std::mutex> queue_lock,
    std::uint32_t queue_family) {
  // The destructor takes back whatever a failing step leaves made.
  std::unique_ptr<Batches> b(new Batches(device, queue, std::move(queue_lock)));
  VELMOR_TRY_STATUS(b->make_slots(queue_family));
  return b;
}

std::vector<GpuBatch> make_idle_batches(
    std::span<const std::pair<VkCommandBuffer, VkFence>> pairs) {
  std::vector<GpuBatch> slots;
  slots.reserve(pairs.size());
  for (const auto& [command_buffer, fence] : pairs) {
    GpuBatch slot;
    slot.command_buffer = command_buffer;
    slot.fence = fence;
    slots.push_back(slot);
  }
  return slots;
}

// Makes every handle before any slot exists, then splits them into one current slot and three idle
// ones. On a failure the destructor has no slots to clean up, just the pool.
HardwareStatus Batches::make_slots(std::uint32_t queue_family) {
  const auto& d = device_;
  auto pool =
      device::vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Lets retire_batch reset one command buffer while others from the same pool are still in
  // flight.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = queue_family;
  if (const VkResult r = d.v10.vkCreateCommandPool(d.device, &pool, nullptr, &command_pool_);
      r != VK_SUCCESS) {
    // The destructor destroys the pool if this is set, so a failed creation must leave it null.
    command_pool_ = VK_NULL_HANDLE;
    return std::unexpected(failure("create a command pool", r));
  }
  // The pool frees the command buffers.
  std::array<std::pair<VkCommandBuffer, VkFence>, BATCH_SLOTS> pairs{};
  for (auto& p : pairs) {
    VELMOR_TRY(p.first, allocate_command_buffer(d, command_pool_));
  }
  for (auto& p : pairs) {
    auto made = create_fence(d);
    if (!made) {
      // No slot holds these fences yet, so the destructor could not find them. The array starts
      // zeroed, so the entries not reached are null and are skipped.
      for (const auto& [command_buffer, fence] : pairs) {
        if (fence != VK_NULL_HANDLE) d.v10.vkDestroyFence(d.device, fence, nullptr);
      }
      return std::unexpected(std::move(made.error()));
    }
    p.second = *made;
  }
  // With handles 0 to 3, slot 0 becomes current and 1, 2, 3 idle. Idle slots are taken from the
  // back, so slot 3 is the next to record.
  current_ = make_idle_batches(std::span(pairs).first(1)).front();
  idle_batches_ = make_idle_batches(std::span(pairs).subspan(1));
  return {};
}

// A failure halfway leaves the buffers already made in their slots, where destroy_slot finds them.
HardwareStatus Batches::make_upload_buffers() {
  const auto make = [&](GpuBatch& s) -> HardwareStatus {
    VELMOR_TRY(s.upload,
               create_host_buffer(device_, UPLOAD_BUFFER_BYTES, UPLOAD_BUFFER_USAGE, false));
    return {};
  };
  VELMOR_TRY_STATUS(make(current_));
  for (auto& s : idle_batches_) VELMOR_TRY_STATUS(make(s));
  return {};
}

Batches::~Batches() {
  const auto& d = device_;
  if (d.device == VK_NULL_HANDLE) return;
  {
    // vkDeviceWaitIdle needs every queue of the device left alone by other threads, so it takes
    // the lock that also guards submissions. Nothing below may be destroyed before it returns.
    std::lock_guard lock(*queue_lock_);
    d.v10.vkDeviceWaitIdle(d.device);
  }
  destroy_slot(current_);
  for (auto& s : idle_batches_) destroy_slot(s);
  for (auto& s : in_flight_) destroy_slot(s);
  for (auto& s : lost_) destroy_slot(s);
  free_all_deferred();
  // The pool frees the command buffers.
  if (command_pool_) d.v10.vkDestroyCommandPool(d.device, command_pool_, nullptr);
}

// Leaves the command buffer alone, as it belongs to the pool.
void Batches::destroy_slot(GpuBatch& slot) {
  if (slot.fence) device_.v10.vkDestroyFence(device_.device, slot.fence, nullptr);
  destroy_buffer(device_, slot.upload);
  slot.fence = VK_NULL_HANDLE;
}

HardwareStatus Batches::begin_batch() {
  if (recording_) return {};
  const auto& d = device_;
  auto info =
      device::vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  // The command buffer is in its initial state here: it is either newly allocated or was reset by
  // retire_batch before its slot became idle.
  if (const VkResult r = d.v10.vkBeginCommandBuffer(current_.command_buffer, &info);
      r != VK_SUCCESS) {
    return std::unexpected(failure("begin a command buffer", r));
  }
  recording_ = true;
  ended_ = false;
  VELMOR_TRY_STATUS(hooks_->batch_begun(current_.command_buffer));
  // Every batch starts with a barrier.
  barrier_pending_ = true;
  emit_barrier();
  return {};
}

void Batches::emit_barrier() {
  // A request made while nothing records stays pending. Several requests before one call give a
  // single barrier.
  if (!barrier_pending_ || !recording_) return;
  barrier_pending_ = false;
  ++counters.barriers;
  // The barrier's GPU time is booked under its own category, then the category that was open
  // before is restored.
  const TimingCategory before = set_timing_category(TimingCategory::Barrier);
  const VkMemoryBarrier2 barrier = batch_barrier(device::narrow_barrier());
  auto dependency = device::vk_struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  device_.v13.vkCmdPipelineBarrier2(current_.command_buffer, &dependency);
  set_timing_category(before);
}

// The returned category lets a caller put the old one back, as emit_barrier does. Without timing
// it is Other, and passing that back does nothing.
TimingCategory Batches::set_timing_category(TimingCategory category, bool force) {
  if (timing_ == nullptr) return TimingCategory::Other;
  const TimingCategory before = timing_->times().current_category();
  if (recording_) timing_->switch_category(current_.command_buffer, category, force);
  return before;
}

HardwareStatus Batches::submit_batch() {
  if (!recording_) return {};
  const auto& d = device_;
  // Draws still held by the hooks must reach the command buffer before it is ended.
  VELMOR_TRY_STATUS(hooks_->flush_draws());
  // False on a retry after a refused submission: the command buffer is already ended, so nothing
  // more may be recorded into it.
  if (!ended_) {
    if (ReplayCopySlot* slot = hooks_->replay_copy_slot()) {
      VELMOR_TRY(const bool copied, copy_for_replay(d, current_.command_buffer, current_.upload,
                                                    hooks_->upload_used(), batch_serial_, *slot));
      // The copy wrote to a buffer, so commands that follow need a barrier first.
      if (copied) barrier_pending_ = true;
    }
    hooks_->batch_ending(current_.command_buffer);
  }
  VELMOR_TRY_STATUS(retire_finished());
  // A spare slot is secured before the submission, so the swap below cannot fail once the GPU has
  // the work. With batches 0, 1 and 2 still running, submitting batch 3 first waits for batch 0.
  VELMOR_TRY_STATUS(room_to_record());
  if (!ended_) {
    if (const VkResult r = d.v10.vkEndCommandBuffer(current_.command_buffer); r != VK_SUCCESS) {
      return std::unexpected(failure("end a command buffer", r));
    }
    ended_ = true;
  }
  VELMOR_TRY_STATUS(submit_current());

  recording_ = false;
  ended_ = false;
  // room_to_record guarantees that this list is not empty.
  GpuBatch next = std::move(idle_batches_.back());
  idle_batches_.pop_back();
  current_.submitted = true;
  // The serial is stamped before it is incremented, so it matches the one that defer_free callers
  // read from batch_serial() while this batch recorded.
  current_.serial = batch_serial_;
  in_flight_.push_back(std::exchange(current_, next));
  // By now current_ is the new slot, but batch_serial_ still names the submitted batch. evict then
  // gets the serial of the next one. Recording resumes with the next begin_batch.
  hooks_->batch_swapped();
  ++batch_serial_;
  hooks_->evict(batch_serial_);
  return {};
}

HardwareStatus Batches::retire_finished() {
  // Only batches whose fence has signalled: recording never waits while a slot is idle.
  while (!in_flight_.empty()) {
    const VkResult r = device_.v10.vkGetFenceStatus(device_.device, in_flight_.front().fence);
    // Stops at the oldest unfinished batch even if a later one is done, which keeps retirements in
    // serial order.
    if (r == VK_NOT_READY) break;
    if (r != VK_SUCCESS) return std::unexpected(failure("ask the GPU", r));
    // The fence has already signalled, so the wait inside returns at once.
    VELMOR_TRY_STATUS(retire_batch());
  }
  return {};
}

HardwareStatus Batches::room_to_record() {
  // With nothing in flight this succeeds without freeing a slot, which is the case when the other
  // three slots are all lost. The second check catches it.
  if (idle_batches_.empty()) VELMOR_TRY_STATUS(wait_for_gpu(false));
  // The retired slot may have left circulation; with every spare slot gone none would be left.
  if (idle_batches_.empty()) return recreate_lost_slot();
  return {};
}

HardwareStatus Batches::recreate_lost_slot() {
  const auto& d = device_;
  if (lost_.empty()) return std::unexpected(std::string(NO_BATCH_TO_RECORD_IN));
  // The new command buffer and fence are both made before the lost slot is touched, so a failure
  // leaves lost_ as it was and a later submission can try again.
  auto cb = allocate_command_buffer(d, command_pool_);
  if (!cb) {
    hardware_log().warn("could not make a new batch, {}", cb.error());
    return std::unexpected(std::string(NO_BATCH_TO_RECORD_IN));
  }
  auto fence = create_fence(d);
  if (!fence) {
    d.v10.vkFreeCommandBuffers(d.device, command_pool_, 1, &*cb);
    hardware_log().warn("could not make a new batch, {}", fence.error());
    return std::unexpected(std::string(NO_BATCH_TO_RECORD_IN));
  }
  // The GPU finished with the lost slot before it was lost: its upload buffer is reused.
  GpuBatch slot = std::move(lost_.back());
  lost_.pop_back();
  d.v10.vkFreeCommandBuffers(d.device, command_pool_, 1, &slot.command_buffer);
  d.v10.vkDestroyFence(d.device, slot.fence, nullptr);
  slot.command_buffer = *cb;
  slot.fence = *fence;
  slot.submitted = false;
  idle_batches_.push_back(std::move(slot));
  return {};
}

HardwareStatus Batches::submit_current() {
  auto submit = device::vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &current_.command_buffer;
  // Read before the lock is taken, so time spent waiting for another user of the queue counts as
  // part of the submission. A slow submission is logged even when it fails.
  const auto start = now();
  VkResult r = VK_SUCCESS;
  {
    std::lock_guard lock(*queue_lock_);
    r = device_.v10.vkQueueSubmit(queue_, 1, &submit, current_.fence);
  }
  if (const auto took = now() - start; took >= SLOW_WAIT) {
    log_slow(SlowLine::Submit,
             fmt::format("submitting a batch took {:.0f} ms", milliseconds(took)));
  }
  if (r != VK_SUCCESS) return std::unexpected(failure("submit", r));
  return {};
}

// Takes the oldest batch through wait, resets and hooks, then makes its slot idle. A failed wait
// puts the batch back in flight; a failure in the resets or in batch_results moves the slot to
// lost_, since the GPU is done but the slot is not fit to reuse.
HardwareStatus Batches::retire_batch() {
  if (in_flight_.empty()) return {};
  const auto& d = device_;
  GpuBatch batch = std::move(in_flight_.front());
  in_flight_.pop_front();
  // vkWaitForFences counts in nanoseconds; the limit comes to 10,000,000,000, or ten seconds.
  const auto limit = static_cast<std::uint64_t>(FENCE_WAIT_LIMIT.count());
  if (const VkResult r = d.v10.vkWaitForFences(d.device, 1, &batch.fence, VK_TRUE, limit);
      r != VK_SUCCESS) {
    // TIMEOUT included: a later wait tries again.
    in_flight_.push_front(std::move(batch));
    return std::unexpected(failure("wait for the GPU", r));
  }
  const auto lose = [&](std::string error) -> HardwareStatus {
    lost_.push_back(std::move(batch));
    return std::unexpected(std::move(error));
  };
  // The fence must be unsignalled again before the slot's next submission.
  if (const VkResult r = d.v10.vkResetFences(d.device, 1, &batch.fence); r != VK_SUCCESS) {
    return lose(failure("reset a fence", r));
  }
  if (const VkResult r = d.v10.vkResetCommandBuffer(batch.command_buffer, 0); r != VK_SUCCESS) {
    return lose(failure("reset a command buffer", r));
  }
  // The counters are taken and zeroed here, even when the hook fails.
  if (auto taken = hooks_->batch_results(batch, std::exchange(counters, {})); !taken) {
    return lose(std::move(taken.error()));
  }
  const std::uint64_t serial = batch.serial;
  batch.submitted = false;
  idle_batches_.push_back(std::move(batch));
  // The slot is idle before the deferred buffers go and the hook runs, so an error from
  // batch_retired does not cost the slot.
  free_deferred(serial);
  return hooks_->batch_retired(serial);
}

// Frees everything up to and including `serial`, not just exact matches. With entries for 0, 1, 1
// and 2, retiring 1 frees three and keeps the last. Entries of a batch whose slot was lost
// therefore go when a later batch retires.
void Batches::free_deferred(std::uint64_t serial) {
  const auto later =
      std::stable_partition(deferred_frees_.begin(), deferred_frees_.end(),
                            [&](const DeferredFree& f) { return f.serial > serial; });
  for (auto f = later; f != deferred_frees_.end(); ++f) destroy_buffer(device_, f->buffer);
  deferred_frees_.erase(later, deferred_frees_.end());
}

// Takes over the buffer. `serial` should be that of the last batch that uses it, as the buffer is
// destroyed once that batch retires.
void Batches::defer_free(std::uint64_t serial, GpuBuffer buffer) {
  deferred_frees_.push_back(DeferredFree{serial, buffer});
}

void Batches::free_all_deferred() {
  for (auto& f : deferred_frees_) destroy_buffer(device_, f.buffer);
  deferred_frees_.clear();
}

// Visits every place a slot can be, as the destructor does. A new list of slots would have to be
// added to both.
void Batches::destroy_upload_buffers() {
  destroy_buffer(device_, current_.upload);
  for (GpuBatch& slot : in_flight_) destroy_buffer(device_, slot.upload);
  for (GpuBatch& slot : idle_batches_) destroy_buffer(device_, slot.upload);
  for (GpuBatch& slot : lost_) destroy_buffer(device_, slot.upload);
}

void Batches::log_slow(SlowLine kind, std::string_view text) {
  // Indexed by SlowLine, so a new kind also needs a larger slow_warned_.
  auto& last = slow_warned_.at(static_cast<std::size_t>(kind));
  const auto at = now();
  const bool due = !last || at - *last >= SLOW_LINE_SPACING;
  // Only a warning moves the time, so debug lines do not postpone the next one: after a warning at
  // 0 s, a line at 30 s goes to debug and one at 60 s warns.
  if (due) last = at;
  const log::Level level = due ? log::Level::Warn : log::Level::Debug;
  if (auto& log = waits_log(); log.enabled(level)) log.write(level, text);
}

// The time is added to the GpuWait total even when the retirement fails; the log line and the
// waited hook follow only a success.
HardwareStatus Batches::wait_for_gpu(bool for_work) {
  const auto start = now();
  auto retired = retire_batch();
  const auto took = now() - start;
  // The clock can be replaced, and a negative span would turn into a huge unsigned number, so it
  // is clamped to zero.
  base::add_perf_time(base::PerfTime::GpuWait,
                      static_cast<std::uint64_t>(std::max<std::int64_t>(
                          0, std::chrono::duration_cast<std::chrono::nanoseconds>(took).count())));
  if (retired) {
    const double ms = milliseconds(took);
    if (took >= SLOW_WAIT) {
      log_slow(for_work ? SlowLine::Work : SlowLine::Room,
               fmt::format("waited {:.0f} ms for the GPU, {}", ms,
                           for_work ? "for work to finish" : "for a batch to record in"));
    }
    hooks_->waited(for_work, ms);
  }
  return retired;
}

// Stops at the first error and leaves the remaining batches in flight. A slot lost on the way has
// already left the deque, so another call carries on with the next batch.
HardwareStatus Batches::wait_for_batch() {
  while (!in_flight_.empty()) VELMOR_TRY_STATUS(wait_for_gpu(true));
  return {};
}

HardwareStatus Batches::wait_for_serial(std::uint64_t serial) {
  // Relies on serials rising from front to back. With 5, 6 and 7 in flight, waiting for 6 retires
  // 5 and 6. The current batch is not in flight, so asking for its serial does not submit it or
  // wait for it.
  while (!in_flight_.empty() && in_flight_.front().serial <= serial) {
    VELMOR_TRY_STATUS(wait_for_gpu(true));
  }
  return {};
}

}  // namespace velmor::vulkan::renderer
