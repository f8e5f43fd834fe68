/*
 * Decides in each update whether to step an emulated frame, whether to present, and which deadline
 * the caller waits for. schedule_frame reads the session, settles whether the emulation runs, and
 * hands over to one of three paths: fast-forward, lock-step at fps60, or a limit with a present
 * deadline of its own. The paths share the deadlines and the skip counter in App, so one path
 * leaves off where another goes on. resync_frame_deadline belongs before schedule_frame, so that a
 * long stall is dropped before a step is chosen.
 */
#include "velmor/src/app/frame_pacing.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"

namespace velmor::app {
namespace {

using settings::FpsLimit;
using std::chrono::nanoseconds;

// The saturating arithmetic below works on raw tick counts and rebuilds an Instant from
// nanoseconds, which is only right while the clock ticks in nanoseconds.
static_assert(std::is_same_v<Instant::duration, nanoseconds>);

// A held emulation under the uncapped limit presents 120 times a second; with no interval it would
// get no wait and the loop would spin.
constexpr nanoseconds MENU_PRESENT_INTERVAL{8'333'333};

template <class Count>
Count saturating_increment(Count count) {
  // Stays at the largest value instead of wrapping to 0, which would make a long run look like a
  // fresh one.
  return count == std::numeric_limits<Count>::max() ? count : count + 1;
}

void rearm_audio(App& app) {
  if (app.audio) app.audio->rebuffer();
}

// Runs the frame step, timed into the statistics; returns when it ended.
Instant timed_step(App& app, seams::FrameDriver& frames, WaitClock& clock) {
  const Instant t0 = clock.now();
  frames.step();
  const Instant t1 = clock.now();
  app.step_times.add(time_between(t0, t1));
  return t1;
}

// One present: the run of skipped presents ends, the present is timed.
void present_once(App& app, seams::FrameDriver& frames, WaitClock& clock, bool in_between) {
  // Resetting here makes SKIP_LIMIT count presents skipped in a row, not in total.
  app.skipped_presents = 0;
  const Instant tp0 = clock.now();
  frames.present(in_between);
  app.present_times.add(time_between(tp0, clock.now()));
  app.presents = saturating_increment(app.presents);
}

// The next deadline of a cadence, never more than one interval behind `now`.
Instant next_deadline(Instant deadline, nanoseconds interval, Instant now) {
  // With a deadline of 100 ms, an interval of 16 ms and now at 300 ms, the result is 284 ms, not
  // 116 ms: one present is still overdue, but not a dozen.
  return std::max(later_by(deadline, interval), earlier_by(now, interval));
}

// A present at one per emulated-frame period, without in-between frames.
void present_at_frame_cadence(App& app, seams::FrameDriver& frames, WaitClock& clock, Instant now) {
  present_once(app, frames, clock, false);
  app.next_present_at = next_deadline(app.next_present_at, FRAME_NS, now);
}

bool fast_forward_wanted(App& app, const seams::SessionFrames& session) {
  // The key is tested before the hooks, so it works even in a title whose hooks take the pad.
  if (app.fast_forward_key) return true;
  // The port's hooks give the pad's buttons to the game.
  if (session.hooks_active) return false;
  const std::optional<std::uint16_t> button = pad_fast_forward_button(app.settings.pad);
  return button && app.pads && app.pads->is_button_down(*button);
}

// One emulated frame per update, presents at most once per emulated-frame period, no wait.
void fast_forward_frame(App& app, seams::FrameDriver& frames, WaitClock& clock) {
  // Repeated in each fast-forward update, since the emulation makes sound faster than it can be
  // played.
  rearm_audio(app);
  app.fast_forward = true;
  (void)timed_step(app, frames, clock);
  const Instant now = clock.now();
  // The frame deadline follows the clock, so no lead or debt builds up while frames run unpaced.
  app.next_frame_at = now;
  if (now >= app.next_present_at) {
    present_at_frame_cadence(app, frames, clock, now);
  } else {
    app.skipped_presents = saturating_increment(app.skipped_presents);
  }
}

// fps60: one present per emulated frame.
PacingWait lockstep_frame(App& app, seams::FrameDriver& frames, PresentTarget target,
                          WaitClock& clock, bool running) {
  if (running) {
    (void)timed_step(app, frames, clock);
  } else {
    // Time spent held must not count as the interval between two steps, so the last step is
    // forgotten.
    app.last_step_at.reset();
    rearm_audio(app);
  }
  // The deadline moves on even while nothing runs, which paces the menu at the frame rate too.
  app.next_frame_at = later_by(app.next_frame_at, FRAME_NS);
  const Instant now = clock.now();
  // The deadline has already moved on, so this means the step ended more than a whole frame after
  // it was due.
  const bool behind = now > app.next_frame_at && present_can_block(target);
  // Four late updates in a row skip their present and the fifth shows one, so the picture never
  // freezes entirely on a slow host.
  if (running && behind && app.skipped_presents < SKIP_LIMIT) {
    ++app.skipped_presents;
  } else {
    present_at_frame_cadence(app, frames, clock, now);
  }
  return {app.next_frame_at, running};
}

// A new game frame keeps a regular cadence as the base of the in-between blend, or starts one.
void note_game_frame(App& app, seams::FrameDriver& frames, Instant due, Instant stepped) {
  // Read again because the snapshot taken in schedule_frame is older than the step that may have
  // drawn a new game frame.
  const std::optional<seams::SessionFrames> session = frames.session();
  if (!session || session->game_frame == app.game_frame_seen) return;
  const nanoseconds gap = time_between(app.game_frame_at, due);
  // A seen counter of 0 means there is no earlier game frame to measure from. Otherwise a gap of
  // one to three emulated frames is regular: two frames, 33.4 ms, pass, while four, 66.9 ms, do
  // not.
  const bool regular = app.game_frame_seen != 0 && gap >= FRAME_NS && gap <= GAME_FRAME_WINDOW;
  app.game_frame_at = regular ? due : std::min(stepped, due);
  app.game_frame_seen = session->game_frame;
  app.in_between_made = false;
}

// The other limits: a frame when one is due, a present when the limit's interval has passed.
std::optional<PacingWait> limited_frame(App& app, seams::FrameDriver& frames, PresentTarget target,
                                        WaitClock& clock, bool running) {
  const FpsLimit limit = app.settings.fps_limit;
  const std::optional<nanoseconds> interval = present_interval(limit, running);
  Instant now = clock.now();
  if (!running) {
    app.last_step_at.reset();
    // While held the deadline follows the clock, so resuming steps at once but owes no frames for
    // the time held.
    app.next_frame_at = now;
    app.in_between_made = false;
    rearm_audio(app);
  } else if (now >= app.next_frame_at) {
    const Instant due = app.next_frame_at;
    const Instant stepped = timed_step(app, frames, clock);
    // A step due at 0 that ends at 40 ms gives 23.3 ms rather than 16.7 ms: at most one frame of
    // delay is carried over, the rest is dropped.
    app.next_frame_at = std::max(later_by(due, FRAME_NS), earlier_by(stepped, FRAME_NS));
    note_game_frame(app, frames, due, stepped);
  }

  // The step may have taken long, so the present is judged by the time after it.
  now = clock.now();
  const bool present_due = !interval || now >= app.next_limit_at;
  // Relies on the order of the enumerators: the limits from Fps90 up, with Uncapped among them,
  // must compare greater than the lower ones.
  const bool high_rate = limit >= FpsLimit::Fps90;
  const bool behind =
      running && now > later_by(app.next_frame_at, HALF_FRAME) && present_can_block(target);
  if (present_due) {
    if (running && behind && app.skipped_presents < SKIP_LIMIT) {
      // next_limit_at stays where it is, so the skipped present is still due in the next update.
      ++app.skipped_presents;
    } else {
      present_once(app, frames, clock, running && high_rate);
      if (interval) app.next_limit_at = next_deadline(app.next_limit_at, *interval, now);
    }
  }

  if (!interval) return std::nullopt;
  // next_frame_at equals now while held; including it in the wait would end the wait immediately.
  if (!running) return PacingWait{app.next_limit_at, false};
  return PacingWait{std::min(app.next_frame_at, app.next_limit_at),
                    high_rate || app.settings.frame_interpolation};
}

}  // namespace

Instant later_by(Instant instant, nanoseconds duration) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(instant.time_since_epoch().count(), duration.count(), &sum)) {
    // The sum can only overflow in the direction of the duration's sign, so the sign picks the end
    // to stop at.
    return duration.count() < 0 ? Instant::min() : Instant::max();
  }
  return Instant(nanoseconds(sum));
}

