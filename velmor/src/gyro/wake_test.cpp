// Wake sequences against a recording HID device.
#include "velmor/src/gyro/wake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "velmor/testing/gyro/report_writer_test_support.hpp"

namespace velmor::gyro {
namespace {

using K = MotionDeviceKind;
using testing::ReportWriter;

// Bytes up to the last non-zero one, then the length: "16 04 b0 00 30 01 08 /22".
std::string bytes_text(base::Bytes bytes) {
  // Dropping trailing zeros keeps the expected texts short, while the length still shows the full
  // size. Leading zeros stay, and a block of zeros gives just its length.
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  std::string text;
  for (std::size_t i = 0; i < end; ++i) text += fmt::format("{:02x} ", bytes[i]);
  return text + fmt::format("/{}", bytes.size());
}

// Stands in for a device by writing each I/O call as a line of text into one list, so a single
// comparison checks the contents, the order and the pauses together. Tests script its answers
// through `reads` and `feature_fails`.
class RecordingHid final : public HidDevice {
 public:
  bool write(base::Bytes report) override {
    calls.push_back("write " + bytes_text(report));
    return true;
  }
  std::optional<std::size_t> get_feature(std::uint8_t id, std::span<std::uint8_t> buffer) override {
    calls.push_back(fmt::format("feature {:02x} /{}", id, buffer.size()));
    // The call is logged before it fails, so a failed attempt still shows in the expected
    // sequence.
    if (feature_fails) return std::nullopt;
    return buffer.size();
  }
  bool send_feature(base::Bytes report) override {
    calls.push_back("send feature " + bytes_text(report));
    return true;
  }
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer,
                                  std::chrono::milliseconds timeout) override {
    calls.push_back(fmt::format("read /{} {} ms", buffer.size(), timeout.count()));
    // An empty queue acts as a time-out, which the interface reports as length 0, not as a
    // failure.
    if (reads.empty()) return 0;
    const auto report = reads.front();
    reads.pop_front();
    // A queued report longer than the caller's buffer is cut to fit.
    const std::size_t n = std::min(report.size(), buffer.size());
    std::copy_n(report.begin(), n, buffer.begin());
    return n;
  }
  void sleep(std::chrono::milliseconds duration) override {
    // The pause is recorded but not waited for, so the tests run without delay.
    calls.push_back(fmt::format("sleep {}", duration.count()));
  }

