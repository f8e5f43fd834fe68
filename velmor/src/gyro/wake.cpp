// Wake sequences of the motion controllers.
#include "velmor/src/gyro/wake.hpp"

#include <algorithm>
#include <vector>

#include "velmor/src/gyro/motion_report.hpp"

namespace velmor::gyro {
namespace {

using namespace std::chrono_literals;

// Sends a newly opened controller what it needs to stream motion data. wake_device picks the
// sequence by kind: feature reads for the Sony pads, paced register writes for the Wii Remote, a
// settings report for the Steam Deck and subcommands for the Switch kinds. The Deck and Switch
// paths first read one report, so that a device already sending motion is left alone. Write
// results are dropped, so a sequence runs to its end even when a write fails. The Switch path
// hands back the next packet counter, which the caller needs for further subcommands.
constexpr std::array<std::uint8_t, 8> NEUTRAL_RUMBLE = {0x00, 0x01, 0x40, 0x40,
                                                        0x00, 0x01, 0x40, 0x40};
constexpr std::size_t FEATURE_BUFFER = 64;
constexpr std::size_t DECK_READ_BUFFER = 128;
constexpr std::size_t SWITCH_READ_BUFFER = 64;
constexpr auto WAKE_READ_TIMEOUT = 30ms;

// The read request itself is what matters, so the contents are dropped. `ok` is for callers that
// have a second report to try.
void read_feature(HidDevice& device, std::uint8_t id, bool* ok = nullptr) {
  std::array<std::uint8_t, FEATURE_BUFFER> buffer{};
  buffer[0] = id;
  const bool read = device.get_feature(id, buffer).has_value();
  if (ok != nullptr) *ok = read;
}

void wake_wiimote(HidDevice& device) {
  const std::array<std::uint8_t, 2> ir_on = {0x13, 0x04};
  const std::array<std::uint8_t, 2> ir_on_2 = {0x1A, 0x04};
  const std::array<std::uint8_t, 1> enable = {0x08};
  const std::array<std::uint8_t, 9> sensitivity_1 = {0x02, 0x00, 0x00, 0x71, 0x01,
                                                     0x00, 0xAA, 0x00, 0x64};
  const std::array<std::uint8_t, 2> sensitivity_2 = {0x63, 0x03};
  const std::array<std::uint8_t, 1> basic_mode = {0x01};
  const std::array<std::uint8_t, 1> motionplus_passthrough = {0x05};
  const std::array<std::uint8_t, 3> report_37 = {0x12, 0x04, 0x37};
  const auto w1 = wiimote_register_write(0xB00030, enable);
  const auto w2 = wiimote_register_write(0xB00000, sensitivity_1);
  const auto w3 = wiimote_register_write(0xB0001A, sensitivity_2);
  const auto w4 = wiimote_register_write(0xB00033, basic_mode);
  const auto w5 = wiimote_register_write(0xA600FE, motionplus_passthrough);
  // The enable write w1 goes out twice, before and after the sensitivity and mode writes. The
  // request for report 0x37 comes last, once the camera and MotionPlus writes are done.
  const std::array<base::Bytes, 9> reports = {ir_on, ir_on_2, w1, w2, w3, w4, w1, w5, report_37};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    (void)device.write(reports[i]);
    // The pauses depend on positions in the array: 15 ms after entries 0 to 6, 25 ms after the
    // MotionPlus write at 7 and none after the last. Adding or moving an entry means adjusting
    // both indexes.
    if (i < 7) device.sleep(15ms);
    if (i == 7) device.sleep(25ms);
  }
}

void wake_deck(HidDevice& device, bool bluetooth, bool gyro_on) {
  // With the gyro off the device is not even read, so no input report is consumed.
  if (!gyro_on) return;
  std::array<std::uint8_t, DECK_READ_BUFFER> buffer{};
  const auto got = device.read(buffer, WAKE_READ_TIMEOUT);
  if (got &&
      decode_motion(MotionDeviceKind::SteamDeck, base::Bytes(buffer).first(*got), bluetooth)) {
    return;
  }
  send_deck_settings(device);
}

// Returns how many subcommands were sent, which is also the next free packet counter.
std::uint8_t wake_switch(const MotionDevice& info, HidDevice& device, bool gyro_on) {
  std::array<std::uint8_t, SWITCH_READ_BUFFER> buffer{};
  const auto got = device.read(buffer, WAKE_READ_TIMEOUT);
  // A full report has at least 49 bytes. A time-out (length 0), a failed read or another report ID
  // falls through to the whole sequence.
  if (got && *got > 48 && buffer[0] == 0x30) {
    // Already streaming full reports.
    if (gyro_on && !decode_motion(info.kind, base::Bytes(buffer).first(*got), info.bluetooth)) {
      (void)device.write(switch_subcommand(0, 0x40, 0x01));
      // Counter 0 has just been used.
      return 1;
    }
    return 0;
  }
  // These two USB commands are not subcommands: they carry no packet counter and do not change the
  // value returned.
  if (info.kind == MotionDeviceKind::SwitchPro && !info.bluetooth) {
    for (const std::uint8_t command : std::array<std::uint8_t, 2>{0x02, 0x04}) {
      std::array<std::uint8_t, 64> usb{};
      usb[0] = 0x80;
      usb[1] = command;
      (void)device.write(usb);
      device.sleep(20ms);
    }
  }
  (void)device.write(switch_subcommand(0, 0x03, 0x30));  // full input reports
  device.sleep(20ms);
  (void)device.write(switch_subcommand(1, 0x40, 0x01));  // motion sensors on
  return 2;
}

}  // namespace

