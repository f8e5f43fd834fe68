// The key a guest buffer is asked for by, the checks a key passes before anything is made for
// it, and the scales its surface gets.
#pragma once

#include <cstdint>

#include "velmor-gpu/src/surface_format.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

struct SurfaceKey {
  std::uint32_t address = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::SurfaceFormat format = gpu::ColorFormat::Rgba8;
  bool tiled = false;
};

// Guest rows [first, end) the caller is about to read: they narrow the overlap test only.
struct RowWindow {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

struct SurfaceScales {
  std::uint32_t scale = 1;
  std::uint32_t twin_scale = 1;
};

// Where guest buffers may lie, as the checks see guest memory.
struct GuestSpans {
  std::uint32_t linear_base = 0;  // guest address of FCRAM's linear mapping
  std::uint64_t fcram_size = 0;
};

inline constexpr std::uint32_t GUEST_VRAM_BASE = 0x1F000000;
inline constexpr std::uint64_t LINEAR_WINDOW_BYTES = 0x10000000;

// Small tiled buffers (bloom and other passes) stay at scale 1 unless `one_x_bloom` is off. The
// twin scale is capped by VELMOR_TWIN_SCALE only above scale 1 and with both blit kinds.
[[nodiscard]] SurfaceScales surface_scales(const SurfaceKey& key, std::uint32_t renderer_scale,
                                           bool both_blits, bool one_x_bloom,
                                           device::TwinScale twin);

// A key whose bytes run past VRAM or FCRAM's linear window from its address (or past 256 MiB
// elsewhere), or whose scaled sides pass the device's largest image, is refused: its surface and
// the host buffers of its byte length would be unbounded. The caller then works on the CPU.
[[nodiscard]] HardwareStatus check_surface_key(const SurfaceKey& key, const GuestSpans& spans,
                                               std::uint32_t scale, std::uint32_t max_image_size);

}  // namespace velmor::vulkan::renderer
