// The sums of the GPU timing statistics and their report.
#include "velmor-vulkan/src/renderer/gpu_times.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

#include "velmor-vulkan/src/renderer/renderings_ended.hpp"

namespace velmor::vulkan::renderer {

// Sums GPU work over windows of 30 batches and turns the sums into report lines. While a batch is
// recorded, batch_begun and then switch_category build its list of spans and say which timestamp
// query to write. Once its results are read, add_spans, add_fragments and add_statistics add them
// to the window's totals, and finish_batch counts the batch. The 30th batch formats or discards
// the totals and clears them, so a batch's results must be added before its finish_batch. The
// packed draw key ties a draw's time to its fragments and is unpacked again in the report.
std::uint32_t draw_time_key(const DrawKeyInputs& in) {
  const auto bit = [](bool b) { return b ? 1U : 0U; };
  // Sizes are kept in steps of 8 pixels and capped at 255 steps, so each fits its 8 bits. A lit
  // draw with units 3 on a 400x240 target gives 1 | 3 << 2 | 50 << 8 | 30 << 16 = 0x1E320D. The
  // top byte stays zero, so no key equals NO_DRAW_KEY.
  return bit(in.lit) | bit(in.depth_in_shader) << 1 | (in.units & 7) << 2 | bit(in.proctex) << 5 |
         bit(in.alpha_test) << 6 | bit(in.blend) << 7 | std::min(in.width / 8, 255U) << 8 |
         std::min(in.height / 8, 255U) << 16;
}

GpuTimes::GpuTimes(float period_ns, bool statistics, bool per_draw)
    : period_ns_(period_ns), statistics_(statistics && !per_draw), per_draw_(per_draw) {}

double GpuTimes::to_ms(std::uint64_t ticks) const {
  return static_cast<double>(ticks) * period_ns_ / 1'000'000.0;
}

void GpuTimes::batch_begun() {
  current_category_ = TimingCategory::Other;
  current_key_ = NO_DRAW_KEY;
}

std::optional<std::uint32_t> GpuTimes::switch_category(std::vector<TimedSpan>& spans,
                                                       TimingCategory category, bool force,
                                                       std::uint32_t draw_key) {
  // Unforced, a second draw in a row stays in the open span under the first draw's key; timing it
  // on its own needs `force`.
  if (category == current_category_ && !force) return std::nullopt;
  std::optional<std::uint32_t> query;
  const auto n = static_cast<std::uint32_t>(spans.size());
  // Query 0 is the batch's start, so closing span n writes query n + 1: the first switch answers
  // 1, the last possible one 4095. With the pool full no span is added, but the current category
  // and key still change.
  if (n + 1 < TIMESTAMP_QUERIES) {
    spans.push_back(TimedSpan{current_category_, current_key_});
    query = n + 1;
  }
  current_category_ = category;
  current_key_ = category == TimingCategory::Draw ? draw_key : NO_DRAW_KEY;
  return query;
}

void GpuTimes::add_spans(std::span<const TimedSpan> spans,
                         std::span<const std::uint64_t> timestamps) {
  // N spans need N + 1 timestamps; with fewer, the whole batch is left out, gap and window start
  // included.
  if (spans.empty() || timestamps.size() < spans.size() + 1) return;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const double ms = to_ms(timestamps[i + 1] - timestamps[i]);
    category_ms_[static_cast<std::size_t>(spans[i].category)] += ms;
    if (spans[i].category == TimingCategory::Draw && per_draw_) {
      // The first span of a key creates a zeroed entry. The count is of spans, so it equals the
      // draws only where each draw had its own span.
      DrawTime& t = draw_times_[spans[i].key];
      t.ms += ms;
      ++t.count;
    }
  }
  const std::uint64_t first = timestamps.front();
  const std::uint64_t last = timestamps[spans.size()];
  // Zero means no batch has ended yet. A batch that starts before the previous end adds no gap.
  // The last end outlives the window, so the next window's first batch still measures the gap
  // before it.
  if (last_end_ != 0 && last_end_ < first) {
    const double gap = to_ms(first - last_end_);
    gap_ms_ += gap;
    // A NaN gap leaves the longest as it was.
    if (gap > longest_gap_ms_) longest_gap_ms_ = gap;
  }
  if (window_start_ == 0) window_start_ = first;
  last_end_ = last;
}

void GpuTimes::add_fragments(std::span<const std::uint32_t> keys,
                             std::span<const std::uint64_t> counts) {
  // Stops at the shorter list; a key that occurs several times has its counts summed.
  for (std::size_t i = 0; i < keys.size() && i < counts.size(); ++i) {
    draw_fragments_[keys[i]] += counts[i];
  }
}

void GpuTimes::add_statistics(std::span<const std::uint64_t, 4> values) {
  for (std::size_t i = 0; i < 4; ++i) shaded_[i] += values[i];
}

void GpuTimes::waited(bool for_work, double ms) {
  if (for_work) {
    work_ms_ += ms;
    ++work_waits_;
  } else {
    room_ms_ += ms;
    ++room_waits_;
  }
}

