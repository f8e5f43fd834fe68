// "cam:u" and "cam:s": the three cameras' settings, the two capture ports with their events
// and timers, and the periodic step that runs on those timers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

inline constexpr std::uint32_t CAMERA_PORTS = 2;
inline constexpr std::uint32_t CAMERAS = 3;
inline constexpr std::uint32_t FRAME_HISTORY_KEPT = 5;
// The most pixels a frame takes (1,024 x 1,024); a larger context delivers no bytes, since its
// u16 sides would size host buffers of gigabytes.
inline constexpr std::uint64_t MAX_FRAME_PIXELS = 1'048'576;

struct CameraContext {
  std::uint16_t width = 640;
  std::uint16_t height = 480;
  std::uint8_t format = 0;  // 1 RGB565, anything else YUV 4:2:2
  std::uint8_t flip = 0;    // 1 horizontal, 2 vertical, 3 both, other none
  std::uint8_t effect = 0;
  friend bool operator==(const CameraContext&, const CameraContext&) = default;
};

struct CameraSettings {
  CameraContext context_a;
  CameraContext context_b;
  std::uint64_t current_context = 0;  // 0 A, 1 B
  std::uint8_t frame_rate_code = 0;

  [[nodiscard]] const CameraContext& current() const {
    return current_context == 1 ? context_b : context_a;
  }
  friend bool operator==(const CameraSettings&, const CameraSettings&) = default;
};

// The trimming window, kept as given; the signed reading is the user's.
struct TrimWindow {
  std::uint16_t x0 = 0;
  std::uint16_t y0 = 0;
  std::uint16_t x1 = 0;
  std::uint16_t y1 = 0;
  friend bool operator==(const TrimWindow&, const TrimWindow&) = default;
};

// Slots of a port's events, in the order they are made.
struct CameraPortEvents {
  std::uint32_t received = 0;
  std::uint32_t vsync = 0;
  std::uint32_t buffer_error = 0;  // handed out, never signalled
  friend bool operator==(const CameraPortEvents&, const CameraPortEvents&) = default;
};

struct CameraPort {
  std::optional<std::uint8_t> camera;             // 0-2
  std::optional<std::uint64_t> receive_at;        // tick the pending receive completes
  std::optional<std::uint64_t> next_interval_at;  // tick of the next frame-interval event
  std::vector<std::uint64_t> interval_history;    // frame-interval ticks, newest first
  std::optional<CameraPortEvents> events;         // made on first need, held for good
  TrimWindow trim;
  std::uint32_t receiving = 0;  // 1 while a receive set-up waits for its frame
  std::uint32_t destination = 0;
  std::uint32_t image_size = 0;
  std::uint32_t transfer_bytes = 0;  // reported back only
  bool capturing = false;
  bool trimming = false;
};

struct Camera {
  std::array<CameraPort, CAMERA_PORTS> ports;
  std::array<CameraSettings, CAMERAS> cameras;

  // Each camera selected by the camera mask (bits 0-2), in each context the context mask
  // selects (bit 0 A, bit 1 B).
  void set_flip(std::uint32_t camera_mask, std::uint8_t flip, std::uint32_t context_mask);
  void set_size(std::uint32_t camera_mask, std::uint16_t width, std::uint16_t height,
                std::uint32_t context_mask);
  void set_effect(std::uint32_t camera_mask, std::uint8_t effect, std::uint32_t context_mask);
  void set_format(std::uint32_t camera_mask, std::uint8_t format, std::uint32_t context_mask);

  // The settings of creation; events, destinations and image sizes stay.
  void driver_reset();
  // Every port stops and loses its camera; settings, windows and histories stay.
  void driver_end();

  // The port's events, made (and held) when it has none yet.
  static CameraPortEvents port_events(System& system, std::uint32_t port);
  // The commands the service knows; false, with nothing written, for any other.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
  // One periodic step, run with the periodic device work: each port with a camera fires its
  // frame-interval event when due, then delivers a due receive's frame.
  static void tick(System& system);
};

// Frames a second of a frame-rate code.
[[nodiscard]] double frames_per_second(std::uint8_t frame_rate_code);
// Ticks between frames of the port's camera; 15 frames a second without one.
[[nodiscard]] std::uint64_t frame_interval_ticks(const Camera& camera, const CameraPort& port);
// The most lines of a w x h image one transfer takes; none for sizes that cannot be sent.
[[nodiscard]] std::optional<std::uint32_t> cam_max_lines(std::uint16_t width, std::uint16_t height);
// The largest transfer (a multiple of 256 up to 2560) that divides the image's bytes.
[[nodiscard]] std::optional<std::uint32_t> cam_max_transfer_bytes(std::uint16_t width,
                                                                  std::uint16_t height);
// A width x height window centred in a camera_width x camera_height image, in 16-bit signed
// arithmetic.
[[nodiscard]] TrimWindow centred_window(std::uint16_t width, std::uint16_t height,
                                        std::uint16_t camera_width, std::uint16_t camera_height);

// Port 1 only when bit 0 is clear and bit 1 set.
[[nodiscard]] constexpr std::uint32_t single_port(std::uint32_t selector) {
  return (selector & 1) == 0 && (selector & 2) != 0 ? 1 : 0;
}

// The predicate on each port the mask selects, port 0 first, up to the first that fails;
// true when none failed.
template <class Predicate>
bool each_selected_port(std::array<CameraPort, CAMERA_PORTS>& ports, std::uint32_t port_mask,
                        Predicate&& predicate) {
  for (std::uint32_t i = 0; i < CAMERA_PORTS; ++i) {
    if ((port_mask & (1u << i)) != 0 && !predicate(ports[i])) return false;
  }
  return true;
}

}  // namespace velmor::core::services
