// The frame scheduler on a clock that moves only when a frame step, a present or a wait moves
// it: which updates step, which present, what they wait for.
#include "velmor/src/app/frame_pacing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/gamepad/pad_codes.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/gamepad/pad_test_support.hpp"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;
using settings::FpsLimit;
using std::chrono::nanoseconds;

// Time passes here only when a test or a fake moves it, so deadlines can be compared to the exact
// nanosecond. Sleeping just adds the duration, and pause adds a microsecond so that a loop
// spinning on the clock would still get on.
class TestClock final : public WaitClock {
 public:
  time_point now() override { return now_; }
  void sleep_for(nanoseconds duration) override { now_ += duration; }
  void pause() override { now_ += 1us; }
  void advance(nanoseconds by) { now_ += by; }
  // Does not go back: a deadline already in the past leaves the time as it is, just as a real wait
  // would return at once.
  void advance_to(time_point instant) { now_ = std::max(now_, instant); }

 private:
  // An hour past the epoch leaves room for deadlines before the start, such as the 250 ms late
  // one.
  time_point now_ = time_point{} + 1h;
};

// Looks variables up in a map that it shares with the test, so a test can set a variable after the
// application has taken ownership of the environment. A name missing from the map counts as unset,
// which differs from one set to an empty string.
class MapEnvironment final : public platform::Environment {
 public:
  explicit MapEnvironment(std::shared_ptr<std::map<std::string, std::string>> values)
      : values_(std::move(values)) {}
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    const auto found = values_->find(std::string(name));
    if (found == values_->end()) return std::nullopt;
    return found->second;
  }

 private:
  std::shared_ptr<std::map<std::string, std::string>> values_;
};

// Counts the two calls the scheduler makes on the sound output and ignores gain and samples, as no
// test here looks at them.
class CountingAudio final : public seams::AudioOutput {
 public:
  void set_gain(float /*gain*/) override {}
  void push_frame(std::span<const std::int16_t> /*samples*/) override {}
  void clear() override { ++clears; }
  void rebuffer() override { ++rebuffers; }
  int clears = 0;
  int rebuffers = 0;
};

// A title whose frames take `step_time` and whose game draws a new frame every
// `steps_per_game_frame` steps; every step and present is written down.
class ScriptedFrames final : public seams::FrameDriver {
 public:
  // Keeps a reference, so the clock has to outlive the frames; Pacing declares the clock first for
  // that reason.
  explicit ScriptedFrames(TestClock& clock) : clock_(clock) {}
  [[nodiscard]] std::optional<seams::SessionFrames> session() override {
    // An absent session is reported without touching state, so a test can switch the session off
    // and keep its counters.
    if (!has_session) return std::nullopt;
    return state;
  }
  void step() override {
    // The start is noted before the clock moves, so the record shows when the scheduler chose to
    // step and not when the step ended.
    step_starts.push_back(clock_.now());
    clock_.advance(step_time);
    ++state.emulated_frames;
    // With 2 steps per game frame the counter rises on steps 2, 4, 6 and so on. The divisor must
    // not be 0.
    if (state.emulated_frames % steps_per_game_frame == 0) ++state.game_frame;
  }
  void present(bool in_between) override {
    // Like a step, a present is recorded at its start, and the time it takes only delays what
    // follows.
    presents.emplace_back(clock_.now(), in_between);
    clock_.advance(present_time);
  }

  bool has_session = true;
  seams::SessionFrames state;
  nanoseconds step_time{0};
  nanoseconds present_time{0};
  std::uint64_t steps_per_game_frame = 1;
  std::vector<Instant> step_starts;
  std::vector<std::pair<Instant, bool>> presents;

 private:
  TestClock& clock_;
};

// Takes the host's platform but replaces its environment, so a VELMOR_STOP_FRAME set on the
// machine running the tests cannot end a run.
platform::Platform platform_with(std::shared_ptr<std::map<std::string, std::string>> env) {
  platform::Platform host = platform::host_platform();
  host.environment = std::make_unique<MapEnvironment>(std::move(env));
  return host;
}

// An application record whose timers start at the test clock's now.
struct Pacing {
  Pacing() {
    const Instant now = clock.now();
    // All timers start at the same instant, so the first update finds both a frame and a present
    // due.
    app.stats_since = app.next_frame_at = app.next_limit_at = app.game_frame_at =
        app.next_present_at = now;
    start = now;
  }