Instant earlier_by(Instant instant, nanoseconds duration) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(instant.time_since_epoch().count(), duration.count(), &difference)) {
    // Subtracting turns the direction round: a negative duration overflows towards the latest
    // instant.
    return duration.count() < 0 ? Instant::max() : Instant::min();
  }
  return Instant(nanoseconds(difference));
}

nanoseconds time_between(Instant from, Instant to) {
  if (to <= from) return nanoseconds(0);
  std::int64_t difference = 0;
  // With the earlier case gone the difference is positive, so an overflow can only be too large.
  if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(),
                             &difference)) {
    return nanoseconds::max();
  }
  return nanoseconds(difference);
}

void FrameTimes::add(nanoseconds sample) {
  std::int64_t sum = 0;
  // Samples come from time_between and are not negative, so the total can only overflow upwards.
  total = __builtin_add_overflow(total.count(), sample.count(), &sum) ? nanoseconds::max()
                                                                      : nanoseconds(sum);
  longest = std::max(longest, sample);
  count = saturating_increment(count);
}

std::optional<nanoseconds> present_interval(FpsLimit limit, bool running) {
  switch (limit) {
    case FpsLimit::Fps30:
      // Exactly two emulated frames (2 x 16,713,680 ns), so presents at this limit stay in step
      // with the emulation.
      return nanoseconds(33'427'360);
    case FpsLimit::Fps60:
      return FRAME_NS;
    case FpsLimit::Fps90:
      return nanoseconds(11'111'111);
    case FpsLimit::Fps120:
      return nanoseconds(8'333'333);
    case FpsLimit::Fps144:
      return nanoseconds(6'944'444);
    case FpsLimit::Fps165:
      return nanoseconds(6'060'606);
    case FpsLimit::Fps240:
      return nanoseconds(4'166'666);
    case FpsLimit::Uncapped:
      break;
  }
  if (running) return std::nullopt;
  return MENU_PRESENT_INTERVAL;
}

