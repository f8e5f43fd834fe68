// A GPU that keeps the state the core reads and draws nothing: the power-on state, the LCD
// framebuffer registers that set-framebuffer commands write, counts of the commands it ran and
// of the syncs asked of it. It stands where the command processor will.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "velmor-gpu/src/gpu_device.hpp"

namespace velmor::gpu {

class StandInGpu final : public GpuDevice {
 public:
  void execute(const GpuJob& job) override;
  void sync_memory(core::memory::GuestMemory& memory, std::uint32_t linear_heap_base,
                   std::uint32_t start, std::uint32_t len) override;
  bool finish_pending_draw(core::memory::GuestMemory& memory,
                           std::uint32_t linear_heap_base) override;
  [[nodiscard]] RendererSurfaces* hardware_renderer() override { return renderer_.get(); }
  [[nodiscard]] const LcdFramebuffer& framebuffer(unsigned screen) const override {
    return framebuffers_[screen & 1];
  }

  // For tests and the front end's test pattern.
  void set_hardware_renderer(std::unique_ptr<RendererSurfaces> renderer) {
    renderer_ = std::move(renderer);
  }
  [[nodiscard]] LcdFramebuffer& framebuffer_registers(unsigned screen) {
    return framebuffers_[screen & 1];
  }
  // Draws that are still being shaded elsewhere.
  void set_pending_draws(std::uint32_t n) { pending_draws_ = n; }

  [[nodiscard]] std::uint64_t commands(GpuCommandKind kind) const {
    return commands_[static_cast<std::uint32_t>(kind) & 7];
  }
  [[nodiscard]] std::uint64_t syncs() const { return syncs_; }

 private:
  std::array<LcdFramebuffer, 2> framebuffers_{};
  std::unique_ptr<RendererSurfaces> renderer_;
  std::array<std::uint64_t, 8> commands_{};
  std::uint64_t syncs_ = 0;
  std::uint32_t pending_draws_ = 0;
};

}  // namespace velmor::gpu
