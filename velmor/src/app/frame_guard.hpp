// The frame-interpolation guard: where the GPU cannot keep up, in-between frames make things
// worse, so slow windows of frames pause them for a growing number of frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::app {

class FrameGuard {
 public:
  static constexpr std::uint64_t FIRST_BACKOFF = 180;  // 3 seconds at 60 frames a second
  static constexpr std::uint64_t LONGEST_BACKOFF = 720;
  static constexpr std::uint32_t WARMUP_FRAMES = 20;
  static constexpr std::uint32_t WINDOW = 30;

  // Once per emulated frame: whether in-between frames are allowed for it. `wanted`: the
  // settings ask for them; `frame`: the emulated-frame number; the GPU wait and the time since
  // the previous frame step in milliseconds; `bypass`: allow without watching.
  [[nodiscard]] bool check(bool wanted, std::uint64_t frame, double gpu_wait_ms, double interval_ms,
                           bool bypass);

  [[nodiscard]] bool paused() const { return paused_; }
  [[nodiscard]] std::uint64_t resume_at() const { return resume_at_; }
  [[nodiscard]] std::uint64_t backoff() const { return backoff_; }

 private:
  void restart_window();

  bool paused_ = false;
  std::uint64_t resume_at_ = 0;
  std::uint64_t backoff_ = FIRST_BACKOFF;
  double wait_sum_ = 0;
  double interval_sum_ = 0;
  std::uint32_t slow_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t bad_windows_ = 0;
  std::uint32_t good_windows_ = 0;
  std::uint32_t warmup_ = WARMUP_FRAMES;
  bool active_ = false;
};

// VELMOR_SMOOTH_GUARD's value switches the guard off only when it is "0" once surrounding white
// space is trimmed.
[[nodiscard]] bool smooth_guard_switched_off(std::optional<std::string_view> value);
// The switch, read on first use.
[[nodiscard]] bool smooth_guard_bypassed();

}  // namespace velmor::app
