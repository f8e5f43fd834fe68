// What the front end takes from a GPU besides running jobs: its statistics and the pictures
// of its hardware renderer. A GpuDevice offers it by also deriving from GpuScreens; the core
// treats a device without it as one that has drawn nothing and has no pictures.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "velmor-gpu/src/gpu_device.hpp"
#include "velmor-gpu/src/interpolation/interpolation.hpp"

namespace velmor::gpu {

struct GpuStatistics {
  std::uint64_t draws = 0;
  std::uint64_t display_transfers = 0;
  std::uint64_t memory_fills = 0;
  std::chrono::nanoseconds busy{0};  // accumulated time spent running jobs
  bool records_in_between = false;   // the GPU records in-between draws
};

// The hardware renderer's handle to the image it shows for a screen; the presenter draws it
// from its view (in the general layout): `area` x, y, width, height and `bounds` min x, min y,
// max x, max y that samples may not leave, in texture coordinates.
struct RenderedPicture {
  std::uint64_t image = 0;
  std::uint64_t view = 0;
  std::array<float, 4> area{0.0F, 0.0F, 1.0F, 1.0F};
  std::array<float, 4> bounds{0.0F, 0.0F, 1.0F, 1.0F};
  friend bool operator==(const RenderedPicture&, const RenderedPicture&) = default;
};

// A renderer surface read back: RGBA rows from the top, made at `scale`.
struct SurfaceReadBack {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t scale = 1;
};

class GpuScreens {
 public:
  virtual ~GpuScreens() = default;
  [[nodiscard]] virtual GpuStatistics statistics() const = 0;
  // The renderer can record frames (fixed when it is made).
  [[nodiscard]] virtual bool can_record_frames() const = 0;
  [[nodiscard]] virtual std::optional<RenderedPicture> fetch_replayed_frame(
      const SurfaceMatch& surface) = 0;
  [[nodiscard]] virtual std::optional<RenderedPicture> show_picture_in_between(
      const SurfaceMatch& surface) = 0;
  [[nodiscard]] virtual std::optional<RenderedPicture> show_screen(const SurfaceMatch& surface) = 0;
  [[nodiscard]] virtual std::optional<SurfaceReadBack> screen_picture(
      const SurfaceMatch& surface) = 0;

  // In-between pictures and replays of the hardware renderer.
  [[nodiscard]] virtual bool is_recording() const = 0;
  [[nodiscard]] virtual std::optional<InterpolationCounts> take_interpolation_frame() = 0;
  // Submits the replay tape's batch and waits for it; false after logging a failure.
  virtual bool finish_replay_tape_batch() = 0;
  virtual void reset_replay_slot() = 0;
  // Draws the recorded frame at t (0 the older frame, 1 the newer); false when nothing was
  // drawn, a failure logged.
  virtual bool replay_interpolated_frame(double t) = 0;
  // keep false throws away what the current replay tape holds.
  virtual void discard_recording(bool keep) = 0;
  // Replaces the in-between draw record with an empty one, after the scale changed.
  virtual void restart_in_between_record() = 0;
};

// The device's screens side, or null.
[[nodiscard]] inline GpuScreens* screens_of(GpuDevice& device) {
  return dynamic_cast<GpuScreens*>(&device);
}

}  // namespace velmor::gpu
