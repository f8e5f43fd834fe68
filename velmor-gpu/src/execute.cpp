// Carrying out one GpuCommand, and keeping guest memory coherent with what the renderer drew.
#include <atomic>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/gpu_log.hpp"
#include "velmor-gpu/src/transfer_engine.hpp"

namespace velmor::gpu {
namespace {

// One 400x240 screen of 4-byte pixels.
constexpr std::uint32_t TOP_SCREEN_BYTES = 384'000;

// Calls that sync one top screen's worth, for the process; every fifth is logged, at debug: a
// picture shown from the CPU syncs one a frame.
std::atomic<std::uint64_t> top_screen_syncs{0};

}  // namespace

void Gpu::execute(const GpuCommand& command, const MemoryContext& memory, GpuHook& hook) {
  const auto& w = command.words;
  switch (static_cast<GpuCommandKind>(command.kind)) {
    case GpuCommandKind::CommandList:
      // A change the front end made in its menus takes effect at the next list.
      refresh_live_options();
      if (renderer) renderer->set_anisotropy(anisotropy_level(live->anisotropy.load()));
      run_command_list(memory, hook, w[0], w[1]);
      break;
    case GpuCommandKind::MemoryFill:
      memory_fill(*this, memory, command);
      break;
    case GpuCommandKind::DisplayTransfer:
      display_transfer(*this, memory, command);
      break;
    case GpuCommandKind::TextureCopy:
      texture_copy(*this, memory, command);
      break;
    case GpuCommandKind::DmaCopy:
      dma_copy(*this, memory, command);
      break;
    case GpuCommandKind::SetFramebuffer:
      set_framebuffer(w[0], w[1], w[2], w[3], w[4], w[5]);
      break;
    case GpuCommandKind::WriteExternalRegister:
      write_external_register(w[0], w[1]);
      break;
    case GpuCommandKind::FrameEnd:
      // Changes no GPU state: its end marks the frame boundary for the GPU thread's timing.
      hook.on_frame_end();
      break;
    default: {
      static log::Once once;
      if (once.first()) gpu_log().debug("GPU command of unknown kind {} ignored", command.kind);
      break;
    }
  }
}

void Gpu::execute(const GpuJob& job) {
  base::check(job.memory != nullptr && job.hook != nullptr, "a GPU job without its memory or hook");
  execute(job.command, MemoryContext{*job.memory, job.linear_heap_base}, *job.hook);
}

void Gpu::sync_memory(const MemoryContext& memory, std::uint32_t address, std::uint32_t length,
                      std::source_location caller) {
  if (length == TOP_SCREEN_BYTES &&
      top_screen_syncs.fetch_add(1, std::memory_order_relaxed) % 5 == 0) {
    static auto& diag = log::logger("velmor_gpu::diag");
    diag.debug("sync_memory of a top screen's worth at {:08x}, called from {}:{}:{}", address,
               caller.file_name(), caller.line(), caller.column());
  }
  finish_pending_draws(memory);
  if (!renderer) return;
  if (auto done = renderer->write_back_range(memory, address, length); !done) {
    gpu_log().error("the GPU could not write back a buffer, {}", done.error());
  }
}

void Gpu::sync_memory(memory::GuestMemory& memory, std::uint32_t linear_heap_base,
                      std::uint32_t start, std::uint32_t len, std::source_location caller) {
  sync_memory(MemoryContext{memory, linear_heap_base}, start, len, caller);
}

bool Gpu::finish_pending_draw(memory::GuestMemory& memory, std::uint32_t linear_heap_base) {
  return draw_path->finish_pending_draw(*this, MemoryContext{memory, linear_heap_base});
}

LcdFramebuffer Gpu::framebuffer(unsigned screen) const {
  const ScreenRegs& s = screens[screen & 1];
  return {{s.buffer0_left, s.buffer1_left},
          {s.buffer0_right, s.buffer1_right},
          s.stride,
          s.format,
          s.shown_buffer};
}

}  // namespace velmor::gpu
