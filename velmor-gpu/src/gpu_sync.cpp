// Coherence of guest memory with the hardware renderer, and the screen options of the live
// block.
#include <atomic>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/gpu.hpp"

namespace velmor::gpu {
namespace {

// One 400x240 screen of 4-byte pixels: callers that sync this much are sampled in the log.
constexpr std::uint32_t TOP_SCREEN_BYTES = 384'000;

}  // namespace

void Gpu::sync_memory(const MemoryContext& memory, std::uint32_t address, std::uint32_t length,
                      std::source_location site) {
  if (length == TOP_SCREEN_BYTES) {
    static std::atomic<std::uint64_t> screen_syncs{0};
    if (screen_syncs.fetch_add(1, std::memory_order_relaxed) % 5 == 0) {
      static auto& diag = log::logger("velmor_gpu::diag");
      diag.info("sync_memory of a top screen's worth at {:08x}, called from {}:{}:{}", address,
                site.file_name(), site.line(), site.column());
    }
  }
  finish_pending_draws(memory);
  if (!renderer) return;
  if (auto written = renderer->write_back_range(memory, address, length); !written) {
    static auto& gpu_log = log::logger("velmor_gpu");
    gpu_log.error("the GPU could not write back a buffer, {}", written.error());
  }
}

void Gpu::refresh_live_options() {
  const GpuLiveState& l = *live;
  screen_options = ScreenOptions{
      .bottom_transfers_off = l.flag(FLAG_BOTTOM_TRANSFERS_OFF) != 0,
      .bottom_transfers_needed = l.flag(FLAG_BOTTOM_TRANSFERS_NEEDED) != 0,
      .bottom_hold_single = l.flag(FLAG_BOTTOM_HOLD_SINGLE) != 0,
      .bottom_hold_ignored = l.flag(FLAG_BOTTOM_HOLD_IGNORED) != 0,
  };
}

}  // namespace velmor::gpu
