// The core's handle on the GPU and on its optional "gpu" thread, which runs jobs in submission
// order while the emulation thread goes on. Finished jobs leave interrupt codes that the
// emulation thread takes. Anyone who touches the GPU directly waits for it to be idle first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velmor-gpu/src/gpu_device.hpp"
#include "velmor-gpu/src/gpu_job.hpp"

namespace velmor::core::gpu_thread {

// Wait statistics of wait_idle: 0 between slices, 1 the memory watch's sync, 2 everything else
// outside the run loop.
inline constexpr unsigned WAIT_BETWEEN_SLICES = 0;
inline constexpr unsigned WAIT_SYNC = 1;
inline constexpr unsigned WAIT_OUTSIDE = 2;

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
  [[nodiscard]] bool has_thread() const { return thread_.joinable(); }
  [[nodiscard]] std::uint32_t async_classes() const { return async_classes_; }

  std::uint32_t scale = 1;     // the hardware renderer's resolution scale
  bool interpolating = false;  // the GPU records in-between draws

  // Runs the job's command on the calling thread; answers the interrupt to raise, or 0xFF.
  static std::uint8_t run_job(gpu::GpuDevice& gpu, const gpu::GpuJob& job);
  // Whether a job of this kind runs on the submitting thread: fills and copies always, and
  // everything when there is no thread or its class may not run on it.
  [[nodiscard]] bool runs_inline(std::uint32_t kind) const;
  // Queues a job for the thread (the caller decided it does not run inline). Without a thread
  // the job runs at once and its interrupt is kept for take_interrupts.
  void enqueue(const gpu::GpuJob& job);

  void wait_idle(unsigned statistic);
  // Also returns as soon as a finished job left an interrupt.
  void wait_idle_or_interrupt();
  // The interrupt codes finished jobs left, in completion order.
  [[nodiscard]] std::vector<std::uint8_t> take_interrupts();
  [[nodiscard]] std::uint64_t pending() const { return pending_.load(std::memory_order_acquire); }

 private:
  GpuThread(std::unique_ptr<gpu::GpuDevice> gpu, std::uint32_t async_classes);
  void run();
  void wait(unsigned statistic, bool or_interrupt);

  std::unique_ptr<gpu::GpuDevice> gpu_;
  std::uint32_t async_classes_;

  std::mutex queue_mutex_;  // the queue and the stop request
  std::condition_variable work_;
  std::deque<gpu::GpuJob> queue_;
  bool stop_ = false;

  std::mutex pending_mutex_;  // pairs the decrement of pending with a waiter's check
  std::condition_variable done_;
  std::atomic<std::uint64_t> pending_{0};

  std::mutex interrupts_mutex_;
  std::vector<std::uint8_t> interrupts_;
  std::atomic<bool> interrupts_ready_{false};

  std::thread thread_;
};

}  // namespace velmor::core::gpu_thread
