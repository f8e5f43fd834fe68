// A GPU device that does nothing: no jobs run, nothing to sync or finish, no renderer, blank
// framebuffer registers and no frame skipping. Test devices derive from it and override what
// they count or answer.
#pragma once

#include <cstdint>
#include <source_location>

#include "velmor-gpu/src/gpu_device.hpp"

namespace velmor::testing {

class NullGpuDevice : public gpu::GpuDevice {
 public:
  void execute(const gpu::GpuJob&) override {}
  void sync_memory(memory::GuestMemory&, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::source_location) override {}
  bool finish_pending_draw(memory::GuestMemory&, std::uint32_t) override { return false; }
  [[nodiscard]] gpu::RendererSurfaces* hardware_renderer() override { return nullptr; }
  [[nodiscard]] gpu::LcdFramebuffer framebuffer(unsigned) const override { return {}; }
  [[nodiscard]] bool skipping_frame() const override { return false; }
  void set_skipping_frame(bool) override {}
};

}  // namespace velmor::testing