  // One update's scheduler part; the wait moves the clock exactly to its deadline.
  std::optional<PacingWait> update() {
    // Same order as a real update needs: pull a stale deadline first, then schedule, then look at
    // the stop frame, and wait last.
    resync_frame_deadline(app, clock.now());
    const std::optional<PacingWait> wait = schedule_frame(app, frames, target, clock);
    check_stop_frame(app, frames.session());
    // No wait leaves the clock alone, so fast-forward and uncapped updates only advance by what
    // steps and presents take.
    if (wait) clock.advance_to(wait->deadline);
    return wait;
  }

  // One letter per update: "P" presented, "." did not.
  std::string present_pattern(int updates) {
    std::string pattern;
    for (int i = 0; i < updates; ++i) {
      const std::size_t before = frames.presents.size();
      (void)update();
      // One letter is enough because an update makes at most one present.
      pattern += frames.presents.size() > before ? 'P' : '.';
    }
    return pattern;
  }

  std::vector<nanoseconds> present_gaps() const {
    std::vector<nanoseconds> gaps;
    // Starts at the second present: n presents give n - 1 gaps, and none or one give an empty
    // list.
    for (std::size_t i = 1; i < frames.presents.size(); ++i) {
      gaps.push_back(frames.presents[i].first - frames.presents[i - 1].first);
    }
    return gaps;
  }

  TestClock clock;
  ScriptedFrames frames{clock};
  std::shared_ptr<std::map<std::string, std::string>> env =
      std::make_shared<std::map<std::string, std::string>>();
  // Members are initialised in the order they are declared, so env must stay above app, which
  // takes it here.
  App app{AppStart{}, platform_with(env)};
  PresentTarget target = PresentTarget::opengl;
  Instant start;
};

// Pulled, steps fall at 0, 16.7, 33.4, 50.1, 66.9 and 83.6 ms: 6 in 100 ms. Exactly 200 ms behind
// is not pulled, so 12 overdue steps run at the start instant and 6 more follow from 0.56 ms on,
// 18 in all.
TEST(FramePacing, ADeadlineMoreThanTwoHundredMillisecondsBehindIsPulledToNow) {
  struct Case {
    nanoseconds late;
    bool pulled;
    std::size_t steps_in_100_ms;  // fps60, frames that take no time
  };
  for (const Case c : {Case{250ms, true, 6}, Case{200ms, false, 18}, Case{201ms, true, 6}}) {
    Pacing p;
    p.app.next_frame_at = p.start - c.late;
    resync_frame_deadline(p.app, p.clock.now());
    EXPECT_EQ(p.app.next_frame_at == p.start, c.pulled) << c.late.count();

    // Set again because the direct call above may have moved it; this time the first update has to
    // do the pulling.
    p.app.next_frame_at = p.start - c.late;
    while (p.clock.now() < p.start + 100ms) (void)p.update();
    EXPECT_EQ(p.frames.step_starts.size(), c.steps_in_100_ms) << c.late.count();
  }
}

TEST(FramePacing, ASlowHostSkipsFourPresentsOnlyWhereAPresentCanBlock) {
  struct Case {
    PresentTarget target;
    const char* pattern;
  };
  const Case cases[] = {
      {PresentTarget::opengl, "....P....P"},       {PresentTarget::vulkan_fifo, "....P....P"},
      {PresentTarget::plain, "PPPPPPPPPP"},        {PresentTarget::no_window, "PPPPPPPPPP"},
      {PresentTarget::vulkan_other, "PPPPPPPPPP"},
  };
  for (const Case& c : cases) {
    Pacing p;
    p.target = c.target;
    // Each 20 ms step overruns the 16.7 ms frame, so the first update ends 3.3 ms behind and the
    // lag grows by as much each time. After 10 updates it is 33 ms, well below the 200 ms that
    // would reset the deadline and hide the pattern.
    p.frames.step_time = 20ms;
    EXPECT_EQ(p.present_pattern(10), c.pattern) << static_cast<int>(c.target);
    EXPECT_EQ(p.frames.step_starts.size(), 10U);
    // The fps60 path presents without in-between frames, whatever the target.
    EXPECT_TRUE(std::ranges::none_of(p.frames.presents, [](const auto& x) { return x.second; }));
  }
}

