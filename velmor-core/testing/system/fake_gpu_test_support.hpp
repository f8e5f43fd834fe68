// A GPU for the core's tests, with both faces the core reaches: the device (jobs recorded with
// the thread that ran them, syncs, draws left pending, LCD framebuffer registers set by hand, a
// hardware renderer the test gives, scale changes and texture packs) and its screens
// (statistics, pictures and the in-between and replay calls, answered as the test sets them).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/gpu/null_gpu_device.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-gpu/src/gpu_screens.hpp"
#include "velmor-gpu/src/pack/texture_packs.hpp"

namespace velmor::core::testing {

struct RanJob {
  std::uint32_t kind = 0;
  std::thread::id thread;
};

struct SyncCall {
  std::uint32_t start = 0;
  std::uint32_t len = 0;
};

class FakeGpu final : public velmor::testing::NullGpuDevice, public gpu::GpuScreens {
 public:
  // The device.
  void execute(const gpu::GpuJob& job) override {
    const std::lock_guard lock(mutex_);
    jobs_.push_back({job.command.kind, std::this_thread::get_id()});
  }
  void sync_memory(memory::GuestMemory& memory, std::uint32_t linear_heap_base, std::uint32_t start,
                   std::uint32_t len, std::source_location) override {
    while (finish_pending_draw(memory, linear_heap_base)) {
    }
    syncs.push_back({start, len});
  }
  bool finish_pending_draw(memory::GuestMemory&, std::uint32_t) override {
    if (pending_draws == 0) return false;
    --pending_draws;
    return true;
  }
  [[nodiscard]] gpu::RendererSurfaces* hardware_renderer() override { return renderer; }
  [[nodiscard]] gpu::LcdFramebuffer framebuffer(unsigned screen) const override {
    return framebuffers[screen & 1];
  }
  [[nodiscard]] bool skipping_frame() const override { return skipping; }
  void set_skipping_frame(bool skip) override { skipping = skip; }
  [[nodiscard]] std::uint32_t renderer_scale() const override { return renderer_scale_in_force; }
  // Takes the scale asked; a test limits it through reset_limit.
  std::uint32_t reset_renderer_surfaces(std::uint32_t scale) override {
    surface_resets.push_back(scale);
    renderer_scale_in_force = std::min(scale, reset_limit);
    return renderer_scale_in_force;
  }
  bool set_texture_packs(std::shared_ptr<const gpu::pack::TexturePacks> packs) override {
    packs_given.push_back(std::move(packs));
    return takes_packs;
  }

  // The screens.
  [[nodiscard]] gpu::GpuStatistics statistics() const override { return stats; }
  [[nodiscard]] bool can_record_frames() const override { return can_record; }
  std::optional<gpu::RenderedPicture> fetch_replayed_frame(const gpu::SurfaceMatch& d) override {
    pictures_asked.push_back("replayed " + std::to_string(d.surface));
    return replayed_picture;
  }
  std::optional<gpu::RenderedPicture> show_picture_in_between(const gpu::SurfaceMatch& d) override {
    pictures_asked.push_back("in between " + std::to_string(d.surface));
    return in_between_picture;
  }
  std::optional<gpu::RenderedPicture> show_screen(const gpu::SurfaceMatch& d) override {
    pictures_asked.push_back("screen " + std::to_string(d.surface));
    return screen_picture_shown;
  }
  std::optional<gpu::SurfaceReadBack> screen_picture(const gpu::SurfaceMatch& d) override {
    pictures_asked.push_back("pixels " + std::to_string(d.surface));
    return read_back;
  }
  [[nodiscard]] bool is_recording() const override { return recording; }
  std::optional<gpu::InterpolationCounts> take_interpolation_frame() override {
    return std::exchange(interpolation, std::nullopt);
  }
  bool finish_replay_tape_batch() override {
    ++replay_batches;
    return true;
  }
  void reset_replay_slot() override { ++replay_resets; }
  bool replay_interpolated_frame(double /*t*/) override { return false; }
  void discard_recording(bool keep) override { discards.push_back(keep); }
  void restart_in_between_record() override { ++in_between_restarts; }

  // Owns the renderer it is given (none takes it away).
  void set_hardware_renderer(std::unique_ptr<gpu::RendererSurfaces> given) {
    owned_renderer_ = std::move(given);
    renderer = owned_renderer_.get();
  }
  [[nodiscard]] std::vector<RanJob> jobs() const {
    const std::lock_guard lock(mutex_);
    return jobs_;
  }

  std::array<gpu::LcdFramebuffer, 2> framebuffers{};
  gpu::RendererSurfaces* renderer = nullptr;  // not owned unless set_hardware_renderer gave it
  std::uint32_t pending_draws = 0;
  bool skipping = false;
  std::vector<SyncCall> syncs;
  std::uint32_t renderer_scale_in_force = 1;
  std::uint32_t reset_limit = 16;
  std::vector<std::uint32_t> surface_resets;
  bool takes_packs = false;
  std::vector<std::shared_ptr<const gpu::pack::TexturePacks>> packs_given;

  gpu::GpuStatistics stats;
  bool can_record = false;
  bool recording = false;
  std::optional<gpu::RenderedPicture> replayed_picture;
  std::optional<gpu::RenderedPicture> in_between_picture;
  std::optional<gpu::RenderedPicture> screen_picture_shown;
  std::optional<gpu::SurfaceReadBack> read_back;
  std::vector<std::string> pictures_asked;
  std::optional<gpu::InterpolationCounts> interpolation;  // taken by the next frame end
  std::uint64_t replay_batches = 0;
  std::uint64_t replay_resets = 0;
  std::uint64_t in_between_restarts = 0;
  std::vector<bool> discards;

 private:
  mutable std::mutex mutex_;
  std::vector<RanJob> jobs_;
  std::unique_ptr<gpu::RendererSurfaces> owned_renderer_;
};

// Puts a FakeGpu (on a "gpu" thread of its own when spawn is set) in place of the System's GPU;
// answers it.
template <class System>
FakeGpu& install_fake_gpu(System& system, bool spawn = false) {
  auto device = std::make_unique<FakeGpu>();
  FakeGpu& fake = *device;
  system.gpu.reset();
  system.gpu = gpu_thread::GpuThread::start(std::move(device), spawn);
  return fake;
}

}  // namespace velmor::core::testing
