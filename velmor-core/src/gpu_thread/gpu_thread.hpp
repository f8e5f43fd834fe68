// The core's handle on the GPU and on its optional "gpu" thread, which runs jobs in submission
// order while the emulation thread goes on. Finished jobs leave interrupt codes that the
// emulation thread takes. Anyone who touches the GPU directly waits for it to be idle first.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/gpu_device.hpp"
#include "velmor-gpu/src/gpu_job.hpp"

namespace velmor::core::gpu_thread {

// Wait statistics of wait_idle: 0 between slices, 1 the memory watch's sync, 2 everything else
// outside the run loop.
inline constexpr unsigned WAIT_BETWEEN_SLICES = 0;
inline constexpr unsigned WAIT_SYNC = 1;
inline constexpr unsigned WAIT_OUTSIDE = 2;

// Jobs the queue holds at most; a submitter finding it full waits as wait_idle does. The guest
// can submit without bound (a register-write command repeated), the host's memory cannot hold
// that.
inline constexpr std::size_t QUEUE_CAPACITY = 4096;

inline constexpr std::size_t GPU_THREAD_STACK_BYTES = 1 << 20;

class GpuThread {
 public:
  // Starts the "gpu" thread when spawn is set. Reads VELMOR_GPU_ASYNC, the job classes that
  // may run on the thread (every class when unset or not a hexadecimal word).
  static std::unique_ptr<GpuThread> start(std::unique_ptr<gpu::GpuDevice> gpu, bool spawn);
  // Waits for every queued job, stops the thread and joins it.
  ~GpuThread();
  GpuThread(const GpuThread&) = delete;
  GpuThread& operator=(const GpuThread&) = delete;

  // Use only while idle (after wait_idle) or from the "gpu" thread.
  [[nodiscard]] gpu::GpuDevice& gpu() { return *gpu_; }
  [[nodiscard]] bool has_thread() const { return thread_.has_value(); }
  [[nodiscard]] std::uint32_t async_classes() const { return async_classes_; }

  std::uint32_t scale = 1;     // the hardware renderer's resolution scale
  bool interpolating = false;  // the GPU records in-between draws

  // Runs the job's command on the calling thread (timed when frame skip is on); answers the
  // interrupt to raise, or 0xFF. What the command throws is logged: the job still counts as
  // done and still leaves its interrupt.
  static std::uint8_t run_job(gpu::GpuDevice& gpu, const gpu::GpuJob& job);
  // Whether a job of this kind runs on the submitting thread: fills and copies always, and
  // everything when there is no thread or its class may not run on it.
  [[nodiscard]] bool runs_inline(std::uint32_t kind) const;
  // Queues a job for the thread (the caller decided it does not run inline). Without a thread
  // the job runs at once and its interrupt is kept for take_interrupts.
  void enqueue(const gpu::GpuJob& job);
  // A submission: a job that runs inline waits for every earlier job, runs, and answers its
  // interrupt, which the caller raises after those earlier jobs left (take_interrupts first);
  // a queued job answers 0xFF and leaves its interrupt for take_interrupts.
  [[nodiscard]] std::uint8_t submit(const gpu::GpuJob& job);

  // Has the GPU make its hardware renderer while idle; scale becomes the one in force.
  base::Result<std::string, std::string> create_renderer(
      std::uint32_t wanted_scale, std::shared_ptr<gpu::VulkanContext> shared_context,
      std::optional<std::uint64_t> title_id, gpu::RendererFactory& factory);

  void wait_idle(unsigned statistic);
  // Also returns as soon as a finished job left an interrupt.
  void wait_idle_or_interrupt();
  // The interrupt codes finished jobs left, in completion order.
  [[nodiscard]] std::vector<std::uint8_t> take_interrupts();
  [[nodiscard]] std::uint64_t pending() const { return pending_.load(std::memory_order_acquire); }

 private:
  GpuThread(std::unique_ptr<gpu::GpuDevice> gpu, std::uint32_t async_classes);
  static void* thread_main(void* self);
  void run();
  void wait(unsigned statistic, bool or_interrupt);
  void keep_interrupt(std::uint8_t code);

  std::unique_ptr<gpu::GpuDevice> gpu_;
  std::uint32_t async_classes_;

  // No two of these locks are ever held at once.
  std::mutex queue_mutex_;  // the queue and the stop request
  std::deque<gpu::GpuJob> queue_;
  bool stop_ = false;
  std::atomic<std::uint32_t> work_{0};  // raised by each submission and the stop request

  // Pairs the decrement of pending with a waiter's check of it and its read of done, so a
  // waiter sees pending at 0 or a done older than the finishing job's increment.
  std::mutex pending_mutex_;
  std::atomic<std::uint64_t> pending_{0};  // submitted to the thread, not finished
  std::atomic<std::uint32_t> done_{0};     // raised by each finished job

  std::mutex interrupts_mutex_;
  std::vector<std::uint8_t> interrupts_;
  std::atomic<bool> interrupts_ready_{false};

  std::optional<pthread_t> thread_;
};

}  // namespace velmor::core::gpu_thread
