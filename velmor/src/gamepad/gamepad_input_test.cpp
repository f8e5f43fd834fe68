// The gamepad input over SDL virtual controllers, a scripted XInput, injected HID snapshots
// and a clock the test moves.
#include "velmor/src/gamepad/gamepad_input.hpp"

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "velmor/src/gamepad/pad_codes.hpp"
#include "velmor/testing/gamepad/pad_test_support.hpp"

namespace velmor::gamepad {
namespace {

using namespace std::chrono_literals;
using Codes = std::vector<std::uint16_t>;
using testing::VirtualPad;

using testing::hid_snapshot_of;
using testing::xinput_with_buttons;

// Drives the gamepad input through faked back-ends and checks what a poll reports, what then
// counts as held and when a pad counts as active. Each test changes the scripted XInput slots, the
// HID snapshot or an SDL virtual pad, and then polls, since a poll is what takes those changes in.
// A fresh input object comes from make(), so a test that needs particular bindings or environment
// values prepares them first. Time moves only through advance(), which decides when empty XInput
// slots are looked at again.
class GamepadInputTest : public testing::PadRig {};

// The match is exact and case-sensitive: "FALSE", "No" and "off" leave the back-end on, as do an
// empty value, bytes that are not valid UTF-8 and an unset variable.
TEST_F(GamepadInputTest, BackEndSwitchesAreOffOnlyForThreeExactWords) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"0", false},       {"no", false},  {"false", false}, {"FALSE", true},
                        {"No", true},       {"", true},     {"1", true},      {"off", true},
                        {"\xff\xfe", true}, {nullptr, true}};
  for (const Case& c : cases) {
    // Both variables have to be in place before make(), because the constructor is what reads
    // them.
    velmor::testing::ScopedEnv xinput_env("VELMOR_XINPUT", c.value);
    velmor::testing::ScopedEnv hid_env("VELMOR_HID_GAMEPAD", c.value);
    // A on XInput is code 1 and the HID pad holds code 2, so a switched-on input reports {2, 1},
    // HID first, and a switched-off one reports nothing.
    xinput->pads[0] = xinput_with_buttons(0x1000);
    *hid = hid_snapshot_of(0x054C, 0x0CE6, pad_button_bit(2));
    auto pads = make();
    const std::string label = c.value ? fmt::format("\"{}\"", c.value) : "unset";
    EXPECT_EQ(pads->xinput_enabled(), c.on) << label;
    EXPECT_EQ(pads->hid_enabled(), c.on) << label;
    EXPECT_EQ(pads->poll(), c.on ? (Codes{2, 1}) : Codes{}) << label;
  }
}

// A poll reports edges, not levels: a held button is silent in later polls while is_button_down
// keeps answering true for it.
TEST_F(GamepadInputTest, ACodeComesOnceWhenItGoesDownInTheOrderHidLibraryXInput) {
  VirtualPad pad("Generic Gamepad", 0x1234, 0x5678);
  auto pads = make();
  pads->init_pad_library();
  ASSERT_TRUE(pads->has_pad_library());
  EXPECT_EQ(pads->poll(), Codes{});

  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(pads->poll(), Codes{1});
  EXPECT_TRUE(pads->pad_active());
  EXPECT_EQ(pads->poll(), Codes{});  // held: nothing new
  EXPECT_TRUE(pads->is_button_down(1));

  // One button on XInput and on the library pad in the same poll: once.
  pad.button(SDL_CONTROLLER_BUTTON_B, true);
  // Code 2 now arrives from the library pad and from slot 2. It keeps its earlier place, from the
  // library, and XInput adds only code 4 after it, hence {12, 2, 4}.
  xinput->pads[2] = xinput_with_buttons(0x2000 | 0x8000);  // B and Y
  *hid = hid_snapshot_of(0x054C, 0x0CE6, pad_button_bit(12));
  // No slot was connected at the earlier probe, so slot 2 is noticed only once the 500 ms between
  // probes have passed.
  advance(500ms);
  EXPECT_EQ(pads->poll(), (Codes{12, 2, 4}));
  EXPECT_EQ(pads->poll(), Codes{});

  // Letting go reports no code. Code 2 stays down because B is still held on both pads.
  pad.button(SDL_CONTROLLER_BUTTON_A, false);
  EXPECT_EQ(pads->poll(), Codes{});
  EXPECT_FALSE(pads->is_button_down(1));
  EXPECT_TRUE(pads->is_button_down(2));
}

