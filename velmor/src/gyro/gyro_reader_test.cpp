// The gyro reader's thread over a scripted HID bus and a fake clock: choosing and yielding
// controllers, calibration, rotation, IR aim, silent controllers, keep-alives and stopping.
#include "velmor/src/gyro/gyro_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmor/testing/gyro/fake_hid_bus_test_support.hpp"
#include "velmor/testing/gyro/report_writer_test_support.hpp"

namespace velmor::gyro {
namespace {

using namespace std::chrono_literals;
using testing::FakeHidBus;
using testing::FakeRead;
using testing::FakeSent;
using testing::ReportWriter;

constexpr float RATE_SCALE = 2000.0F / 32768.0F;  // degrees per second of one Sony gyro step

const std::string DUALSENSE = "/fake/dualsense";
const std::string DECK = "/fake/deck";
const std::string PRO = "/fake/pro";
const std::string WIIMOTE = "/fake/wiimote";

HidDeviceInfo dualsense_info() {
  return {.vendor_id = 0x054C,
          .product_id = 0x0CE6,
          .usage_page = 1,
          .usage = 5,
          .bus = HidBus::Usb,
          .product = "DualSense Wireless Controller",
          .path = DUALSENSE};
}
HidDeviceInfo deck_info() {
  return {.vendor_id = 0x28DE,
          .product_id = 0x1205,
          .usage_page = 0xFFFF,
          .interface_number = 2,
          .bus = HidBus::Usb,
          .product = {},
          .path = DECK};
}
HidDeviceInfo pro_info() {
  return {.vendor_id = 0x057E,
          .product_id = 0x2009,
          .usage_page = 1,
          .usage = 5,
          .bus = HidBus::Bluetooth,
          .product = {},
          .path = PRO};
}
HidDeviceInfo wiimote_info() {
  return {.vendor_id = 0x057E,
          .product_id = 0x0306,
          .usage_page = 1,
          .usage = 5,
          .bus = HidBus::Bluetooth,
          .product = {},
          .path = WIIMOTE};
}

// A DualSense USB report turning about the vertical-aim axis at `pitch` gyro steps.
std::vector<std::uint8_t> dualsense_report(std::int16_t pitch) {
  return ReportWriter(0x01, 64)
      .bytes(1, {128, 128, 128, 128})
      .u8(8, 0x28)
      .i16s(16, {pitch, 0, 0})
      .data();
}
std::vector<std::uint8_t> deck_report() {
  return ReportWriter(0x01, 64).u8(2, 0x09).i16s(30, {40, 0, 0}).data();
}
// A Switch full report with its sensors off.
std::vector<std::uint8_t> switch_motionless() {
  return ReportWriter(0x30, 49).data();
}
std::vector<std::uint8_t> switch_simple() {
  return ReportWriter(0x3F, 12).data();
}

// A Wii Remote 0x37 report: one IR dot at x (y 100) or none, and MotionPlus rates of zero or
// a pitch of -256 steps (62.5 degrees per second up).
std::vector<std::uint8_t> wiimote_report(std::optional<int> dot_x, bool moving) {
  ReportWriter w(0x37, 22);
  if (dot_x) {
    w.bytes(6, {static_cast<std::uint8_t>(*dot_x & 0xFF), 100,
                static_cast<std::uint8_t>(((*dot_x >> 8) << 4) | 0x0F), 0xFF, 0xFF});
  } else {
    w.bytes(6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  }
  w.bytes(11, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  w.bytes(16, {0, 0, 0, 0x80, 0x80, static_cast<std::uint8_t>(moving ? 0x7E : 0x82)});
  return w.data();
}

std::vector<FakeRead> repeated(const std::vector<std::uint8_t>& report, int count,
                               std::chrono::milliseconds apart) {
  return std::vector<FakeRead>(count, FakeRead::of(report, apart));
}

// Rotation in turns of `count` reports `apart` at a rate in degrees per second, past the dead
// zone.
float turns_of(float degrees, int count, std::chrono::milliseconds apart) {
  const float t = degrees / 360.0F;
  return static_cast<float>(count) * static_cast<float>(apart.count()) / 1000.0F * (t - 0.0025F);
}

// A Switch subcommand the reader sent, and how many reports it had read by then.
struct SentSubcommand {
  int counter, subcommand, argument;
  std::size_t after_reports;
  friend bool operator==(const SentSubcommand&, const SentSubcommand&) = default;
  friend void PrintTo(const SentSubcommand& s, std::ostream* out) {
    *out << s.counter << ":" << s.subcommand << "," << s.argument << "@" << s.after_reports;
  }
};

class GyroReaderTest : public ::testing::Test {
 protected:
  ~GyroReaderTest() override {
    reader.request_stop();
    bus.release();
  }
  void start() { reader.start(bus.backend()); }

  FakeHidBus bus;
  GyroReader reader;  // dropped before the bus
};

TEST_F(GyroReaderTest, PrefersAnExternalControllerAndTriesTheNextWhenOneFailsToOpen) {
  struct Case {
    const char* what;
    bool dualsense_opens;
    std::vector<std::string> order;
    std::string connected;
  };
  const std::vector<Case> cases = {
      {"both present", true, {DUALSENSE}, DUALSENSE},
      {"the DualSense cannot be opened", false, {DUALSENSE, DECK}, DECK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHidBus local;
    local.add_device(deck_info());
    local.add_device(dualsense_info(), c.dualsense_opens ? "" : "Permission denied");
    GyroReader r;
    r.start(local.backend());
    ASSERT_TRUE(local.wait_parked(c.connected));
    EXPECT_EQ(local.open_order(), c.order);
    r.request_stop();
    local.release();
  }
}

TEST_F(GyroReaderTest, TheDeckYieldsToADualSensePluggedInWithinTwoSeconds) {
  bus.add_device(deck_info());
  start();
  ASSERT_TRUE(bus.wait_parked(DECK));  // its wake read
  bus.script(DECK, {FakeRead::nothing()});
  ASSERT_TRUE(bus.wait_parked(DECK));
  // Nothing came while waking with the gyro on: the settings report went out.
  const auto sent = bus.sent(DECK);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].kind, FakeSent::Kind::SendFeature);
  EXPECT_EQ(reader.motion_device_name(), "Steam Deck");

  bus.add_device(dualsense_info());
  bus.script(DECK, repeated(deck_report(), 300, 10ms));
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  EXPECT_LE(bus.reports_read(DECK), 201U);
  EXPECT_GE(bus.reports_read(DECK), 199U);
  EXPECT_EQ(reader.motion_device_name(), "DualSense Wireless Controller");
  EXPECT_EQ(bus.opens(DECK), 1);
}

TEST_F(GyroReaderTest, CalibratesWhileStillThenTurnsRatesIntoTurns) {
  bus.add_device(dualsense_info());
  start();
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  EXPECT_EQ(reader.take_delta(), (std::array<float, 2>{}));

  // 29 still samples over 0.45 s, then fast moves that do not count: still calibrating.
  bus.script(DUALSENSE, repeated(dualsense_report(0), 29, 15ms));
  bus.script(DUALSENSE, repeated(dualsense_report(1638), 10, 15ms));
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  EXPECT_EQ(reader.take_delta(), (std::array<float, 2>{}));
  bus.script(DUALSENSE, repeated(dualsense_report(0), 1, 15ms));

  struct Case {
    std::int16_t steps;
    float turns;
  };
  const float fast = 59 * RATE_SCALE;  // 3.6 degrees per second, 0.0075 turns per second
  ASSERT_NEAR(fast / 360.0F - 0.0025F, 0.0075F, 1e-5);
  // 0.49 degrees per second stays in the dead zone.
  const std::vector<Case> cases = {{59, turns_of(fast, 10, 15ms)}, {8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    bus.script(DUALSENSE, repeated(dualsense_report(c.steps), 10, 15ms));
    ASSERT_TRUE(bus.wait_parked(DUALSENSE));
    const auto delta = reader.take_delta();
    EXPECT_FLOAT_EQ(delta[0], 0);
    EXPECT_NEAR(delta[1], c.turns, 1e-6);
    EXPECT_EQ(reader.take_delta(), (std::array<float, 2>{}));
  }

  const auto pad = reader.hid_pad();
  ASSERT_TRUE(pad.has_value());
  EXPECT_EQ(pad->name, "DualSense Wireless Controller");
  EXPECT_EQ(pad->vendor_id, 0x054C);
  EXPECT_EQ(pad->product_id, 0x0CE6);
  EXPECT_NE(pad->buttons, 0U);  // cross

  // A calibration request clears the delta at once; the report the reader was waiting for is
  // the last one that turns before it calibrates again.
  bus.script(DUALSENSE, repeated(dualsense_report(59), 3, 15ms));
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  reader.request_calibration();
  EXPECT_EQ(reader.take_delta(), (std::array<float, 2>{}));
  bus.script(DUALSENSE, repeated(dualsense_report(59), 10, 15ms));
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  EXPECT_NEAR(reader.take_delta()[1], turns_of(fast, 1, 15ms), 1e-6);
}

TEST_F(GyroReaderTest, AimsByIrThenByGyro120MsAfterTheLastDot) {
  bus.add_device(wiimote_info());
  start();
  ASSERT_TRUE(bus.wait_parked(WIIMOTE));
  bus.script(WIIMOTE, repeated(wiimote_report(std::nullopt, false), 30, 15ms));
  // The bar in view: a move of 10 aims, a jump of 390 does not, the gyro is ignored.
  bus.script(WIIMOTE, {FakeRead::of(wiimote_report(100, true), 10ms),
                       FakeRead::of(wiimote_report(110, true), 10ms),
                       FakeRead::of(wiimote_report(500, true), 10ms)});
  ASSERT_TRUE(bus.wait_parked(WIIMOTE));
  const auto ir = reader.take_delta();
  EXPECT_NEAR(ir[0], -0.0018F, 1e-6);
  EXPECT_FLOAT_EQ(ir[1], 0);

  // Out of view: 11 reports 10 ms apart are within 120 ms of the last dot.
  bus.script(WIIMOTE, repeated(wiimote_report(std::nullopt, true), 11, 10ms));
  ASSERT_TRUE(bus.wait_parked(WIIMOTE));
  EXPECT_EQ(reader.take_delta(), (std::array<float, 2>{}));
  bus.script(WIIMOTE, repeated(wiimote_report(std::nullopt, true), 1, 10ms));
  ASSERT_TRUE(bus.wait_parked(WIIMOTE));
  EXPECT_NEAR(reader.take_delta()[1], turns_of(62.5F, 1, 10ms), 1e-6);
}

TEST_F(GyroReaderTest, ASilentControllerLosesItsPadThenIsRescanned) {
  bus.add_device(dualsense_info());
  start();
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  std::vector<FakeRead> reads = {FakeRead::of(dualsense_report(0), 10ms)};
  reads.insert(reads.end(), 7, FakeRead::nothing());
  bus.script(DUALSENSE, reads);
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  EXPECT_TRUE(reader.hid_pad().has_value());

  bus.script(DUALSENSE, {FakeRead::nothing()});  // the 8th
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  EXPECT_FALSE(reader.hid_pad().has_value());
  EXPECT_TRUE(reader.motion_device_name().has_value());

  bus.script(DUALSENSE, std::vector<FakeRead>(67, FakeRead::nothing()));  // 75 in a row
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  EXPECT_EQ(bus.opens(DUALSENSE), 1);
  bus.script(DUALSENSE, {FakeRead::nothing()});
  ASSERT_TRUE(bus.wait_opens(DUALSENSE, 2));

  // A failed read drops it as well.
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  bus.script(DUALSENSE, {FakeRead::fail()});
  ASSERT_TRUE(bus.wait_opens(DUALSENSE, 3));
}

TEST_F(GyroReaderTest, KeepAlivesResendTheSensorsAndTheReportMode) {
  bus.add_device(pro_info());
  start();
  ASSERT_TRUE(bus.wait_parked(PRO));  // its wake read
  bus.script(PRO, {FakeRead::of(switch_motionless(), 0ms)});
  ASSERT_TRUE(bus.wait_parked(PRO));
  bus.script(PRO, repeated(switch_motionless(), 15 + 45 + 135, 5ms));
  bus.script(PRO, repeated(switch_simple(), 5, 5ms));
  ASSERT_TRUE(bus.wait_parked(PRO));

  std::vector<SentSubcommand> seen;
  for (const auto& s : bus.sent(PRO)) {
    ASSERT_EQ(s.kind, FakeSent::Kind::Write);
    ASSERT_EQ(s.bytes.size(), 49U);
    seen.push_back({s.bytes[1], s.bytes[10], s.bytes[11], s.reads_before});
  }
  const std::vector<SentSubcommand> expected = {
      {0, 0x40, 0x01, 1},   // waking: full reports already, sensors off
      {1, 0x40, 0x01, 16},  // 15, 45 and 135 motionless reports
      {2, 0x40, 0x01, 61},  {3, 0x40, 0x01, 196}, {4, 0x03, 0x30, 201},  // five simple reports
      {5, 0x40, 0x01, 201},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(GyroReaderTest, ASonyPadOnBluetoothWithoutMotionIsWokenFourTimesMore) {
  auto info = dualsense_info();
  info.bus = HidBus::Bluetooth;
  bus.add_device(info);
  start();
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  // Short 0x01 reports carry no motion on Bluetooth: retries after 20, 40, 80 and 160.
  bus.script(DUALSENSE, repeated(ReportWriter(0x01, 10).data(), 320, 5ms));
  ASSERT_TRUE(bus.wait_parked(DUALSENSE));
  std::vector<std::size_t> feature_reads;
  for (const auto& s : bus.sent(DUALSENSE)) {
    ASSERT_EQ(s.kind, FakeSent::Kind::GetFeature);
    EXPECT_EQ(s.bytes, std::vector<std::uint8_t>{0x05});
    feature_reads.push_back(s.reads_before);
  }
  EXPECT_EQ(feature_reads, (std::vector<std::size_t>{0, 20, 60, 140, 300}));
  EXPECT_TRUE(reader.hid_pad().has_value());
}

TEST(GyroReaderStop, WithinOneScanSleepOrOneRead) {
  // Scanning an empty bus: stop is seen before the next 100 ms sleep.
  FakeHidBus empty;
  {
    GyroReader r;
    empty.on_scan_sleep = [&r](std::size_t sleeps) {
      if (sleeps == 20) r.request_stop();
    };
    r.start(empty.backend());
    ASSERT_TRUE(empty.wait_sleeps(20));
  }
  EXPECT_EQ(empty.sleeps(), std::vector<std::chrono::milliseconds>(20, 100ms));
  EXPECT_EQ(empty.enumerations(), 2);

  // Connected: the read that was waiting is the last one that waits.
  FakeHidBus bus;
  bus.add_device(dualsense_info());
  std::size_t before = 0;
  {
    GyroReader r;
    r.start(bus.backend());
    ASSERT_TRUE(bus.wait_parked(DUALSENSE));
    before = bus.read_timeouts().size();
    r.request_stop();
    bus.release();
  }
  const auto timeouts = bus.read_timeouts();
  ASSERT_EQ(timeouts.size(), before);
  for (const auto t : timeouts) EXPECT_LE(t, 40ms);
  EXPECT_EQ(bus.opens(DUALSENSE), 1);
}

TEST_F(GyroReaderTest, WithoutTheHidLibraryNoDeviceIsEverOpened) {
  bus.set_init_error("no hidraw");
  bus.add_device(dualsense_info());
  start();
  ASSERT_TRUE(bus.wait_sleeps(31));
  EXPECT_EQ(bus.enumerations(), 0);
  EXPECT_EQ(reader.motion_device_name(), std::nullopt);
}

}  // namespace
}  // namespace velmor::gyro
