// The GPU timing's sums and report over made-up timestamps: spans, the pool's limit, gaps,
// the breakdown, the per-draw lines and the renderings-ended list.
#include "velmor-vulkan/src/renderer/gpu_times.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmor-vulkan/src/renderer/renderings_ended.hpp"

namespace velmor::vulkan::renderer {
namespace {

// One batch of `spans` spans, each `ticks` long from `start`, retired.
std::vector<std::string> retire(GpuTimes& t, std::vector<TimedSpan> spans, std::uint64_t start,
                                std::uint64_t ticks, bool format = true,
                                BatchCounters counters = {}) {
  // A batch of n spans needs n + 1 timestamps, since span i runs from stamp i to stamp i + 1. Two
  // spans from 1000 with 1000 ticks give 1000, 2000 and 3000; an empty list still hands over the
  // one opening stamp.
  std::vector<std::uint64_t> stamps;
  for (std::size_t i = 0; i <= spans.size(); ++i) stamps.push_back(start + i * ticks);
  t.add_spans(spans, stamps);
  return t.finish_batch(counters, format);
}

// The report after 29 batches of nothing and the given 30th.
std::vector<std::string> window(GpuTimes& t, const std::vector<TimedSpan>& last) {
  // The report comes with the 30th finished batch, so these 29 must answer no lines. The window of
  // `t` has to be at zero batches on entry, or the report would fall inside this loop.
  for (int i = 0; i < 29; ++i) EXPECT_TRUE(t.finish_batch({}, true).empty());
  return retire(t, last, 1000, 1000);
}

// Timestamp 0 belongs to the batch's beginning, so the number of switches that can be recorded is
// one less than the number of timestamps. The cases sit on both sides of that limit: 4094 draws
// plus the closing switch make 4095 recorded ones, while after 4095 draws the closing switch finds
// no room.
TEST(GpuTimes, SpansOfABatch) {
  struct Case {
    const char* name;
    int switches;  // forced switches to draw after the batch began
    std::size_t spans;
    bool last_written;
  };
  const std::vector<Case> cases = {
      {"no change: one span at the submission", 0, 1, true},
      {"the 4095th switch is recorded", 4094, 4095, true},
      {"the 4096th is not", 4095, 4095, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuTimes t(1.0F, false, false);
    std::vector<TimedSpan> spans;
    t.batch_begun();
    // Each forced switch closes the open span although the category stays Draw. The first one
    // closes the Other span that batch_begun opened.
    for (int i = 0; i < c.switches; ++i) {
      ASSERT_TRUE(t.switch_category(spans, TimingCategory::Draw, true, 7));
    }
    // The submission's forced switch to other.
    const auto last = t.switch_category(spans, TimingCategory::Other, true, 7);
    EXPECT_EQ(last.has_value(), c.last_written);
    if (last) {
      // The returned query index equals the number of closed spans: the span just pushed at
      // position n - 1 ends at timestamp n.
      EXPECT_EQ(*last, spans.size());
    }
    ASSERT_EQ(spans.size(), c.spans);
    EXPECT_EQ(spans.front().category, TimingCategory::Other);
    // A span carries the key of the switch that opened it, not of the one that closed it. In the
    // first case the closing switch passes 7, yet the span keeps NO_DRAW_KEY from the batch's
    // beginning.
    EXPECT_EQ(spans.front().key, NO_DRAW_KEY);
    if (c.switches > 0) {
      EXPECT_EQ(spans.back().category, TimingCategory::Draw);
      EXPECT_EQ(spans.back().key, 7U);
    }
  }
  // An unforced switch to the open category writes nothing.
  GpuTimes t(1.0F, false, false);
  std::vector<TimedSpan> spans;
  // Other is the open category even before batch_begun, so this switch changes nothing and hands
  // out no query.
  EXPECT_FALSE(t.switch_category(spans, TimingCategory::Other, false, 0));
  EXPECT_TRUE(spans.empty());
}

// The gap is measured from the end of the batch retired last, not from the latest end seen. The
// third batch ends at 1,700,000, before the second one's 2,000,000; the fourth starts at 2,700,000
// and its gap is 1,000,000 ticks, or 2 ms. Against 2,000,000 it would be 1.4 ms.
TEST(GpuTimes, GapsBetweenBatches) {
  // 2 ns a tick: 500,000 ticks are a millisecond.
  GpuTimes t(2.0F, false, false);
  const std::vector<TimedSpan> one = {{TimingCategory::Draw, NO_DRAW_KEY}};
  (void)retire(t, one, 1'000'000, 500'000);  // ends at 1,500,000
  EXPECT_EQ(t.gap_ms(), 0) << "the first batch has none";
  (void)retire(t, one, 1'500'000, 500'000);  // starts where the last ended
  EXPECT_EQ(t.gap_ms(), 0);
  (void)retire(t, one, 1'200'000, 500'000);  // starts before it: ends at 1,700,000
  EXPECT_EQ(t.gap_ms(), 0);
  (void)retire(t, one, 2'700'000, 500'000);  // 2 ms after
  (void)retire(t, one, 3'700'000, 500'000);  // 1 ms after
  // The two real gaps add up, 2 ms and 1 ms, while batches that touch or overlap the last end add
  // zero and not a negative time.
  EXPECT_DOUBLE_EQ(t.gap_ms(), 3.0);
  EXPECT_DOUBLE_EQ(t.longest_gap_ms(), 2.0);
  // Overlap does not shorten the categories: five batches of 500,000 ticks at 2 ns are 5 ms at
  // draw's index.
  EXPECT_DOUBLE_EQ(t.category_ms()[1], 5.0);
}

// With a NaN period the 990 ticks between the first batch's end at 1010 and the second's start at
// 2000 become NaN. That spoils the sum, but the longest gap has to stay a number.
TEST(GpuTimes, ANanGapLeavesTheLongestAlone) {
  GpuTimes t(std::numeric_limits<float>::quiet_NaN(), false, false);
  const std::vector<TimedSpan> one = {{TimingCategory::Draw, NO_DRAW_KEY}};
  (void)retire(t, one, 1000, 10);
  (void)retire(t, one, 2000, 10);
  // NaN compares unequal to itself, so the sum is checked with isnan.
  EXPECT_TRUE(std::isnan(t.gap_ms()));
  EXPECT_EQ(t.longest_gap_ms(), 0);
}

TEST(GpuTimes, TheSummaryLines) {
  (void)take_renderings_ended();
  // Statistics on and per-draw timing off is the combination that prints the shaded figures.
  GpuTimes t(1.0F, true, false);
  // The flag picks the total: false counts as waiting for room, true as waiting for work done,
  // where 1.5 + 1.5 ms give 3.0 ms in 2 waits.
  t.waited(false, 2.0);
  t.waited(true, 1.5);
  t.waited(true, 1.5);
  // The order is vertices, primitives, fragments, compute. The report divides by a million and
  // keeps two decimals, so 12,340,000 prints as 12.34M.
  const std::array<std::uint64_t, 4> shaded = {3'000'000, 1'000'000, 12'340'000, 0};
  t.add_statistics(shaded);
  // These counts live outside `t`, which is why the test empties them first: endings left by an
  // earlier test in the process would show up in this report.
  count_rendering_ended(FlushSite::Transfer);
  count_rendering_ended(FlushSite::DrawTargets);
  count_rendering_ended(FlushSite::Submit);
  count_rendering_ended(FlushSite::Submit);
  // The counters are per batch and summed over the window: 30 batches of 1, 2 and 3 give the 30
  // barriers, 60 render passes and 90 draws below.
  for (int i = 0; i < 29; ++i) {
    EXPECT_TRUE(t.finish_batch({.barriers = 1, .renderings = 2, .draws = 3}, true).empty());
  }
  // 1 ms of draws, then 0.3 ms of barrier.
  std::vector<std::uint64_t> stamps = {1'000'000, 2'000'000, 2'300'000};
  // Three stamps bound two spans: 1,000,000 ticks at 1 ns are 1.0 ms and 300,000 are 0.3 ms,
  // together the 1.3 ms from the first stamp to the last.
  t.add_spans(std::vector<TimedSpan>{{TimingCategory::Draw, NO_DRAW_KEY},
                                     {TimingCategory::Barrier, NO_DRAW_KEY}},
              stamps);
  const auto lines = t.finish_batch({.barriers = 1, .renderings = 2, .draws = 3}, true);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0],
            "GPU span over 30 batches: 1.3 ms, between batches 0.0 ms, the longest gap 0.0 ms");
  EXPECT_EQ(lines[1],
            "GPU over 30 batches: 1.3 ms, draw 1.0, barrier 0.3, 30 barriers, 60 render passes, "
            "90 draws, shaded 3.00M vertices, 1.00M primitives, 12.34M fragments, 0.00M compute, "
            "the host waited 2.0 ms for room 1 times and 3.0 ms for work done 2 times");
  // By count, call-site order among equals.
  EXPECT_EQ(lines[2], "renderings ended by hardware line 1: 2, line 3: 1, line 16: 1");

  // Every total starts again; a window of nothing prints an empty breakdown.
  const auto empty = window(t, {});
  ASSERT_EQ(empty.size(), 3U);
  // Categories without time are left out of the breakdown, so with none at all its place between
  // the two commas stays empty.
  EXPECT_EQ(empty[1],
            "GPU over 30 batches: 0.0 ms, , 0 barriers, 0 render passes, 0 draws, shaded 0.00M "
            "vertices, 0.00M primitives, 0.00M fragments, 0.00M compute, the host waited 0.0 ms "
            "for room 0 times and 0.0 ms for work done 0 times");
  EXPECT_EQ(empty[2], "renderings ended by hardware ");
}

// Formatting is turned off for a full window, as when the log level hides the report. The sums
// must still start again, or the next visible report would cover 60 batches.
TEST(GpuTimes, TotalsResetWhateverTheLevel) {
  GpuTimes t(1.0F, false, false);
  count_rendering_ended(FlushSite::FillRows);
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(
        retire(t, {{TimingCategory::Clear, NO_DRAW_KEY}}, 1000 + 10 * i, 1, false, {.draws = 1})
            .empty());
  }
  // The 30th batch closes the window even though it returned no lines.
  EXPECT_EQ(t.window_batches(), 0U);
  const auto lines = window(t, {});
  ASSERT_EQ(lines.size(), 3U);
  // The 30 draws of the silent window are gone. Without statistics the shaded part is missing, so
  // the draws are followed directly by the host's waits.
  EXPECT_TRUE(
      lines[1].starts_with("GPU over 30 batches: 0.0 ms, , 0 barriers, 0 render passes, "
                           "0 draws, the host waited"))
      << lines[1];
  // The FillRows ending counted before the silent window was taken by it and does not leak into
  // this one.
  EXPECT_EQ(lines[2], "renderings ended by hardware ");
}

TEST(GpuTimes, PerDrawLines) {
  (void)take_renderings_ended();
  // Statistics of the batch are not kept with per-draw timing.
  GpuTimes t(1000.0F, true, true);
  // A tick is 1000 ns here, so spans one tick apart take a microsecond each and a key's cost
  // equals its number of spans.
  std::vector<TimedSpan> spans;
  std::vector<std::uint32_t> keys;
  for (std::uint32_t k = 0; k < 16; ++k) {
    // Widths step by 8 because the key stores the target's size in eighths; a smaller step could
    // make two widths share a value.
    const std::uint32_t key = draw_time_key(
        {.lit = k % 2 == 1, .units = k % 8, .blend = true, .width = 400 + 8 * k, .height = 240});
    // Key k takes k + 1 spans of a microsecond.
    for (std::uint32_t n = 0; n <= k; ++n) spans.push_back({TimingCategory::Draw, key});
    if (k != 15) keys.push_back(key);
  }
  const std::uint32_t wide = draw_time_key({.width = 4096, .height = 2048});
  spans.push_back({TimingCategory::Draw, wide});
  std::vector<std::uint64_t> counts(keys.size(), 2'000'000);
  t.add_fragments(keys, counts);
  std::vector<std::uint64_t> stamps;
  // The spans number 1 + 2 + ... + 16 = 136 and one for the wide target, so 138 stamps bound them.
  for (std::size_t i = 0; i <= spans.size(); ++i) stamps.push_back(1 + i);
  t.add_spans(spans, stamps);
  // The sums were added before these batches finish and stay in the window until the 30th.
  for (int i = 0; i < 29; ++i) (void)t.finish_batch({}, true);
  const auto lines = t.finish_batch({}, true);
  ASSERT_EQ(lines.size(), 3U + REPORTED_DRAW_KEYS);
  // The constructor was given statistics, but per-draw timing takes the shaded figures out of the
  // summary.
  EXPECT_EQ(lines[1].find("shaded"), std::string::npos) << lines[1];
  // The most expensive first: key 15, which had no fragment query.
  EXPECT_EQ(lines[3],
            "  draws 0.0 ms in 16 (1 us each), 0.00M fragments (0.0 ns each): lighting 1 "
            "depth-in-shader 0 units 111 proctex 0 alpha test 0 blend 1 target 520x240");
  EXPECT_EQ(lines[4],
            "  draws 0.0 ms in 15 (1 us each), 2.00M fragments (0.0 ns each): lighting 0 "
            "depth-in-shader 0 units 110 proctex 0 alpha test 0 blend 1 target 512x240");
  // Keys 15 down to 2 fill the 14 lines, and key 2 is 400 + 2 * 8 = 416 wide. Key 1, with two
  // spans, falls out as well.
  EXPECT_TRUE(lines.back().ends_with("target 416x240")) << lines.back();
  // Key 0 (400 x 240) and the wide one are past the 14th.
  for (const std::string& line : lines) EXPECT_EQ(line.find("2040x2040"), std::string::npos);
  // The low 8 bits hold the draw's flags and units; above them come 400 / 8 = 50 and, another 8
  // bits up, 240 / 8 = 30.
  EXPECT_EQ(draw_time_key({.width = 400, .height = 240}) >> 8, (50U | 30U << 8));
  // Each size has 8 bits and is capped at 255: 4096 / 8 = 512 and 2048 / 8 = 256 both become 255,
  // which prints as 2040.
  EXPECT_EQ(wide >> 8, 255U | 255U << 8);
}

TEST(GpuTimes, ATargetOf400By240AndOneOfTheLargest) {
  // A tick is a whole millisecond, so the times per draw and per fragment are large enough to show
  // in the printed digits.
  GpuTimes t(1'000'000.0F, false, true);
  const std::uint32_t small = draw_time_key({.width = 400, .height = 240});
  // 2047 / 8 rounds down to 255 and 4000 / 8 = 500 is capped at 255, so both sides print as 2040.
  const std::uint32_t wide = draw_time_key({.width = 2047, .height = 4000});
  const std::vector<TimedSpan> spans = {
      {TimingCategory::Draw, small}, {TimingCategory::Draw, wide}, {TimingCategory::Draw, wide}};
  const std::array<std::uint32_t, 1> keys = {small};
  const std::array<std::uint64_t, 1> fragments = {500'000};
  t.add_fragments(keys, fragments);
  for (int i = 0; i < 29; ++i) (void)t.finish_batch({}, true);
  const auto lines = retire(t, spans, 10, 1);
  ASSERT_EQ(lines.size(), 5U);
  // The order goes by cost and not by first appearance: the wide target's two spans make 2 ms and
  // precede the small one's 1 ms.
  EXPECT_EQ(lines[3],
            "  draws 2.0 ms in 2 (1000 us each), 0.00M fragments (0.0 ns each): lighting 0 "
            "depth-in-shader 0 units 000 proctex 0 alpha test 0 blend 0 target 2040x2040");
  // 1 ms is 1,000,000 ns, which over 500,000 fragments gives 2.0 ns each.
  EXPECT_EQ(lines[4],
            "  draws 1.0 ms in 1 (1000 us each), 0.50M fragments (2.0 ns each): lighting 0 "
            "depth-in-shader 0 units 000 proctex 0 alpha test 0 blend 0 target 400x240");
}

}  // namespace
}  // namespace velmor::vulkan::renderer