// The two limits give hysteresis: a trigger resting near one value can't press and release over
// and over.
TEST_F(GamepadInputTest, AnalogTriggerHoldsFrom04AndLetsGoBelow024) {
  VirtualPad pad("Generic Gamepad", 0x1234, 0x5678);
  auto pads = make();
  pads->init_pad_library();
  (void)pads->poll();

  struct Step {
    float value;
    Codes pressed;
    bool down;
  };
  // The same 0.3 reads as up when coming from rest and as down after 0.45. At 0.25 the trigger is
  // still held and at 0.2 it is let go, so the second 0.45 is a new press and gives code 10 again.
  const Step steps[] = {{0.3F, {}, false}, {0.0F, {}, false},   {0.45F, {10}, true},
                        {0.3F, {}, true},  {0.41F, {}, true},   {0.25F, {}, true},
                        {0.2F, {}, false}, {0.45F, {10}, true}, {0.0F, {}, false}};
  for (const Step& s : steps) {
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, s.value);
    EXPECT_EQ(pads->poll(), s.pressed) << s.value;
    EXPECT_EQ(pads->is_button_down(10), s.down) << s.value;
  }
}

// Both mask back-ends hold everything they can express, and codes 0, 3, 6, 20 and 31 still read as
// up, since pad_button_bit gives 0 for them.
TEST_F(GamepadInputTest, CodesWithoutBitsComeOnlyFromTheLibrary) {
  *hid = hid_snapshot_of(0x054C, 0x0CE6, 0x1FFFF);
  xinput->pads[0] = xinput_with_buttons(0xFFFF);
  xinput->pads[0]->left_trigger = 255;
  auto pads = make();
  (void)pads->poll();
  for (const std::uint16_t code : Codes{0, 3, 6, 20, 31}) EXPECT_FALSE(pads->is_button_down(code));
  // Code 9 is the left trigger, which shows that the masks do get through and that the checks
  // above don't pass merely for lack of a pad.
  EXPECT_TRUE(pads->is_button_down(9));

  VirtualPad pad("Generic Gamepad", 0x1234, 0x5678);
  pads->init_pad_library();
  (void)pads->poll();
  // The library reports buttons as codes rather than through the mask, so code 3 can arrive here.
  // It is the only new code, as the HID and XInput buttons were already down in earlier polls.
  pad.button(SDL_CONTROLLER_BUTTON_MISC1, true);
  EXPECT_EQ(pads->poll(), Codes{3});
  EXPECT_TRUE(pads->is_button_down(3));
  EXPECT_FALSE(pads->is_button_down(6));
}

// The pad goes away with a shoulder button and a trigger still held, so neither gets an ordinary
// release from the test; both must be up after the next poll.
TEST_F(GamepadInputTest, UnpluggingThePadLetsGoOfItsButtonsAndNoPadEndsPadActivity) {
  auto pad = std::make_unique<VirtualPad>("Generic Gamepad", 0x1234, 0x5678);
  auto pads = make();
  pads->init_pad_library();
  (void)pads->poll();
  pad->button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  pad->trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0.9F);
  EXPECT_EQ(pads->poll(), (Codes{9, 7}));  // SDL sends axes before buttons
  EXPECT_TRUE(pads->is_button_down(7));

  // Destroying the virtual pad stands for pulling the plug. It was the only pad, so pad activity
  // ends in the same poll.
  pad.reset();
  EXPECT_EQ(pads->poll(), Codes{});
  EXPECT_FALSE(pads->is_button_down(7));
  EXPECT_FALSE(pads->is_button_down(9));
  EXPECT_FALSE(pads->pad_active());
}

