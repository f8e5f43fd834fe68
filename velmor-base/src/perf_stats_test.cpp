// Tests of the performance counters: units, the zeroing take and concurrent adders.
#include "velmor-base/src/perf_stats.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velmor::base {
namespace {

// Drives the process-wide counters through their adders, the scope timer and the zeroing take. The
// totals are shared by the whole process, so each test first takes and drops a snapshot; without
// that, additions from an earlier test would show up in its own figures.
TEST(PerfStats, TimesReadInMillisecondsAndTakeZeros) {
  (void)PerfStats::take();
  add_perf_time(PerfTime::Draw, 1'500'000);
  add_perf_count(PerfCount::Draws, 3);
  add_perf_count(PerfCount::PagesIn);
  const auto first = PerfStats::take();
  // 1,500,000 ns is 1.5 ms, which a double holds exactly, so plain equality will do.
  EXPECT_EQ(first.ms_of(PerfTime::Draw), 1.5);
  EXPECT_EQ(first.count_of(PerfCount::Draws), 3u);
  EXPECT_EQ(first.count_of(PerfCount::PagesIn), 1u);
  EXPECT_EQ(first.count_of(PerfCount::Unused), 0u);

  const auto second = PerfStats::take();
  for (const double ms : second.ms) EXPECT_EQ(ms, 0.0);
  for (const auto n : second.counts) EXPECT_EQ(n, 0u);
}

TEST(PerfStats, TimerAddsAnElapsedTimeThatIsNeverNegative) {
  (void)PerfStats::take();
  {
    PerfTimer timer(PerfTime::Paging);
  }
  const auto stats = PerfStats::take();
  // Zero must be allowed: the timer adds nothing when the clock has not moved between its making
  // and its end.
  EXPECT_GE(stats.ms_of(PerfTime::Paging), 0.0);
  EXPECT_LT(stats.ms_of(PerfTime::Paging), 1e3);  // a sanity bound, not a speed claim
}

// Adders racing a taker: every addition lands in exactly one snapshot.
TEST(PerfStats, AddersRacingATakerLoseNothing) {
  (void)PerfStats::take();
  constexpr int ADDERS = 4;
  constexpr std::uint64_t ADDS = 20'000;
  std::atomic<int> running{ADDERS};
  std::vector<std::thread> adders;
  for (int t = 0; t < ADDERS; ++t) {
    adders.emplace_back([&] {
      for (std::uint64_t i = 0; i < ADDS; ++i) {
        add_perf_count(PerfCount::VerticesShaded);
        add_perf_time(PerfTime::VertexShading, 7);
      }
      running.fetch_sub(1);
    });
  }
  std::uint64_t counted = 0;
  double ms = 0;
  while (running.load() > 0) {
    const auto s = PerfStats::take();
    counted += s.count_of(PerfCount::VerticesShaded);
    ms += s.ms_of(PerfTime::VertexShading);
  }
  for (auto& t : adders) t.join();
  // Picks up whatever was added after the loop's last take; the joins above guarantee that no
  // adder is still running.
  const auto last = PerfStats::take();
  counted += last.count_of(PerfCount::VerticesShaded);
  ms += last.ms_of(PerfTime::VertexShading);
  EXPECT_EQ(counted, ADDERS * ADDS);
  // The total is 4 * 20,000 * 7 = 560,000 ns, summed from many rounded millisecond values, hence a
  // tolerance instead of equality.
  EXPECT_NEAR(ms * 1e6, static_cast<double>(ADDERS * ADDS * 7), 1e-3);
}

}  // namespace
}  // namespace velmor::base
