// The front end's display options: the hardware renderer's resolution scale and the title's
// texture packs.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/system/framebuffer_format.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-gpu/src/gpu_screens.hpp"
#include "velmor-gpu/src/pack/texture_packs.hpp"

namespace velmor::core {
namespace {

constexpr std::uint32_t MAX_SCALE = 16;
// Each step of scale takes 1,024 pixels of the device's largest image side.
constexpr std::uint32_t IMAGE_SIDE_PER_SCALE = 1024;

// All of VRAM, then the shown buffers of both screens, each eye, as the registers stand.
std::vector<gpu::GuestRange> ranges_to_write_back(gpu::GpuDevice& device,
                                                  std::uint32_t linear_heap_base) {
  std::vector<gpu::GuestRange> ranges{{GUEST_VRAM_BASE, memory::VRAM_SIZE}};
  for (const unsigned screen : {0u, 1u}) {
    const gpu::LcdFramebuffer fb = device.framebuffer(screen);
    const std::uint32_t buffer = fb.selected != 0 ? 1 : 0;
    const std::uint64_t width = screen == 0 ? 400 : 320;
    const std::uint32_t stride =
        fb.stride != 0 ? fb.stride : LCD_HEIGHT * framebuffer_bytes_per_pixel(fb.format);
    // The stride is the guest's: a size past the address space stops at its top.
    const auto size =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(width * stride, UINT32_MAX));
    for (const std::uint32_t physical : {fb.left[buffer], fb.right[buffer]}) {
      const std::uint32_t guest = framebuffer_guest_address(physical, linear_heap_base);
      if (guest != 0) ranges.push_back({guest, size});
    }
  }
  return ranges;
}

}  // namespace

std::uint32_t System::set_resolution_scale(std::uint32_t requested) {
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  gpu::GpuDevice& device = gpu->gpu();
  const std::vector<gpu::GuestRange> ranges = ranges_to_write_back(device, kernel->linear_base);
  const std::uint32_t old = gpu->scale;
  while (device.finish_pending_draw(*memory, kernel->linear_base)) {
  }

  std::uint32_t result = 1;
  if (gpu::RendererSurfaces* renderer = device.hardware_renderer()) {
    result = device.renderer_scale();
    // Surfaces change scale by blits: without them the scale stays.
    if (renderer->can_blit_rgba8()) {
      const std::uint32_t max = std::max(renderer->max_image_side() / IMAGE_SIDE_PER_SCALE, 1u);
      const std::uint32_t wanted = requested == 0 ? 1 : std::min({requested, max, MAX_SCALE});
      if (wanted != result) {
        const std::vector<std::size_t> dirty = renderer->surfaces_with_dirty_rows(ranges);
        if (auto written = renderer->write_back_surfaces(*memory, kernel->linear_base, dirty);
            !written) {
          static auto& log = log::logger("velmor_gpu::raster::hardware");
          log.error("the GPU could not write back surfaces before changing scale, {}",
                    written.error());
        }
        const std::uint32_t now = device.reset_renderer_surfaces(wanted);
        gpu::GpuScreens* screens = gpu::screens_of(device);
        if (now != result && screens != nullptr && screens->statistics().records_in_between) {
          screens->restart_in_between_record();
        }
        result = now;
      }
    }
  }
  gpu->scale = result;
  config.resolution_scale = result;
  if (result != old) {
    // The remembered surfaces were made at the old scale.
    captured_surfaces = {};
    cadence = {};
  }
  return result;
}

std::uint64_t System::set_texture_packs(bool on) {
  config.texture_packs = on;
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  cadence.replay_ready = false;
  cadence.show_replay = false;
  std::shared_ptr<const gpu::pack::TexturePacks> packs;
  if (on && image && config.data_dir) {
    packs = gpu::pack::TexturePacks::load(
        mods::active_texture_pack_dirs(*config.data_dir, image->header.program_id));
  }
  return install_texture_packs(std::move(packs));
}

std::uint64_t System::install_texture_packs(std::shared_ptr<const gpu::pack::TexturePacks> packs) {
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  const bool taken = gpu->gpu().set_texture_packs(packs);
  texture_pack_count = taken && packs ? packs->picture_count() : 0;
  return texture_pack_count;
}

}  // namespace velmor::core