// Steps and presents take no time here, so each wait ends exactly on a deadline and the gaps must
// match to the nanosecond. The precise wait is expected where a high rate, interpolation or a
// running fps60 needs it, which leaves plain fps30 as the one case without.
TEST(FramePacing, EachLimitPresentsAtItsIntervalAndWaitsAsItShould) {
  struct Case {
    FpsLimit limit;
    bool interpolation;
    nanoseconds gap;
    bool in_between;
    bool precise;
  };
  const Case cases[] = {
      {FpsLimit::Fps30, false, 33'427'360ns, false, false},
      {FpsLimit::Fps30, true, 33'427'360ns, false, true},
      {FpsLimit::Fps60, false, FRAME_NS, false, true},
      {FpsLimit::Fps90, false, 11'111'111ns, true, true},
      {FpsLimit::Fps120, false, 8'333'333ns, true, true},
      {FpsLimit::Fps144, false, 6'944'444ns, true, true},
      {FpsLimit::Fps165, false, 6'060'606ns, true, true},
      {FpsLimit::Fps240, false, 4'166'666ns, true, true},
  };
  for (const Case& c : cases) {
    Pacing p;
    p.app.settings.fps_limit = c.limit;
    p.app.settings.frame_interpolation = c.interpolation;
    std::vector<std::optional<PacingWait>> waits;
    while (p.clock.now() < p.start + 1s) waits.push_back(p.update());
    const std::vector<nanoseconds> gaps = p.present_gaps();
    ASSERT_FALSE(gaps.empty());
    EXPECT_TRUE(std::ranges::all_of(gaps, [&](nanoseconds g) { return g == c.gap; }))
        << static_cast<int>(c.limit);
    EXPECT_TRUE(std::ranges::all_of(p.frames.presents,
                                    [&](const auto& x) { return x.second == c.in_between; }));
    EXPECT_TRUE(std::ranges::all_of(
        waits, [&](const auto& w) { return w.has_value() && w->precise == c.precise; }));
    // The emulation keeps its own rate whatever the present rate.
    EXPECT_EQ(p.frames.step_starts.size(), 60U) << static_cast<int>(c.limit);
  }
}

TEST(FramePacing, UncappedPresentsEveryUpdateWhileRunningAndAt120HzInTheMenu) {
  Pacing running;
  running.app.settings.fps_limit = FpsLimit::Uncapped;
  // Without a wait, the time a present takes is all that moves this clock; at 0 the emulation
  // would never reach its second frame.
  running.frames.present_time = 1ms;
  std::vector<std::optional<PacingWait>> waits;
  for (int i = 0; i < 40; ++i) waits.push_back(running.update());
  EXPECT_EQ(running.frames.presents.size(), 40U);
  EXPECT_TRUE(std::ranges::all_of(running.frames.presents, [](const auto& x) { return x.second; }));
  EXPECT_TRUE(std::ranges::none_of(waits, [](const auto& w) { return w.has_value(); }));
  // 40 ms of presents: the emulation still ran at its own rate.
  EXPECT_EQ(running.frames.step_starts.size(), 3U);

  Pacing menu;
  menu.app.settings.fps_limit = FpsLimit::Uncapped;
  // An open options screen holds the emulation, which switches the uncapped limit to its menu
  // interval.
  menu.app.ui.options_open = true;
  for (int i = 0; i < 20; ++i) {
    const std::optional<PacingWait> wait = menu.update();
    ASSERT_TRUE(wait.has_value());
    EXPECT_FALSE(wait->precise);
  }
  const std::vector<nanoseconds> gaps = menu.present_gaps();
  EXPECT_EQ(gaps.size(), 19U);
  EXPECT_TRUE(std::ranges::all_of(gaps, [](nanoseconds g) { return g == 8'333'333ns; }));
  EXPECT_TRUE(std::ranges::none_of(menu.frames.presents, [](const auto& x) { return x.second; }));
  EXPECT_TRUE(menu.frames.step_starts.empty());
}

