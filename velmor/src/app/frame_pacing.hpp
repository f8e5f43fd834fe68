// The frame scheduler of each redraw: when to run an emulated frame, when to present, how long
// to wait, fast-forward, the timing of the game's own frames, and the stop frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "velmor/src/app/precise_wait.hpp"
#include "velmor/src/app/seams/frame_driver.hpp"
#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::settings {
struct PadButtons;
}
namespace velmor::present {
class Presenter;
}

namespace velmor::app {

struct App;

using Instant = std::chrono::steady_clock::time_point;

// One emulated frame: 59.8312 frames a second.
inline constexpr std::chrono::nanoseconds FRAME_NS{16'713'680};
// A frame deadline further behind than this is pulled to now: no burst of catch-up frames.
inline constexpr std::chrono::nanoseconds RESYNC_LIMIT{200'000'000};
// Presents skipped in a row while behind; the next one is shown.
inline constexpr std::uint32_t SKIP_LIMIT = 4;
// How far behind the frame deadline the limited present modes count as behind.
inline constexpr std::chrono::nanoseconds HALF_FRAME{8'356'840};
// The longest regular gap between two game frames: three emulated frames.
inline constexpr std::chrono::nanoseconds GAME_FRAME_WINDOW{50'141'040};

// Instant arithmetic saturates at the clock's ends; a negative difference counts as zero.
[[nodiscard]] Instant later_by(Instant instant, std::chrono::nanoseconds duration);
[[nodiscard]] Instant earlier_by(Instant instant, std::chrono::nanoseconds duration);
[[nodiscard]] std::chrono::nanoseconds time_between(Instant from, Instant to);

// Total, longest and count of the frame steps or presents of one statistics window.
struct FrameTimes {
  std::chrono::nanoseconds total{0};
  std::chrono::nanoseconds longest{0};
  std::uint32_t count = 0;

  void add(std::chrono::nanoseconds sample);
  friend bool operator==(const FrameTimes&, const FrameTimes&) = default;
};

// The present interval of a limit (fps60 presents in lock-step with the emulated frames on a
// path of its own); none for uncapped while the emulation runs: every update presents.
[[nodiscard]] std::optional<std::chrono::nanoseconds> present_interval(settings::FpsLimit limit,
                                                                       bool running);

// The presenter as the scheduler sees it.
enum class PresentTarget : std::uint8_t { no_window, plain, opengl, vulkan_fifo, vulkan_other };
[[nodiscard]] PresentTarget present_target(const std::optional<present::Presenter>& presenter);
// Only where a present can block does skipping presents let a slow emulation catch up.
[[nodiscard]] constexpr bool present_can_block(PresentTarget target) {
  return target == PresentTarget::opengl || target == PresentTarget::vulkan_fifo;
}

// RT/R2 (10) unless one of the fourteen game slots holds it, else R3 (15) likewise, else none.
[[nodiscard]] std::optional<std::uint16_t> pad_fast_forward_button(const settings::PadButtons& pad);

// A session runs, no keyboard request waits and no pause, focus loss, options screen or storage
// migration holds it.
[[nodiscard]] bool emulation_running(const App& app,
                                     const std::optional<seams::SessionFrames>& session);

// At the very start of an update: a deadline more than RESYNC_LIMIT behind moves to now.
void resync_frame_deadline(App& app, Instant now);

// The wait that ends an update.
struct PacingWait {
  Instant deadline;
  bool precise = false;
  friend bool operator==(const PacingWait&, const PacingWait&) = default;
};

// The scheduler's part of an update: the running condition and fast-forward, then at most one
// emulated frame and at most one present. Returns the wait to make once the update's remaining
// work is done; none when the update must not wait.
[[nodiscard]] std::optional<PacingWait> schedule_frame(App& app, seams::FrameDriver& frames,
                                                       PresentTarget target, WaitClock& clock);

// VELMOR_STOP_FRAME, read each update: an unsigned decimal with an optional "+"; once the
// session's emulated frames reach it the run ends. Anything else is ignored.
void check_stop_frame(App& app, const std::optional<seams::SessionFrames>& session);

}  // namespace velmor::app
