// A GPU for the System's tests: framebuffer registers set by hand, every job and sync
// recorded with the thread that ran it, statistics and screen pictures given by the test.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <thread>
#include <utility>
#include <vector>

#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu_device.hpp"
#include "velmor-gpu/src/gpu_screens.hpp"

namespace velmor::core::testing {

// Keeps the id of the executing thread beside the job's kind, so a test can tell a spawned GPU
// thread from its own. A default id stands for no thread.
struct RanJob {
  std::uint32_t kind = 0;
  std::thread::id thread;
};

// Holds only the range of a sync; the base address and the memory passed with it are dropped.
struct SyncCall {
  std::uint32_t start = 0;
  std::uint32_t len = 0;
};

// Serves as device and screens in one object. Only jobs_ is guarded by mutex_, because execute may
// run on the GPU thread while a test calls jobs(). The public fields have no lock, so with a
// spawned thread a test must not touch them while the other side may.
class RecordingGpu final : public gpu::GpuDevice, public gpu::GpuScreens {
 public:
  void execute(const gpu::GpuJob& job) override {
    const std::lock_guard lock(mutex_);
    jobs_.push_back({job.command.kind, std::this_thread::get_id()});
  }
  void sync_memory(memory::GuestMemory&, std::uint32_t, std::uint32_t start, std::uint32_t len,
                   std::source_location) override {
    syncs.push_back({start, len});
  }
  // Reports no draw left at once, which ends the loop in memory_watch_on_read on its first check.
  bool finish_pending_draw(memory::GuestMemory&, std::uint32_t) override { return false; }
  [[nodiscard]] gpu::RendererSurfaces* hardware_renderer() override { return renderer; }
  [[nodiscard]] gpu::LcdFramebuffer framebuffer(unsigned screen) const override {
    // Only the lowest bit selects the entry, which keeps the index inside the array of two: screen
    // 2 reads entry 0.
    return framebuffers[screen & 1];
  }
  [[nodiscard]] bool skipping_frame() const override { return skipping; }
  void set_skipping_frame(bool skip) override { skipping = skip; }

  [[nodiscard]] gpu::GpuStatistics statistics() const override { return stats; }
  [[nodiscard]] bool can_record_frames() const override { return false; }
  std::optional<gpu::RenderedPicture> fetch_replayed_frame(const gpu::SurfaceMatch&) override {
    return std::nullopt;
  }
  std::optional<gpu::RenderedPicture> show_picture_in_between(const gpu::SurfaceMatch&) override {
    return std::nullopt;
  }
  std::optional<gpu::RenderedPicture> show_screen(const gpu::SurfaceMatch&) override {
    return std::nullopt;
  }
  std::optional<gpu::ScreenPicture> screen_picture(const gpu::SurfaceMatch&) override {
    return std::nullopt;
  }
  [[nodiscard]] bool is_recording() const override { return recording; }
  std::optional<gpu::InterpolationCounts> take_interpolation_frame() override {
    // Returns the counts and empties the field in one step, so a second call gets nullopt until
    // the test sets it again.
    return std::exchange(interpolation, std::nullopt);
  }
  bool finish_replay_tape_batch() override {
    ++replay_batches;
    return true;
  }
  void reset_replay_slot() override { ++replay_resets; }
  void discard_recording(bool keep) override { discards.push_back(keep); }

  [[nodiscard]] std::vector<RanJob> jobs() const {
    // The copy is made under the lock, so the caller can walk it while further jobs are recorded.
    const std::lock_guard lock(mutex_);
    return jobs_;
  }

  gpu::RendererSurfaces* renderer = nullptr;  // not owned
  bool recording = false;
  bool skipping = false;
  std::optional<gpu::InterpolationCounts> interpolation;  // taken by the next frame end
  std::uint64_t replay_batches = 0;
  std::uint64_t replay_resets = 0;
  std::vector<bool> discards;
  std::array<gpu::LcdFramebuffer, 2> framebuffers{};
  std::vector<SyncCall> syncs;
  gpu::GpuStatistics stats;

 private:
  // Mutable because jobs() is const and still has to lock it.
  mutable std::mutex mutex_;
  std::vector<RanJob> jobs_;
};

// Puts a RecordingGpu (on a thread of its own when spawn is set) in place of the System's GPU.
inline RecordingGpu& install_recording_gpu(System& system, bool spawn) {
  auto device = std::make_unique<RecordingGpu>();
  // Taken before the move below; the reference is valid only while system.gpu keeps this device.
  RecordingGpu& fake = *device;
  // The old GPU is destroyed before the new one starts, so the two do not exist side by side in
  // the System.
  system.gpu.reset();
  system.gpu = gpu_thread::GpuThread::start(std::move(device), spawn);
  return fake;
}

}  // namespace velmor::core::testing
