// Pads into the console input, over SDL virtual controllers, a scripted XInput and injected
// HID snapshots.
#include "velmor-core/src/input/console_input.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/pad_codes.hpp"
#include "velmor/testing/gamepad/pad_test_support.hpp"

namespace velmor::gamepad {
namespace {

namespace ci = core::input;
using testing::hid_snapshot_of;
using testing::VirtualPad;

// Feeds pads from the three back-ends into to_console_input() and checks the merged buttons and
// sticks. The table test builds a fresh GamepadInput for each case, lets it see a virtual library
// pad, applies the case's devices and polls again before merging. The other tests cover the held
// list and the threshold of strongest_left_stick().
class ConsoleInputTest : public testing::PadRig {};

// One row: bind edits the default bindings before the input is built, keyboard is what the console
// input holds before the merge, and the fields from buttons on are what it must hold afterwards.
struct ConsoleCase {
  const char* what;
  std::function<void(settings::PadButtons&)> bind;
  // Sets the devices up once the gamepad input exists and has seen the library pad.
  std::function<void(ConsoleInputTest&, GamepadInput&, VirtualPad&)> act;
  ci::ConsoleInput keyboard;
  bool reserve_back, reserve_sprint;
  std::uint32_t buttons;
  float circle_x, circle_y;
};

TEST_F(ConsoleInputTest, PadsIntoTheConsoleInput) {
  const auto no_bind = [](settings::PadButtons&) {};
  const auto left_stick_hid = [](float x, float y) {
    // Captures by value because the returned function runs later, in the case loop, when x and y
    // are gone.
    return [=](ConsoleInputTest& t, GamepadInput&, VirtualPad&) {
      *t.hid = hid_snapshot_of(0x054C, 0x0CE6);
      (*t.hid)->left_x = x;
      (*t.hid)->left_y = y;
    };
  };
  const auto hid_buttons = [](std::uint32_t mask) {
    return [=](ConsoleInputTest& t, GamepadInput&, VirtualPad&) {
      *t.hid = hid_snapshot_of(0x054C, 0x0CE6, mask);
    };
  };
  // A keyboard stick of length 1, which a pad can beat only with a diagonal.
  const ci::ConsoleInput full_left{.circle_x = 1.0F};
  const ConsoleCase cases[] = {
      {"a 0.04 stick stays under the 0.05 floor",
       no_bind,
       left_stick_hid(0.04F, 0),
       {},
       false,
       false,
       0,
       0,
       0},
      {"0.06 passes it", no_bind, left_stick_hid(0.06F, 0), {}, false, false, 0, 0.06F, 0},
      {"a full tilt ties the keyboard's and loses", no_bind, left_stick_hid(0, 1), full_left, false,
       false, 0, 1, 0},
      {"a diagonal beats it, clamped", no_bind, left_stick_hid(1.5F, 1), full_left, false, false, 0,
       1, 1},
      {"two pads: the longer wins",
       no_bind,
       [](ConsoleInputTest& t, GamepadInput&, VirtualPad& pad) {
         *t.hid = hid_snapshot_of(0x054C, 0x0CE6);
         (*t.hid)->left_x = 0.5F;
         // -24576 / 32768 = -0.75, longer than the HID pad's 0.5 and the library pad's 0.6, so it
         // wins and their x values don't show up in the result.
         t.xinput->pads[0] = XInputGamepad{.thumb_ly = -24576};  // -0.75
         // Lets the poll() that follows act() find the newly connected XInput pad.
         t.advance(std::chrono::milliseconds(500));
         pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -0.6F);
       },
       {},
       false,
       false,
       0,
       0,
       -0.75F},
      {"the library pad's stick wins when longest",
       no_bind,
       [](ConsoleInputTest&, GamepadInput&, VirtualPad& pad) {
         // A negative value is a tilt up in SDL, and the expected console value is +0.5.
         pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -0.5F);  // SDL's y grows downwards
       },
       {},
       false,
       false,
       0,
       0,
       0.5F},
      {"one button in two slots",
       [](settings::PadButtons& b) { b.x = 2; },
       hid_buttons(pad_button_bit(2)),
       {},
       false,
       false,
       ci::BUTTON_A | ci::BUTTON_X,
       0,
       0},
      {"Back bound to select, reserved",
       no_bind,
       hid_buttons(pad_button_bit(11) | pad_button_bit(12)),
       {},
       true,
       false,
       ci::BUTTON_START,
       0,
       0},
      {"Back not reserved",
       no_bind,
       hid_buttons(pad_button_bit(11)),
       {},
       false,
       false,
       ci::BUTTON_SELECT,
       0,
       0},
      {"sprint reserved over B",
       [](settings::PadButtons& b) { b.sprint = 1; },
       hid_buttons(pad_button_bit(1)),
       {},
       false,
       true,
       0,
       0,
       0},
      {"sprint not reserved",
       [](settings::PadButtons& b) { b.sprint = 1; },
       hid_buttons(pad_button_bit(1)),
       {},
       false,
       false,
       ci::BUTTON_B,
       0,
       0},
      {"the keyboard's buttons stay", no_bind, hid_buttons(pad_button_bit(2)),
       ci::ConsoleInput{.buttons = ci::BUTTON_START}, false, false, ci::BUTTON_A | ci::BUTTON_START,
       0, 0},
      {"a library button and a pulled trigger",
       no_bind,
       [](ConsoleInputTest&, GamepadInput& pads, VirtualPad& pad) {
         // SDL's Y reaches the console's X through the default bindings, and a trigger pulled to
         // 0.5 counts as pressed, giving ZL.
         pad.button(SDL_CONTROLLER_BUTTON_Y, true);
         pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0.5F);
         (void)pads.poll();
       },
       {},
       false,
       false,
       ci::BUTTON_X | ci::BUTTON_ZL,
       0,
       0},
      {"a hat-only d-pad",
       no_bind,
       [](ConsoleInputTest&, GamepadInput&, VirtualPad& pad) { pad.hat(SDL_HAT_RIGHTUP); },
       {},
       false,
       false,
       ci::BUTTON_RIGHT | ci::BUTTON_UP,
       0,
       0},
      {"a hat-only d-pad with 19 held-listed",
       no_bind,
       [](ConsoleInputTest& t, GamepadInput& pads, VirtualPad& pad) {
         *t.hid = hid_snapshot_of(0x057E, 0x2009, pad_button_bit(19));
         // Takes the held list while the HID pad has 19 down. From then on 19 is ignored from
         // every pad, so of the hat's right and up only up comes through.
         ASSERT_EQ(pads.held_bound_buttons(), 1U);
         pad.hat(SDL_HAT_RIGHTUP);
       },
       {},
       false,
       false,
       ci::BUTTON_UP,
       0,
       0},
  };
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.what);
    *hid = std::nullopt;
    // The rig outlives the cases, so the devices of the previous one are removed first.
    xinput->pads = {};
    settings::PadButtons bindings;
    c.bind(bindings);
    auto pads = make(bindings);
    // Lower than the fixed floor of 0.05, so the first two cases test the floor and not the
    // deadzone.
    pads->set_deadzone(0.03F);
    pads->init_pad_library();
    // Plugged in after the library has started, so the poll() below receives its connection before
    // act() moves it.
    VirtualPad pad("Generic Gamepad", 0x1234, 0x5678);
    (void)pads->poll();
    c.act(*this, *pads, pad);
    (void)pads->poll();
    ci::ConsoleInput input = c.keyboard;
    const ci::ConsoleInput copy = pads->to_console_input(input, c.reserve_back, c.reserve_sprint);
    // The returned value must match the input edited in place.
    EXPECT_EQ(copy, input);
    EXPECT_EQ(input.buttons, c.buttons);
    EXPECT_NEAR(input.circle_x, c.circle_x, 1e-4);
    EXPECT_NEAR(input.circle_y, c.circle_y, 1e-4);
    // Unplugged and polled while this case's library is still running, so the pad doesn't reach
    // the next case.
    pad.unplug();
    (void)pads->poll();
  }
}