// A connected pad keeps activity on even in polls without a new press; it ends once no back-end
// has a pad.
TEST_F(GamepadInputTest, PadActivityStaysWhileXInputOrHidHoldsAPad) {
  xinput->pads[1] = xinput_with_buttons(0x1000);
  auto pads = make();
  EXPECT_EQ(pads->poll(), Codes{1});
  EXPECT_TRUE(pads->pad_active());
  EXPECT_EQ(pads->poll(), Codes{});
  EXPECT_TRUE(pads->pad_active());

  // The slot fails its next read: no pad anywhere.
  xinput->pads[1].reset();
  EXPECT_EQ(pads->poll(), Codes{});
  EXPECT_FALSE(pads->pad_active());

  *hid = hid_snapshot_of(0x057E, 0x2009, pad_button_bit(16));
  EXPECT_EQ(pads->poll(), Codes{16});
  *hid = hid_snapshot_of(0x057E, 0x2009, 0);
  (void)pads->poll();
  EXPECT_TRUE(pads->pad_active());
  // This empties the snapshot the source hands out, not the pointer to it, so the HID back-end
  // stays in place but has no pad.
  hid->reset();
  (void)pads->poll();
  EXPECT_FALSE(pads->pad_active());
}

// Counts the slot reads to show that empty slots cost nothing between probes, while a connected
// slot is read at each poll.
TEST_F(GamepadInputTest, XInputProbesEvery500MsAndAtOnceWhenALibraryPadConnects) {
  auto pads = make();
  (void)pads->poll();  // the first probe
  EXPECT_EQ(xinput->reads, 4);

  xinput->pads[3] = xinput_with_buttons(0x0010);  // Start
  // 499 ms is just short of the interval and the next 1 ms completes it. That probe reads all four
  // slots, taking the count from 4 to 8.
  advance(499ms);
  EXPECT_EQ(pads->poll(), Codes{});
  EXPECT_EQ(xinput->reads, 4);  // no slot connected: nothing read between probes
  advance(1ms);
  EXPECT_EQ(pads->poll(), Codes{12});
  EXPECT_EQ(xinput->reads, 8);
  EXPECT_EQ(pads->poll(), Codes{});
  EXPECT_EQ(xinput->reads, 9);  // only the connected slot

  // A clock that goes back measures nothing.
  xinput->pads[0] = xinput_with_buttons(0x1000);
  // With the clock 10 s back no interval has passed, so slot 0 stays unnoticed although it holds
  // A.
  advance(-10s);
  EXPECT_EQ(pads->poll(), Codes{});

  // A library pad connecting forces a probe in the same poll.
  pads->init_pad_library();
  (void)pads->poll();
  // The virtual pad has nothing pressed: code 1 is slot 0's A, found because the new connection
  // forced a probe without any time passing.
  VirtualPad pad("Generic Gamepad", 0x1234, 0x5678);
  EXPECT_EQ(pads->poll(), Codes{1});
}

// The order of the result matters as well as its content, and a code reached by several routes is
// listed once.
TEST_F(GamepadInputTest, HeldBoundButtonsWalksTheSlotsThenBackHomeL3SprintAndFreeCamera) {
  settings::PadButtons bindings;
  // Sets the slots to 0, a code without a mask bit, so that only the bindings made below can
  // match.
  for (std::size_t i = 0; i < settings::PadButtons::SLOT_COUNT; ++i) bindings.set_binding(i, 0);
  // Slots a and b share code 5, which is counted once. Code 13 is both Home and the free camera
  // and is also counted once. Code 4 is held but bound to nothing, so it is left out: 7 codes from
  // 8 held buttons.
  bindings.a = 5;
  bindings.b = 5;
  bindings.x = 1;
  bindings.zr = 10;
  bindings.sprint = 15;
  bindings.free_camera = 13;
  *hid = hid_snapshot_of(0x054C, 0x0CE6,
                         pad_button_bit(1) | pad_button_bit(4) | pad_button_bit(5) |
                             pad_button_bit(10) | pad_button_bit(11) | pad_button_bit(13) |
                             pad_button_bit(14) | pad_button_bit(15));
  auto pads = make(bindings);
  EXPECT_EQ(pads->held_bound_buttons(), 7U);
  EXPECT_EQ(pads->held_buttons(), (Codes{5, 1, 10, 11, 13, 14, 15}));
  hid->reset();
  EXPECT_EQ(pads->held_bound_buttons(), 0U);
  EXPECT_TRUE(pads->held_buttons().empty());
}

