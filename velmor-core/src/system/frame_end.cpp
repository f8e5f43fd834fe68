// The end of every frame: frame counter, shared-page clock, timer list, the GPU's frame-end
// command, the framebuffers the title set, the screen cadence, deferred GX commands and the
// two VBlanks.
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-memory/config.hpp"

namespace velmor::core {
namespace {

constexpr std::uint8_t VBLANK_TOP = 2;
constexpr std::uint8_t VBLANK_BOTTOM = 3;
// About once a minute.
constexpr std::uint64_t HINTS_SAVE_FRAMES = 3600;

// Whether the title draws a new top-screen picture every frame, every second frame or in
// another rhythm: in-between pictures and replays are made only at every second frame.
void run_screen_cadence(System& s) {
  s.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  gpu::GpuScreens* screens = gpu::screens_of(s.gpu->gpu());
  const bool renderer = screens != nullptr && s.gpu->gpu().hardware_renderer() != nullptr;
  const bool records = screens != nullptr && screens->statistics().records_in_between;
  const bool replaying = records && renderer && screens->is_recording();
  const auto discard = [&](bool keep) {
    if (!renderer) return;
    s.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    screens->discard_recording(keep);
  };

  ScreenCadence& c = s.cadence;
  ++c.frame_count;
  c.in_between = false;
  const std::optional<gpu::SurfaceMatch> d = s.screen_matches_surface(0, false);
  if (!d || c.last == d) {
    if (c.frame_count - c.last_change > 2) {
      c.replay_ready = false;
      c.show_replay = false;
      discard(false);
    }
    return;
  }
  const std::uint64_t previous = c.last_gap;
  const std::uint64_t gap = c.frame_count - c.last_change;
  c.last_gap = gap;
  c.last_change = c.frame_count;
  c.last = d;

  s.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  const std::optional<gpu::InterpolationCounts> r =
      screens != nullptr ? screens->take_interpolation_frame() : std::nullopt;
  const bool pattern = gap == 2 || (gap == 1 && previous == 3);
  // Counts: seen, paired, given deltas, refused at hold-off 0, refused above it.
  const bool good =
      gap == 2 && r && (*r)[2] != 0 && 2 * (*r)[1] >= (*r)[0] && 4 * (*r)[3] <= (*r)[1];
  if (replaying) {
    s.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    if (good && screens->finish_replay_tape_batch()) {
      c.replay_ready = true;
      ++c.in_between_frames;
    } else {
      screens->reset_replay_slot();
      c.replay_ready = false;
      c.show_replay = false;
    }
  } else {
    c.replay_ready = false;
    c.show_replay = false;
    c.in_between = good;
    if (good) ++c.in_between_frames;
  }
  discard(pattern && records);
}

}  // namespace

void System::end_frame() {
  const base::PerfTimer timer(base::PerfTime::FrameEnd);
  cpu.exclusive = 0;
  reset_busy_check();
  ++frames;
  if (frames % HINTS_SAVE_FRAMES == 0 && hints) hints->save();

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
  for (services::GspScreenSeen& seen : service_states.gsp.screen_seen) seen.seen = 0;
  if (gpu->interpolating) run_screen_cadence(*this);
  if (service_states.gsp.gx_deferred) {
    service_states.gsp.gx_deferred = false;
    services::Gsp::run_gx_commands(*this);
  }
  services::Gsp::signal_interrupt(*this, services::GSP_PDC0);
  services::Gsp::signal_interrupt(*this, services::GSP_PDC1);
}

}  // namespace velmor::core
