// Decoding motion rates: Sony, Steam Deck, Switch and Wii MotionPlus layouts.
#include "velmor/src/gyro/motion_report.hpp"

#include <algorithm>

namespace velmor::gyro {
namespace {

// 2000 degrees per second over the i16 range.
constexpr float SONY_SCALE = 0.06103515625F;
// Degrees per second for one raw count, so a reading of 100 means 7 degrees per second.
constexpr float SWITCH_SCALE = 0.07F;
// MotionPlus readings lie up to 8192 counts either side of rest, which is 440 degrees per second
// at the slow scale and 2000 at the fast one.
constexpr float MOTIONPLUS_SLOW = 0.0537109375F;
constexpr float MOTIONPLUS_FAST = 0.244140625F;
// How much roll goes into horizontal aim.
constexpr float ROLL_SHARE = 0.35F;

// Three consecutive i16 rates start at `offset`. Raw 100, 200, -300 give x = -(200 - 105) * 0.061,
// about -5.8, and y of about 6.1 degrees per second.
std::optional<MotionSample> sony_motion(base::Bytes report, std::size_t offset) {
  if (!base::fits(offset, 6, report.size())) return std::nullopt;
  const float g0 = i16_at(report, offset);
  const float g1 = i16_at(report, offset + 2);
  const float g2 = i16_at(report, offset + 4);
  return MotionSample{-(g1 + ROLL_SHARE * g2) * SONY_SCALE, g0 * SONY_SCALE};
}

std::optional<MotionSample> deck_motion(base::Bytes report, std::size_t offset) {
  if (!base::fits(offset, 6, report.size())) return std::nullopt;
  const auto block = report.subspan(offset, 6);
  // Six zero bytes give no sample rather than a rate of zero. MotionFilter would count a zero rate
  // as a still sample and calibrate on it.
  if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) {
    return std::nullopt;
  }
  const float g0 = i16_at(report, offset);
  const float g1 = i16_at(report, offset + 2);
  const float g2 = i16_at(report, offset + 4);
  // Unlike the Sony layout, the roll share is taken from the second rate and the third one drives
  // the horizontal aim.
  return MotionSample{(ROLL_SHARE * g1 - g2) * SONY_SCALE, g0 * SONY_SCALE};
}

std::optional<MotionSample> switch_motion(MotionDeviceKind kind, base::Bytes report) {
  if (report.size() < 49 || report[0] != 0x30) return std::nullopt;
  // Three samples of 12 bytes fill bytes 13 to 48, hence the minimum of 49. The accelerometer
  // bytes are part of the zero test, so gyro rates of exactly 0 still decode while the
  // accelerometer reads anything else.
  const auto sensors = report.subspan(13, 36);
  if (std::all_of(sensors.begin(), sensors.end(), [](std::uint8_t b) { return b == 0; })) {
    return std::nullopt;  // sensors off
  }
  // A right Joy-Con's gyro is mounted turned over.
  const float k = kind == MotionDeviceKind::JoyConRight ? -1.0F : 1.0F;
  float x = 0;
  float y = 0;
  for (const std::size_t at : {13U, 25U, 37U}) {
    const float gx = i16_at(report, at + 6);
    const float gy = i16_at(report, at + 8);
    const float gz = i16_at(report, at + 10);
    x += SWITCH_SCALE * (ROLL_SHARE * gx - k * gz);
    y += -SWITCH_SCALE * k * gy;
  }
  // The mean, not the sum, keeps the result a rate in degrees per second.
  return MotionSample{x / 3, y / 3};
}

std::optional<MotionSample> motionplus(base::Bytes report) {
  const auto block = wiimote_extension(report);
  if (!block || extension_absent(*block)) return std::nullopt;
  const auto& b = *block;
  if ((b[5] & 0x02) == 0) return std::nullopt;  // nunchuk data
  const auto rate = [](std::uint8_t low, std::uint8_t high, bool slow) {
    // The top six bits of `high` extend `low` to 14 bits, and the shift drops the flag bits below
    // them. At rest low 0 and high 0x80 give 32 * 256 - 8192 = 0.
    const float raw = static_cast<float>(low + (high >> 2) * 256 - 8192);
    return raw * (slow ? MOTIONPLUS_SLOW : MOTIONPLUS_FAST);
  };
  const float yaw = rate(b[0], b[3], (b[3] & 0x02) != 0);
  const float roll = rate(b[1], b[4], (b[4] & 0x02) != 0);
  // The slow flag for pitch sits in b[3] beside the one for yaw, because the same bit of b[5]
  // marks the block as MotionPlus data.
  const float pitch = rate(b[2], b[5], (b[3] & 0x01) != 0);
  return MotionSample{ROLL_SHARE * roll - yaw, -pitch};
}

}  // namespace

std::optional<std::span<const std::uint8_t, 6>> wiimote_extension(base::Bytes report) {
  if (report.empty()) return std::nullopt;
  std::size_t offset = 0;
  if (report[0] == 0x35 && report.size() > 11) {
    offset = 6;
  } else if (report[0] == 0x36 && report.size() > 18) {
    offset = 13;
  } else if (report[0] == 0x37 && report.size() >= 22) {
    offset = 16;
  } else {
    return std::nullopt;
  }
  // Each size check above covers offset + 6 bytes, for example 13 + 6 = 19 for 0x36, so the block
  // lies inside the report. The span points into the report's bytes and must not outlive them.
  return report.subspan(offset).first<6>();
}

bool extension_absent(std::span<const std::uint8_t, 6> block) {
  const bool all_ff =
      std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0xFF; });
  const bool all_zero =
      std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
  return all_ff || all_zero;
}

std::optional<MotionSample> decode_motion(MotionDeviceKind kind, base::Bytes report,
                                          bool bluetooth) {
  if (report.empty()) return std::nullopt;
  const std::uint8_t id = report[0];
  switch (kind) {
    case MotionDeviceKind::DualSense:
      // On Bluetooth a DualSense uses id 0x01 for a short layout without these rates, so only its
      // 0x31 reports count there.
      if (id == 0x01 && report.size() >= 22 && !bluetooth) return sony_motion(report, 16);
      if (id == 0x31 && report.size() >= 23) return sony_motion(report, 17);
      return std::nullopt;
    case MotionDeviceKind::DualShock4:
      if (id == 0x01 && report.size() >= 19 && !bluetooth) return sony_motion(report, 13);
      if (id == 0x11 && report.size() >= 21) return sony_motion(report, 15);
      return std::nullopt;
    case MotionDeviceKind::SteamDeck:
      if (report.size() >= 36 && id == 0x01 && report[2] == 0x09) return deck_motion(report, 30);
      // The same layout behind one more leading byte: the 0x09 moves from byte 2 to 3 and the
      // rates from 30 to 31.
      if (report.size() >= 37 && id == 0x00 && report[1] == 0x01 && report[3] == 0x09) {
        return deck_motion(report, 31);
      }
      return std::nullopt;
    case MotionDeviceKind::SwitchPro:
    case MotionDeviceKind::JoyConRight:
    case MotionDeviceKind::JoyConLeft:
      return switch_motion(kind, report);
    case MotionDeviceKind::Wiimote:
      return motionplus(report);
  }
  return std::nullopt;
}

}  // namespace velmor::gyro
