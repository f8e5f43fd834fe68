// The statistics sample: its half-second window, the shown rate, which timings it resets, the
// titles of the window and the underruns it reports.
#include "velmor/src/app/frame_stats.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmor/src/app/frame_pacing.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"

namespace velmor::app::frame_stats_test {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using testing::VelmorLines;

// A sound output that plays nothing. The test sets `underruns` directly, and taking them resets
// the count to 0, so each is handed out once.
class DryAudio final : public seams::AudioOutput {
 public:
  void set_gain(float /*gain*/) override {}
  void push_frame(std::span<const std::int16_t> /*samples*/) override {}
  void clear() override {}
  void rebuffer() override {}
  std::uint64_t take_underruns() override { return std::exchange(underruns, 0); }
  std::uint64_t underruns = 0;
};

// 30 ms over 3 samples average 10 ms, different from the longest, so a mix-up of the two would
// show in the text.
const FrameTimes SOME_TIMES{.total = 30ms, .longest = 12ms, .count = 3};

// Two samples from one start time: the first at 400 ms must leave the count, the start and the
// rate alone, the second at 1500 ms must update all three.
TEST(FrameStatistics, AWindowUnderHalfASecondChangesNothing) {
  TestApp t(std::nullopt);
  App& app = *t.app;
  const auto start = app.stats_since;
  app.presents = 12;
  *t.now = start + 400ms;
  app.sample_statistics(true);
  EXPECT_EQ(app.presents, 12U);
  EXPECT_EQ(app.stats_since, start);
  EXPECT_EQ(app.shown_fps, 0.0F);

  *t.now = start + 1500ms;  // whole seconds count too
  // 90 presents over 1.5 s make 60. The divisor 1.5 is exact in a float, so the rate can be
  // compared for equality.
  app.presents = 90;
  app.sample_statistics(true);
  EXPECT_EQ(app.shown_fps, 60.0F);
  EXPECT_EQ(app.presents, 0U);
  EXPECT_EQ(app.stats_since, *t.now);
}

// Exactly 500 ms is the edge of the window and already counts, since the sample is skipped only
// below it: 30 / 0.5 gives 60.
TEST(FrameStatistics, ThirtyPresentsInHalfASecondShowSixty) {
  TestApp t(std::nullopt);
  App& app = *t.app;
  app.presents = 30;
  *t.now = app.stats_since + 500ms;
  app.sample_statistics(true);
  EXPECT_EQ(fmt::format("{:.1f}", app.shown_fps), "60.0");
}

// Both runs pass the window at 600 ms, so the session alone makes the difference: with one, both
// timings are back to empty, without one they keep their values.
TEST(FrameStatistics, TimingsResetOnlyWithASession) {
  for (const bool with_session : {false, true}) {
    TestApp t(std::nullopt);
    App& app = *t.app;
    if (with_session) t.start_session(std::nullopt);
    app.step_times = SOME_TIMES;
    app.present_times = SOME_TIMES;
    *t.now = app.stats_since + 600ms;
    app.sample_statistics(true);
    const FrameTimes expected = with_session ? FrameTimes{} : SOME_TIMES;
    EXPECT_EQ(app.step_times, expected) << with_session;
    EXPECT_EQ(app.present_times, expected) << with_session;
  }
}

TEST(FrameStatistics, TimingsReadAsAverageAndLongest) {
  // An empty record reads as zeros instead of dividing by its count of 0.
  EXPECT_EQ(frame_times_text(SOME_TIMES), "10.0 ms, at most 12.0");
  EXPECT_EQ(frame_times_text(FrameTimes{}), "0.0 ms, at most 0.0");
}

TEST(FrameStatistics, UnderrunsAreToldOnlyWhileTheEmulationRuns) {
  VelmorLines lines;
  TestApp t(std::nullopt);
  App& app = *t.app;
  auto owned = std::make_unique<DryAudio>();
  // The reference stays valid after the move below, because only the ownership passes to the app
  // while the object stays where it is.
  DryAudio& audio = *owned;
  app.audio = std::move(owned);

  // Three underruns while not running are taken but not logged. The next sample must then report
  // 2, not 5, which shows that the first three were not kept.
  audio.underruns = 3;
  *t.now += 600ms;
  app.sample_statistics(false);
  EXPECT_EQ(audio.underruns, 0U);  // taken and dropped
  EXPECT_TRUE(lines.take().empty());

  // Each sample restarts the window, so the clock must move on by 600 ms before every call or the
  // underruns would not be taken at all.
  audio.underruns = 2;
  *t.now += 600ms;
  app.sample_statistics(true);
  EXPECT_EQ(lines.take(),
            std::vector<std::string>{"the sound ran dry 2 times, the emulation is falling behind"});

  *t.now += 600ms;
  app.sample_statistics(true);  // none since
  EXPECT_TRUE(lines.take().empty());
}

// Each row sets up a fresh app and compares the whole title. The port's rows never show the
// session's name, and launch options drop the product name from the general title.
TEST(FrameStatistics, TheWindowTitleNamesTheProductAndTheRunningTitle) {
  struct Case {
    const char* name;
    bool port_mode;
    bool session;
    bool launch;
    std::string title;  // {} is the statistics line
  };
  const Case cases[] = {
      {"port, nothing running", true, false, false, "Cinderwing: Vigilant Rurodiriro"},
      {"port, running", true, true, false, "Cinderwing: Vigilant Rurodiriro - {}"},
      {"general, nothing running", false, false, false, "Velmor"},
      {"general, running", false, true, false, "Velmor - Demo - {}"},
      {"general, running with launch options", false, true, true, "Demo - {}"},
  };
  for (const Case& c : cases) {
    TestApp t(std::nullopt);
    App& app = *t.app;
    app.port_mode = c.port_mode;
    if (c.launch) app.launch = LaunchOptions{};
    std::string stats;
    if (c.session) {
      // The line is read here and again inside window_title, so the check relies on both calls
      // giving the same text.
      stats = t.start_session(std::nullopt).stats_line();
      app.session->name = "Demo";
    }
    // The pattern comes from the table at run time, so fmt::runtime is needed to skip the
    // compile-time check. Rows without {} ignore the extra argument.
    EXPECT_EQ(window_title(app), fmt::format(fmt::runtime(c.title), stats)) << c.name;
  }
}

}  // namespace
}  // namespace velmor::app::frame_stats_test
