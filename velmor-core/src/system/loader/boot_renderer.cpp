// The boot's GPU steps: the hardware renderer, frame interpolation and texture packs.
#include "velmor-core/src/system/loader/boot_renderer.hpp"

#include <memory>
#include <utility>

#include "velmor-base/src/files.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/system/loader/loader_log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/pack/texture_packs.hpp"

namespace velmor::core::loader {

// Sets up the GPU side of a boot: a hardware renderer from the config's factory, frame
// interpolation on top of it, and the title's texture packs. None of the steps can fail the boot;
// what can't be had is logged as a warning and left off. The renderer has to come first, because
// interpolation asks the GPU for what it can do and the packs are installed only with a renderer.
bool make_renderer(System& system, std::uint64_t title_id) {
  const std::shared_ptr<gpu::RendererFactory> factory = system.config.renderer_factory;
  if (!factory) {
    loader_log().warn("no hardware renderer was given, drawing in software");
    return false;
  }
  auto made = system.gpu->create_renderer(system.config.resolution_scale,
                                          system.config.vulkan_context, title_id, *factory);
  if (!made) {
    loader_log().warn("{}, drawing in software", made.error());
    return false;
  }
  loader_log().info("drawing on {} through Vulkan", *made);
  return true;
}

void start_frame_interpolation(System& system) {
  // The pacing and the remembered surfaces start over, as after a change of scale.
  system.cadence = {};
  system.captured_surfaces = {};
  gpu_thread::GpuThread& thread = *system.gpu;
  // The GPU object is called directly from here, so the GPU thread must have finished its work
  // first. The second wait does the same before the result is read.
  thread.wait_idle(gpu_thread::WAIT_OUTSIDE);
  auto* gpu = dynamic_cast<gpu::Gpu*>(&thread.gpu());
  const bool answered = gpu != nullptr && gpu->set_frame_interpolation(true);
  thread.wait_idle(gpu_thread::WAIT_OUTSIDE);
  // When the cast fails, answered is false and the null pointer is not followed.
  thread.interpolating = answered && gpu->frame_interpolation();
  if (thread.interpolating) {
    loader_log().info("frame interpolation on");
  } else {
    loader_log().warn(
        "frame interpolation takes the 3D drawn on the GPU and shown with Vulkan, it is off");
  }
}

void load_texture_packs(System& system, std::uint64_t title_id, bool with_renderer) {
  const SystemConfig& c = system.config;
  if (!c.data_dir || !c.texture_packs) return;
  const auto folders = mods::active_texture_pack_dirs(*c.data_dir, title_id);
  if (with_renderer) {
    if (auto packs = gpu::pack::TexturePacks::load(folders)) {
      system.install_texture_packs(std::move(packs));
    }
    return;
  }
  // Without a renderer the folders are only looked into, to warn once if the user has packs that
  // won't show. A folder that can't be listed counts as empty.
  for (const auto& folder : folders) {
    const auto entries = base::list_folder(folder);
    if (entries && !entries->empty()) {
      loader_log().warn("texture packs need the 3D drawn on the GPU, they are left out");
      return;
    }
  }
}

}  // namespace velmor::core::loader