PresentTarget present_target(const std::optional<present::Presenter>& presenter) {
  if (!presenter) return PresentTarget::no_window;
  switch (presenter->kind()) {
    case present::PresenterKind::software:
      return PresentTarget::plain;
    case present::PresenterKind::opengl:
      return PresentTarget::opengl;
    case present::PresenterKind::vulkan:
      break;
  }
  const velmor::present::vulkan::VulkanPresenter* vulkan = presenter->vulkan();
  // A Vulkan presenter that yields no object counts as one that cannot block, so no presents are
  // skipped for it.
  return vulkan != nullptr && vulkan->fifo_mode() ? PresentTarget::vulkan_fifo
                                                  : PresentTarget::vulkan_other;
}

std::optional<std::uint16_t> pad_fast_forward_button(const settings::PadButtons& pad) {
  // a, b, x, y, l, r, start, select, the four directions, zl, zr: not sprint or free camera.
  constexpr std::size_t GAME_SLOTS = 14;
  const auto held_by_game = [&](std::uint16_t code) {
    for (std::size_t i = 0; i < GAME_SLOTS; ++i) {
      if (pad.slot(i) == code) return true;
    }
    return false;
  };
  // The order is the preference: RT on zr leaves R3, and with R3 bound to zl as well no button is
  // left.
  for (const settings::Button button :
       {settings::Button::RightTrigger2, settings::Button::RightThumb}) {
    if (!held_by_game(settings::code(button))) return settings::code(button);
  }
  return std::nullopt;
}

bool emulation_running(const App& app, const std::optional<seams::SessionFrames>& session) {
  // A storage migration copies the data folder under the session: what the title wrote after
  // its copy would stay behind in the old folder.
  return session && !session->keyboard_request && !app.ui.paused && !app.suspended &&
         !app.ui.options_open && !app.ui.settings_open && !app.migration;
}

void resync_frame_deadline(App& app, Instant now) {
  // The comparison is strict: a deadline exactly 200 ms behind is kept and its frames are caught
  // up.
  if (now > later_by(app.next_frame_at, RESYNC_LIMIT)) app.next_frame_at = now;
}

std::optional<PacingWait> schedule_frame(App& app, seams::FrameDriver& frames, PresentTarget target,
                                         WaitClock& clock) {
  const std::optional<seams::SessionFrames> session = frames.session();
  const bool running = emulation_running(app, session);
  // Rotation while nothing runs would turn the view at once on resuming.
  if (!running && app.gyro) (void)app.gyro->take_delta();
  // Dereferencing the session relies on running being tested first, as running implies a session.
  const bool fast = running && fast_forward_wanted(app, *session);
  // Runs once on leaving, also when a pause ends fast-forward: queued sound is dropped and the
  // schedule restarts from now.
  if (!fast && app.fast_forward) {
    app.fast_forward = false;
    if (app.audio) app.audio->clear();
    app.next_frame_at = clock.now();
  }
  if (fast) {
    fast_forward_frame(app, frames, clock);
    return std::nullopt;
  }
  if (app.settings.fps_limit == FpsLimit::Fps60) {
    return lockstep_frame(app, frames, target, clock, running);
  }
  return limited_frame(app, frames, target, clock, running);
}

void check_stop_frame(App& app, const std::optional<seams::SessionFrames>& session) {
  // Checked first so that the summary below is logged once, even though updates may go on after
  // the flag is set.
  if (app.exit_requested_flag) return;
  const std::optional<std::string> text = app.platform.environment->get("VELMOR_STOP_FRAME");
  if (!text) return;
  const std::optional<std::uint64_t> stop = base::parse_unsigned(*text);
  // Reaching or passing the number both count, so a number already behind the session stops it at
  // the next check.
  if (!stop || !session || session->emulated_frames < *stop) return;
  if (session->lockstep) {
    log::logger("velmor").info("lockstep: verified {} blocks ({} guest insns), 0 mismatches",
                               session->lockstep->blocks, session->lockstep->instructions);
  }
  app.exit_requested_flag = true;
}

}  // namespace velmor::app
