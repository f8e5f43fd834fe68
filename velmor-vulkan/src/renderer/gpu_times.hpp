// GPU time per kind of work, summed over windows of 30 timed batches: the spans between the
// timestamps a batch wrote, the gaps between batches, the host's waits, shader invocations and,
// per draw key, the time and fragments of the draws. No Vulkan here: the query pools and their
// reads live in gpu_timing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-vulkan/src/renderer/gpu_batch.hpp"
#include "velmor-vulkan/src/renderer/timing_category.hpp"

namespace velmor::vulkan::renderer {

// Queries of a timestamp pool; query 0 is the batch's start, so a pool holds one span fewer.
inline constexpr std::uint32_t TIMESTAMP_QUERIES = 4096;
// Fragment queries of a per-draw pool: one per draw.
inline constexpr std::uint32_t FRAGMENT_QUERIES = 4096;
inline constexpr std::uint32_t NO_DRAW_KEY = 0xFFFFFFFF;
inline constexpr std::uint32_t REPORT_BATCHES = 30;
inline constexpr std::size_t REPORTED_DRAW_KEYS = 14;

// One span of a batch: its category and, for a draw, its draw key.
struct TimedSpan {
  TimingCategory category = TimingCategory::Other;
  std::uint32_t key = NO_DRAW_KEY;
};

struct DrawTime {
  double ms = 0;
  std::uint32_t count = 0;
};

// The draw key of a draw while per-draw timing is on.
struct DrawKeyInputs {
  bool lit = false;
  bool depth_in_shader = false;
  std::uint32_t units = 0;  // bound texture units, bits 0-2
  bool proctex = false;
  bool alpha_test = false;
  bool blend = false;
  std::uint32_t width = 0;  // the colour target's, in guest pixels
  std::uint32_t height = 0;
};
[[nodiscard]] std::uint32_t draw_time_key(const DrawKeyInputs& in);

class GpuTimes {
 public:
  // `statistics`: batch pipeline statistics are kept (the device has them, no per-draw timing).
  GpuTimes(float period_ns, bool statistics, bool per_draw);

  [[nodiscard]] bool statistics() const { return statistics_; }
  [[nodiscard]] bool per_draw() const { return per_draw_; }
  [[nodiscard]] TimingCategory current_category() const { return current_category_; }
  [[nodiscard]] std::uint32_t current_key() const { return current_key_; }

  // A batch began: its query 0 is written, the span now open is `other`.
  void batch_begun();
  // Closes the open span into `spans` and opens one of `category` (`draw_key` when it is a
  // draw). The answer is the timestamp query to write, none when nothing is to be written: the
  // same category unforced, or the pool already full.
  [[nodiscard]] std::optional<std::uint32_t> switch_category(std::vector<TimedSpan>& spans,
                                                             TimingCategory category, bool force,
                                                             std::uint32_t draw_key);

  // A retired batch's results: timestamps 0 to spans.size(), the fragments of each key's
  // query, the four pipeline statistics.
  void add_spans(std::span<const TimedSpan> spans, std::span<const std::uint64_t> timestamps);
  void add_fragments(std::span<const std::uint32_t> keys, std::span<const std::uint64_t> counts);
  void add_statistics(std::span<const std::uint64_t, 4> values);
  void waited(bool for_work, double ms);
  // Ends the retired batch's accounting. After the 30th of a window: the report's lines (only
  // when `format`; none otherwise), and every total of the window starts again.
  [[nodiscard]] std::vector<std::string> finish_batch(BatchCounters counters, bool format);

  // What the report reads, for tests.
  [[nodiscard]] const std::array<double, TIMING_CATEGORIES>& category_ms() const {
    return category_ms_;
  }
  [[nodiscard]] double gap_ms() const { return gap_ms_; }
  [[nodiscard]] double longest_gap_ms() const { return longest_gap_ms_; }
  [[nodiscard]] std::uint32_t window_batches() const { return window_batches_; }

 private:
  [[nodiscard]] double to_ms(std::uint64_t ticks) const;
  [[nodiscard]] std::vector<std::string> report();
  void reset();

  std::array<double, TIMING_CATEGORIES> category_ms_{};
  std::array<std::uint64_t, 4> shaded_{};
  double room_ms_ = 0;
  std::uint32_t room_waits_ = 0;
  double work_ms_ = 0;
  std::uint32_t work_waits_ = 0;
  std::map<std::uint32_t, DrawTime> draw_times_;
  std::map<std::uint32_t, std::uint64_t> draw_fragments_;
  double period_ns_ = 1;
  std::uint64_t barriers_ = 0;
  std::uint64_t renderings_ = 0;
  std::uint64_t draws_ = 0;
  std::uint64_t last_end_ = 0;
  std::uint64_t window_start_ = 0;
  double gap_ms_ = 0;
  double longest_gap_ms_ = 0;
  std::uint32_t current_key_ = NO_DRAW_KEY;
  std::uint32_t window_batches_ = 0;
  TimingCategory current_category_ = TimingCategory::Other;
  bool statistics_ = false;
  bool per_draw_ = false;
};

}  // namespace velmor::vulkan::renderer
