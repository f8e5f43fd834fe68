// The HID service behind "hid:USER" and "hid:SPVR": the handles of the input block and its
// five events, the motion sensors' enable counts, and the per-frame samples written into the
// block's rings.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmor-core/src/input/console_input.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

inline constexpr std::uint32_t HID_SHARED_MEMORY_SIZE = 0x2B0;
inline constexpr std::uint32_t HID_ACCELEROMETER_SECTION = 0x108;
inline constexpr std::uint32_t HID_GYROSCOPE_SECTION = 0x158;

// The two tick stamps of one ring: the tick of its last wrap to entry 0 and the one before.
struct RingStamps {
  std::uint64_t tick = 0;
  std::uint64_t previous_tick = 0;

  // Moves the stamps when the ring's new index is 0.
  void on_index(std::uint32_t index, std::uint64_t now) {
    if (index != 0) return;
    previous_tick = tick;
    tick = now;
  }
};

struct MotionSample {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t z = 0;
  friend bool operator==(const MotionSample&, const MotionSample&) = default;
};

// One frame's motion: the device's angular rate and the gravity it sees, as raw samples.
struct MotionSamples {
  MotionSample gyroscope;
  MotionSample accelerometer;
};

struct Hid {
  bool handles_made = false;
  std::uint32_t shared_memory_handle = 0;
  std::vector<std::uint32_t> event_handles;
  std::vector<std::uint32_t> events;
  std::uint32_t mapped_address = 0;          // where the title mapped the block
  std::uint32_t shared_memory_physical = 0;  // 0 while unmapped
  std::uint32_t pad_state = 0;
  std::uint32_t pad_index = 0;
  std::uint32_t touch_index = 0;
  std::uint32_t accel_index = 0;
  std::uint32_t gyro_index = 0;
  RingStamps pad_ticks;
  RingStamps touch_ticks;
  RingStamps accel_ticks;
  RingStamps gyro_ticks;
  std::uint32_t accel_users = 0;
  std::uint32_t gyro_users = 0;
  bool has_orientation = false;
  std::array<float, 4> orientation{};  // w, x, y, z

  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
  // One frame's samples; nothing while the block is unmapped.
  static void update_shared_memory(System& system, const input::ConsoleInput& input);
  static void write_motion_section(System& system, std::uint32_t section, RingStamps& ring,
                                   std::uint32_t index, std::uint64_t tick, MotionSample sample);
};

// The pad state word of a frame: the buttons the pad reports, with the circle pad's
// directions in bits 28-31 added to any the input already carries.
[[nodiscard]] std::uint32_t pad_state_of(const input::ConsoleInput& input);

// Updates the kept orientation from the input's tilt and answers the frame's samples.
[[nodiscard]] MotionSamples update_motion(Hid& hid, const input::ConsoleInput& input);

}  // namespace velmor::core::services
