// The frame step over an empty System and fake devices: the console record from keys, wheel,
// stylus and replay, the game's mode reports, the hitch warning, the frame's sound, and the end
// of the session when a test-built title exits or faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/frame_records.hpp"
#include "velmor/src/app/input/aim_message.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/app/window_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace ci = core::input;
using namespace std::chrono_literals;
using settings::Binding;
using settings::BindingKind;
using testing::TestApp;
using testing::VelmorLines;

// Keeps each pushed block as a vector of its own, so a test sees both the samples and how many
// pushes they came in. The samples are copied because a span only borrows them and the frame step
// may reuse its buffer after the call.
class FrameSoundOutput final : public seams::AudioOutput {
 public:
  void set_gain(float /*gain*/) override {}
  void push_frame(std::span<const std::int16_t> samples) override {
    frames.emplace_back(samples.begin(), samples.end());
  }
  void clear() override {}
  void rebuffer() override {}
  std::vector<std::vector<std::int16_t>> frames;
};

// Appends each record to a vector that the test owns. The recorder itself moves into the session,
// so the reference is how the test reads the records afterwards.
class FrameInputRecorder final : public seams::InputRecorder {
 public:
  explicit FrameInputRecorder(std::vector<ci::ConsoleInput>& into) : into_(into) {}
  void record(const ci::ConsoleInput& input) override { into_.push_back(input); }

 private:
  std::vector<ci::ConsoleInput>& into_;
};

// A clock that moves on by a fixed step at every reading.
class StepTimingClock final : public platform::Clock {
 public:
  explicit StepTimingClock(std::chrono::nanoseconds step) : step_(step) {}
  [[nodiscard]] std::chrono::steady_clock::time_point now() const override {
    // Steps before answering, so two readings in a row lie exactly one step apart. A measured
    // duration is therefore the step times the readings taken in between, and one more reading
    // inside a timed section changes the figures a test expects.
    at_ += step_;
    return at_;
  }
  [[nodiscard]] std::chrono::system_clock::time_point system_now() const override { return {}; }

 private:
  std::chrono::nanoseconds step_;
  // Mutable because now() is const yet has to move the time on.
  mutable std::chrono::steady_clock::time_point at_{std::chrono::hours(1)};
};

// An application with a session of an empty System that is no ported game.
struct FrameStepper {
  TestApp t{std::nullopt};
  App& app = *t.app;
  core::System& system = t.start_session(std::nullopt);

  // Returns the console record by value after one whole frame, so a record kept by a test does not
  // change when later frames overwrite the state.
  ci::ConsoleInput step() {
    app.step_frame();
    return system.service_states.console_input;
  }
};

