// Frame skip: GPU jobs timed per emulated frame, and after a frame whose GPU time went over
// the threshold the next frame's drawing is dropped, never two frames running. On only while
// VELMOR_FRAME_SKIP holds a number of milliseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "velmor-gpu/src/gpu_device.hpp"

namespace velmor::core::gpu_thread {

class FrameSkip {
 public:
  // A monotonic clock in nanoseconds.
  using Clock = std::function<std::uint64_t()>;

  explicit FrameSkip(double threshold_ms, Clock now = steady_nanoseconds);

  // Runs the job's command, adding its time to the frame's; a frame end then decides the
  // GPU's skip flag for the next frame.
  void run(gpu::GpuDevice& gpu, const gpu::GpuJob& job);

  [[nodiscard]] std::uint64_t frame_microseconds() const { return frame_us_.load(); }
  [[nodiscard]] std::uint64_t frame_ends() const { return frame_ends_.load(); }
  [[nodiscard]] std::uint64_t skipped() const { return skipped_.load(); }
  [[nodiscard]] std::uint64_t longest_microseconds() const { return longest_us_.load(); }

  static std::uint64_t steady_nanoseconds();

 private:
  void end_frame(gpu::GpuDevice& gpu);

  double threshold_ms_;
  Clock now_;
  // Counters of the process's instance, read by whoever reports them.
  std::atomic<std::uint64_t> frame_us_{0};
  std::atomic<std::uint64_t> frame_ends_{0};
  std::atomic<std::uint64_t> skipped_{0};     // since the last report
  std::atomic<std::uint64_t> longest_us_{0};  // since the last report
};

// The process's frame skip from VELMOR_FRAME_SKIP, read once; null when it is unset or not a
// number.
[[nodiscard]] FrameSkip* process_frame_skip();

}  // namespace velmor::core::gpu_thread
