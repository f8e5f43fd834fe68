// The statistics line the front end shows.
#include <fmt/format.h>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"

namespace velmor::core {
namespace {

// The device's own counts; a device that keeps none shows zeros.
gpu::GpuStatistics gpu_statistics(gpu::GpuDevice& device) {
  // Builds one line of text from the kernel's threads, the loaded modules, the frame count and the
  // device's statistics. The GPU thread is brought to idle before the device's counts are read.
  // The in-between part appears if the device records such frames, the interpreted share if a code
  // source is set.
  if (const gpu::GpuScreens* screens = gpu::screens_of(device)) return screens->statistics();
  return {};
}

}  // namespace

std::string System::stats_line() {
  std::size_t threads = 0;
  for (const kernel::GuestThread& t : kernel->threads) {
    if (t.state != kernel::ThreadState::Ended) ++threads;
  }
  const std::size_t modules = service_states.ldr_ro.modules.size();
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  const gpu::GpuStatistics stats = gpu_statistics(gpu->gpu());

  std::string line = fmt::format(
      "frame {} | {} threads | {} modules | {} draws | {} transfers | {} fills | gpu {}", frames,
      threads, modules, stats.draws, stats.display_transfers, stats.memory_fills,
      base::format_duration(stats.busy, 1));
  if (stats.records_in_between) line += fmt::format(" | in between {}", cadence.in_between_frames);
  if (code_source) {
    const std::uint64_t run = interpreted_instructions + native_instructions;
    // Before the first instruction has run the divisor is 1 instead of 0, so the share is a number
    // and not the result of 0 / 0.
    const double share =
        static_cast<double>(interpreted_instructions + code_source->interpreted_instructions()) *
        100.0 / static_cast<double>(run == 0 ? 1 : run);
    line += fmt::format(" | interpreted {:.2f}%", share);
  }
  return line;
}

}  // namespace velmor::core
