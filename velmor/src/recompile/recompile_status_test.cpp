// Each status's screen text and fraction, the build events that set them, and a job state that
// stops changing, and counting time, at its end.
#include "velmor/src/recompile/recompile_status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "velmor/src/recompile/recompile_job.hpp"
#include "velmor/src/recompile/recompile_worker.hpp"

namespace velmor::recompile {
namespace {

using namespace std::chrono_literals;

TEST(RecompileStatus, TextAndFractionOfEachStatus) {
  const struct {
    RecompileStatus status;
    const char* text;
    float fraction;
  } cases[] = {
      {Downloading{0.0F}, "downloading the compiler, 0%", 0.0F},
      {Downloading{0.426F}, "downloading the compiler, 43%", 0.426F},
      {Downloading{1.0F}, "downloading the compiler, 100%", 1.0F},
      {FindingCode{}, "finding the code", 0.05F},
      {Compiling{0, 1}, "compiling 0 of 1", 0.05F},
      // No units at all: no division by zero.
      {Compiling{0, 0}, "compiling 0 of 0", 0.05F},
      {Compiling{3, 6}, "compiling 3 of 6", 0.5F},
      {Compiling{6, 6}, "compiling 6 of 6", 0.95F},
      // More done than there are: clamped.
      {Compiling{9, 2}, "compiling 9 of 2", 1.0F},
      {Installing{}, "installing", 0.95F},
      {Done{}, "done", 1.0F},
      {Failed{"cancelled"}, "failed, cancelled", 1.0F},
      {Failed{"2 failed to compile, code000.c code001.c"},
       "failed, 2 failed to compile, code000.c code001.c", 1.0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(status_text(c.status), c.text);
    EXPECT_FLOAT_EQ(status_fraction(c.status), c.fraction);
    EXPECT_EQ(is_finished(c.status),
              std::holds_alternative<Done>(c.status) || std::holds_alternative<Failed>(c.status));
  }
  // A download fraction outside 0..1 shows clamped.
  EXPECT_FLOAT_EQ(status_fraction(Downloading{1.5F}), 1.0F);
  EXPECT_FLOAT_EQ(status_fraction(Downloading{-0.5F}), 0.0F);
  EXPECT_FLOAT_EQ(status_fraction(Downloading{std::numeric_limits<float>::quiet_NaN()}), 0.0F);
}

TEST(RecompileStatus, TheLineCarriesMinutesAndTwoDigitSeconds) {
  EXPECT_EQ(status_line(Installing{}, 0s), "installing, 0:00");
  EXPECT_EQ(status_line(Compiling{2, 5}, 65s + 900ms), "compiling 2 of 5, 1:05");
  EXPECT_EQ(status_line(Done{}, 61min + 9s), "done, 61:09");
}

TEST(RecompileStatus, BuildEventsSetTheStatus) {
  namespace build = castforge::build;
  RecompileJobState state;
  const struct {
    build::BuildProgress event;
    const char* text;
  } steps[] = {
      {build::Message{"3 of the places Velmor interpreted start new functions"},
       "finding the code"},
      {build::Generated{.files = 4, .bytes = 100, .override_entries = 0}, "compiling 0 of 1"},
      {build::Compiling{1, 3}, "compiling 1 of 3"},
      {build::Message{"dropped"}, "compiling 1 of 3"},
      {build::Compiling{3, 3}, "compiling 3 of 3"},
      {build::Compiled{"lib.so", 1s}, "installing"},
      {build::Installed{"/data/castforge/00040000000F7E00.so"}, "installing"},
  };
  for (const auto& s : steps) {
    on_build_progress(state, s.event);
    EXPECT_EQ(status_text(state.status()), s.text);
  }
  EXPECT_FALSE(state.finished_at());

  state.finish(Done{});
  ASSERT_TRUE(state.finished_at());
  // A late event changes nothing once the job has ended.
  on_build_progress(state, build::Compiling{1, 3});
  EXPECT_EQ(status_text(state.status()), "done");
}

TEST(RecompileStatus, ElapsedStopsAtTheEndAndIsNeverNegative) {
  RecompileJob job;
  job.state = std::make_shared<RecompileJobState>();
  job.started_at = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(20ms);
  const auto running = job.elapsed();
  EXPECT_GE(running, 20ms);

  job.state->finish(Failed{"cancelled"});
  const auto ended = job.elapsed();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(job.elapsed(), ended);
  EXPECT_TRUE(job.finished());

  // An end before the start (a start taken later than the state's end) counts as no time.
  job.started_at = std::chrono::steady_clock::now() + 1h;
  EXPECT_EQ(job.elapsed(), std::chrono::steady_clock::duration::zero());
}

}  // namespace
}  // namespace velmor::recompile