// Each case changes one condition and leaves the others at rest. The cheats and room windows are
// listed as well because they must not hold the emulation.
TEST(FramePacing, WhatHoldsTheEmulation) {
  struct Case {
    const char* name;
    void (*set)(Pacing&);
    bool runs;
  };
  const Case cases[] = {
      {"a session", [](Pacing&) {}, true},
      {"no session", [](Pacing& p) { p.frames.has_session = false; }, false},
      {"a keyboard request", [](Pacing& p) { p.frames.state.keyboard_request = true; }, false},
      {"the pause menu", [](Pacing& p) { p.app.ui.paused = true; }, false},
      {"focus loss", [](Pacing& p) { p.app.suspended = true; }, false},
      {"the options", [](Pacing& p) { p.app.ui.options_open = true; }, false},
      {"the settings", [](Pacing& p) { p.app.ui.settings_open = true; }, false},
      {"the cheats window", [](Pacing& p) { p.app.ui.cheats_open = true; }, true},
      {"the room window", [](Pacing& p) { p.app.ui.room_open = true; }, true},
      {"a storage migration",
       [](Pacing& p) {
         auto [sender, receiver] = base::channel<storage::MigrationResult>();
         // Whether app.migration has a value is all that the running condition asks, so the
         // channel's sender may go at the end of this lambda.
         p.app.migration.emplace(std::move(receiver),
                                 std::make_shared<storage::MigrationProgress>());
       },
       false},
  };
  // Lock-step and the other limits handle a held emulation in separate code, so both have to be
  // tried.
  for (const FpsLimit limit : {FpsLimit::Fps60, FpsLimit::Fps120}) {
    for (const Case& c : cases) {
      Pacing p;
      p.app.settings.fps_limit = limit;
      auto audio = std::make_unique<CountingAudio>();
      // The reference is taken before ownership moves to the application, so the counts can still
      // be read afterwards.
      CountingAudio& sound = *audio;
      p.app.audio = std::move(audio);
      p.app.last_step_at = p.start;
      p.app.in_between_made = true;
      // With the game frame counter at rest, only a held emulation can clear in_between_made.
      p.frames.steps_per_game_frame = 1000;  // no new game frame
      c.set(p);
      int updates = 0;
      for (; p.clock.now() < p.start + 40ms; ++updates) (void)p.update();
      // In 40 ms frames are due at 0, 16.7 and 33.4 ms, under either limit.
      EXPECT_EQ(p.frames.step_starts.size(), c.runs ? 3U : 0U) << c.name;
      // Held: the sound waits to refill before it plays on, the step interval restarts.
      EXPECT_EQ(sound.rebuffers, c.runs ? 0 : updates) << c.name;
      EXPECT_EQ(p.app.last_step_at.has_value(), c.runs) << c.name;
      // The lock-step path leaves in_between_made alone, so it has nothing to show there.
      if (limit != FpsLimit::Fps60) {
        EXPECT_EQ(p.app.in_between_made, c.runs) << c.name;
      }
    }
  }
}

// A pad whose HID side holds one button.
std::unique_ptr<gamepad::GamepadInput> pad_holding(const settings::PadButtons& bindings,
                                                   std::uint16_t code) {
  // Only the HID source is filled in, so the held button can come from nowhere else.
  gamepad::PadSources sources;
  sources.hid = std::make_unique<gamepad::testing::FakeHid>(
      std::make_shared<std::optional<gamepad::HidPadSnapshot>>(
          gamepad::testing::hid_snapshot_of(0x054C, 0x05C4, gamepad::pad_button_bit(code))),
      std::make_shared<std::optional<std::string>>());
  return std::make_unique<gamepad::GamepadInput>(bindings, std::move(sources));
}

TEST(FramePacing, ThePadsFastForwardButton) {
  constexpr std::uint16_t RT = settings::code(settings::Button::RightTrigger2);
  constexpr std::uint16_t R3 = settings::code(settings::Button::RightThumb);
  settings::PadButtons rt_free;
  // Moving zr to another button takes RT off the game slots.
  rt_free.zr = settings::code(settings::Button::Z);
  settings::PadButtons rt_bound;  // the defaults put RT on zr
  settings::PadButtons both_bound;
  // RT is still on zr by default, so this binding uses up the second choice too.
  both_bound.zl = R3;
  settings::PadButtons r3_on_sprint;  // the sprint and free-camera slots do not count
  r3_on_sprint.sprint = R3;
  // RT stays on zr here as well; the point is that R3 on the sprint slot remains free for
  // fast-forward.
  r3_on_sprint.free_camera = RT;
  rt_free.sprint = RT;

  struct Case {
    const char* name;
    const settings::PadButtons* bindings;
    std::optional<std::uint16_t> button;
    std::uint16_t held;
    bool hooks;
    bool key;
    bool fast;
  };
  const Case cases[] = {
      {"RT free, RT held", &rt_free, RT, RT, false, false, true},
      {"RT free, R3 held", &rt_free, RT, R3, false, false, false},
      {"RT bound, RT held", &rt_bound, R3, RT, false, false, false},
      {"RT bound, R3 held", &rt_bound, R3, R3, false, false, true},
      {"R3 only on sprint", &r3_on_sprint, R3, R3, false, false, true},
      {"both bound, R3 held", &both_bound, std::nullopt, R3, false, false, false},
      {"both bound, RT held", &both_bound, std::nullopt, RT, false, false, false},
      {"hooked title, RT free, RT held", &rt_free, RT, RT, true, false, false},
      {"hooked title, the key", &rt_free, RT, RT, true, true, true},
      {"both bound, the key", &both_bound, std::nullopt, 0, false, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pad_fast_forward_button(*c.bindings), c.button) << c.name;
    Pacing p;
    p.app.settings.pad = *c.bindings;
    p.app.pads = pad_holding(*c.bindings, c.held);
    p.frames.state.hooks_active = c.hooks;
    p.app.fast_forward_key = c.key;
    const std::optional<PacingWait> wait = p.update();
    EXPECT_EQ(p.app.fast_forward, c.fast) << c.name;
    // A single update tells the paths apart: fast-forward returns no wait.
    EXPECT_EQ(wait.has_value(), !c.fast) << c.name;
  }
}

