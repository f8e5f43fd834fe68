// The queue of f32 stereo frames between the main thread and the audio callback, and the one
// device frame the callback takes from it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace velmor::audio {

// One stereo frame in the nominal range -1..1.
struct StereoF32 {
  float left = 0.0F;
  float right = 0.0F;

  friend bool operator==(const StereoF32&, const StereoF32&) = default;
};

// A growable ring of frames: pops from the front never move or free anything, so the callback
// side allocates nothing.
class FrameRing {
 public:
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] const StereoF32& operator[](std::size_t i) const {
    return slots_[(head_ + i) & (slots_.size() - 1)];
  }
  void push_back(std::span<const StereoF32> frames);
  // Drops the oldest n frames (all of them when fewer are held).
  void pop_front(std::size_t n);
  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  void grow(std::size_t needed);

  std::vector<StereoF32> slots_;  // a power of two in size, or empty
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// Frames queued below this make a playing queue refill.
inline constexpr std::uint64_t REFILL_AT_OPEN = 1024;
// What a cleared or rebuffered queue waits for.
inline constexpr std::uint64_t REFILL_AFTER_GAP = 4096;
// The backlog the drift correction steers toward.
inline constexpr double DRIFT_CENTRE = 4096.0;

struct PlaybackQueue {
  explicit PlaybackQueue(double step_) : step(step_) {}

  // One device frame: the interpolated queue while playing, the fading last frame while refilling.
  StereoF32 next_frame();
  // Empty, waiting for 4096 frames, no underruns; `last` stays so that the fade goes on.
  void clear();
  // Waiting for 4096 frames with the frames kept.
  void rebuffer();

  FrameRing frames;
  double frac = 0.0;
  double step;
  StereoF32 last;
  std::uint64_t underruns = 0;
  std::uint64_t refill_threshold = REFILL_AT_OPEN;
  bool refilling = true;
};

// The queue with the one lock that guards it, shared by the main thread and the callback.
struct SharedQueue {
  explicit SharedQueue(double step) : queue(step) {}

  std::mutex mutex;
  PlaybackQueue queue;
};

}  // namespace velmor::audio
