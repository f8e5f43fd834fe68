// Timing GPU jobs per frame and setting the GPU's skip flag at frame ends.
#include "velmor-core/src/gpu_thread/frame_skip.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/switches.hpp"

namespace velmor::core::gpu_thread {
namespace {

constexpr std::uint64_t REPORT_EVERY = 120;

}  // namespace

FrameSkip::FrameSkip(double threshold_ms, Clock now)
    : threshold_ms_(threshold_ms), now_(std::move(now)) {}

std::uint64_t FrameSkip::steady_nanoseconds() {
  const auto t = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t).count());
}

void FrameSkip::run(gpu::GpuDevice& gpu, const gpu::GpuJob& job) {
  const std::uint64_t started = now_();
  gpu.execute(job);
  const std::uint64_t ended = now_();
  // Whole microseconds; a clock that went back counts nothing.
  frame_us_.fetch_add(ended > started ? (ended - started) / 1000 : 0, std::memory_order_relaxed);
  if (job.command.kind == static_cast<std::uint32_t>(gpu::GpuCommandKind::FrameEnd)) {
    end_frame(gpu);
  }
}

void FrameSkip::end_frame(gpu::GpuDevice& gpu) {
  const std::uint64_t us = frame_us_.load(std::memory_order_relaxed);
  const double ms = static_cast<double>(us) / 1000.0;
  // A skipped frame is followed by a drawn one, however long either took.
  const bool skip = !gpu.skipping_frame() && ms > threshold_ms_;
  gpu.set_skipping_frame(skip);
  std::uint64_t longest = longest_us_.load(std::memory_order_relaxed);
  longest_us_.store(std::max(longest, us), std::memory_order_relaxed);
  if (skip) skipped_.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t seen = frame_ends_.fetch_add(1, std::memory_order_relaxed);
  static auto& diag = log::logger("velmor_gpu::diag");
  if (seen % REPORT_EVERY == REPORT_EVERY - 1 && diag.enabled(log::Level::Info)) {
    longest = longest_us_.exchange(0, std::memory_order_relaxed);
    diag.info("frame skip: {} of the last 120 frame ends set it, the longest frame took {:.1f} ms",
              skipped_.exchange(0, std::memory_order_relaxed),
              static_cast<double>(longest) / 1000.0);
  }
  frame_us_.store(0, std::memory_order_relaxed);
}

FrameSkip* process_frame_skip() {
  static base::OnceCell<std::unique_ptr<FrameSkip>> cell;
  return cell
      .get([] {
        const std::optional<double> ms = base::env_fraction("VELMOR_FRAME_SKIP");
        return ms ? std::make_unique<FrameSkip>(*ms) : nullptr;
      })
      .get();
}

}  // namespace velmor::core::gpu_thread
