// The end of every frame: frame counter, shared-page clock, timer list, the GPU's frame-end
// command, the framebuffers the title set, deferred GX commands and the two VBlanks.
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/memory/config.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core {
namespace {

constexpr std::uint8_t VBLANK_TOP = 2;
constexpr std::uint8_t VBLANK_BOTTOM = 3;

}  // namespace

void System::end_frame() {
  const base::PerfTimer timer(base::PerfTime::FrameEnd);
  cpu.exclusive = 0;
  reset_busy_check();
  ++frames;

  const base::MutableBytes block = memory->physical().axi_wram();
  base::check(block.size() >= memory::CONFIG_AND_SHARED_PAGE_BYTES,
              "AXI WRAM holds the configuration page and the shared page");
  memory::write_shared_page_clock(
      block.subspan(memory::SHARED_PAGE_OFFSET,
                    memory::CONFIG_AND_SHARED_PAGE_BYTES - memory::SHARED_PAGE_OFFSET),
      clock_base_ms, cpu.ticks);

  kernel->rebuild_timer_list();
  queue_gx_command(gpu::GpuCommand{static_cast<std::uint32_t>(gpu::GpuCommandKind::FrameEnd), {}},
                   gpu::NO_INTERRUPT);
  services::Gsp::read_framebuffer_info(*this);
  for (services::GspScreenRecord& seen : service_states.gsp.last_framebuffer) seen.tag = 0;
  if (service_states.gsp.deferred_gx) {
    service_states.gsp.deferred_gx = false;
    services::Gsp::run_gx_commands(*this);
  }
  services::Gsp::signal_interrupt(*this, VBLANK_TOP);
  services::Gsp::signal_interrupt(*this, VBLANK_BOTTOM);
}

}  // namespace velmor::core
