// Menu directions from the pads.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/pad_codes.hpp"
#include "velmor/testing/gamepad/pad_test_support.hpp"

namespace velmor::gamepad {
namespace {

using testing::hid_snapshot_of;
using testing::VirtualPad;

// Checks the packed menu directions for one pad action at a time, over all three back-ends. Each
// case sets its bindings, builds an input with a connected virtual pad, acts on one of the fakes,
// and polls before asking for the directions. The expected value is the whole mask, so a stray
// extra direction fails a case too.
class MenuNavigationTest : public testing::PadRig {};

// `bind` runs before the input is built and `act` once the virtual pad is connected. `act` gets
// the fixture as well, so that it can reach the HID snapshot, the XInput slots and the clock.
struct MenuCase {
  const char* what;
  std::function<void(settings::PadButtons&)> bind;
  std::function<void(MenuNavigationTest&, VirtualPad&)> act;
  std::uint32_t directions;
};

// Captures by value, because the returned function runs long after these parameters are gone.
std::function<void(MenuNavigationTest&, VirtualPad&)> hid_menu(std::uint32_t mask, float x = 0,
                                                               float y = 0) {
  return [=](MenuNavigationTest& t, VirtualPad&) {
    *t.hid = hid_snapshot_of(0x054C, 0x0CE6, mask);
    (*t.hid)->left_x = x;
    (*t.hid)->left_y = y;
  };
}

TEST_F(MenuNavigationTest, DirectionsFromButtonsHatsAndSticks) {
  const auto no_bind = [](settings::PadButtons&) {};
  const MenuCase cases[] = {
      {"nothing", no_bind, hid_menu(0), 0},
      {"d-pad up", no_bind, hid_menu(pad_button_bit(16)), MENU_UP},
      {"up and down together", no_bind, hid_menu(pad_button_bit(16) | pad_button_bit(17)), 0},
      {"stick left against a held right", no_bind, hid_menu(pad_button_bit(19), -0.8F, 0.1F), 0},
      {"stick left", no_bind, hid_menu(0, -0.8F, 0.1F), MENU_LEFT},
      {"stick right keeps a held up", no_bind, hid_menu(pad_button_bit(16), 0.8F, 0.1F),
       MENU_UP | MENU_RIGHT},
      {"(0.5, 0.5): only the buttons", no_bind, hid_menu(pad_button_bit(18), 0.5F, 0.5F),
       MENU_LEFT},
      {"(0.4, 0.6): up", no_bind, hid_menu(0, 0.4F, 0.6F), MENU_UP},
      {"(0.6, -0.6): vertical wins a tie", no_bind, hid_menu(0, 0.6F, -0.6F), MENU_DOWN},
      {"the up slot bound to the bottom face button", [](settings::PadButtons& b) { b.up = 1; },
       hid_menu(pad_button_bit(1)), MENU_UP},
      {"an XInput d-pad", no_bind,
       [](MenuNavigationTest& t, VirtualPad&) {
         // 0x0004 is XInput's d-pad left, which reaches the menu as code 18.
         t.xinput->pads[2] = testing::xinput_with_buttons(0x0004);
         // The poll before `act` found the slot empty, so the next probe has to fall due before
         // the pad is seen.
         t.advance(std::chrono::milliseconds(500));
       },
       MENU_LEFT},
      {"down bound to the right trigger, pulled to 0.4",
       [](settings::PadButtons& b) { b.down = 10; },
       [](MenuNavigationTest&, VirtualPad& pad) {
         // 0.4 is the lowest pull at which a trigger counts as held, so a trigger can serve as a
         // menu direction.
         pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.4F);
       },
       MENU_DOWN},
      {"a library d-pad button", no_bind,
       [](MenuNavigationTest&, VirtualPad& pad) {
         pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
       },
       MENU_RIGHT},
      {"a virtual hat", no_bind,
       [](MenuNavigationTest&, VirtualPad& pad) { pad.hat(SDL_HAT_LEFTDOWN); },
       MENU_LEFT | MENU_DOWN},
      {"a library stick", no_bind,
       [](MenuNavigationTest&, VirtualPad& pad) {
         pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -0.9F);  // SDL's y grows downwards
       },
       MENU_UP},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.what);
    *hid = std::nullopt;
    // The fakes outlive a single case, so the pads of the previous one are cleared here.
    xinput->pads = {};
    settings::PadButtons bindings;
    c.bind(bindings);
    auto pads = make(bindings);
    pads->init_pad_library();
    // Centred and with nothing pressed, this pad adds no direction to the HID and XInput cases.
    VirtualPad pad("Generic Gamepad", 0x1234, 0x5678);
    (void)pads->poll();
    c.act(*this, pad);
    (void)pads->poll();
    EXPECT_EQ(pads->menu_navigation(), c.directions);
    // Unplugged and polled here, so the removal is handled before the next case starts.
    pad.unplug();
    (void)pads->poll();
  }
}

}  // namespace
}  // namespace velmor::gamepad
