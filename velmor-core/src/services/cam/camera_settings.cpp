// The camera settings the title changes, the two driver states, frame timing and the transfer
// sizes the service answers with.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/src/services/cam/camera.hpp"

namespace velmor::core::services {
namespace {

// One transfer moves at most this many bytes.
constexpr std::uint32_t TRANSFER_MAX = 2560;
// Candidate transfer sizes go down from TRANSFER_MAX in steps of this many bytes, and it is also
// the smallest answer.
constexpr std::uint32_t TRANSFER_STEP = 256;

// Applies change to the chosen contexts of the chosen cameras. Bits 0 to 2 of the camera mask name
// cameras, bits 0 and 1 of the context mask name contexts A and B, and higher bits are ignored:
// camera mask 0xF9 reaches camera 0 alone. An empty mask changes nothing.
template <class Change>
void each_selected_context(Camera& camera, std::uint32_t camera_mask, std::uint32_t context_mask,
                           Change change) {
  for (std::uint32_t i = 0; i < CAMERAS; ++i) {
    if ((camera_mask & (1u << i)) == 0) continue;
    if ((context_mask & 1) != 0) change(camera.cameras[i].context_a);
    if ((context_mask & 2) != 0) change(camera.cameras[i].context_b);
  }
}

// Sizes that no transfer takes: nothing, or a whole image that is not in 128-byte units.
bool transferable(std::uint16_t width, std::uint16_t height) {
  // The width is widened before the product so that it is computed unsigned in 32 bits. 100 x 100
  // is 10000 pixels, which leaves 16 over 128 and is refused.
  return width != 0 && height != 0 && (std::uint32_t{width} * height) % 128 == 0;
}

}  // namespace

void Camera::set_flip(std::uint32_t camera_mask, std::uint8_t flip, std::uint32_t context_mask) {
  each_selected_context(*this, camera_mask, context_mask,
                        [&](CameraContext& context) { context.flip = flip; });
}

void Camera::set_size(std::uint32_t camera_mask, std::uint16_t width, std::uint16_t height,
                      std::uint32_t context_mask) {
  each_selected_context(*this, camera_mask, context_mask, [&](CameraContext& context) {
    context.width = width;
    context.height = height;
  });
}

void Camera::set_effect(std::uint32_t camera_mask, std::uint8_t effect,
                        std::uint32_t context_mask) {
  each_selected_context(*this, camera_mask, context_mask,
                        [&](CameraContext& context) { context.effect = effect; });
}

void Camera::set_format(std::uint32_t camera_mask, std::uint8_t format,
                        std::uint32_t context_mask) {
  each_selected_context(*this, camera_mask, context_mask,
                        [&](CameraContext& context) { context.format = format; });
}

void Camera::driver_reset() {
  cameras = {};
  for (CameraPort& port : ports) {
    // Assigning a fresh port releases the history's storage too.
    CameraPort fresh;
    // The event slots carry over, so the port goes on using the events it has already handed out.
    // Every field not copied here, such as receiving and both timers, returns to its default.
    fresh.events = port.events;
    fresh.destination = port.destination;
    fresh.image_size = port.image_size;
    port = std::move(fresh);
  }
}

// Unlike driver_reset this leaves the cameras' settings, trimming, transfer size, history and
// events alone. It drops the camera, the capture, the receive and both timers.
void Camera::driver_end() {
  for (CameraPort& port : ports) {
    port.capturing = false;
    port.camera.reset();
    port.receiving = 0;
    port.receive_at.reset();
    port.next_interval_at.reset();
  }
}

// Codes past the table, 12 and up, count as 30 frames a second.
double frames_per_second(std::uint8_t frame_rate_code) {
  constexpr std::array<double, 12> FPS{15, 15, 15, 10, 8.5, 5, 20, 20, 30, 30, 15, 20};
  return frame_rate_code < FPS.size() ? FPS[frame_rate_code] : 30;
}

// The port's camera must be below CAMERAS, as it is used as an index unchecked. The fraction of a
// tick is dropped.
std::uint64_t frame_interval_ticks(const Camera& camera, const CameraPort& port) {
  const double fps =
      port.camera ? frames_per_second(camera.cameras[*port.camera].frame_rate_code) : 15;
  // In double: 8.5 frames a second comes out a tick short of the single-precision quotient.
  return static_cast<std::uint64_t>(
      std::floor(static_cast<double>(kernel::TICKS_PER_SECOND) / fps));
}

std::optional<std::uint32_t> cam_max_lines(std::uint16_t width, std::uint16_t height) {
  if (!transferable(width, height)) return std::nullopt;
  // The division relies on transferable having refused a zero width. A width over 2560 makes this
  // 0, so the loop never runs and there is no answer.
  const std::uint32_t most = std::min<std::uint32_t>(TRANSFER_MAX / width, height);
  for (std::uint32_t lines = most; lines >= 1; --lines) {
    // For 352 x 288 the search starts at 7 lines. 7 and 5 do not divide 288, 6 lines give 2112
    // pixels, which is no multiple of 128, and 4 lines give 1408, which is.
    if (height % lines == 0 && (std::uint32_t{width} * lines) % 128 == 0) return lines;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> cam_max_transfer_bytes(std::uint16_t width, std::uint16_t height) {
  if (!transferable(width, height)) return std::nullopt;
  // Two bytes a pixel; 128-byte units of pixels make the image a multiple of 256 bytes.
  const std::uint64_t bytes = 2 * std::uint64_t{width} * height;
  // The search ends at 256 at the latest, which divides every size let through. 352 x 288 takes
  // 202752 bytes: 2560 does not divide them, 2304 does, 88 times.
  std::uint32_t size = TRANSFER_MAX;
  while (size > TRANSFER_STEP && bytes % size != 0) size -= TRANSFER_STEP;
  return size;
}

TrimWindow centred_window(std::uint16_t width, std::uint16_t height, std::uint16_t camera_width,
                          std::uint16_t camera_height) {
  const auto centre = [](std::uint16_t inner, std::uint16_t outer) {
    const auto in = static_cast<std::int16_t>(inner);
    const auto out = static_cast<std::int16_t>(outer);
    // The difference is cut to 16 bits before it is halved, and the halving rounds towards zero.
    // 320 in 640 starts at 160 and ends at 480; 640 in 320 starts at -160, kept as 0xFF60, and
    // ends at 480.
    const auto start = static_cast<std::int16_t>(static_cast<std::int16_t>(out - in) / 2);
    const auto end = static_cast<std::int16_t>(start + in);
    return std::array{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end)};
  };
  const auto [x0, x1] = centre(width, camera_width);
  const auto [y0, y1] = centre(height, camera_height);
  return {x0, y0, x1, y1};
}

}  // namespace velmor::core::services
