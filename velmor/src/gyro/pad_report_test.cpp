// Pad state and IR dots from motion-controller reports.
#include "velmor/src/gyro/pad_report.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "velmor/testing/gyro/report_writer_test_support.hpp"

namespace velmor::gyro {
namespace {

using K = MotionDeviceKind;
using testing::ReportWriter;

// Feeds hand-built controller reports to the decoders and compares stick positions, button masks
// and IR means with values worked out by hand. ReportWriter takes a report ID and a length, then
// places bytes at offsets; Switch reports also pass their stick readings through packed_stick.
// Sony and Wii Remote results depend on the call's arguments alone, while Switch decoding also
// updates the SwitchSticks it is given, so the order of calls on one such object matters. Expected
// masks are built from button numbers with bit.
constexpr std::uint32_t bit(int n) {
  return 1U << n;
}

TEST(DecodeSonyPad, SticksHatAndButtons) {
  // Stick bytes map 0..255 to -1..1 around 127.5, so no byte gives exactly 0: 128 lies 0.5 above
  // the middle. RY 127 gives the same positive value because Y is negated. B0 is 8, not 0, since
  // hat value 0 already means up.
  const PadState rest = decode_sony_pad({0, 255, 128, 127, 8, 0, 0, 0, 0});
  EXPECT_EQ(rest.left_x, -1.0F);
  EXPECT_EQ(rest.left_y, -1.0F);  // LY grows downwards
  EXPECT_NEAR(rest.right_x, 0.5F / 127.5F, 1e-6);
  EXPECT_NEAR(rest.right_y, 0.5F / 127.5F, 1e-6);
  EXPECT_EQ(rest.buttons, 0U);

  // Indexed by hat value, clockwise from up. A diagonal sets the bits of both its neighbours, and
  // 8 is the released hat.
  const std::array<std::uint32_t, 9> hats = {bit(13), bit(13) | bit(16), bit(16), bit(14) | bit(16),
                                             bit(14), bit(14) | bit(15), bit(15), bit(13) | bit(15),
                                             0};
  for (std::uint8_t hat = 0; hat < hats.size(); ++hat) {
    EXPECT_EQ(decode_sony_pad({128, 128, 128, 128, hat, 0, 0, 0, 0}).buttons, hats[hat])
        << int{hat};
  }
  // B0's low nibble 8 keeps the hat released while its high nibble presses four buttons; B1 adds
  // eight and B2 one, which fills mask bits 0 to 12.
  EXPECT_EQ(decode_sony_pad({128, 128, 128, 128, 0xF8, 0xFF, 0x01, 0, 0}).buttons,
            bit(3) | bit(0) | bit(1) | bit(2) | bit(4) | bit(5) | bit(6) | bit(7) | bit(8) |
                bit(9) | bit(11) | bit(12) | bit(10));
}

// The same buttons sit at different offsets in each layout, so a wrong choice of layout loses
// them. The DualShock 4 cases also pin the trigger threshold: a trigger byte of 102 sets bit 6 or
// 7, while 101 leaves it clear.
TEST(SonyPadState, LayoutsByKindReportLengthAndBus) {
  struct Case {
    const char* what;
    K kind;
    std::vector<std::uint8_t> report;
    bool bluetooth;
    std::optional<std::uint32_t> buttons;
  };
  // Cross (south) in B0, L1 in B1, the stick LX fully right.
  const Case cases[] = {
      {"DualSense USB 0x01", K::DualSense,
       ReportWriter(0x01, 64).bytes(1, {255}).bytes(8, {0x28, 0x01, 0}).data(), false,
       bit(0) | bit(4)},
      {"DualSense Bluetooth 0x01: the short layout", K::DualSense,
       ReportWriter(0x01, 64).bytes(1, {255}).bytes(5, {0x28, 0x01, 0}).data(), true,
       bit(0) | bit(4)},
      {"DualSense 0x31", K::DualSense,
       ReportWriter(0x31, 78).bytes(2, {255}).bytes(9, {0x28, 0x01, 0}).data(), true,
       bit(0) | bit(4)},
      {"DualShock 4 0x11", K::DualShock4,
       ReportWriter(0x11, 78).bytes(3, {255}).bytes(7, {0x28, 0x01, 0, 101, 102}).data(), true,
       bit(0) | bit(4) | bit(7)},
      {"DualShock 4 0x01, triggers 102 and 101", K::DualShock4,
       ReportWriter(0x01, 10).bytes(5, {0x08, 0, 0, 102, 101}).data(), false, bit(6)},
      {"DualShock 4 0x01 of 9 bytes", K::DualShock4, ReportWriter(0x01, 9).data(), false,
       std::nullopt},
      {"another report", K::DualSense, ReportWriter(0x05, 64).data(), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pad = sony_pad_state(c.kind, c.report, c.bluetooth);
    ASSERT_EQ(pad.has_value(), c.buttons.has_value());
    // An empty result was expected here, as the assertion above has matched both optionals, so
    // there is no button value to compare.
    if (!pad) continue;
    EXPECT_EQ(pad->buttons, *c.buttons);
    // The layouts put LX at byte 1, 2 or 3. The short DualShock 4 case sets none of them to 255
    // and skips this check.
    if (c.report[1] == 255 || c.report[2] == 255 || c.report[3] == 255) {
      EXPECT_EQ(pad->left_x, 1.0F);
    }
  }
}

// A stick reading as the report packs it: h in 12 bits, then v.
std::array<std::uint8_t, 3> packed_stick(int h, int v) {
  // The middle byte is shared: the high four bits of h in its low nibble, the low four bits of v
  // in its high nibble. For h = 2050 (0x802) and v = 2040 (0x7F8) the bytes are 02, 88, 7F. Both
  // values must lie in 0..4095.
  return {static_cast<std::uint8_t>(h & 0xFF),
          static_cast<std::uint8_t>(((h >> 8) & 0x0F) | ((v & 0x0F) << 4)),
          static_cast<std::uint8_t>(v >> 4)};
}

// Buttons go to bytes 3 to 5, the left stick to bytes 6 to 8 and the right stick to bytes 9 to 11.
std::vector<std::uint8_t> switch_pad_report(std::array<std::uint8_t, 3> buttons, int lh, int lv,
                                            int rh, int rv) {
  ReportWriter r(0x30, 49);
  r.bytes(3, {buttons[0], buttons[1], buttons[2]});
  const auto l = packed_stick(lh, lv);
  const auto rs = packed_stick(rh, rv);
  r.bytes(6, {l[0], l[1], l[2], rs[0], rs[1], rs[2]});
  return r.data();
}

TEST(SwitchPadState, ButtonsByKind) {
  // The three button bytes hold the right-hand, shared and left-hand buttons in that order. Bits 4
  // and 5 of the outer two stay clear, which leaves six, five and six buttons.
  const auto report = switch_pad_report({0xCF, 0x1F, 0xCF}, 2048, 2048, 2048, 2048);
  const std::uint32_t right_hand = bit(3) | bit(2) | bit(0) | bit(1) | bit(5) | bit(7);
  const std::uint32_t shared = bit(8) | bit(9) | bit(12) | bit(11) | bit(10);
  const std::uint32_t left_hand = bit(14) | bit(13) | bit(16) | bit(15) | bit(4) | bit(6);
  SwitchSticks sticks;
  EXPECT_EQ(switch_pad_state(K::SwitchPro, report, sticks)->buttons,
            right_hand | shared | left_hand);
  // A single Joy-Con must ignore the other hand's byte, even though this report has those bits
  // set.
  EXPECT_EQ(switch_pad_state(K::JoyConLeft, report, sticks)->buttons, shared | left_hand);
  EXPECT_EQ(switch_pad_state(K::JoyConRight, report, sticks)->buttons, right_hand | shared);
  EXPECT_FALSE(switch_pad_state(K::SwitchPro, ReportWriter(0x3F, 49).data(), sticks));
  // The right stick ends at byte 11, so a report needs at least 12 bytes.
  EXPECT_FALSE(switch_pad_state(K::SwitchPro, ReportWriter(0x30, 11).data(), sticks));
}

TEST(SwitchPadState, StickCentreOncePerConnectionAndGrowingRanges) {
  SwitchSticks sticks;
  struct Step {
    int h, v;
    float x, y;
  };
  // The steps share one calibration and must run in this order. Ranges grow separately for each
  // direction: 850 to the right reads 0.5 only because the range has become 1700, and 1900 is
  // clamped to 1 while the range stops at 1850. Left and up still use 1350 in the later step at
  // 2048.
  const Step steps[] = {
      {1400, 2048, (1400 - 2048) / 1350.0F, 0},  // outside 1500..2600: the default centre
      {2050, 2040, 0, 0},                        // the centre from here on
      {2050 + 1350, 2040 - 675, 1, -0.5F},
      {2050 + 1700, 2040, 1, 0},  // the right range grows to 1700
      {2050 + 850, 2040, 0.5F, 0},
      {2050 + 1900, 2040, 1, 0},  // up to 1850
      {2050 + 925, 2040, 0.5F, 0},
      {2048, 2048, -2 / 1350.0F, 8 / 1350.0F},  // the centre is learnt once
      {0, 0, 0, 0},
      {4095, 4095, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::PrintToString(std::array<int, 2>{s.h, s.v}));
    // The right stick gets the no-stick reading (0, 0) throughout, so it must report 0 and keep
    // its default centre of 2048.
    const auto pad = switch_pad_state(K::SwitchPro, switch_pad_report({}, s.h, s.v, 0, 0), sticks);
    ASSERT_TRUE(pad);
    EXPECT_NEAR(pad->left_x, s.x, 1e-5);
    EXPECT_NEAR(pad->left_y, s.y, 1e-5);
    EXPECT_EQ(pad->right_x, 0.0F);
  }
  EXPECT_EQ(sticks.left.centre_h(), 2050);
  EXPECT_EQ(sticks.right.centre_h(), 2048);

  // Each Joy-Con has one stick.
  SwitchSticks fresh;
  // Both horizontal readings, 3398 and 698, lie outside the window for learning a centre. The
  // default 2048 therefore stays in force, and the repeated calls on one object give equal
  // results.
  const auto both = switch_pad_report({}, 2048 + 1350, 2048, 2048 - 1350, 2048);
  EXPECT_EQ(switch_pad_state(K::JoyConLeft, both, fresh)->left_x, 1.0F);
  EXPECT_EQ(switch_pad_state(K::JoyConLeft, both, fresh)->right_x, 0.0F);
  EXPECT_EQ(switch_pad_state(K::JoyConRight, both, fresh)->left_x, 0.0F);
  EXPECT_EQ(switch_pad_state(K::JoyConRight, both, fresh)->right_x, -1.0F);
}

TEST(WiimotePadState, ButtonsAndNunchuk) {
  const auto buttons = ReportWriter(0x30, 3).bytes(1, {0x1F, 0x9F}).data();
  // 0x1F presses five buttons and 0x9F six, so eleven mask bits are expected.
  EXPECT_EQ(wiimote_pad_state(buttons)->buttons, bit(15) | bit(16) | bit(14) | bit(13) | bit(9) |
                                                     bit(0) | bit(3) | bit(6 + 1) | bit(1) |
                                                     bit(8) | bit(10));
  // Nunchuk in 0x37 with C pressed (bit 3 clear) and Z released.
  const auto nunchuk = ReportWriter(0x37, 22).bytes(16, {228, 78, 0, 0, 0, 0x04}).data();
  // The stick is centred on 128 with a range of 100: (228 - 128) / 100 = 1 and (78 - 128) / 100 =
  // -0.5.
  const auto pad = wiimote_pad_state(nunchuk);
  EXPECT_EQ(pad->left_x, 1.0F);
  EXPECT_NEAR(pad->left_y, -0.5F, 1e-6);
  EXPECT_EQ(pad->buttons, bit(4));
  // MotionPlus data, all-FF and all-00 blocks: no nunchuk.
  for (const std::vector<std::uint8_t>& block :
       {std::vector<std::uint8_t>{228, 78, 0, 0, 0, 0x02}, std::vector<std::uint8_t>(6, 0xFF),
        std::vector<std::uint8_t>(6, 0)}) {
    // The first block keeps the nunchuk's stick bytes and differs in the last byte, so that byte
    // alone must rule the data out.
    ReportWriter r(0x37, 22);
    for (std::size_t i = 0; i < 6; ++i) r.u8(16 + i, block[i]);
    // The report itself is still valid, so the result is a neutral state and not an empty
    // optional.
    EXPECT_EQ(wiimote_pad_state(r.data()), PadState{});
  }
  EXPECT_FALSE(wiimote_pad_state(ReportWriter(0x20, 8).data()));
}

TEST(WiimoteIr, VisibleDotsAndTheirMean) {
  // Basic IR in 0x36: dots (100, 200) and (300, 400); the second group absent (FF).
  const auto basic =
      ReportWriter(0x36, 21)
          .bytes(3, {100, 200, 0x00, 300 - 256, 400 - 256, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
          .u8(5, 0x05)  // c0 and c1 high bits: 1 and 1
          .data();
  // The shared byte 0x05 adds 256 to both coordinates of the second dot and nothing to the first.
  // The mean is (100 + 300) / 2 = 200 and (200 + 400) / 2 = 300.
  EXPECT_EQ(wiimote_ir(basic), (IrDots{200, 300, 2}));
  // Extended IR in 0x33: one dot at (1022, 766), one at x 1023.
  ReportWriter extended(0x33, 18);
  // Each dot takes three bytes: low x, low y, then the high bits. 0xB0 adds 512 to y and 768 to x,
  // giving (1022, 766). The second dot's x of 1023 marks it as not visible, so it must not enter
  // the mean.
  extended.bytes(
      6, {1022 - 768, 766 - 512, 0xB0, 1023 - 768, 10, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(wiimote_ir(extended.data()), (IrDots{1022, 766, 1}));
  EXPECT_EQ(wiimote_ir(ReportWriter(0x36, 12).data()), std::nullopt);
  // This report has room for IR data but shows no dot, which must stay distinct from the missing
  // data of the truncated report above.
  EXPECT_EQ(wiimote_ir(ReportWriter(0x37, 22)
                           .bytes(6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
                           .data()),
            (IrDots{0, 0, 0}));
}

}  // namespace
}  // namespace velmor::gyro
