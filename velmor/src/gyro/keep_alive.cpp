// Keep-alive resends of the Switch kinds, the Steam Deck and the Sony kinds on Bluetooth.
#include "velmor/src/gyro/keep_alive.hpp"

namespace velmor::gyro {
namespace {

// Motionless reports before the n-th resend: 15 * 3^n, five resends at most.
constexpr std::uint32_t MOTIONLESS_FIRST = 15;
constexpr std::uint32_t MOTIONLESS_FACTOR = 3;
constexpr std::uint32_t RESENDS_MAX = 5;
// Simple reports before the full report mode is asked for again.
constexpr std::uint32_t SIMPLE_MAX = 5;
// Short Sony reports before the k-th retry: 20 * 2^k, four retries at most.
constexpr std::uint32_t SONY_FIRST = 20;
constexpr std::uint32_t SONY_RETRIES_MAX = 4;

constexpr std::uint8_t SWITCH_FULL = 0x30;
constexpr std::uint8_t SWITCH_SIMPLE = 0x3F;
constexpr std::uint8_t SONY_SHORT = 0x01;

bool switch_kind(MotionDeviceKind kind) {
  return kind == MotionDeviceKind::SwitchPro || kind == MotionDeviceKind::JoyConRight ||
         kind == MotionDeviceKind::JoyConLeft;
}

bool sony_kind(MotionDeviceKind kind) {
  return kind == MotionDeviceKind::DualSense || kind == MotionDeviceKind::DualShock4;
}

std::uint32_t threshold(std::uint32_t first, std::uint32_t factor, std::uint32_t done) {
  std::uint32_t value = first;
  for (std::uint32_t i = 0; i < done; ++i) value *= factor;
  return value;
}

}  // namespace

void KeepAlive::reset() {
  motionless_ = 0;
  resends_ = 0;
  simple_ = 0;
  sony_reports_ = 0;
  sony_retries_ = 0;
}

void KeepAlive::send_subcommand(HidDevice& hid, std::uint8_t subcommand, std::uint8_t argument) {
  (void)hid.write(switch_subcommand(packet_counter_, subcommand, argument));
  packet_counter_ = (packet_counter_ + 1) & 0x0F;
}

// A Switch full report with zeroed sensor data, or a Deck state report with a zeroed gyro.
bool KeepAlive::motionless_report(base::Bytes report) const {
  if (report.empty()) return false;
  if (switch_kind(kind_)) return report[0] == SWITCH_FULL && report.size() >= 49;
  if (kind_ != MotionDeviceKind::SteamDeck) return false;
  return (report.size() >= 36 && report[0] == 0x01 && report[2] == 0x09) ||
         (report.size() >= 37 && report[0] == 0x00 && report[1] == 0x01 && report[3] == 0x09);
}

void KeepAlive::observe(base::Bytes report, bool pad, bool motion, bool enabled, HidDevice& hid) {
  const MotionDeviceKind kind = kind_;
  if (motion) {
    motionless_ = 0;
    resends_ = 0;
    sony_reports_ = 0;
    sony_retries_ = 0;
  }
  if (switch_kind(kind) && pad && !report.empty() && report[0] == SWITCH_FULL) simple_ = 0;
  if (motion || report.empty()) return;

  if (enabled && motionless_report(report) && resends_ < RESENDS_MAX) {
    ++motionless_;
    if (motionless_ >= threshold(MOTIONLESS_FIRST, MOTIONLESS_FACTOR, resends_)) {
      if (kind == MotionDeviceKind::SteamDeck) {
        send_deck_settings(hid);
      } else {
        send_subcommand(hid, 0x40, 0x01);
      }
      ++resends_;
      motionless_ = 0;
    }
  }

  if (switch_kind(kind) && report[0] == SWITCH_SIMPLE) {
    ++simple_;
    if (simple_ >= SIMPLE_MAX) {
      send_subcommand(hid, 0x03, 0x30);
      if (enabled) send_subcommand(hid, 0x40, 0x01);
      simple_ = 0;
    }
  }

  if (sony_kind(kind) && bluetooth_ && report[0] == SONY_SHORT &&
      sony_retries_ < SONY_RETRIES_MAX) {
    ++sony_reports_;
    if (sony_reports_ >= threshold(SONY_FIRST, 2, sony_retries_)) {
      wake_sony_reports(kind, hid, bluetooth_, true);
      ++sony_retries_;
      sony_reports_ = 0;
    }
  }
}

}  // namespace velmor::gyro
