// Building and dropping a System, and the TLS blocks of its guest threads.
#include "velmor-core/src/system/system.hpp"

#include <fmt/format.h>

#include <limits>

#include "velmor-base/src/switches.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/gpu_thread/software_hook.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/services/cam/host_camera_source.hpp"
#include "velmor-core/src/system/clock.hpp"
#include "velmor-core/src/system/memory_watch_callbacks.hpp"
#include "velmor-core/src/system/run_loop_switches.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/hud_layer.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/src/shade_queue.hpp"

namespace velmor::core {

bool gpu_thread_wanted(std::optional<bool> configured) {
  if (const auto text = base::env_text("VELMOR_GPU_THREAD")) return *text != "0";
  return configured.value_or(false);
}

std::unique_ptr<System> System::create(SystemConfig config) {
  std::unique_ptr<System> s(new System());
  s->clock_base_ms = core::clock_base_ms(config.fixed_clock_ms, host_time());
  s->service_states.fs = services::new_fs_state(config.data_dir);
  const bool spawn = gpu_thread_wanted(config.gpu_thread);
  s->memory = std::make_unique<memory::GuestMemory>(config.new_3ds, SYSTEM_APPLICATION_MEMORY);
  s->kernel = std::make_unique<kernel::Kernel>(0, memory::MemoryRegion::Application,
                                               DEFAULT_LINEAR_HEAP_BASE);
  // The software rasteriser draws whenever no hardware renderer does: it hands a draw to a
  // renderer only once one is made.
  auto gpu = std::make_unique<gpu::Gpu>();
  gpu->draw_path = std::make_unique<gpu::raster::SoftwareDrawPath>();
  if (config.make_hud) gpu->hud = config.make_hud();
  s->gpu = gpu_thread::GpuThread::start(std::move(gpu), spawn);
  s->gpu_hook = std::make_unique<gpu_thread::SoftwareHook>();
  s->watching_stuck_pcs = !stuck_pc().empty();
  if (!config.skip_busy_loops) s->busy_check_tick = std::numeric_limits<std::uint64_t>::max();
  s->config = std::move(config);
  return s;
}

System::~System() {
  // Nothing may still be drawing into the memory dropped below.
  if (gpu) gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  // Draws shaded ahead finish on the helpers, which are joined before memory, loggers and
  // static pools go; a later System starts them again.
  gpu::shade_queue::stop();
  if (hints) hints->save();
  // The declared order, CPU first, which is not the reverse order C++ would use: memory goes
  // while the idle GPU thread still exists, and the GPU before the title's image.
  cpu = {};
  memory.reset();
  kernel.reset();
  service_states = {};
  gpu.reset();  // joins the "gpu" thread
  gpu_hook.reset();
  image.reset();
}

void System::prepare_tls(std::uint32_t thread_index) {
  memory->prepare_tls(kernel->thread(thread_index).tls_slot);
}

memory::MemoryWatch System::memory_watch() {
  return {memory_watch_on_read, memory_watch_on_write, memory_watch_sync, gpu.get(),
          kernel->linear_base};
}

std::string thread_description(const kernel::GuestThread* thread) {
  if (thread == nullptr) return {};
  return fmt::format("{} (priority {}, core {})", thread->name, thread->priority,
                     thread->processor);
}

std::string thread_name_or(const kernel::GuestThread* thread, std::string_view fallback) {
  return thread != nullptr ? thread->name : std::string(fallback);
}

}  // namespace velmor::core