std::array<std::uint8_t, SUBCOMMAND_SIZE> switch_subcommand(std::uint8_t counter,
                                                            std::uint8_t subcommand,
                                                            std::uint8_t argument) {
  std::array<std::uint8_t, SUBCOMMAND_SIZE> report{};
  report[0] = 0x01;
  // The counter has four bits, so 16 becomes 0 and 17 becomes 1.
  report[1] = counter & 0x0F;
  // The eight rumble bytes fill bytes 2 to 9, which is why the subcommand starts at byte 10.
  std::copy(NEUTRAL_RUMBLE.begin(), NEUTRAL_RUMBLE.end(), report.begin() + 2);
  report[10] = subcommand;
  report[11] = argument;
  return report;
}

std::array<std::uint8_t, 22> wiimote_register_write(std::uint32_t address, base::Bytes data) {
  std::array<std::uint8_t, 22> report{};
  report[0] = 0x16;
  report[1] = 0x04;
  report[2] = static_cast<std::uint8_t>(address >> 16);
  report[3] = static_cast<std::uint8_t>(address >> 8);
  report[4] = static_cast<std::uint8_t>(address);
  // The 22-byte report has 16 bytes left after its 6-byte header. Longer data is cut to 16, and
  // the count byte gives the length actually copied; unused bytes stay 0.
  const std::size_t count = std::min<std::size_t>(data.size(), 16);
  report[5] = static_cast<std::uint8_t>(count);
  std::copy_n(data.begin(), count, report.begin() + 6);
  return report;
}

void send_deck_settings(HidDevice& device) {
  // Sets one setting: the motion-sensor mode, 0x18.
  std::array<std::uint8_t, 65> feature{};
  // Byte 0 is left at 0, so the command starts at byte 1.
  feature[1] = 0x87;
  feature[2] = 0x03;
  feature[3] = 0x30;
  feature[4] = 0x18;
  (void)device.send_feature(feature);
}

void wake_sony_reports(MotionDeviceKind kind, HidDevice& device, bool bluetooth, bool retry) {
  if (kind == MotionDeviceKind::DualSense) {
    read_feature(device, 0x05);
    return;
  }
  if (kind != MotionDeviceKind::DualShock4) return;
  // A retry over USB takes the Bluetooth route, reading 0x05 first. 0x02 is then read only if 0x05
  // fails.
  if (bluetooth || retry) {
    bool ok = false;
    read_feature(device, 0x05, &ok);
    if (!ok) read_feature(device, 0x02);
    return;
  }
  read_feature(device, 0x02);
}

std::uint8_t wake_device(const MotionDevice& device, HidDevice& hid, bool gyro_on, bool retry) {
  switch (device.kind) {
    case MotionDeviceKind::DualSense:
    case MotionDeviceKind::DualShock4:
      wake_sony_reports(device.kind, hid, device.bluetooth, retry);
      return 0;
    case MotionDeviceKind::Wiimote:
      wake_wiimote(hid);
      return 0;
    case MotionDeviceKind::SteamDeck:
      wake_deck(hid, device.bluetooth, gyro_on);
      return 0;
    case MotionDeviceKind::SwitchPro:
    case MotionDeviceKind::JoyConRight:
    case MotionDeviceKind::JoyConLeft:
      return wake_switch(device, hid, gyro_on);
  }
  // Reached only for a value outside the listed kinds. Leaving out a default label lets compilers
  // warn when a new kind has no case.
  return 0;
}

}  // namespace velmor::gyro
