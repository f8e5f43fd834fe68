// The aim message: stick scaling and signs, camera-action tags, the mode latch, the vehicle
// taps and the gyro's pause after an action.
#include "velmor/src/gamepad/aim.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor-core/src/input/console_input.hpp"
#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/pad_codes.hpp"
#include "velmor/testing/gamepad/pad_test_support.hpp"

namespace velmor::gamepad {
namespace {

namespace ci = core::input;
using testing::hid_snapshot_of;

// Runs the aim one frame at a time on a rig with a single HID pad and checks both the returned
// message and the console input changed on the way. The tests edit the HID snapshot in place
// through hold() and right_stick(), then call frame(), so the order of frame() calls is the
// timeline. The mode latch, the waiting presses and the running tap live in the GamepadInput,
// which is why one object is kept across the frames of a sequence. tag_text() undoes the packing
// of aim_tag() so that failures show letters.
std::string tag_text(std::uint32_t tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += static_cast<char>((tag >> (8 * i)) & 0xFF);
  return text;
}

class AimTest : public testing::PadRig {
 public:
  // A HID pad that has pressed a button once, so the pads are active, with nothing held.
  std::unique_ptr<GamepadInput> active(const settings::PadButtons& bindings = {}) {
    *hid = hid_snapshot_of(0x054C, 0x0CE6, pad_button_bit(12));
    // The snapshot must hold the button before this poll: poll() marks the pads active on a newly
    // set HID bit. Clearing the buttons afterwards doesn't undo that, since poll() drops the
    // active flag only when no pad is left.
    auto pads = make(bindings);
    (void)pads->poll();
    (*hid)->buttons = 0;
    return pads;
  }
  // Replaces the whole held set, so a code left out of the list is released. The HID snapshot must
  // be present, as it is after active().
  void hold(const std::vector<std::uint16_t>& codes) {
    (*hid)->buttons = 0;
    for (const std::uint16_t code : codes) (*hid)->buttons |= pad_button_bit(code);
  }
  void right_stick(float x, float y) {
    (*hid)->right_x = x;
    (*hid)->right_y = y;
  }
  // Runs one aim frame. With out given, the console input goes in and comes back edited; without
  // it the edits are dropped and only the message counts.
  AimMessage frame(GamepadInput& pads, std::uint32_t mode, ci::ConsoleInput* out = nullptr) {
    ci::ConsoleInput input;
    if (out != nullptr) input = *out;
    const AimMessage message = pads.aim_from_stick(mode, settings, input);
    if (out != nullptr) *out = input;
    return message;
  }

  // The gyro is off here so that dx and dy come from the stick alone; the gyro test turns it on
  // itself.
  AimSettings settings{.gyro = false};
};

TEST(AimTag, FirstLetterInTheLowestByte) {
  EXPECT_EQ(aim_tag("MAM1"), 0x314D414DU);
  EXPECT_EQ(tag_text(aim_tag("MLKR")), "MLKR");
}

TEST_F(AimTest, StickScalingAndSigns) {
  struct Case {
    const char* what;
    std::uint32_t mode;
    float x, y;
    bool invert_x, invert_y;
    float dx, dy;
  };
  // With the default deadzone of 0.1, a tilt of 0.55 gives s = (0.55 - 0.1) / 0.9 = 0.5, whose
  // scaled length 0.3375 times 10 is the expected 3.375. A full tilt is worth 10 across and 7 up
  // or down on foot, and 6 on both axes in flight. The diagonal (1, 1) shares one length of 1
  // between the axes, hence 6 / sqrt(2) on each.
  const Case cases[] = {
      {"at the deadzone", AIM_MODE_ON_FOOT, 0.1F, 0, false, false, 0, 0},
      {"full tilt: scaled length 1", AIM_MODE_ON_FOOT, 1, 0, false, false, 10, 0},
      {"s = 0.5: 0.3375", AIM_MODE_ON_FOOT, 0.55F, 0, false, false, 3.375F, 0},
      {"up on foot: negative dy", AIM_MODE_ON_FOOT, 0, 1, false, false, 0, -7},
      {"up on foot, inverted", AIM_MODE_ON_FOOT, 0, 1, false, true, 0, 7},
      {"vehicle as on foot", AIM_MODE_VEHICLE, 0, -1, false, false, 0, 7},
      {"flying", AIM_MODE_FLYING, 1, 1, false, false, 6 / std::sqrt(2.0F), -6 / std::sqrt(2.0F)},
      {"flying, x inverted", AIM_MODE_FLYING, 1, 0, true, false, -6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pads = active();
    settings.invert_land_x = settings.invert_air_x = c.invert_x;
    settings.invert_land_y = settings.invert_air_y = c.invert_y;
    right_stick(c.x, c.y);
    // The C-stick goes in tilted to show that the aim takes it out of the console input, whatever
    // the mode or tilt.
    ci::ConsoleInput input{.cstick_x = 0.5F};
    const AimMessage m = frame(*pads, c.mode, &input);
    // A stick at rest still yields a valid message, with zero movement; valid tells only that
    // there is a message.
    EXPECT_EQ(m.valid, 1U);
    EXPECT_NEAR(m.dx, c.dx, 1e-5);
    EXPECT_NEAR(m.dy, c.dy, 1e-5);
    EXPECT_EQ(input.cstick_x, 0.0F);
  }
}

TEST_F(AimTest, PendingPressesComeOneAMessageInROrderAndHeldRSaysSo) {
  auto pads = active();  // r = 8, y = 5
  // Both presses land in one frame and queue up: R's tag goes out first and Y's second. Only the
  // third frame, with nothing waiting, has room to report R as still held with MLKH.
  hold({8, 5});
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLKR");
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLRC");
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLKH");
  hold({14});
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_FLYING).tag), "MAMR");
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_FLYING).tag), "MAM1");
  hold({});
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLK1");

  // Without active pads nothing is sent, and a press waiting stays.
  hold({8, 5});
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLKR");
  // With the snapshot gone, poll() finds no pad and drops the active flag, so the next frame has
  // no message. Y's press, queued one frame earlier, isn't used up by that.
  hid->reset();
  (void)pads->poll();
  EXPECT_EQ(frame(*pads, AIM_MODE_ON_FOOT).valid, 0U);
  *hid = hid_snapshot_of(0x054C, 0x0CE6, pad_button_bit(12));
  (void)pads->poll();
  // Y is no longer held at this point, so its tag can only come from the press that waited through
  // the disconnection.
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLRC");
}