std::vector<std::string> GpuTimes::finish_batch(BatchCounters counters, bool format) {
  barriers_ += counters.barriers;
  renderings_ += counters.renderings;
  draws_ += counters.draws;
  // The first 29 batches of a window return here with their totals kept.
  if (++window_batches_ < REPORT_BATCHES) return {};
  std::vector<std::string> lines;
  if (format) {
    lines = report();
  } else {
    // The window's maps go whatever the level, as the report would take them.
    (void)take_renderings_ended();
    draw_times_.clear();
    draw_fragments_.clear();
    window_start_ = 0;
    gap_ms_ = 0;
    longest_gap_ms_ = 0;
  }
  // Comes after the report, which reads these totals. The maps, the gaps and the window's start
  // were already cleared in either branch above.
  reset();
  return lines;
}

std::vector<std::string> GpuTimes::report() {
  std::vector<std::string> lines;
  const double total = std::accumulate(category_ms_.begin(), category_ms_.end(), 0.0);
  std::string breakdown;
  for (std::size_t c = 0; c < TIMING_CATEGORIES; ++c) {
    // Categories without time are left out of the breakdown, as is a NaN sum.
    if (!(category_ms_[c] > 0)) continue;
    if (!breakdown.empty()) breakdown += ", ";
    breakdown += fmt::format("{} {:.1f}", TIMING_CATEGORY_NAMES[c], category_ms_[c]);
  }
  std::string shaded;
  if (statistics_) {
    shaded = fmt::format(
        ", shaded {:.2f}M vertices, {:.2f}M primitives, {:.2f}M fragments, "
        "{:.2f}M compute",
        static_cast<double>(shaded_[0]) / 1e6, static_cast<double>(shaded_[1]) / 1e6,
        static_cast<double>(shaded_[2]) / 1e6, static_cast<double>(shaded_[3]) / 1e6);
  }
  const double span = to_ms(last_end_ - window_start_);
  lines.push_back(fmt::format(
      "GPU span over {} batches: {:.1f} ms, between batches {:.1f} ms, the longest gap {:.1f} ms",
      REPORT_BATCHES, span, gap_ms_, longest_gap_ms_));
  window_start_ = 0;
  gap_ms_ = 0;
  longest_gap_ms_ = 0;
  lines.push_back(fmt::format(
      "GPU over {} batches: {:.1f} ms, {}, {} barriers, {} render passes, {} draws{}, the host "
      "waited {:.1f} ms for room {} times and {:.1f} ms for work done {} times",
      REPORT_BATCHES, total, breakdown, barriers_, renderings_, draws_, shaded, room_ms_,
      room_waits_, work_ms_, work_waits_));

  const auto ended_map = take_renderings_ended();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ended(ended_map.begin(), ended_map.end());
  // Call-site order among equal counts.
  std::stable_sort(ended.begin(), ended.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string ended_text;
  for (const auto& [site, count] : ended) {
    if (!ended_text.empty()) ended_text += ", ";
    ended_text += fmt::format("line {}: {}", site, count);
  }
  lines.push_back(fmt::format("renderings ended by hardware {}", ended_text));

  if (per_draw_) {
    std::vector<std::tuple<std::uint32_t, double, std::uint32_t>> draws;
    // The map yields ascending keys, and the stable sort keeps that order among equal times.
    for (const auto& [key, t] : draw_times_) draws.emplace_back(key, t.ms, t.count);
    draw_times_.clear();
    std::stable_sort(draws.begin(), draws.end(),
                     [](const auto& a, const auto& b) { return std::get<1>(a) > std::get<1>(b); });
    const auto fragments = std::exchange(draw_fragments_, {});
    // Cut only after sorting, so the keys with the most time remain.
    if (draws.size() > REPORTED_DRAW_KEYS) draws.resize(REPORTED_DRAW_KEYS);
    for (const auto& [key, ms, count] : draws) {
      const auto found = fragments.find(key);
      const std::uint64_t f = found == fragments.end() ? 0 : found->second;
      // Milliseconds to nanoseconds per fragment: 2 ms over 500,000 fragments is 4 ns. A key
      // without fragments shows 0 instead of dividing by zero.
      const double each_ns = f == 0 ? 0.0 : ms * 1e6 / static_cast<double>(f);
      lines.push_back(fmt::format(
          "  draws {:.1f} ms in {} ({:.0f} us each), {:.2f}M fragments ({:.1f} ns each): lighting "
          "{} depth-in-shader {} units {:03b} proctex {} alpha test {} blend {} target {}x{}",
          ms, count, ms * 1000.0 / count, static_cast<double>(f) / 1e6, each_ns, key & 1,
          key >> 1 & 1, key >> 2 & 7, key >> 5 & 1, key >> 6 & 1, key >> 7 & 1,
          (key >> 8 & 0xFF) * 8, (key >> 16 & 0xFF) * 8));
    }
  }
  return lines;
}

// Leaves the last batch's end and the open span's category and key alone, since they carry on
// across windows.
void GpuTimes::reset() {
  work_ms_ = 0;
  work_waits_ = 0;
  window_batches_ = 0;
  category_ms_.fill(0);
  shaded_.fill(0);
  room_ms_ = 0;
  room_waits_ = 0;
  barriers_ = 0;
  renderings_ = 0;
  draws_ = 0;
}

}  // namespace velmor::vulkan::renderer
