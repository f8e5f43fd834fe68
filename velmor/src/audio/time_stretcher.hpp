// The waveform-similarity overlap-add stretcher between the DSP's samples and the playback
// queue: it plays the input up to half speed while the queue is short, picking each grain where
// it best continues the last one, and passes it through unchanged once the queue is full enough.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "velmor/src/audio/grain_search.hpp"
#include "velmor/src/audio/playback_queue.hpp"

namespace velmor::audio {

inline constexpr std::size_t TARGET_BACKLOG = 2048;
inline constexpr double RATIO_SMOOTHING = 0.2;
inline constexpr double RATIO_SNAP = 1.001;
// A queue over the cap is cut back to the newest frames of the cut.
inline constexpr std::size_t QUEUE_CAP = 16384;
inline constexpr std::size_t QUEUE_CUT = 4096;

// The periodic Hann window of a grain, computed in f32: w[i] + w[i + 256] = 1.
[[nodiscard]] std::array<float, GRAIN> hann_window();

class TimeStretcher {
 public:
  TimeStretcher();

  // Started false, input empty, tail zeroed, read position 0, ratio 1.0.
  void reset();

  // Steps the ratio once toward the one the backlog asks for (1.0 from 2048 frames up, 2.0 for
  // an empty queue).
  void update_ratio(std::size_t queued);

  // One call of the push side with the queue's lock held: takes the converted frames, produces
  // every grain the input allows into the queue, and bounds the queue.
  void stretch(std::span<const StereoF32> converted, PlaybackQueue& queue);

  [[nodiscard]] double ratio() const { return ratio_; }
  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] std::size_t buffered() const { return input_.size(); }
  // How many grain starts were chosen by a search since the last reset.
  [[nodiscard]] std::size_t searches() const { return searches_; }

 private:
  bool started_ = false;
  std::size_t last_start_ = 0;
  std::vector<StereoF32> input_;
  std::array<StereoF32, HOP> tail_{};
  std::array<float, GRAIN> window_;
  double read_pos_ = 0.0;
  double ratio_ = 1.0;
  std::size_t searches_ = 0;
  // Scratch: the grains of one call and the mono sums of one search.
  std::vector<StereoF32> output_;
  std::vector<float> mono_;
};

}  // namespace velmor::audio
