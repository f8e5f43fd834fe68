// The playback queue: its ring and one device frame.
#include "velmor/src/audio/playback_queue.hpp"

#include <algorithm>
#include <bit>

namespace velmor::audio {

// Buffers stereo frames in a ring and reads them out one device frame at a time, interpolating
// between neighbours and waiting for a backlog after running dry. Growing copies the frames in
// order to slot 0 on, before the old slots are replaced. The capacity stays a power of two because
// indexes wrap with a mask.
void FrameRing::grow(std::size_t needed) {
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(needed, 1024));
  std::vector<StereoF32> slots(capacity);
  for (std::size_t i = 0; i < count_; ++i) slots[i] = (*this)[i];
  slots_ = std::move(slots);
  head_ = 0;
}

void FrameRing::push_back(std::span<const StereoF32> frames) {
  if (count_ + frames.size() > slots_.size()) grow(count_ + frames.size());
  const std::size_t mask = slots_.size() - 1;
  // With 1024 slots, head 1000 and 100 frames held, the next goes to slot 1100 & 1023 = 76.
  for (const StereoF32& frame : frames) slots_[(head_ + count_++) & mask] = frame;
}

void FrameRing::pop_front(std::size_t n) {
  n = std::min(n, count_);
  if (n == 0) return;
  head_ = (head_ + n) & (slots_.size() - 1);
  count_ -= n;
}

StereoF32 PlaybackQueue::next_frame() {
  const std::size_t n = frames.size();
  // Interpolation needs two frames. The flag keeps one dry spell from counting twice.
  if (!refilling && n < 2) {
    refilling = true;
    ++underruns;
  }
  if (refilling) {
    if (n < refill_threshold) {
      // Fades from the last frame played rather than jumping to zero; the level halves in about
      // 138 device frames.
      last.left *= 0.995F;
      last.right *= 0.995F;
      return last;
    }
    refilling = false;
    refill_threshold = REFILL_AT_OPEN;
  }

  const StereoF32 a = frames[0];
  const StereoF32 b = n > 1 ? frames[1] : a;
  const auto f = static_cast<float>(frac);
  const StereoF32 out{a.left + (b.left - a.left) * f, a.right + (b.right - a.right) * f};
  last = out;

  // Up to 0.5 % faster above the centre backlog, up to 0.5 % slower below it.
  const double e = std::clamp((static_cast<double>(n) - DRIFT_CENTRE) / DRIFT_CENTRE, -1.0, 1.0);
  frac += step * (1.0 + 0.005 * e);
  // The last frame is never removed here, so the next call finds fewer than two and starts a
  // refill.
  while (frac >= 1.0 && frames.size() > 1) {
    frames.pop_front(1);
    frac -= 1.0;
  }
  return out;
}

// Leaves the last played frame alone, so the sound fades out from it.
void PlaybackQueue::clear() {
  frames.clear();
  frac = 0.0;
  refilling = true;
  refill_threshold = REFILL_AFTER_GAP;
  underruns = 0;
}

void PlaybackQueue::rebuffer() {
  refilling = true;
  refill_threshold = REFILL_AFTER_GAP;
  underruns = 0;
}

}  // namespace velmor::audio
