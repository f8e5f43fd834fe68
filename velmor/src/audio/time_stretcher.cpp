// The stretcher's ratio, grain choice and overlap-add.
#include "velmor/src/audio/time_stretcher.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmor::audio {

// Stretches sound by cutting the input into windowed grains that overlap by half and adding them
// up, one HOP of output per grain. Each call sets the ratio from the queue's backlog, then emits
// grains while the input suffices, then trims the input. read_pos_ says where the next grain
// should come from, last_start_ where the last one did, and tail_ carries its fading half over to
// the next grain, even across calls.
std::array<float, GRAIN> hann_window() {
  std::array<float, GRAIN> w{};
  for (std::size_t i = 0; i < GRAIN; ++i) {
    const float angle =
        2.0F * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(GRAIN);
    w[i] = 0.5F - 0.5F * std::cos(angle);
  }
  return w;
}

TimeStretcher::TimeStretcher() : window_(hann_window()) {}

void TimeStretcher::reset() {
  started_ = false;
  input_.clear();
  tail_.fill(StereoF32{});
  read_pos_ = 0.0;
  ratio_ = 1.0;
  searches_ = 0;
}

void TimeStretcher::update_ratio(std::size_t queued) {
  const std::size_t deficit = queued <= TARGET_BACKLOG ? TARGET_BACKLOG - queued : 0;
  const double target =
      std::min(1.0 + static_cast<double>(deficit) / static_cast<double>(TARGET_BACKLOG), 2.0);
  ratio_ += (target - ratio_) * RATIO_SMOOTHING;
  // The steps only approach 1.0, and stretch needs exactly 1.0 to pass input through without
  // searching.
  if (target == 1.0 && ratio_ < RATIO_SNAP) ratio_ = 1.0;
}

void TimeStretcher::stretch(std::span<const StereoF32> converted, PlaybackQueue& queue) {
  const std::size_t queued = queue.frames.size();
  input_.insert(input_.end(), converted.begin(), converted.end());
  update_ratio(queued);

  output_.clear();
  std::size_t j = 0;
  for (;;) {
    if (started_ && ratio_ == 1.0) read_pos_ = static_cast<double>(last_start_ + HOP);
    j = read_pos_ > 0.0 ? static_cast<std::size_t>(read_pos_) : 0;
    if (input_.size() < j + GRAIN + SEARCH_RADIUS) break;
    const std::size_t natural = started_ ? last_start_ + HOP : j;
    // The natural start can lie beyond the search range: at ratio 2.0, a grain taken at j + 128
    // puts it 256 past the next j.
    if (input_.size() < natural + GRAIN) break;

    std::size_t s = j;
    if (j != natural) {
      s = best_grain_start(input_, j, natural, mono_);
      ++searches_;
    }
    for (std::size_t m = 0; m < HOP; ++m) {
      const StereoF32& in = input_[s + m];
      output_.push_back(
          {in.left * window_[m] + tail_[m].left, in.right * window_[m] + tail_[m].right});
    }
    for (std::size_t m = 0; m < HOP; ++m) {
      const StereoF32& in = input_[s + HOP + m];
      tail_[m] = {in.left * window_[HOP + m], in.right * window_[HOP + m]};
    }
    started_ = true;
    last_start_ = s;
    // At ratio 1.5 this is about 170.7 input frames for 256 of output; the double keeps the
    // fraction.
    read_pos_ += static_cast<double>(HOP) / ratio_;
  }

  // Keeps 128 frames before the earliest position still needed, for the next search.
  if (started_) {
    const std::size_t keep = std::min(j, last_start_);
    if (keep > SEARCH_RADIUS) {
      const std::size_t drop = keep - SEARCH_RADIUS;
      input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
      // Both positions index input_, so they must move with the erased front.
      read_pos_ -= static_cast<double>(drop);
      last_start_ -= drop;
    }
  }

  queue.frames.push_back(output_);
  if (queue.frames.size() > QUEUE_CAP) queue.frames.pop_front(queue.frames.size() - QUEUE_CUT);
}

}  // namespace velmor::audio