// Each case fills a fresh HeldInput and compares the complete record, so a field that a case
// leaves out of its expected value must come out as zero.
TEST(KeyboardRecord, KeysWheelWalkFireAndTouch) {
  struct Case {
    const char* name;
    void (*set)(input::HeldInput&);
    ci::ConsoleInput want;
  };
  const Case cases[] = {
      {"walk halves the circle pad only",
       [](input::HeldInput& h) {
         h.walk = true;
         // The direction arrays run up, down, left, right. Index 3 is therefore right on the
         // circle pad, halved from 1 to 0.5 by walking, and index 0 is up on the C-stick, which
         // stays at 1.
         h.circle_dirs[3] = true;
         h.cstick_dirs[0] = true;
       },
       {.circle_x = 0.5F, .cstick_y = 1}},
      {"up and down together cancel",
       [](input::HeldInput& h) {
         h.circle_dirs[0] = h.circle_dirs[1] = true;
         h.cstick_dirs[2] = h.cstick_dirs[3] = true;
       },
       {}},
      {"a wheel direction counts as its key",
       [](input::HeldInput& h) {
         // The wheel array holds the four circle pad directions and then the four of the C-stick:
         // index 2 is left, and 5 is 4 + 1, C-stick down. The 3 is not a strength, since both
         // directions give a full -1.
         h.wheel_dirs[2] = 3;
         h.wheel_dirs[5] = 1;
       },
       {.circle_x = -1, .cstick_y = -1}},
      {"fire adds L, extra bits only while the pointer is free",
       [](input::HeldInput& h) {
         h.fire = true;
         h.held_buttons = ci::BUTTON_ZL;
         h.extra_bits = ci::BUTTON_ZR;
       },
       {.buttons = ci::BUTTON_ZL | ci::BUTTON_ZR | ci::BUTTON_L}},
      {"captured: the extra bits drop and the dragged stylus touches in flying aim",
       [](input::HeldInput& h) {
         // The position is truncated, not rounded: 12.9 becomes 12 and 239.5 becomes 239. ZR is
         // set here as in the case before, but capture keeps it out of the record.
         h.captured = true;
         h.extra_bits = ci::BUTTON_ZR;
         h.game_aim = input::GAME_AIM_NONE;
         h.stylus_x = 12.9F;
         h.stylus_y = 239.5F;
       },
       {.touch_active = 1, .touch_x = 12, .touch_y = 239}},
      {"the stylus is clamped before it is truncated",
       [](input::HeldInput& h) {
         h.captured = true;
         h.stylus_state = input::STYLUS_TOUCHING;
         // Converting a float that does not fit the integer type is undefined in C++, so the clamp
         // has to come first: -40 ends as 0 and 1e9 as 65535.
         h.stylus_x = -40;
         h.stylus_y = 1e9F;
       },
       {.touch_active = 1, .touch_x = 0, .touch_y = 65535}},
      {"a lifted stylus does not touch",
       [](input::HeldInput& h) {
         h.captured = true;
         h.stylus_state = input::STYLUS_LIFTED;
       },
       {}},
      {"flying aim with the game flying leaves the screen alone",
       [](input::HeldInput& h) {
         // Differs from the flying case above in the game's own aim: once the game itself reports
         // flying, the captured pointer no longer produces a touch.
         h.captured = true;
         h.game_aim = input::GAME_AIM_FLYING;
       },
       {}},
      {"on-foot look touches only with the stylus button down",
       [](input::HeldInput& h) {
         h.captured = true;
         h.pointer_mode = input::PointerMode::OnFoot;
         // No position is set, so the expected 160, 120 is where a new HeldInput rests its stylus,
         // the centre of the 320 by 240 bottom screen.
         h.stylus_down = true;
       },
       {.touch_active = 1, .touch_x = 160, .touch_y = 120}},
      {"a free pointer touches at the cursor",
       [](input::HeldInput& h) { h.cursor_touch = {1, 319, 239}; },
       {.touch_active = 1, .touch_x = 319, .touch_y = 239}},
  };
  for (const Case& c : cases) {
    input::HeldInput held;
    c.set(held);
    const ci::ConsoleInput got = keyboard_record(held, false);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The stylus drags from the centre, holds at the edge for two frames, lifts for two and comes
// back down at the centre with the look delta collected meanwhile.
TEST(VirtualStylus, TouchLiftAndBackAtTheCentre) {
  input::HeldInput held;
  held.captured = true;
  held.pointer_mode = input::PointerMode::OnFoot;
  held.stylus_down = true;
  held.stylus_state = input::STYLUS_TOUCHING;
  // Two frames are left of the hold at the edge. x 300 is that edge, 140 to the right of the
  // centre at 160.
  held.stylus_wait = 2;
  held.stylus_x = 300;
  held.stylus_y = 120;
  // The state before each frame and whether that frame's record touches.
  const std::uint8_t states[] = {0, 0, 1, 1, 2};
  const bool touches[] = {true, true, false, false, true};
  for (std::size_t i = 0; i < std::size(states); ++i) {
    // State and record are checked before step_stylus runs, so each row describes what the console
    // sees in that frame; the step then prepares the next one.
    EXPECT_EQ(held.stylus_state, states[i]) << i;
    EXPECT_EQ(keyboard_record(held, false).touch_active, touches[i] ? 1 : 0) << i;
    // The mouse moves during the last lifted frame. This movement must survive the lift and show
    // up in the position once the stylus is down again.
    if (i == 3) held.look_delta = {500, -30};
    step_stylus(held);
  }
  // Back at x 160, moved by the delta with x held to 140 from the centre.
  EXPECT_FLOAT_EQ(held.stylus_x, 300);
  // The vertical part is small enough to pass unchanged: 120 - 30 = 90. Horizontally 500 is cut to
  // 140, giving 160 + 140 = 300.
  EXPECT_FLOAT_EQ(held.stylus_y, 90);
  // The delta is used up when it is applied; left in place, it would move the stylus again in the
  // next frame.
  EXPECT_EQ(held.look_delta, (std::array<float, 2>{0, 0}));

  // Without the button in on-foot look the delta pans instead.
  held.stylus_down = false;
  held.stylus_state = input::STYLUS_LIFTED;
  // One waiting frame is left, so this single step ends the lift. The stylus returns to x 160, and
  // the delta goes to the pan with the same limit of 140: -500 becomes -140 while 7 stays.
  held.stylus_wait = 1;
  held.look_delta = {-500, 7};
  step_stylus(held);
  EXPECT_FLOAT_EQ(held.stylus_x, 160);
  EXPECT_EQ(held.pan_delta, (std::array<float, 2>{-140, 7}));
}

// Both notches arrive before the first frame, and each has to show in four records in a row. Six
// frames are run so that the last two prove the pulse ends, for a button and for a direction
// alike.
TEST(FrameStep, AWheelNotchOrAPulseOfFourReachesFourRecords) {
  FrameStepper s;
  s.app.held_input.keys.a = Binding::of(BindingKind::MouseWheelUp);
  // Slot offset 3 from circle pad up is circle pad right, which is why circle_x is read below.
  s.app.held_input.keys.slot(input::SLOT_CIRCLE_UP + 3) = Binding::of(BindingKind::MouseWheelDown);
  s.app.held_input.wheel_step(Binding::of(BindingKind::MouseWheelUp));
  s.app.held_input.wheel_step(Binding::of(BindingKind::MouseWheelDown));
  std::vector<bool> a;
  std::vector<float> right;
  for (int i = 0; i < 6; ++i) {
    const ci::ConsoleInput r = s.step();
    a.push_back((r.buttons & ci::BUTTON_A) != 0);
    right.push_back(r.circle_x);
  }
  EXPECT_EQ(a, (std::vector<bool>{true, true, true, true, false, false}));
  EXPECT_EQ(right, (std::vector<float>{1, 1, 1, 1, 0, 0}));
  // The flag falls only when no pulse is left; here both run out together after the fourth frame.
  EXPECT_FALSE(s.app.held_input.pulse_active);
}

TEST(FrameStep, MenusAndFocusLossGiveZerosUnlessAPadButtonIsBeingBound) {
  struct Case {
    const char* name;
    void (*set)(App&);
    bool zeros;
  };
  const Case cases[] = {
      {"nothing open", [](App&) {}, false},
      {"pause menu", [](App& a) { a.ui.paused = true; }, true},
      {"options window", [](App& a) { a.ui.options_open = true; }, true},
      {"settings window", [](App& a) { a.ui.settings_open = true; }, true},
      {"settings while a pad button is bound",
       [](App& a) {
         // Binding a pad button takes precedence over the open settings window, which on its own
         // gives zeros as the case above shows.
         a.ui.settings_open = true;
         a.ui.pad_rebind = 3;
       },
       false},
      {"no focus", [](App& a) { a.window_focused = false; }, true},
  };
  for (const Case& c : cases) {
    FrameStepper s;
    c.set(s.app);
    // A button and a direction are held in each case, so a record of zeros can only come from the
    // suppression and not from idle input.
    s.app.held_input.held_buttons = ci::BUTTON_B;
    s.app.held_input.circle_dirs[0] = true;
    const ci::ConsoleInput r = s.step();
    EXPECT_EQ(r == ci::ConsoleInput{}, c.zeros) << c.name;
    // The frame still counts as run: an open menu or lost focus blanks the input without skipping
    // the frame.
    EXPECT_EQ(s.app.session->frame_count, 1u) << c.name;
  }
}

// A replay's entry holds from its frame on; keys do not reach the record, the recorder still
// writes each frame's.
TEST(FrameStep, AReplayHoldsEachEntryFromItsFrameAndIsStillRecorded) {
  FrameStepper s;
  const ci::ConsoleInput first{.buttons = ci::BUTTON_X};
  const ci::ConsoleInput second{.buttons = ci::BUTTON_Y, .circle_y = -1};
  seams::InputReplay replay;
  // Entries carry the frame they start at. The first covers frames 0 and 1, the second covers
  // frame 2 and, with no entry after it, frame 3 as well.
  replay.entries = {{0, first}, {2, second}};
  s.app.session->replay = replay;
  std::vector<ci::ConsoleInput> recorded;
  s.app.session->recorder = std::make_unique<FrameInputRecorder>(recorded);
  // Button A is held throughout and must appear in none of the records, since the replay replaces
  // the keys.
  s.app.held_input.held_buttons = ci::BUTTON_A;
  std::vector<ci::ConsoleInput> records;
  for (int i = 0; i < 4; ++i) records.push_back(s.step());
  EXPECT_EQ(records, (std::vector<ci::ConsoleInput>{first, first, second, second}));
  EXPECT_EQ(recorded, records);
}

// The game reports flying, on foot, in a vehicle, then nothing: the mouse aim follows, and 11
// frames after the last report it goes off.
TEST(FrameStep, GameModeReportsSteerTheMouseAimUntilTheyStop) {
  FrameStepper s;
  struct Frame {
    std::uint32_t word;
    std::uint8_t game_aim;
    std::uint32_t game_mode;
    std::optional<std::string> toast;
  };
  // A vehicle report, word 3, uses the same aim as on foot, so the mode changes to 3 but no toast
  // appears: the toast announces a change of aim, not of mode.
  std::vector<Frame> frames = {
      {2, input::GAME_AIM_FLYING, 2, "Mouse aim: flying"},
      {1, input::GAME_AIM_ON_FOOT, 1, "Mouse aim: on foot"},
      {3, input::GAME_AIM_ON_FOOT, 3, std::nullopt},
  };
  // Ten frames without a report keep both the aim and the last mode. The eleventh, added below,
  // brings the age to 11 and drops them.
  for (int i = 1; i <= 10; ++i) frames.push_back({0, input::GAME_AIM_ON_FOOT, 3, std::nullopt});
  frames.push_back({0, input::GAME_AIM_NONE, 0, "Mouse aim off"});
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    auto& mailbox = s.system.memory->mailbox();
    mailbox[input::MAILBOX_GAME_MODE] = f.word;
    // Cleared before each step so that a toast found afterwards was raised by this frame and not
    // left over from an earlier one.
    s.app.ui.toast.reset();
    s.step();
    // The frame takes the word and zeroes it. Otherwise one report would be read again each frame
    // and the age could never grow.
    EXPECT_EQ(mailbox[input::MAILBOX_GAME_MODE], 0u) << i;
    EXPECT_EQ(s.app.held_input.game_aim, f.game_aim) << i;
    EXPECT_EQ(s.app.session->aim.game_mode, f.game_mode) << i;
    EXPECT_EQ(s.app.ui.toast, f.toast) << i;
    EXPECT_EQ(s.app.held_input.captured, f.game_aim != input::GAME_AIM_NONE) << i;
  }
  EXPECT_EQ(s.app.session->aim.mode_age, 11u);
  EXPECT_FALSE(s.app.session->aim.flying);
}

// Without an aim tick the GPU's three HUD fold switches are on while the game reports its mode:
// from the frame of a report to the tenth frame after it.
TEST(FrameStep, TheHudFoldSwitchesFollowTheModeReports) {
  FrameStepper s;
  auto& gpu = dynamic_cast<gpu::Gpu&>(s.system.gpu->gpu());
  // Set beforehand to show that switching the three fold flags leaves other flags alone; the last
  // line of the test checks it again.
  gpu.live->set_flag(gpu::FLAG_BOTTOM_HOLD_IGNORED, 1);
  const auto switches = [&] {
    return std::vector<int>{gpu.live->flag(0), gpu.live->flag(1), gpu.live->flag(2)};
  };
  s.step();
  EXPECT_EQ(switches(), (std::vector<int>{0, 0, 0}));
  s.system.memory->mailbox()[input::MAILBOX_GAME_MODE] = 1;
  s.step();
  // Pass 0 looks at the frame that took the report, and pass 10 at the tenth frame after it. The
  // step at the end of pass 10 is the eleventh without a report, after which the switches must be
  // off.
  for (int frame = 0; frame <= 10; ++frame) {
    EXPECT_EQ(switches(), (std::vector<int>{1, 1, 1})) << frame;
    s.step();
  }
  EXPECT_EQ(switches(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(gpu.live->flag(gpu::FLAG_BOTTOM_HOLD_IGNORED), 1);
}

// At the largest 32-bit value one more frame would wrap the age to 0, and a long-dead report would
// look fresh. The age has to stay where it is while the stale mode still goes to 0.
TEST(FrameStep, ModeAgeSaturates) {
  AimGameState aim;
  aim.mode_age = 0xFFFFFFFF;
  aim.game_mode = 2;
  note_game_mode(aim, 0, false);
  EXPECT_EQ(aim.mode_age, 0xFFFFFFFFu);
  EXPECT_EQ(aim.game_mode, 0u);
}

// An archive is a start, an end that lies outside it, a kind and a chapter. The first two overlap
// on purpose: 0x1800 lies in both and goes to the first, while 0x2000 is just past the first and
// so falls to the second, kind 1 chapter 9. In the first case 0x10 matches nothing, so the earlier
// 0x5FFF decides and gives chapter 25.
TEST(StageReads, TheLastReadInsideAnArchiveNamesTheStage) {
  const std::vector<seams::StageArchive> archives = {
      {0x1000, 0x2000, 0, 3}, {0x1800, 0x3000, 1, 9}, {0x5000, 0x6000, 0, 25}};
  const auto fuse = static_cast<std::uint8_t>(gpu::LayoutKind::Fuse);
  const struct Case {
    const char* name;
    std::vector<std::uint64_t> reads;
    std::uint8_t layout_kind;
    std::uint8_t screen_recent;
    std::uint8_t kind, chapter;  // after the reads, from kind 1 chapter 7
  } cases[] = {
      {"the last match wins", {0x1000, 0x5FFF, 0x10}, fuse, 1, 0, 25},
      {"the first archive holding the offset", {0x1800}, fuse, 0, 0, 3},
      {"an end is outside", {0x2000}, fuse, 0, 1, 9},
      {"no read, no screen: both stay", {}, fuse, 0, 1, 7},
      {"no match on the game screen", {0x3000, 0x4FFF}, fuse, 0, 1, 7},
      {"no match with screen activity", {0x3000}, fuse, 1, 2, 7},
      {"the chapter menu", {}, static_cast<std::uint8_t>(gpu::LayoutKind::ChapterSelect), 0, 2, 7},
      {"the solo hub", {}, static_cast<std::uint8_t>(gpu::LayoutKind::SoloHub), 0, 2, 7},
      {"the crucible screen",
       {},
       static_cast<std::uint8_t>(gpu::LayoutKind::WardensCrucible),
       0,
       1,
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AimGameState aim;
    // Kind 1 and chapter 7 together belong to no archive in the table, so a result of 1 and 7
    // means the state was left alone. The cases that turn to kind 2 still keep chapter 7.
    aim.stage_kind = 1;
    aim.stage_chapter = 7;
    aim.layout_kind = c.layout_kind;
    aim.screen_recent = c.screen_recent;
    note_stage_reads(aim, archives, c.reads);
    EXPECT_EQ(aim.stage_kind, c.kind);
    EXPECT_EQ(aim.stage_chapter, c.chapter);
  }
}

// The ported game in the automatic layout follows the frame's RomFS reads; every title's reads
// are taken each frame.
TEST(FrameStep, TheRomfsReadsOfAFrameAreTakenAndNameTheStageOfThePortedGame) {
  for (const bool port : {true, false}) {
    SCOPED_TRACE(port);
    TestApp t{std::nullopt};
    App& app = *t.app;
    core::System& system =
        t.start_session(port ? std::optional(testing::PORT_TITLE) : std::nullopt);
    app.layout = 5;
    app.session->stage_archives = {{0x1000, 0x2000, 0, 4}};
    // 0x1400 lies inside the one archive and names chapter 4; 0x9000 lies in none and must not
    // undo that.
    system.romfs_read_offsets = {0x1400, 0x9000};
    app.step_frame();
    // Emptied for both titles, though only the ported game uses the offsets; otherwise they would
    // pile up for as long as another title runs.
    EXPECT_TRUE(system.romfs_read_offsets.empty());
    EXPECT_EQ(app.session->aim.stage_kind, port ? 0 : 2);
    EXPECT_EQ(app.session->aim.stage_chapter, port ? 4 : 0);
  }
}

// Either limit is enough by itself, and both include their exact value. One nanosecond below each
// is no hitch, so the comparison must not be made on rounded milliseconds.
TEST(Hitch, FiftyMillisecondsOfFrameOrAHundredBetween) {
  struct Case {
    std::chrono::nanoseconds frame;
    std::chrono::nanoseconds interval;
    bool hitch;
  };
  const Case cases[] = {
      {50ms, 0ms, true},
      {49'900us, 99'900us, false},
      {0ms, 100ms, true},
      {std::chrono::nanoseconds(49'999'999), std::chrono::nanoseconds(99'999'999), false},
      // A clock that went backwards counts as 0, never as a huge wrap.
      {-5s, -5s, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_hitch(c.frame, c.interval), c.hitch)
        << c.frame.count() << " " << c.interval.count();
  }
  // A negative duration gives 0 instead of wrapping in the unsigned result, and part of a
  // millisecond is dropped: 1999 us is 1 ms.
  EXPECT_EQ(whole_ms(-1ms), 0u);
  EXPECT_EQ(whole_ms(1999us), 1u);
}

TEST(Hitch, TheWarningBreaksTheFrameDownAndIsHeldWhileSuspendedOrPaused) {
  struct Case {
    const char* name;
    void (*set)(App&);
    bool warned;
  };
  const Case cases[] = {
      {"running", [](App&) {}, true},
      {"suspended", [](App& a) { a.suspended = true; }, false},
      {"pause menu", [](App& a) { a.ui.paused = true; }, false},
  };
  for (const Case& c : cases) {
    TestApp t(std::nullopt);
    // Replaced before the session starts, so that no time from the real clock mixes with the
    // stepped one. One step of 60 ms is above the 50 ms limit, which makes the first frame a
    // hitch.
    t.app->platform.clock = std::make_unique<StepTimingClock>(60ms);
    t.start_session(std::nullopt);
    c.set(*t.app);
    // Held for its lifetime rather than its value: the lines are fetched through the static
    // take().
    const VelmorLines lines;
    t.app->step_frame();
    const std::vector<std::string> logged = VelmorLines::take();
    const auto hitch = std::find_if(logged.begin(), logged.end(),
                                    [](const std::string& l) { return l.starts_with("hitch: "); });
    // Has to be an ASSERT: the checks below dereference the iterator, which is the end of the list
    // when no warning was logged.
    ASSERT_EQ(hitch != logged.end(), c.warned) << c.name;
    if (c.warned) {
      // The first frame has no predecessor, so its interval is 0 ms and only the frame time can
      // set off the warning.
      EXPECT_TRUE(hitch->starts_with("hitch: frame 1 took 60 ms, 0 ms since the last, ")) << *hitch;
      EXPECT_NE(hitch->find(" draws in "), std::string::npos) << *hitch;
      EXPECT_TRUE(hitch->ends_with(" pages brought in")) << *hitch;
    }
  }
}

TEST(Hitch, TheTextNamesEachStatisticInOrder) {
  HitchFacts facts{
      .frame = 7, .frame_time = 51'400us, .interval = 120ms, .interpreted = 900, .pages_in = 3};
  using base::PerfCount;
  using base::PerfTime;
  // Turns a count or a time enumerator into its array index; both enums go through the same
  // generic lambda.
  const auto at = [](auto which) { return static_cast<std::size_t>(which); };
  facts.stats.counts[at(PerfCount::ArrayDraws)] = 12;
  // The nine times all differ, so two swapped statistics would show in the text. This one is
  // rounded, 9.6 to 10 ms, while the frame time of 51.4 ms appears as 51.
  facts.stats.ms[at(PerfTime::ArrayDraw)] = 9.6;
  facts.stats.ms[at(PerfTime::VertexShading)] = 1;
  facts.stats.ms[at(PerfTime::TextureSetup)] = 2;
  facts.stats.ms[at(PerfTime::GpuWait)] = 3;
  facts.stats.ms[at(PerfTime::RunCode)] = 4;
  facts.stats.ms[at(PerfTime::RunServices)] = 5;
  facts.stats.ms[at(PerfTime::FrameEnd)] = 6;
  facts.stats.ms[at(PerfTime::RunSound)] = 7;
  facts.stats.counts[at(PerfCount::GpuSyncs)] = 8;
  facts.stats.ms[at(PerfTime::GpuSync)] = 9;
  EXPECT_EQ(hitch_text(facts),
            "hitch: frame 7 took 51 ms, 120 ms since the last, 900 instructions interpreted, 12 "
            "draws in 10 ms: vertices 1 ms, textures 2 ms, waiting for the GPU 3 ms; recompiled "
            "code 4 ms, services 5 ms, frame end 6 ms, sound 7 ms, 8 syncs with the GPU in 9 ms, 3 "
            "pages brought in");
}

TEST(FrameStep, TheFramesSoundIsTakenOutAndPlayedUnlessFastForwarding) {
  for (const bool fast : {false, true}) {
    FrameStepper s;
    auto audio = std::make_unique<FrameSoundOutput>();
    // Taken before the pointer moves into the application, which owns the output from then on; the
    // reference stays good as long as the application keeps it.
    FrameSoundOutput& played = *audio;
    s.app.audio = std::move(audio);
    s.app.fast_forward = fast;
    // Two stereo pairs have to arrive as one push of four interleaved samples, 1, -2, 3, -4.
    s.system.service_states.dsp.samples = {{1, -2}, {3, -4}};
    s.step();
    // The samples leave the queue in fast forward too; if they stayed, they would pile up and play
    // late once normal speed returns.
    EXPECT_TRUE(s.system.service_states.dsp.samples.empty()) << fast;
    if (fast) {
      EXPECT_TRUE(played.frames.empty());
    } else {
      EXPECT_EQ(played.frames, (std::vector<std::vector<std::int16_t>>{{1, -2, 3, -4}}));
    }
  }
  // Without an output the samples are dropped all the same.
  FrameStepper s;
  s.system.service_states.dsp.samples = {{1, 1}};
  s.step();
  EXPECT_TRUE(s.system.service_states.dsp.samples.empty());
}

// Test-built titles in general mode: one ends its process at once, one calls Break.
class FrameStepTitles : public ::testing::Test {
 protected:
  // Wraps the code in an NCCH image and writes it to the scratch folder. The stream is a temporary
  // that closes at the end of its statement, so the file is complete on disk before a caller boots
  // the path.
  std::filesystem::path write_title(const std::string& name, const velmor::testing::Bytes& code) {
    const auto path = scratch_ / name;
    const velmor::testing::Bytes bytes = velmor::testing::title_program_ncch(code).bytes;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Runs frames until the session ends, at most 600.
  static int frames_until_the_end(App& app) {
    for (int i = 1; i <= 600; ++i) {
      app.step_frame();
      // The session pointer becomes null when the title ends. The count starts at 1, which leaves
      // 0 free to mean that the limit was reached with the session still running.
      if (!app.session) return i;
    }
    return 0;
  }

  storage::testing::ScratchFolder scratch_;
};

TEST_F(FrameStepTitles, AnExitingTitleEndsTheSession) {
  const base::Bytes code = velmor::testing::guest::title_program_image();
  const auto path = write_title("exits.cxi", velmor::testing::Bytes(code.begin(), code.end()));
  TestApp t(scratch_ / "data");
  t.app->port_mode = false;
  t.app->setup = SetupState::Off{};
  ASSERT_TRUE(t.app->boot_path(path));
  const VelmorLines lines;
  EXPECT_GT(frames_until_the_end(*t.app), 0);
  const std::vector<std::string> logged = VelmorLines::take();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "the title exited"), logged.end());
  // An ordinary exit is only logged; the notice is kept for a fault, as the next test shows.
  EXPECT_FALSE(t.app->ui.notice);
}

TEST_F(FrameStepTitles, AFaultingTitleEndsTheSessionWithTheNoticeAndTheReport) {
  // b over the size words, then Break, which the kernel takes as a fault of the title.
  velmor::testing::Bytes code(0x3000, 0);
  // An ARM branch counts words from its own address plus 8, so the first word jumps to 8 + 3 * 4 =
  // 20, which is word 5, the Break call. The last word branches to itself, so execution would not
  // run on into the zeros behind it.
  const std::uint32_t words[] = {0xEA000003, 0x1000, 0x1000, 0x1000, 0, 0xEF00003C, 0xEAFFFFFE};
  for (std::size_t i = 0; i < std::size(words); ++i) base::store_le(&code[4 * i], words[i]);
  const auto path = write_title("faults.cxi", code);
  TestApp t(scratch_ / "data");
  t.app->port_mode = false;
  t.app->setup = SetupState::Off{};
  ASSERT_TRUE(t.app->boot_path(path));
  // Copied now because the session, and its name with it, is gone by the time the report is
  // checked.
  const std::string name = t.app->session->name;
  const VelmorLines lines;
  EXPECT_GT(frames_until_the_end(*t.app), 0);
  const std::vector<std::string> logged = VelmorLines::take();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "the title stopped on a fault"), logged.end());
  ASSERT_TRUE(t.app->ui.notice);
  EXPECT_TRUE(t.app->ui.notice->starts_with("The game stopped on a fault.")) << *t.app->ui.notice;
  ASSERT_TRUE(t.app->ui.fault_report);
  // The report is a pair: the same text as the notice, and a body that has to mention the title's
  // name.
  EXPECT_EQ(t.app->ui.fault_report->first, *t.app->ui.notice);
  EXPECT_NE(t.app->ui.fault_report->second.find(name), std::string::npos);
}

// The pad title reads the HID block each frame the way a game does: what the key handlers hold
// reaches it as the bound console buttons, the walked circle pad and a touch at the cursor's
// point, and holding Start and Select makes it end its process, which ends the session.
TEST_F(FrameStepTitles, HeldKeysAndTheCursorReachTheTitleThroughTheHidBlock) {
  const base::Bytes code = velmor::testing::guest::pad_title_program_image();
  const auto path = write_title("pad.cxi", velmor::testing::Bytes(code.begin(), code.end()));
  TestApp t(scratch_ / "data");
  App& app = *t.app;
  app.port_mode = false;
  app.setup = SetupState::Off{};
  ASSERT_TRUE(app.boot_path(path));
  input::HeldInput& held = app.held_input;
  const settings::Keys& keys = held.keys;
  // The window has the size of the bottom screen, so with the bottom-only layout a cursor position
  // maps to a touch point one to one.
  testing::FakeWindow window({320, 240}, std::nullopt);
  app.layout = 3;  // bottom only: the window is the bottom screen

  // The last line the title printed after a few frames.
  const auto printed = [&app] {
    // Several frames are run so that a change in the held input has time to pass through the HID
    // block, be read by the title and be printed.
    for (int i = 0; i < 8; ++i) app.step_frame();
    // Checked before the output is read, because that output belongs to the session's System.
    if (!app.session) return std::string("ended");
    const std::vector<std::uint8_t>& out = app.session->system->debug_output;
    std::string text(out.begin(), out.end());
    // Without the closing newline, the last one remaining stands right before the final line. If
    // there is none, rfind gives npos, and adding 1 wraps to 0, so the whole text is returned.
    if (text.ends_with('\n')) text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  };
  struct Phase {
    const char* name;
    // A std::function and not a plain function pointer as in the other tables, because these
    // lambdas capture the held input and the application.
    std::function<void()> act;
    std::string line;
  };
  // The phases share one running title and build on each other, so their order matters. A is still
  // down in the third phase, which gives 0x41, that is 0x40 with 0x01, and the fourth has to
  // release both buttons first.
  const Phase phases[] = {
      {"nothing held", [] {}, "pad 0x00000000 0x00000000 touch 0x00000000 0x00000000 0x00000000"},
      {"A", [&] { held.press(keys.a, true); },
       "pad 0x00000001 0x00000000 touch 0x00000000 0x00000000 0x00000000"},
      {"D-pad up with A", [&] { held.press(keys.up, true); },
       "pad 0x00000041 0x00000000 touch 0x00000000 0x00000000 0x00000000"},
      {"circle pad right while walking",
       [&] {
         held.press(keys.a, false);
         held.press(keys.up, false);
         held.walk = true;
         held.press(keys.slot(input::SLOT_CIRCLE_UP + 3), true);
       },
       "pad 0x00000000 0x0000004B touch 0x00000000 0x00000000 0x00000000"},
      {"a click on the bottom screen",
       [&] {
         held.press(keys.slot(input::SLOT_CIRCLE_UP + 3), false);
         // The fractions are dropped on the way to the title: 100.5 arrives as 0x64, which is 100,
         // and 50.25 as 0x32, which is 50. Cursor and touch flag must be set before
         // pointer_to_touch turns them into a touch.
         app.cursor = {100.5F, 50.25F};
         app.cursor_touch_on = true;
         app.pointer_to_touch(&window);
       },
       "pad 0x00000000 0x00000000 touch 0x00000001 0x00000064 0x00000032"},
  };
  for (const Phase& phase : phases) {
    phase.act();
    EXPECT_EQ(printed(), phase.line) << phase.name;
  }

  const VelmorLines lines;
  held.press(keys.start, true);
  held.press(keys.select, true);
  // The title ends its own process on seeing both buttons, so the helper finds no session after
  // its frames and returns this word instead of a printed line.
  EXPECT_EQ(printed(), "ended");
  const std::vector<std::string> logged = VelmorLines::take();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "the title exited"), logged.end());
}

}  // namespace
}  // namespace velmor::app
