// A DualSense on a scripted HID bus for the shell's gyro tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "velmor/src/gyro/hid_backend.hpp"
#include "velmor/testing/gyro/fake_hid_bus_test_support.hpp"
#include "velmor/testing/gyro/report_writer_test_support.hpp"

namespace velmor::app::testing {

inline const std::string SHELL_DUALSENSE = "/fake/shell-dualsense";

inline gyro::HidDeviceInfo shell_dualsense_info() {
  return {.vendor_id = 0x054C,
          .product_id = 0x0CE6,
          .usage_page = 1,
          .usage = 5,
          .bus = gyro::HidBus::Usb,
          .product = "DualSense Wireless Controller",
          .path = SHELL_DUALSENSE};
}

// A DualSense USB report with the right stick pushed right, turning at `pitch` gyro steps.
inline std::vector<std::uint8_t> shell_dualsense_report(std::int16_t pitch) {
  return gyro::testing::ReportWriter(0x01, 64)
      .bytes(1, {128, 128, 255, 128})
      .u8(8, 0x08)
      .i16s(16, {pitch, 0, 0})
      .data();
}

// `count` reports 15 ms apart.
inline std::vector<gyro::testing::FakeRead> shell_reports(std::int16_t pitch, int count) {
  return std::vector<gyro::testing::FakeRead>(
      count,
      gyro::testing::FakeRead::of(shell_dualsense_report(pitch), std::chrono::milliseconds(15)));
}

}  // namespace velmor::app::testing
