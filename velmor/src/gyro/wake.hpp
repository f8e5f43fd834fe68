// Waking the motion controllers: the feature reads, output reports and subcommands that make
// them send full reports with motion data.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "velmor-base/src/bytes.hpp"
#include "velmor/src/gyro/motion_device.hpp"

namespace velmor::gyro {

// An open HID device.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // One output report (byte 0 its ID); false on failure.
  virtual bool write(base::Bytes report) = 0;
  // Feature report `id` into the buffer (byte 0 = the ID); the length read, or none.
  virtual std::optional<std::size_t> get_feature(std::uint8_t id,
                                                 std::span<std::uint8_t> buffer) = 0;
  virtual bool send_feature(base::Bytes report) = 0;
  // One input report within the time-out: its length, 0 when none came, none on failure.
  virtual std::optional<std::size_t> read(std::span<std::uint8_t> buffer,
                                          std::chrono::milliseconds timeout) = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // What the last failed call said.
  [[nodiscard]] virtual std::string last_error() { return "read failed"; }
};

inline constexpr std::size_t SUBCOMMAND_SIZE = 49;

// A Switch subcommand: 01, the packet counter (0-15), the neutral rumble, the subcommand, its
// argument, zeros.
[[nodiscard]] std::array<std::uint8_t, SUBCOMMAND_SIZE> switch_subcommand(std::uint8_t counter,
                                                                          std::uint8_t subcommand,
                                                                          std::uint8_t argument);

// A Wii Remote register write: 16 04, the address (big-endian, 3 bytes), the count, the data.
[[nodiscard]] std::array<std::uint8_t, 22> wiimote_register_write(std::uint32_t address,
                                                                  base::Bytes data);

// DualSense and DualShock 4: the feature reads that start full reports. `retry` makes a
// DualShock 4 behave as on Bluetooth.
void wake_sony_reports(MotionDeviceKind kind, HidDevice& device, bool bluetooth, bool retry);

// The Steam Deck's settings feature report: the motion-sensor mode to raw accelerometer and
// raw gyro.
void send_deck_settings(HidDevice& device);

// Whatever the kind needs right after opening; errors are ignored. The Switch kinds return the
// next subcommand packet counter.
[[nodiscard]] std::uint8_t wake_device(const MotionDevice& device, HidDevice& hid, bool gyro_on,
                                       bool retry);

}  // namespace velmor::gyro