TEST(FramePacing, FastForwardStepsEveryUpdateAndPresentsOncePerFramePeriod) {
  Pacing p;
  auto audio = std::make_unique<CountingAudio>();
  CountingAudio& sound = *audio;
  p.app.audio = std::move(audio);
  p.frames.step_time = 5ms;
  p.app.fast_forward_key = true;
  // Steps end at 5, 10, 15 ms and so on. The first present sets the next deadline to 16.7 ms, met
  // at 20 ms; then come 33.4 ms, met at 35 ms, and 50.1 ms, which the step ending at 50 ms just
  // misses, so that run has three skips.
  EXPECT_EQ(p.present_pattern(12), "P..P..P...P.");
  EXPECT_EQ(p.frames.step_starts.size(), 12U);
  EXPECT_EQ(sound.rebuffers, 12);
  EXPECT_EQ(sound.clears, 0);
  // Only the twelfth update has skipped since the last present.
  EXPECT_EQ(p.app.skipped_presents, 1U);
  EXPECT_EQ(p.app.next_frame_at, p.clock.now());

  // Leaving: the queued sound goes and the schedule restarts from now.
  p.app.fast_forward_key = false;
  // Steps that take no time let the wait after leaving be compared with an exact deadline.
  p.frames.step_time = 0ms;
  const Instant left_at = p.clock.now();
  const std::optional<PacingWait> wait = p.update();
  EXPECT_FALSE(p.app.fast_forward);
  EXPECT_EQ(sound.clears, 1);
  ASSERT_TRUE(wait.has_value());
  EXPECT_EQ(wait->deadline, left_at + FRAME_NS);
  (void)p.update();
  // The next ordinary update must not clear again, or the sound just queued would be lost.
  EXPECT_EQ(sound.clears, 1);
}

// The number must be matched or passed, and a session must exist. Signs other than plus, blanks,
// letters and an empty value are ignored rather than read as 0, which would stop at once.
TEST(FramePacing, TheStopFrameEndsTheRunOnceTheFramesReachIt) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t frames;
    bool session;
    bool stops;
  };
  const Case cases[] = {
      {"+120", 120, true, true},
      {"+120", 119, true, false},
      {"120", 500, true, true},
      {"+120", 500, false, false},
      {"-5", 500, true, false},
      {"+", 500, true, false},
      {"", 500, true, false},
      {"12a", 500, true, false},
      {" 12", 500, true, false},
      {"18446744073709551616", std::numeric_limits<std::uint64_t>::max(), true, false},
      {std::nullopt, 500, true, false},
  };
  const testing::VelmorLines lines;
  for (const Case& c : cases) {
    Pacing p;
    if (c.value) (*p.env)["VELMOR_STOP_FRAME"] = *c.value;
    p.frames.state.emulated_frames = c.frames;
    p.frames.has_session = c.session;
    check_stop_frame(p.app, p.frames.session());
    EXPECT_EQ(p.app.exit_requested_flag, c.stops) << c.value.value_or("(unset)") << " " << c.frames;
  }
  // The cases above carry no lockstep summary, so stopping alone logs nothing.
  EXPECT_TRUE(testing::VelmorLines::take().empty());

  Pacing verified;
  (*verified.env)["VELMOR_STOP_FRAME"] = "+3";
  verified.frames.state.lockstep = seams::LockstepSummary{12, 340};
  // The bound of 5 keeps a broken stop check from looping forever; the step count below shows that
  // it stopped at 3.
  for (int i = 0; i < 5 && !verified.app.exit_requested_flag; ++i) (void)verified.update();
  EXPECT_TRUE(verified.app.exit_requested_flag);
  EXPECT_EQ(verified.frames.step_starts.size(), 3U);
  // Called again after the end to show that the summary is not logged twice.
  check_stop_frame(verified.app, verified.frames.session());
  EXPECT_EQ(
      testing::VelmorLines::take(),
      std::vector<std::string>{"lockstep: verified 12 blocks (340 guest insns), 0 mismatches"});
}

