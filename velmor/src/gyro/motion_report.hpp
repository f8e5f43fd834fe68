// Motion rates in the input reports of each motion-controller kind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmor-base/src/bytes.hpp"
#include "velmor/src/gyro/motion_device.hpp"

namespace velmor::gyro {

// Degrees per second: x for horizontal aim, y for vertical aim.
struct MotionSample {
  float x = 0;
  float y = 0;

  friend bool operator==(const MotionSample&, const MotionSample&) = default;
};

// None for reports that are too short, of another type, or that carry no motion data.
[[nodiscard]] std::optional<MotionSample> decode_motion(MotionDeviceKind kind, base::Bytes report,
                                                        bool bluetooth);

// The Wii Remote's 6-byte extension block of reports 0x35, 0x36 and 0x37.
[[nodiscard]] std::optional<std::span<const std::uint8_t, 6>> wiimote_extension(base::Bytes report);
// A block of six FF or six 00: no extension data.
[[nodiscard]] bool extension_absent(std::span<const std::uint8_t, 6> block);

// A little-endian i16 at a place the caller has checked.
[[nodiscard]] inline float i16_at(base::Bytes report, std::size_t offset) {
  return static_cast<float>(
      static_cast<std::int16_t>(base::load_le<std::uint16_t>(&report[offset])));
}

}  // namespace velmor::gyro
