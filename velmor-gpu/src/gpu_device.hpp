// What the core uses of the GPU: running jobs, making guest memory coherent, the LCD
// framebuffer registers and the hardware renderer's surfaces. The core holds the GPU through
// this interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/gpu_job.hpp"

namespace velmor::gpu {

// The LCD framebuffer registers of one screen, physical addresses as the title set them.
struct LcdFramebuffer {
  std::array<std::uint32_t, 2> left{};   // buffer 0, buffer 1
  std::array<std::uint32_t, 2> right{};  // buffer 0, buffer 1
  std::uint32_t stride = 0;              // bytes per column; 0 means 240 pixels
  std::uint32_t format = 0;              // bits 0-2: pixel format
  std::uint32_t selected = 0;            // 0 or 1
};

// A renderer surface that a framebuffer in guest memory was compared with.
struct SurfaceMatch {
  std::uint64_t surface = 0;
  bool equal = false;  // the guest bytes equal the surface's contents
  friend bool operator==(const SurfaceMatch&, const SurfaceMatch&) = default;
};

// The hardware renderer's surfaces as the core's memory watch and framebuffer comparison see
// them.
class RendererSurfaces {
 public:
  virtual ~RendererSurfaces() = default;
  // The front end's live option: no write-back of exactly one top screen's bytes.
  [[nodiscard]] virtual bool skip_screen_sync() const = 0;
  // Surfaces with the depth flag whose guest range overlaps [start, start + len).
  [[nodiscard]] virtual std::vector<std::size_t> depth_surfaces_overlapping(
      std::uint32_t start, std::uint32_t len) const = 0;
  // Those of the given surfaces whose dirty rows overlap the range.
  [[nodiscard]] virtual std::vector<std::size_t> dirty_overlapping(
      const std::vector<std::size_t>& surfaces, std::uint32_t start, std::uint32_t len) const = 0;
  // Address, size and format of each surface, for log lines.
  [[nodiscard]] virtual std::vector<std::string> describe_surfaces(
      const std::vector<std::size_t>& surfaces) const = 0;
  virtual base::Status<std::string> write_back_surfaces(
      core::memory::GuestMemory& memory, std::uint32_t linear_heap_base,
      const std::vector<std::size_t>& surfaces) = 0;
  virtual void clear_write_back_pending(std::size_t surface) = 0;
  // Finds the surface at the address with that format and stride, and compares the bytes.
  [[nodiscard]] virtual std::optional<SurfaceMatch> write_matches_surface(
      std::uint32_t address, std::uint32_t height, std::uint32_t width,
      std::uint32_t pixels_per_column, std::uint32_t format, base::Bytes bytes) = 0;
};

class GpuDevice {
 public:
  virtual ~GpuDevice() = default;
  // Runs the job's command on the calling thread.
  virtual void execute(const GpuJob& job) = 0;
  // Finishes pending CPU draws, then writes back or drops renderer surfaces over the range.
  virtual void sync_memory(core::memory::GuestMemory& memory, std::uint32_t linear_heap_base,
                           std::uint32_t start, std::uint32_t len) = 0;
  // Finishes the oldest draw still being shaded elsewhere; false when none is pending.
  virtual bool finish_pending_draw(core::memory::GuestMemory& memory,
                                   std::uint32_t linear_heap_base) = 0;
  // The hardware renderer's surfaces; null while the software rasteriser draws.
  [[nodiscard]] virtual RendererSurfaces* hardware_renderer() = 0;
  // Screen 0 top, 1 bottom.
  [[nodiscard]] virtual const LcdFramebuffer& framebuffer(unsigned screen) const = 0;
};

}  // namespace velmor::gpu