// Which library pads count, tested as whether their buttons reach the input. Every button is
// pressed: SDL's own mapping of a known vendor and product may place them elsewhere.
TEST_F(GamepadInputTest, AdmissionOfLibraryPads) {
  // An empty `hid` means no HID pad, a vendor and product of 0 mean that the library can't tell
  // them, and `xinput_pad` connects slot 0.
  struct Case {
    const char* what;
    const char* name;
    std::uint16_t vendor, product;
    std::optional<HidPadSnapshot> hid;
    bool xinput_pad;
    bool admitted;
  };
  const auto dualsense = hid_snapshot_of(0x054C, 0x0CE6);
  const auto joycon_l = hid_snapshot_of(0x057E, 0x2006);
  const auto wiimote = hid_snapshot_of(0x057E, 0x0306);
  const auto switch_pro = hid_snapshot_of(0x057E, 0x2009);
  const Case cases[] = {
      {"DualSense as HID and pad", "DualSense Wireless Controller", 0x054C, 0x0CE6, dualsense,
       false, false},
      {"vendor unavailable, dualsense", "Sony DUALSENSE", 0, 0, dualsense, false, false},
      {"vendor unavailable, other name", "Generic Gamepad", 0, 0, dualsense, false, true},
      {"another vendor: name not looked at", "DualSense clone", 0x1234, 0x0CE6, dualsense, false,
       true},
      {"Joy-Con (R) beside a HID Joy-Con (L)", "Nintendo Joy-Con (R)", 0, 0, joycon_l, false, true},
      {"Joy-Con (L) again", "Nintendo Joy-Con (L)", 0, 0, joycon_l, false, false},
      {"Wii Remote with nunchuk", "Nintendo Wiimote Nunchuk", 0, 0, wiimote, false, true},
      {"Wii Remote again", "Nintendo Wii Remote", 0, 0, wiimote, false, false},
      {"Pro Controller again", "Pro Controller", 0, 0, switch_pro, false, false},
      {"Joy-Con beside a Pro Controller", "Joy-Con Switch", 0, 0, switch_pro, false, true},
      {"Xbox pad with an XInput pad", "XBOX pad", 0x045E, 0x028E, std::nullopt, true, false},
      {"Xbox pad without XInput pads", "XBOX pad", 0x045E, 0x028E, std::nullopt, false, true},
      {"system control", "ACME System Control", 0x1234, 0x0001, std::nullopt, false, false},
      {"consumer control", "ACME CONSUMER CONTROL", 0x1234, 0x0002, std::nullopt, false, false},
      {"steam virtual beside HID", "Steam Virtual Gamepad", 0x28DE, 0x11FF, dualsense, false,
       false},
      {"steam virtual beside a Joy-Con", "Steam Virtual Gamepad", 0x28DE, 0x11FF, joycon_l, false,
       true},
      {"steam virtual alone", "Steam Virtual Gamepad", 0x28DE, 0x11FF, std::nullopt, false, true},
      {"steam virtual with an XInput pad", "Steam Virtual Gamepad", 0x28DE, 0x11FF, std::nullopt,
       true, false},
  };
  for (const Case& c : cases) {
    xinput->pads[0].reset();
    // A default record has nothing pressed; the slot counts just by being connected.
    if (c.xinput_pad) xinput->pads[0] = XInputGamepad{};
    *hid = c.hid;
    // A new input for each case starts with no held buttons or probe times left from the case
    // before.
    auto pads = make();
    pads->init_pad_library();
    VirtualPad pad(c.name, c.vendor, c.product);
    (void)pads->poll();
    // The poll before this took in the connection and any state already held, so what the next
    // poll returns comes from these presses.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
      pad.button(static_cast<SDL_GameControllerButton>(b), true);
    EXPECT_EQ(pads->poll().empty(), !c.admitted) << c.what;
    // Held state is asked for as well as events, because a rejected pad must be ignored on both
    // paths.
    EXPECT_EQ(pads->is_button_down(12), c.admitted) << c.what;
    pad.unplug();
    (void)pads->poll();
  }
}

}  // namespace
}  // namespace velmor::gamepad
