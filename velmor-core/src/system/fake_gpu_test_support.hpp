// A GPU for the core's tests: LCD framebuffer registers and a hardware renderer the test sets,
// draws left pending, counts of the commands it ran and of the syncs asked of it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-gpu/src/gpu_device.hpp"

namespace velmor::core::testing {

class FakeGpu final : public gpu::GpuDevice {
 public:
  void execute(const gpu::GpuJob& job) override { ++commands_[job.command.kind & 7]; }
  void sync_memory(memory::GuestMemory& memory, std::uint32_t linear_heap_base, std::uint32_t,
                   std::uint32_t, std::source_location) override {
    while (finish_pending_draw(memory, linear_heap_base)) {
    }
    ++syncs_;
  }
  bool finish_pending_draw(memory::GuestMemory&, std::uint32_t) override {
    if (pending_draws_ == 0) return false;
    --pending_draws_;
    return true;
  }
  [[nodiscard]] gpu::RendererSurfaces* hardware_renderer() override { return renderer_.get(); }
  [[nodiscard]] gpu::LcdFramebuffer framebuffer(unsigned screen) const override {
    return framebuffers_[screen & 1];
  }
  [[nodiscard]] bool skipping_frame() const override { return skipping_; }
  void set_skipping_frame(bool skip) override { skipping_ = skip; }

  void set_hardware_renderer(std::unique_ptr<gpu::RendererSurfaces> renderer) {
    renderer_ = std::move(renderer);
  }
  [[nodiscard]] gpu::LcdFramebuffer& framebuffer_registers(unsigned screen) {
    return framebuffers_[screen & 1];
  }
  void set_pending_draws(std::uint32_t n) { pending_draws_ = n; }
  [[nodiscard]] std::uint64_t commands(gpu::GpuCommandKind kind) const {
    return commands_[static_cast<std::uint32_t>(kind) & 7];
  }
  [[nodiscard]] std::uint64_t syncs() const { return syncs_; }

 private:
  std::array<gpu::LcdFramebuffer, 2> framebuffers_{};
  std::unique_ptr<gpu::RendererSurfaces> renderer_;
  std::array<std::uint64_t, 8> commands_{};
  std::uint64_t syncs_ = 0;
  std::uint32_t pending_draws_ = 0;
  bool skipping_ = false;
};

// Puts a FakeGpu, without a thread, in place of the System's GPU; answers it.
template <class System>
FakeGpu& install_fake_gpu(System& system) {
  auto fake = std::make_unique<FakeGpu>();
  FakeGpu& gpu = *fake;
  system.gpu = gpu_thread::GpuThread::start(std::move(fake), false);
  return gpu;
}

}  // namespace velmor::core::testing
