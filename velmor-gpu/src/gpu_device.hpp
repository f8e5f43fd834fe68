// What the core uses of the GPU: running jobs, making guest memory coherent, the LCD
// framebuffer registers, the frame-skip flag and the hardware renderer's surfaces. The Gpu
// implements it; the core's GPU thread holds the GPU through it, so its tests can count.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/gpu_job.hpp"
#include "velmor-gpu/src/renderer.hpp"
#include "velmor-gpu/src/renderer_surfaces.hpp"

namespace velmor::gpu {

namespace pack {
class TexturePacks;
}

// The LCD framebuffer registers of one screen, physical addresses as the title set them.
struct LcdFramebuffer {
  std::array<std::uint32_t, 2> left{};   // buffer 0, buffer 1
  std::array<std::uint32_t, 2> right{};  // buffer 0, buffer 1
  std::uint32_t stride = 0;              // bytes per column; 0 means 240 pixels
  std::uint32_t format = 0;              // bits 0-2: pixel format
  std::uint32_t selected = 0;            // 0 or 1
  friend bool operator==(const LcdFramebuffer&, const LcdFramebuffer&) = default;
};

class GpuDevice {
 public:
  virtual ~GpuDevice() = default;
  // Runs the job's command on the calling thread.
  virtual void execute(const GpuJob& job) = 0;
  // Finishes pending CPU draws, then has the hardware renderer write back what it drew over
  // [start, start + len), before the caller touches that memory.
  virtual void sync_memory(memory::GuestMemory& memory, std::uint32_t linear_heap_base,
                           std::uint32_t start, std::uint32_t len,
                           std::source_location caller = std::source_location::current()) = 0;
  // Finishes the oldest draw still being shaded elsewhere; false when none is pending.
  virtual bool finish_pending_draw(memory::GuestMemory& memory, std::uint32_t linear_heap_base) = 0;
  // The hardware renderer's surfaces; null while the software rasteriser draws.
  [[nodiscard]] virtual RendererSurfaces* hardware_renderer() = 0;
  // Screen 0 top, 1 bottom.
  [[nodiscard]] virtual LcdFramebuffer framebuffer(unsigned screen) const = 0;
  // While set, the frame's draws, framebuffer set-up and transfers to the screens are dropped.
  [[nodiscard]] virtual bool skipping_frame() const = 0;
  virtual void set_skipping_frame(bool skip) = 0;

  // Makes the hardware renderer (on the presenter's shared context when one is given) and
  // answers its status text, or the error text; a GPU that cannot make one answers an error.
  virtual base::Result<std::string, std::string> create_renderer(
      std::uint32_t scale, std::shared_ptr<VulkanContext> shared_context,
      std::optional<std::uint64_t> title_id, RendererFactory& factory);
  // The hardware renderer's resolution scale in force; 1 without a renderer.
  [[nodiscard]] virtual std::uint32_t renderer_scale() const { return 1; }
  // Has the hardware renderer wait for its work, drop every surface and cache and go on at
  // the scale; the scale in force after it (1 without a renderer).
  virtual std::uint32_t reset_renderer_surfaces(std::uint32_t /*scale*/) { return 1; }
  // Installs texture packs (none drops them) for both draw paths; whether they were taken.
  virtual bool set_texture_packs(std::shared_ptr<const pack::TexturePacks> /*packs*/) {
    return false;
  }
};

}  // namespace velmor::gpu