TEST(FramePacing, AGameFrameKeepsTheDeadlineOfTheFrameThatMadeIt) {
  // The game draws every other emulated frame; each step takes 3 ms.
  Pacing p;
  p.app.settings.fps_limit = FpsLimit::Fps120;
  p.frames.step_time = 3ms;
  p.frames.steps_per_game_frame = 2;
  p.frames.state.game_frame = 7;
  // Matches the session's counter, so the first step brings no new game frame, and being other
  // than 0 it allows a regular cadence.
  p.app.game_frame_seen = 7;
  p.app.in_between_made = true;

  (void)p.update();  // frame 0: the counter stays at 7
  EXPECT_EQ(p.app.game_frame_at, p.start);
  EXPECT_TRUE(p.app.in_between_made);
  while (p.frames.step_starts.size() < 2) (void)p.update();
  EXPECT_EQ(p.app.game_frame_seen, 8U);
  // The second step runs from 16.7 to 19.7 ms, yet the game frame is dated by its deadline, so the
  // 3 ms of work do not shift the blend.
  EXPECT_EQ(p.app.game_frame_at, p.start + FRAME_NS);
  EXPECT_FALSE(p.app.in_between_made);
  while (p.frames.step_starts.size() < 4) (void)p.update();
  EXPECT_EQ(p.app.game_frame_seen, 9U);
  // Two frames after the last one is within the window, so the cadence goes on from the fourth
  // step's deadline.
  EXPECT_EQ(p.app.game_frame_at, p.start + 3 * FRAME_NS);

  // Every fourth frame: a gap past three frames starts a new cadence, still from the deadline.
  Pacing slow;
  slow.app.settings.fps_limit = FpsLimit::Fps120;
  slow.frames.step_time = 3ms;
  slow.frames.steps_per_game_frame = 4;
  while (slow.frames.step_starts.size() < 4) (void)slow.update();
  // The fourth step is due three frames after the start, as the first is due at the start itself.
  EXPECT_EQ(slow.app.game_frame_at, slow.start + 3 * FRAME_NS);
  while (slow.frames.step_starts.size() < 8) (void)slow.update();
  EXPECT_EQ(slow.app.game_frame_seen, 2U);
  // The gap is four frames, 66.9 ms against a window of 50.1 ms.
  EXPECT_EQ(slow.app.game_frame_at, slow.start + 7 * FRAME_NS);
}

TEST(FramePacing, InstantArithmeticSaturatesAtTheClocksEnds) {
  EXPECT_EQ(later_by(Instant::max() - 1ns, FRAME_NS), Instant::max());
  EXPECT_EQ(earlier_by(Instant::min() + 1ns, FRAME_NS), Instant::min());
  EXPECT_EQ(time_between(Instant{} + 5s, Instant{} + 2s), 0ns);
  // The real distance does not fit in 64 signed bits, so the largest duration stands for it.
  EXPECT_EQ(time_between(Instant::min(), Instant::max()), nanoseconds::max());

  FrameTimes times;
  times.add(nanoseconds::max() - 1ns);
  times.add(3ns);
  // The total stops at the maximum, while the longest sample and the count stay exact.
  EXPECT_EQ(times, (FrameTimes{nanoseconds::max(), nanoseconds::max() - 1ns, 2}));

  // A schedule at the clock's end goes on instead of stopping the program.
  Pacing p;
  p.app.next_frame_at = p.app.next_present_at = Instant::max() - 1ms;
  p.app.ui.paused = true;
  // Called directly because update() would move the test clock to the returned deadline, the very
  // end of time.
  const std::optional<PacingWait> wait = schedule_frame(p.app, p.frames, p.target, p.clock);
  ASSERT_TRUE(wait.has_value());
  EXPECT_EQ(wait->deadline, Instant::max());
  EXPECT_EQ(p.app.next_present_at, Instant::max());
}

}  // namespace
}  // namespace velmor::app