TEST_F(AimTest, SprintAndFreeCameraTakeTheirButtonsFromTheActions) {
  settings::PadButtons bindings;
  bindings.sprint = bindings.r;  // 8
  settings.dedicated_sprint = true;
  auto pads = active(bindings);
  // Button 8 stays down for all three frames. On foot it is the sprint button and counts as
  // neither a press nor a hold of R, so the switch to flying makes R look newly pressed and MAMR
  // comes without a release in between.
  hold({8});
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLK1");
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLK1");
  // In flight the sprint button is R again.
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_FLYING).tag), "MAMR");

  bindings = {};
  bindings.sprint = 0;
  bindings.free_camera = 14;
  pads = active(bindings);
  hold({14});
  // Unlike the queued actions, the free camera is reported on each frame its button is held, and
  // ends with the release.
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLKF");
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLKF");
  hold({});
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLK1");

  // An action on a fire button never acts.
  bindings = {};
  // R now shares ZR's code, so pressing it must leave the plain tag.
  bindings.r = bindings.zr;
  pads = active(bindings);
  hold({bindings.zr});
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLK1");
}

TEST_F(AimTest, ZlAndZrBecomeL) {
  auto pads = active();
  // ZR turns into L, while the R that came in with it is removed; X and A pass through. The second
  // input shows Y being removed without adding L.
  ci::ConsoleInput input{.buttons = ci::BUTTON_ZR | ci::BUTTON_R | ci::BUTTON_X | ci::BUTTON_A};
  (void)frame(*pads, AIM_MODE_ON_FOOT, &input);
  EXPECT_EQ(input.buttons, ci::BUTTON_L | ci::BUTTON_X | ci::BUTTON_A);
  input = {.buttons = ci::BUTTON_Y | ci::BUTTON_B};
  (void)frame(*pads, AIM_MODE_ON_FOOT, &input);
  EXPECT_EQ(input.buttons, ci::BUTTON_B);
}

TEST_F(AimTest, VehicleTapsLastThreeFrames) {
  auto pads = active();  // a = 2, b = 1
  struct Frame {
    std::vector<std::uint16_t> held;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> touch;
  };
  // A's tap is at (28, 212) and B's at (86, 218). A tap needs a new press and then runs for three
  // frames whether or not the button stays down: B's starts in frame 7, goes on through the
  // release in frame 9 and is over in frame 10. B is let go in frame 6 so that frame 7 sees a new
  // press.
  const std::vector<Frame> frames = {
      {{2}, {{28, 212}}},    {{2}, {{28, 212}}},    {{2}, {{28, 212}}},
      {{2}, std::nullopt},                           // held on: no new tap
      {{}, std::nullopt},    {{2, 1}, {{28, 212}}},  // A and B new together: A's tap
      {{2}, {{28, 212}}},    {{2, 1}, {{86, 218}}},  // B new during A's tap: B's
      {{2, 1}, {{86, 218}}}, {{}, {{86, 218}}},     {{}, std::nullopt},
  };
  int n = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(n++);
    hold(f.held);
    ci::ConsoleInput input{.buttons = ci::BUTTON_A | ci::BUTTON_B | ci::BUTTON_X};
    (void)frame(*pads, AIM_MODE_VEHICLE, &input);
    // A and B are taken out even in frames without a tap, so the game sees them only as touches.
    EXPECT_EQ(input.buttons, ci::BUTTON_X);
    EXPECT_EQ(input.touch_active, f.touch ? 1 : 0);
    if (f.touch) {
      EXPECT_EQ(input.touch_x, f.touch->first);
      EXPECT_EQ(input.touch_y, f.touch->second);
    }
  }
}

