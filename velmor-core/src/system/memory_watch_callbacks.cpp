// The memory watch's callbacks into the GPU side.
#include "velmor-core/src/system/memory_watch_callbacks.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-gpu/src/sync_samples.hpp"
#include "velmor-memory/core_switches.hpp"

namespace velmor::core {
namespace {

// The static reference is set on the first call, so later calls skip the lookup by name.
log::Logger& memory_log() {
  static auto& log = log::logger("velmor_core::memory");
  return log;
}
log::Logger& diag_log() {
  static auto& log = log::logger("velmor_gpu::diag");
  return log;
}

}  // namespace

void memory_watch_on_read(void* data, std::uint32_t base, memory::GuestMemory& memory,
                          std::uint32_t start, std::uint32_t len) {
  auto& thread = *static_cast<gpu_thread::GpuThread*>(data);
  // The end is added in 64 bits, so a range that reaches the top of the address space shows
  // 0x100000000 instead of wrapping to 0.
  memory_log().debug("the CPU reads 0x{:08X}..0x{:08X}, which the GPU drew, written back first",
                     start, std::uint64_t{start} + len);
  base::add_perf_count(base::PerfCount::GpuSyncs);
  const base::PerfTimer timer(base::PerfTime::GpuSync);
  // The device is used directly from the calling thread below, so the GPU thread has to be idle
  // first.
  thread.wait_idle(gpu_thread::WAIT_OUTSIDE);
  gpu::GpuDevice& gpu = thread.gpu();
  // This runs before the surfaces are looked up, since a draw still pending could dirty one that
  // the lists would then miss.
  while (gpu.finish_pending_draw(memory, base)) {
  }
  gpu::RendererSurfaces* renderer = gpu.hardware_renderer();
  if (renderer == nullptr) return;
  const std::vector<std::size_t> picked = renderer->depth_surfaces_overlapping(start, len);
  // The dirty ones are a second list because clean surfaces in picked need no write-back, yet lose
  // their pending flag too.
  std::vector<std::size_t> dirty = renderer->dirty_overlapping(picked, start, len);
  if (!dirty.empty()) {
    base::add_perf_count(base::PerfCount::DirtyWriteBacks);
    // The value before the increment is tested, so write-backs 0, 40 and 80 are the ones logged.
    const std::uint64_t sample = gpu::write_back_samples().fetch_add(1, std::memory_order_relaxed);
    if (sample % 40 == 0 && diag_log().enabled(log::Level::Info)) {
      diag_log().info("{} sync write-back for {:08x}+{:x}: [{}]", "depth", start, len,
                      fmt::join(renderer->describe_surfaces(dirty), ", "));
    }
  }
  // One top screen's bytes may be left alone: the front end's live option, else the switch.
  if (len == TOP_SCREEN_BYTES && (renderer->skip_screen_sync() || memory::skip_screen_sync())) {
    // An empty list still goes through the call below, so a skipped screen has its pending flags
    // cleared as well.
    dirty.clear();
  }
  if (const auto done = renderer->write_back_surfaces(memory, base, dirty); done) {
    // Flags are cleared only after success, and a failed write-back leaves the surfaces marked.
    for (const std::size_t s : picked) renderer->clear_write_back_pending(s);
  } else {
    static auto& gpu_log = log::logger("velmor_gpu");
    gpu_log.error("the GPU could not write back a buffer, {}", done.error());
  }
}

void memory_watch_on_write(void* data, std::uint32_t base, memory::GuestMemory& memory,
                           std::uint32_t start, std::uint32_t len) {
  auto& thread = *static_cast<gpu_thread::GpuThread*>(data);
  memory_log().debug("the CPU writes 0x{:08X}..0x{:08X}, which the GPU drew, written back first",
                     start, std::uint64_t{start} + len);
  base::add_perf_count(base::PerfCount::GpuSyncs);
  const base::PerfTimer timer(base::PerfTime::GpuSync);
  // Lengths from 0x10000 up count as big, and 0xFFFF does not.
  if (len > 0xFFFF) {
    const std::uint64_t sample = gpu::big_write_samples().fetch_add(1, std::memory_order_relaxed);
    if (sample % 100 == 0 && diag_log().enabled(log::Level::Info)) {
      diag_log().info("big CPU write over GPU memory {:08x}+{:x}", start, len);
    }
  }
  thread.wait_idle(gpu_thread::WAIT_OUTSIDE);
  thread.gpu().sync_memory(memory, base, start, len);
}

void memory_watch_sync(void* data) {
  // This callback waits and does nothing else: no write-back, and no range to sync.
  static_cast<gpu_thread::GpuThread*>(data)->wait_idle(gpu_thread::WAIT_SYNC);
}

}  // namespace velmor::core