  std::vector<std::string> calls;
  std::deque<std::vector<std::uint8_t>> reads;
  bool feature_fails = false;
};

MotionDevice device_of(K kind, bool bluetooth) {
  return MotionDevice{.path = "p", .bluetooth = bluetooth, .kind = kind, .name = "n"};
}

using Calls = std::vector<std::string>;

TEST(WakeDevice, SonyFeatureReads) {
  struct Case {
    const char* what;
    K kind;
    bool bluetooth, retry, fails;
    Calls calls;
  };
  // `retry` changes the outcome for the DualShock 4 alone: over USB it switches the read from 02
  // to 05. The failing case shows 02 following 05 as the fallback.
  const Case cases[] = {
      {"DualSense USB", K::DualSense, false, false, false, {"feature 05 /64"}},
      {"DualSense Bluetooth", K::DualSense, true, true, false, {"feature 05 /64"}},
      {"DualShock 4 USB", K::DualShock4, false, false, false, {"feature 02 /64"}},
      {"DualShock 4 Bluetooth", K::DualShock4, true, false, false, {"feature 05 /64"}},
      {"DualShock 4 Bluetooth, 05 fails",
       K::DualShock4,
       true,
       false,
       true,
       {"feature 05 /64", "feature 02 /64"}},
      {"DualShock 4 USB retried", K::DualShock4, false, true, false, {"feature 05 /64"}},
  };
  for (const Case& c : cases) {
    // A new device for each case keeps calls from one sequence out of the next comparison.
    RecordingHid hid;
    hid.feature_fails = c.fails;
    EXPECT_EQ(wake_device(device_of(c.kind, c.bluetooth), hid, true, c.retry), 0) << c.what;
    EXPECT_EQ(hid.calls, c.calls) << c.what;
  }
}

TEST(WakeDevice, SwitchKinds) {
  // One non-zero 16-bit value at byte 19 is enough for the report to count as motion. The all-zero
  // report below has the same ID and length but counts as sensors off.
  std::vector<std::uint8_t> streaming_with_motion = ReportWriter(0x30, 64).i16(19, 5).data();
  std::vector<std::uint8_t> streaming_still = ReportWriter(0x30, 64).data();
  const std::string read = "read /64 30 ms";
  const std::string full_reports = "write 01 00 00 01 40 40 00 01 40 40 03 30 /49";
  // This text and the next differ only in the counter byte: 00 when motion is switched on alone,
  // 01 when the request for full reports has already used 0.
  const std::string motion_on_0 = "write 01 00 00 01 40 40 00 01 40 40 40 01 /49";
  const std::string motion_on_1 = "write 01 01 00 01 40 40 00 01 40 40 40 01 /49";
  struct Case {
    const char* what;
    K kind;
    bool bluetooth, gyro;
    std::optional<std::vector<std::uint8_t>> first;
    Calls calls;
    std::uint8_t counter;
  };
  // The gyro flag matters only while full reports are arriving. The silent Bluetooth case has it
  // off and still expects the motion write, whereas the streaming case with it off expects nothing
  // after the read. The USB case returns 2 despite its two extra writes, as those use no counter.
  const Case cases[] = {
      {"streaming with motion", K::SwitchPro, false, true, streaming_with_motion, {read}, 0},
      {"streaming without motion",
       K::JoyConLeft,
       true,
       true,
       streaming_still,
       {read, motion_on_0},
       1},
      {"streaming without motion, gyro off",
       K::JoyConLeft,
       true,
       false,
       streaming_still,
       {read},
       0},
      {"a Joy-Con sending simple reports",
       K::JoyConRight,
       true,
       true,
       ReportWriter(0x3F, 12).data(),
       {read, full_reports, "sleep 20", motion_on_1},
       2},
      {"a silent Pro Controller on Bluetooth",
       K::SwitchPro,
       true,
       false,
       std::nullopt,
       {read, full_reports, "sleep 20", motion_on_1},
       2},
      {"a Pro Controller on USB",
       K::SwitchPro,
       false,
       true,
       std::nullopt,
       {read, "write 80 02 /64", "sleep 20", "write 80 04 /64", "sleep 20", full_reports,
        "sleep 20", motion_on_1},
       2},
  };
  for (const Case& c : cases) {
    RecordingHid hid;
    // Without a first report the queue stays empty and the wake read times out.
    if (c.first) hid.reads.push_back(*c.first);
    EXPECT_EQ(wake_device(device_of(c.kind, c.bluetooth), hid, c.gyro, false), c.counter) << c.what;
    EXPECT_EQ(hid.calls, c.calls) << c.what;
  }
  EXPECT_EQ(switch_subcommand(17, 0x40, 0x01)[1], 1);  // the counter wraps at 16
}

TEST(WakeDevice, SteamDeck) {
  // The leading 00 is byte 0 of the 65-byte feature report; the bytes after 18 are zeros and are
  // trimmed from the text.
  const std::string mode = "send feature 00 87 03 30 18 /65";
  RecordingHid off;
  (void)wake_device(device_of(K::SteamDeck, false), off, false, false);
  // With the gyro off not even the initial read may happen.
  EXPECT_TRUE(off.calls.empty());

  RecordingHid still;
  // A valid Deck report whose motion values are all zero: the sensors count as off and the
  // settings must be sent.
  still.reads.push_back(ReportWriter(0x01, 64).u8(2, 0x09).data());
  (void)wake_device(device_of(K::SteamDeck, false), still, true, false);
  EXPECT_EQ(still.calls, (Calls{"read /128 30 ms", mode}));

  RecordingHid moving;
  // The same report with a single non-zero value at byte 30 counts as motion, so the read is the
  // only call.
  moving.reads.push_back(ReportWriter(0x01, 64).u8(2, 0x09).i16(30, 40).data());
  (void)wake_device(device_of(K::SteamDeck, false), moving, true, false);
  EXPECT_EQ(moving.calls, (Calls{"read /128 30 ms"}));
}

TEST(WakeDevice, WiiRemoteRegisterWritesAndPauses) {
  RecordingHid hid;
  (void)wake_device(device_of(K::Wiimote, true), hid, true, false);
  // Nine writes with eight pauses between them. The enable write to b0 00 30 appears twice, around
  // the sensitivity and mode writes. Register writes are 22 bytes however little data they carry,
  // and the two-byte and three-byte reports go out unpadded.
  const Calls expected = {
      "write 13 04 /2",
      "sleep 15",
      "write 1a 04 /2",
      "sleep 15",
      "write 16 04 b0 00 30 01 08 /22",
      "sleep 15",
      "write 16 04 b0 00 00 09 02 00 00 71 01 00 aa 00 64 /22",
      "sleep 15",
      "write 16 04 b0 00 1a 02 63 03 /22",
      "sleep 15",
      "write 16 04 b0 00 33 01 01 /22",
      "sleep 15",
      "write 16 04 b0 00 30 01 08 /22",
      "sleep 15",
      "write 16 04 a6 00 fe 01 05 /22",
      "sleep 25",
      "write 12 04 37 /3",
  };
  EXPECT_EQ(hid.calls, expected);
}

}  // namespace
}  // namespace velmor::gyro