TEST_F(AimTest, AModeLastsTenFramesWithoutReports) {
  auto pads = active();
  EXPECT_EQ(frame(*pads, AIM_MODE_FLYING).valid, 1U);
  // The flying frame above latches its mode; ten frames reporting no mode still aim as in flight,
  // and the eleventh gets no message.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_NONE).tag), "MAM1") << i;
  }
  EXPECT_EQ(frame(*pads, AIM_MODE_NONE).valid, 0U);
}

// A game-state reset forgets the latched mode, the waiting presses and a running tap.
TEST_F(AimTest, ClearingTheTrackingForgetsModePressesAndTaps) {
  auto pads = active();  // r = 8, y = 5, a = 2
  hold({8, 5});
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_FLYING).tag), "MAMR");
  pads->clear_aim_tracking();
  hold({});
  // Y's press waited and the flying mode was latched; now neither is.
  EXPECT_EQ(frame(*pads, AIM_MODE_NONE).valid, 0U);
  // Had Y's press survived the reset, this first frame on foot would carry MLRC.
  EXPECT_EQ(tag_text(frame(*pads, AIM_MODE_ON_FOOT).tag), "MLK1");

  hold({2});
  ci::ConsoleInput input{.buttons = ci::BUTTON_A};
  (void)frame(*pads, AIM_MODE_VEHICLE, &input);
  EXPECT_EQ(input.touch_active, 1);
  pads->clear_aim_tracking();
  // With nothing held, a touch in the next frame could only come from the old tap, which had two
  // of its three frames left.
  hold({});
  input = {};
  (void)frame(*pads, AIM_MODE_VEHICLE, &input);
  EXPECT_EQ(input.touch_active, 0);
}

TEST_F(AimTest, NoMessageWithoutActivePads) {
  hid->reset();
  auto pads = make();
  EXPECT_EQ(frame(*pads, AIM_MODE_ON_FOOT), AimMessage{});
  // Moving a stick makes the pads active.
  *hid = hid_snapshot_of(0x054C, 0x0CE6);
  right_stick(0, 0.5F);
  // No button was pressed and no poll() ran, so the tilted stick alone has to make the pads active
  // within the aim call.
  EXPECT_EQ(frame(*pads, AIM_MODE_ON_FOOT).valid, 1U);
}

TEST_F(AimTest, GyroAimsUnlessAnActionWasHeldInTheLastFrames) {
  settings.gyro = true;
  settings.gyro_speed = 5.0F;  // clamped to 3
  auto pads = active();
  // The speed of 5 counts as 3, so a gyro frame gives dx = 64 * 3 * 0.06 = 11.52 and dy = 44 * 3 *
  // 0.12 = 15.84.
  const float full = 64 * 3 * 0.06F;
  struct Frame {
    std::vector<std::uint16_t> held;
    bool gyro;
  };
  // Button 5 stops the gyro while it is held and for three more frames after its release; the
  // fourth frame aims again. Pressing 8 in the last entry stops it at once.
  const Frame frames[] = {{{}, true},  {{5}, false}, {{5}, false}, {{}, false},
                          {{}, false}, {{}, false},  {{}, true},   {{8}, false}};
  int n = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(n++);
    hold(f.held);
    gyro = {0.001F, -0.002F};
    const AimMessage m = frame(*pads, AIM_MODE_ON_FOOT);
    EXPECT_NEAR(m.dx, f.gyro ? full : 0.0F, 1e-4);
    EXPECT_NEAR(m.dy, f.gyro ? 44 * 3 * 0.12F : 0.0F, 1e-4);
  }
  // The gyro setting off: never.
  settings.gyro = false;
  hold({});
  // These frames outlast the three-frame pause left by button 8, so the zero below is due to the
  // setting.
  for (int i = 0; i < 5; ++i) (void)frame(*pads, AIM_MODE_ON_FOOT);
  gyro = {0.001F, 0};
  EXPECT_EQ(frame(*pads, AIM_MODE_ON_FOOT).dx, 0.0F);
}

}  // namespace
}  // namespace velmor::gamepad
