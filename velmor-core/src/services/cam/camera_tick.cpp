// The camera's periodic step: the frame-interval events on each port's frame clock, and the
// frame a due receive gets, from the host picture into the title's buffer.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/camera/frame.hpp"
#include "velmor-core/src/camera/scale_picture.hpp"
#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/src/services/cam/host_camera_source.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Advances the camera ports in emulated time. A tick reads the CPU's tick count once and, for each
// port with a camera, first records a due frame interval and then serves a due receive. A receive
// turns the host picture into scaled RGB, flips it, encodes it at two bytes a pixel, trims it if
// asked and copies it to the title's buffer. Then the receive is cleared and its event signalled.
log::Logger& tick_log() {
  static log::Logger& logger = log::logger("velmor_core::services::cam");
  return logger;
}

void frame_interval_step(System& system, std::uint32_t index, std::uint64_t now) {
  Camera& camera = system.service_states.camera;
  CameraPort& port = camera.ports[index];
  if (!port.next_interval_at || *port.next_interval_at > now) return;
  // Counted from now, not from the time that was due, so a late tick moves the later intervals
  // too: due at 1000 and run at 1005, the next one is due at 1005 plus the interval.
  port.next_interval_at = now + frame_interval_ticks(camera, port);
  port.interval_history.insert(port.interval_history.begin(), now);
  if (port.interval_history.size() > FRAME_HISTORY_KEPT) {
    port.interval_history.resize(FRAME_HISTORY_KEPT);
  }
  system.kernel->signal_event(Camera::port_events(system, index).vsync);
}

// The RGB frame of the host's latest picture, black without one.
std::vector<std::uint8_t> rgb_frame(System& system, std::uint16_t w, std::uint16_t h) {
  if (system.camera_source) {
    if (const std::shared_ptr<const HostPicture> picture = system.camera_source->picture()) {
      return camera::scale_picture(*picture, w, h);
    }
  }
  return std::vector<std::uint8_t>(std::size_t{w} * h * 3, 0);
}

// The encoded, trimmed frame for the port's camera context.
std::vector<std::uint8_t> encoded_frame(System& system, const CameraPort& port,
                                        const CameraContext& context) {
  const std::uint16_t w = context.width;
  const std::uint16_t h = context.height;
  std::vector<std::uint8_t> rgb = rgb_frame(system, w, h);
  camera::flip_frame(rgb, w, h, context.flip);
  std::vector<std::uint8_t> bytes = context.format == 1
                                        ? camera::encode_rgb565(rgb, context.effect)
                                        : camera::encode_yuv422(rgb, w, h, context.effect);
  if (!port.trimming) return bytes;
  // The corners are stored unsigned but read as signed: 0xFFFD is -3 and clamps to 0. In a 4 x 2
  // frame the window (-3, -1) to (9, 1) becomes columns 0 to 3 of row 0, as the end corners are
  // exclusive.
  const auto x0 = std::max<int>(static_cast<std::int16_t>(port.trim.x0), 0);
  const auto y0 = std::max<int>(static_cast<std::int16_t>(port.trim.y0), 0);
  const auto x1 = std::min<int>(std::max<int>(static_cast<std::int16_t>(port.trim.x1), 0), w);
  const auto y1 = std::min<int>(std::max<int>(static_cast<std::int16_t>(port.trim.y1), 0), h);
  if (x0 >= x1 || y0 >= y1) return bytes;
  return camera::crop_rows(bytes, std::size_t{2} * w, static_cast<std::uint32_t>(x0),
                           static_cast<std::uint32_t>(x1), static_cast<std::uint32_t>(y0),
                           static_cast<std::uint32_t>(y1));
}

void frame_step(System& system, std::uint32_t index, std::uint64_t now) {
  Camera& camera = system.service_states.camera;
  CameraPort& port = camera.ports[index];
  if (!port.receive_at || *port.receive_at > now || (port.receiving & 1) == 0) return;
  const CameraContext& context = camera.cameras[*port.camera].current();
  // Checked in 64 bits and before any picture is fetched, so an oversized context costs no
  // buffers; the receive still ends below, and its event is still signalled.
  if (std::uint64_t{context.width} * context.height > MAX_FRAME_PIXELS) {
    static log::Once once;
    if (once.first()) {
      tick_log().warn("cam: a {}x{} frame is too large, nothing delivered", context.width,
                      context.height);
    }
  } else {
    const std::vector<std::uint8_t> bytes = encoded_frame(system, port, context);
    const std::size_t length = std::min<std::size_t>(bytes.size(), port.image_size);
    system.memory->write_bytes(port.destination, base::Bytes(bytes.data(), length));
  }
  // Cleared in both cases, or the same receive would be served again on the next tick.
  port.receiving = 0;
  port.receive_at.reset();
  system.kernel->signal_event(Camera::port_events(system, index).received);
}

}  // namespace

void Camera::tick(System& system) {
  system.service_states.periodic_calls.record(PeriodicCall::CameraTick);
  const std::uint64_t now = system.cpu.ticks;
  for (std::uint32_t index = 0; index < CAMERA_PORTS; ++index) {
    // frame_step dereferences the port's camera without a check and relies on this skip.
    if (!system.service_states.camera.ports[index].camera) continue;
    frame_interval_step(system, index, now);
    frame_step(system, index, now);
  }
}

}  // namespace velmor::core::services
