// Motion rates from each kind's reports, built by small writers.
#include "velmor/src/gyro/motion_report.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "velmor/src/gyro/pad_report.hpp"
#include "velmor/testing/gyro/report_writer_test_support.hpp"

namespace velmor::gyro {
namespace {

using K = MotionDeviceKind;
using testing::ReportWriter;
// Checks the rates decoded from raw report bytes of each controller kind, and what happens when
// reports are cut short. The helpers place sensor values at the offsets the decoder reads, and the
// table test compares the result with formulas written out by hand. The second test feeds every
// length of a filled report to the motion, pad and IR decoders together. This scale repeats the
// Sony one, which is local to the decoder's source file, so the two must change together.
constexpr float S = 0.06103515625F;

// Three Switch samples: accelerometer, then gyro x, y, z.
ReportWriter switch_report(std::int16_t gx, std::int16_t gy, std::int16_t gz) {
  // 49 bytes is the shortest report the decoder takes. All three samples are equal, so their mean
  // is the value of any one of them.
  ReportWriter r(0x30, 49);
  for (const std::size_t at : {13U, 25U, 37U}) r.i16s(at, {10, 20, 30, gx, gy, gz});
  return r;
}

// The block starts at byte 16 of a 0x37 report and ends exactly at its minimum length of 22.
ReportWriter wii_motionplus(std::initializer_list<std::uint8_t> block) {
  ReportWriter r(0x37, 22);
  r.bytes(16, block);
  return r;
}

TEST(DecodeMotion, EachKindsLayout) {
  struct Case {
    const char* what;
    K kind;
    std::vector<std::uint8_t> report;
    bool bluetooth;
    std::optional<MotionSample> sample;
  };
  const auto sony = MotionSample{-(200 - 0.35F * 300) * S, 100 * S};
  // The raw third rate is -300, so subtracting it adds: (70 + 300) * S is about 22.6 degrees per
  // second.
  const auto deck = MotionSample{(0.35F * 200 + 300) * S, 100 * S};
  // The rows without a sample cover a wrong link, a report one byte short, another report type,
  // zeroed sensors and nunchuk data. In the "sensors off" row byte 3 is 0xFF, which lies before
  // the sensor bytes and must not count as motion. In the MotionPlus rows 0x80 is the resting high
  // byte, and 0x82 adds the bit that marks MotionPlus data. 0x83 in the fourth byte sets the slow
  // flags of yaw and pitch, while roll stays on the fast scale.
  const Case cases[] = {
      {"DualSense USB 0x01", K::DualSense, ReportWriter(0x01, 64).i16s(16, {100, 200, -300}).data(),
       false, sony},
      {"DualSense 0x01 on Bluetooth: no motion", K::DualSense,
       ReportWriter(0x01, 64).i16s(16, {100, 200, -300}).data(), true, std::nullopt},
      {"DualSense 0x31", K::DualSense, ReportWriter(0x31, 78).i16s(17, {100, 200, -300}).data(),
       true, sony},
      {"DualSense 0x01 of 21 bytes", K::DualSense, ReportWriter(0x01, 21).data(), false,
       std::nullopt},
      {"DualShock 4 USB 0x01", K::DualShock4,
       ReportWriter(0x01, 19).i16s(13, {100, 200, -300}).data(), false, sony},
      {"DualShock 4 0x11", K::DualShock4, ReportWriter(0x11, 21).i16s(15, {100, 200, -300}).data(),
       true, sony},
      {"DualShock 4 0x11 of 20 bytes", K::DualShock4, ReportWriter(0x11, 20).data(), true,
       std::nullopt},
      {"Deck 01 _ 09", K::SteamDeck,
       ReportWriter(0x01, 64).u8(2, 0x09).i16s(30, {100, 200, -300}).data(), false, deck},
      {"Deck 00 01 _ 09", K::SteamDeck,
       ReportWriter(0x00, 37).bytes(1, {0x01, 0, 0x09}).i16s(31, {100, 200, -300}).data(), false,
       deck},
      {"Deck zeros: no motion", K::SteamDeck, ReportWriter(0x01, 64).u8(2, 0x09).data(), false,
       std::nullopt},
      {"Deck, another report", K::SteamDeck,
       ReportWriter(0x01, 64).u8(2, 0x0B).i16s(30, {100, 200, -300}).data(), false, std::nullopt},
      {"Pro Controller", K::SwitchPro, switch_report(100, 200, 300).data(), false,
       MotionSample{0.07F * (35 - 300), -0.07F * 200}},
      {"Joy-Con (R): opposite y and gz", K::JoyConRight, switch_report(100, 200, 300).data(), true,
       MotionSample{0.07F * (35 + 300), 0.07F * 200}},
      {"Switch sensors off", K::JoyConLeft, ReportWriter(0x30, 49).u8(3, 0xFF).data(), true,
       std::nullopt},
      {"Switch report of 48 bytes", K::SwitchPro, ReportWriter(0x30, 48).data(), false,
       std::nullopt},
      {"MotionPlus at rest: 8192s", K::Wiimote, wii_motionplus({0, 0, 0, 0x80, 0x80, 0x82}).data(),
       true, MotionSample{0, 0}},
      {"MotionPlus fast", K::Wiimote, wii_motionplus({100, 50, 20, 0x80, 0x80, 0x82}).data(), true,
       MotionSample{0.35F * 50 * 0.244140625F - 100 * 0.244140625F, -20 * 0.244140625F}},
      {"MotionPlus slow yaw and pitch", K::Wiimote,
       wii_motionplus({100, 50, 20, 0x83, 0x80, 0x82}).data(), true,
       MotionSample{0.35F * 50 * 0.244140625F - 100 * 0.0537109375F, -20 * 0.0537109375F}},
      {"MotionPlus in 0x35", K::Wiimote,
       ReportWriter(0x35, 12).bytes(6, {0, 0, 0, 0x80, 0x80, 0x82}).data(), true,
       MotionSample{0, 0}},
      {"Wii block FF x 6", K::Wiimote, wii_motionplus({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).data(),
       true, std::nullopt},
      {"Wii block 00 x 6", K::Wiimote, wii_motionplus({0, 0, 0, 0, 0, 0}).data(), true,
       std::nullopt},
      {"Wii nunchuk data", K::Wiimote, wii_motionplus({128, 128, 0, 0, 0, 0x0C}).data(), true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sample = decode_motion(c.kind, c.report, c.bluetooth);
    // A mismatch ends the test here, before either optional is dereferenced.
    ASSERT_EQ(sample.has_value(), c.sample.has_value());
    if (!sample) continue;
    // The tolerance absorbs float rounding, such as that from adding three samples and dividing by
    // 3.
    EXPECT_NEAR(sample->x, c.sample->x, 1e-3);
    EXPECT_NEAR(sample->y, c.sample->y, 1e-3);
  }
}

// Every prefix of a full report of every type: nothing is read past the end (the sanitizers
// watch), and a prefix too short for its layout gives nothing.
TEST(DecodeMotion, ShortReportsGiveNothingAndReadNothingPastTheirEnd) {
  for (const std::uint8_t id :
       std::vector<std::uint8_t>{0x00, 0x01, 0x11, 0x30, 0x31, 0x33, 0x35, 0x36, 0x37, 0x3F}) {
    // The filler is neither 00 nor FF, so the checks for absent sensor data do not end decoding
    // early. Bit 1 of 0x41 is clear, so Wii extension blocks pass as nunchuk data and reach the
    // stick code of the pad decoder.
    std::vector<std::uint8_t> full(80, 0x41);
    full[0] = id;
    // Bytes 1 to 3 satisfy both Steam Deck headers: id 0x01 needs 0x09 in byte 2, and id 0x00
    // needs 0x01 in byte 1 and 0x09 in byte 3.
    full[1] = 0x01;
    full[2] = 0x09;
    full[3] = 0x09;
    // Runs from the empty report up to and including the full 80 bytes.
    for (std::size_t size = 0; size <= full.size(); ++size) {
      const base::Bytes report(full.data(), size);
      for (const K kind : {K::DualSense, K::DualShock4, K::SwitchPro, K::JoyConRight, K::JoyConLeft,
                           K::Wiimote, K::SteamDeck}) {
        for (const bool bt : {false, true}) {
          (void)decode_motion(kind, report, bt);
          (void)sony_pad_state(kind, report, bt);
          // New for each call, so a centre or range learnt from one report does not carry over to
          // the next.
          SwitchSticks sticks;
          (void)switch_pad_state(kind, report, sticks);
        }
      }
      (void)wiimote_pad_state(report);
      (void)wiimote_ir(report);
      // The rates of report 0x31 start at byte 17 and take 6 bytes, so 23 is the first length that
      // holds them.
      if (id == 0x31 && size < 23) {
        EXPECT_FALSE(decode_motion(K::DualSense, report, true));
      }
      if (id == 0x30 && size < 49) {
        EXPECT_FALSE(decode_motion(K::SwitchPro, report, false));
      }
      // The short pad layout reads its last trigger from byte 9 and so needs 10 bytes.
      if (id == 0x01 && size < 10) {
        EXPECT_FALSE(sony_pad_state(K::DualShock4, report, false));
      }
    }
  }
}

}  // namespace
}  // namespace velmor::gyro