TEST_F(ConsoleInputTest, AHeldListedButtonWaitsUntilPressedAgain) {
  *hid = hid_snapshot_of(0x054C, 0x0CE6, pad_button_bit(2));
  auto pads = make();
  // Button 2 is down at this moment and so goes on the held list; it gives no console A until it
  // has been let go.
  ASSERT_EQ(pads->held_bound_buttons(), 1U);
  ci::ConsoleInput input;
  EXPECT_EQ(pads->to_console_input(input, false, false).buttons, 0U);
  pads->drop_released_held_buttons();
  EXPECT_EQ(pads->held_buttons().size(), 1U);  // still down

  (*hid)->buttons = 0;
  // No poll() is needed in between: the held test asks the HID source for its snapshot each time.
  pads->drop_released_held_buttons();
  EXPECT_TRUE(pads->held_buttons().empty());
  (*hid)->buttons = pad_button_bit(2);
  // Buttons are only ORed in, so a fresh input shows that A comes from this call.
  input = {};
  EXPECT_EQ(pads->to_console_input(input, false, false).buttons, ci::BUTTON_A);
}

TEST_F(ConsoleInputTest, StrongestLeftStickNeedsMoreThanTheThreshold) {
  *hid = hid_snapshot_of(0x054C, 0x0CE6);
  (*hid)->left_x = 0.2F;
  // Each axis is -0.5, so the length is sqrt(0.25 + 0.25) = 0.707: above a threshold of 0.2, below
  // one of 0.75.
  xinput->pads[1] = XInputGamepad{.thumb_lx = -16384, .thumb_ly = -16384};  // length 0.707
  auto pads = make();
  (void)pads->poll();
  EXPECT_EQ(pads->strongest_left_stick(0.2F), (Stick{-0.5F, -0.5F}));
  EXPECT_EQ(pads->strongest_left_stick(0.75F), (Stick{0, 0}));
  xinput->pads[1].reset();
  advance(std::chrono::milliseconds(500));
  (void)pads->poll();
  EXPECT_EQ(pads->strongest_left_stick(0.1F), (Stick{0.2F, 0}));
  // A tilt equal to the threshold isn't enough.
  EXPECT_EQ(pads->strongest_left_stick(0.2F), (Stick{0, 0}));
}

}  // namespace
}  // namespace velmor::gamepad
