// The per-redraw pad update over a pad whose buttons the test holds and a recording pad
// navigation: the shortcuts it hands on, a pending rebinding, focus loss, the actions applied to
// the menu flags and the menus' follow-up.
#include "velmor/src/app/pad_shortcuts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor-core/src/input/console_input.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/gyro_shell_testing.hpp"
#include "velmor/testing/app/pad_shortcut_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

using seams::PadNavAction;
using seams::PadNavInput;
using seams::PadNavKind;
using settings::Button;
using settings::code;
using testing::PORT_TITLE;

// A title that is not the port's game. Sessions started with it show what the shortcuts hold back
// when only the port's game may have them; PORT_TITLE is the counterpart.
constexpr std::uint64_t GENERAL_TITLE = 0x0004000000055D00;

// The console waits for typed text.
void request_keyboard(App& app) {
  // Storing a request is enough to make App::keyboard_request() true. The line dereferences
  // session and system, so start_session has to run first.
  app.session->system->service_states.keyboard.request = core::services::Request{};
}

// Builds an action as the navigation would return it. The argument carries the page for
// OpenOptions and SwitchPage, and the payload carries the bits of a float for SwitchPage's slide.
PadNavAction action_of(PadNavKind kind, std::uint8_t argument = 0, std::uint32_t payload = 0) {
  return {static_cast<std::uint8_t>(kind), argument, payload};
}

// One App with a pad driven by a button mask, a navigation that records its input and returns a
// prepared answer, and menus that record what is called on them. A test sets App state, calls
// update_holding and then reads nav_calls() or the App's flags. The table tests build a new App
// for each row instead, so no row inherits state from the one before.
class PadUpdate : public ::testing::Test {
 protected:
  PadUpdate() {
    // Redirected before a test can save: finishing a rebinding writes the settings file, and the
    // tests check whether it exists.
    storage::set_settings_path(scratch / "settings.toml");
    app().layout = static_cast<std::uint8_t>(settings::LayoutSetting::Auto);
    rig.install(app());
    // The App owns the menus, while the fixture shares ownership of the call record, so the record
    // stays readable after a test drops menu_ui.
    auto made = std::make_unique<testing::RecordingMenus>(menu_calls);
    menus = made.get();
    app().menu_ui = std::move(made);
  }
  // The settings path and the HUD values are set through free functions and not on the App, so
  // without this they would carry over into the next test.
  ~PadUpdate() override {
    storage::set_settings_path(std::nullopt);
    gpu::raster::set_hud_scales(1.0F, 1.0F, true);
    gpu::raster::set_hud_aspect(gpu::raster::HUD_ASPECT_DEFAULT, gpu::raster::HUD_ASPECT_DEFAULT);
  }

  App& app() { return *t.app; }
  // One update with exactly these buttons held; those not held in the update before are pressed.
  void update_holding(std::initializer_list<std::uint16_t> codes) {
    // The set replaces the one held before. Pressing the same button twice therefore needs an
    // update_holding({}) in between; holding it over two updates gives one press.
    rig.hold(codes);
    app().update_pads();
  }
  // The pads' bindings follow the settings.
  void rebind_pads() { app().pads->set_bindings(app().settings.pad); }
  // One entry per call of the navigation. It stays empty when update_pads stops earlier, as it
  // does without focus or while a rebinding waits.
  [[nodiscard]] const std::vector<testing::PadNavCall>& nav_calls() const { return rig.nav->calls; }

  // Declared before the App, so it is destroyed after it and the folder outlives whatever still
  // uses it.
  storage::testing::ScratchFolder scratch;
  testing::TestApp t{std::nullopt};
  testing::PadRigging rig;
  std::shared_ptr<testing::MenuCalls> menu_calls = std::make_shared<testing::MenuCalls>();
  testing::RecordingMenus* menus = nullptr;
};

// One update from a fresh App. The whole of expected is compared, so a flag a row leaves out must
// be false. The bottom-screen toggle is checked apart, because it arrives as a request on the
// session and not in PadNavInput.
struct ShortcutCase {
  const char* name;
  std::function<void(testing::TestApp&)> setup;
  std::vector<std::uint16_t> pressed;
  PadNavInput expected;
  bool toggles_bottom = false;
};

TEST_F(PadUpdate, ShortcutsOfThePressedButtons) {
  const auto paused = [](testing::TestApp& a) { a.app->ui.paused = true; };
  const auto port_game = [](testing::TestApp& a) { a.start_session(PORT_TITLE); };
  // The session comes first because the request lives in its system. The request keeps Home from
  // opening the menu, while R3 still toggles the bottom screen.
  const auto keyboard_game = [](testing::TestApp& a) {
    a.start_session(PORT_TITLE);
    request_keyboard(*a.app);
  };
  const std::uint16_t south = code(Button::South);
  const std::uint16_t east = code(Button::East);
  const std::uint16_t west = code(Button::West);
  // Both codes have trigger in their name: LeftTrigger is LB and LeftTrigger2 is LT.
  const std::uint16_t lb = code(Button::LeftTrigger);
  const std::uint16_t lt = code(Button::LeftTrigger2);
  const std::uint16_t select = code(Button::Select);
  const std::uint16_t home = code(Button::Mode);
  const std::uint16_t r3 = code(Button::RightThumb);

  const std::vector<ShortcutCase> cases = {
      {"a unbound: East accepts in a menu",
       [&](testing::TestApp& a) {
         // No session is needed for the menu buttons: paused alone makes a menu count as shown. A
         // binding of 0 means unbound, so accept falls back to East.
         paused(a);
         a.app->settings.pad.a = 0;
       },
       {east},
       {.accept = true}},
      {"a and b unbound: South goes back",
       [&](testing::TestApp& a) {
         paused(a);
         // With both slots at 0 each one takes its own fallback, so South goes back and does not
         // accept.
         a.app->settings.pad.a = 0;
         a.app->settings.pad.b = 0;
       },
       {south},
       {.back = true}},
      {"a on South: South accepts, and goes back as the b slot still holds it",
       [&](testing::TestApp& a) {
         // The two slots are judged independently. With a = South and b still South, one press
         // sets both flags, and the scan does not choose between them.
         paused(a);
         a.app->settings.pad.a = south;
       },
       {south},
       {.accept = true, .back = true}},
      {"a on South: East no longer accepts",
       [&](testing::TestApp& a) {
         // East is only a fallback for an unbound slot, not a second accept button. Once a holds
         // South, an East press matches neither slot.
         paused(a);
         a.app->settings.pad.a = south;
       },
       {east},
       {}},
      {"a on South, b on West: West goes back",
       [&](testing::TestApp& a) {
         paused(a);
         a.app->settings.pad.a = south;
         a.app->settings.pad.b = west;
       },
       {west},
       {.back = true}},
      {"LT sends the LT flag, not LB", paused, {lt}, {.lt = true}},
      {"LB sends the LB flag, not LT", paused, {lb}, {.lb = true}},
      {"Home opens the menu without a session",
       [](testing::TestApp&) {},
       {home},
       {.open_menu = true}},
      {"Back/Select opens the menu in the port's game", port_game, {select}, {.open_menu = true}},
      {"Back/Select opens nothing without a session", [](testing::TestApp&) {}, {select}, {}},
      {"Back/Select in general mode opens nothing",
       [](testing::TestApp& a) {
         // A running session is not enough for Back/Select: in general mode the button stays with
         // the game.
         a.app->port_mode = false;
         a.start_session(GENERAL_TITLE);
       },
       {select},
       {}},
      {"Back/Select in general mode under a menu opens nothing",
       [&](testing::TestApp& a) {
         // An open menu does not make up for port mode either. The same press under a menu with
         // port_mode left on opens the menu, as a row further down shows.
         a.app->port_mode = false;
         paused(a);
       },
       {select},
       {}},
      {"Back/Select under a menu in port mode", paused, {select}, {.open_menu = true}},
      {"without a menu, accept, LB and LT are the game's", port_game, {east, lb, lt}, {}},
      {"a keyboard request takes Home", keyboard_game, {home}, {}},
      {"a menu over a keyboard request takes Home and accept",
       [&](testing::TestApp& a) {
         // The same request as in the row before, but with a menu shown the menus get their
         // buttons back: Home and East both count.
         keyboard_game(a);
         paused(a);
       },
       {east, home},
       {.accept = true, .open_menu = true}},
      {"R3 in the port's game with layout auto and default bindings", port_game, {r3}, {}, true},
      {"R3 as the free-camera button",
       [&](testing::TestApp& a) {
         // R3 toggles the bottom screen only while no other function claims it. Here the free
         // camera does.
         port_game(a);
         a.app->settings.pad.free_camera = r3;
       },
       {r3},
       {}},
      {"R3 as the sprint button under a pad sprint mode",
       [&](testing::TestApp& a) {
         // The sprint binding claims R3 only when the pad sprint mode uses a button, as HoldButton
         // does.
         port_game(a);
         a.app->settings.pad.sprint = r3;
         a.app->settings.pad_sprint_mode = settings::SprintMode::HoldButton;
       },
       {r3},
       {}},
      {"R3 as the sprint button with classic sprint",
       [&](testing::TestApp& a) {
         // The same binding under Classic claims nothing, so R3 toggles even though the sprint
         // slot holds it.
         port_game(a);
         a.app->settings.pad.sprint = r3;
         a.app->settings.pad_sprint_mode = settings::SprintMode::Classic;
       },
       {r3},
       {},
       true},
      {"R3 with another layout",
       [&](testing::TestApp& a) {
         // The toggle belongs to the auto layout. With a layout chosen by hand R3 is left to the
         // game.
         port_game(a);
         a.app->layout = static_cast<std::uint8_t>(settings::LayoutSetting::TopOnly);
       },
       {r3},
       {}},
      {"R3 in a general title",
       [](testing::TestApp& a) { a.start_session(GENERAL_TITLE); },
       {r3},
       {}},
      {"R3 with a keyboard request", keyboard_game, {r3}, {}, true},
      {"R3 under a menu",
       [&](testing::TestApp& a) {
         // The session and layout would allow the toggle; the open menu alone prevents it.
         port_game(a);
         paused(a);
       },
       {r3},
       {}},
  };

  for (const ShortcutCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp fresh{std::nullopt};
    testing::PadRigging pads;
    fresh.app->layout = static_cast<std::uint8_t>(settings::LayoutSetting::Auto);
    c.setup(fresh);
    // The pad is installed with nothing held, and the buttons are added to its mask afterwards, so
    // the single update sees each of them as newly pressed.
    pads.install(*fresh.app);
    for (const std::uint16_t button : c.pressed) *pads.mask |= gamepad::pad_button_bit(button);
    fresh.app->update_pads();

    // A failed count has to end the test here, since the next line reads the first element. The
    // navigation is called even when no shortcut fires.
    ASSERT_EQ(pads.nav->calls.size(), 1U);
    EXPECT_EQ(pads.nav->calls[0].input, c.expected);
    // Rows without a session count as not toggled, since the request has nowhere to be stored.
    const bool toggled = fresh.app->session && fresh.app->session->aim.bottom_toggle_request;
    EXPECT_EQ(toggled, c.toggles_bottom);
  }
}

// Checks what the navigation is given: held directions reach it only while a menu is up, and each
// window or rebinding flag lands in its own field of the menu state.
TEST_F(PadUpdate, NavigationBytesOnlyUnderAMenuAndTheMenuStateInOrder) {
  const std::uint16_t down = code(Button::DPadDown);
  const std::uint16_t left = code(Button::DPadLeft);
  t.start_session(GENERAL_TITLE);
  app().port_mode = false;

  update_holding({down, left});
  // The navigation is still called without a menu, but with an empty input: the d-pad belongs to
  // the game.
  ASSERT_EQ(nav_calls().size(), 1U);
  EXPECT_EQ(nav_calls()[0].input, PadNavInput{});
  EXPECT_EQ(nav_calls()[0].menus, (seams::PadMenuState{.session = true}));

  app().ui.paused = true;
  app().ui.room_open = true;
  // The slot number is reduced to a flag on the way: 3 arrives as key_rebind = true. In the same
  // way room_open arrives as side_open.
  app().ui.key_rebind = 3;
  app().ui.menu_page = 4;
  update_holding({down, left});
  ASSERT_EQ(nav_calls().size(), 2U);
  // Down and left were already held in the update before, so they are no new presses. They still
  // arrive as 1 because directions follow what is held and leave the repeat timing to the
  // navigation.
  EXPECT_EQ(nav_calls()[1].input, (PadNavInput{.down = 1, .left = 1}));
  EXPECT_EQ(nav_calls()[1].menus, (seams::PadMenuState{.session = true,
                                                       .paused = true,
                                                       .side_open = true,
                                                       .popup = false,
                                                       .key_rebind = true,
                                                       .menu_page = 4}));

  // The port's options window, without a session or a menu UI.
  t.app->session.reset();
  app().menu_ui.reset();
  app().port_mode = true;
  // Clears the flags set above, so that the expected state needs to name only port_mode and
  // options_open.
  app().ui = UiState{};
  app().ui.options_open = true;
  update_holding({});
  ASSERT_EQ(nav_calls().size(), 3U);
  EXPECT_EQ(nav_calls()[2].menus, (seams::PadMenuState{.port_mode = true, .options_open = true}));
}

// A rebinding that waits for a button comes before everything else in the update: it takes the
// press, stores and saves it, and the navigation is not called.
TEST_F(PadUpdate, APendingRebindingTakesTheFirstPressEvenHomeAndFiresNothing) {
  const std::uint16_t home = code(Button::Mode);
  app().ui.options_open = true;
  app().ui.pad_rebind = 0;  // the `a` slot
  app().pad_nav.vertical_dir = 1;
  // The clock's epoch lies far in the past, so a repeat of the held direction would be due at once
  // if the state were not dropped.
  app().pad_nav.vertical_next = std::chrono::steady_clock::time_point{};

  // No press: it waits, the held directions are dropped.
  update_holding({});
  // Slot 0 is a real slot, so waiting is told by the optional having a value and not by the number
  // being nonzero.
  EXPECT_EQ(app().ui.pad_rebind, std::optional<std::size_t>{0});
  EXPECT_EQ(app().pad_nav, seams::PadNavState{});
  // An update without a press must leave the settings file unwritten.
  EXPECT_FALSE(std::filesystem::exists(scratch / "settings.toml"));

  update_holding({home});
  EXPECT_EQ(app().settings.pad.a, home);
  EXPECT_FALSE(app().ui.pad_rebind.has_value());
  // Home went to the slot and did nothing else: the options window it was bound from stays open.
  EXPECT_TRUE(app().ui.options_open);
  EXPECT_TRUE(nav_calls().empty());
  // Saved and applied: the pads now take Home as the console's A.
  EXPECT_TRUE(std::filesystem::exists(scratch / "settings.toml"));
  // The pads keep bindings of their own, so a changed setting alone would not prove this. The
  // console record shows that the new binding reached them.
  core::input::ConsoleInput record;
  (void)app().pads->to_console_input(record, false, false);
  EXPECT_EQ(record.buttons & core::input::BUTTON_A, core::input::BUTTON_A);

  // Of two buttons pressed in one update, the first in code order is taken.
  app().ui.pad_rebind = 1;  // the `b` slot
  update_holding({});
  // West is listed first here, yet North ends up in the slot, because its code is the lower one.
  // The order of the list only fills a mask.
  update_holding({code(Button::West), code(Button::North)});
  EXPECT_EQ(app().settings.pad.b, code(Button::North));
  EXPECT_TRUE(nav_calls().empty());

  // With the rebinding done, Home is a shortcut again.
  update_holding({});
  update_holding({home});
  // The first call comes from the update that releases the buttons, the second from Home.
  ASSERT_EQ(nav_calls().size(), 2U);
  EXPECT_TRUE(nav_calls()[1].input.open_menu);
}

// Without focus the update drops the directions and stops before the navigation, but the pad is
// still read, so buttons pressed meanwhile count as already held later.
TEST_F(PadUpdate, FocusLostMidHoldClearsBothDirectionsAndStops) {
  app().ui.paused = true;
  // Down is mid-hold with its repeat overdue, and engaged is set so that the test can tell a
  // partial clear from a full reset.
  app().pad_nav = {.vertical_next = std::chrono::steady_clock::time_point{},
                   .vertical_dir = 1,
                   .horizontal_next = std::chrono::steady_clock::time_point{},
                   .horizontal_dir = 0,
                   .engaged = true};
  app().window_focused = false;
  update_holding({code(Button::DPadDown), code(Button::Mode)});
  // Both directions are back at their defaults while engaged survives: losing focus does not take
  // the menus out of pad use.
  EXPECT_EQ(app().pad_nav, (seams::PadNavState{.engaged = true}));
  EXPECT_TRUE(nav_calls().empty());
  EXPECT_TRUE(app().ui.paused);

  // The buttons pressed while unfocused do not fire once the focus is back.
  app().window_focused = true;
  // The same two buttons stay held. Home gives no open_menu, as it was not pressed anew, while
  // down counts again because directions follow the held state.
  update_holding({code(Button::DPadDown), code(Button::Mode)});
  ASSERT_EQ(nav_calls().size(), 1U);
  EXPECT_FALSE(nav_calls()[0].input.open_menu);
  EXPECT_EQ(nav_calls()[0].input.down, 1);
}

// The actions are applied in order to a seeded App, then check looks at the result. The pads and
// the navigation take no part.
struct ActionCase {
  const char* name;
  std::vector<PadNavAction> actions;
  bool port_mode = true;
  std::function<void(const App&)> check;
};

TEST_F(PadUpdate, EachActionAppliedToTheApplication) {
  using Slot = std::optional<std::size_t>;
  // What opening the pause menu and closing all menus do to the game's input: the pointer is let
  // go and held buttons are forgotten, so the game does not keep X down behind a menu.
  const auto released_and_cleared = [](const App& a) {
    EXPECT_FALSE(a.held_input.captured);
    EXPECT_EQ(a.held_input.held_buttons, 0U);
  };
  // Closing a single window must leave both seeds in place.
  const auto untouched_input = [](const App& a) {
    EXPECT_TRUE(a.held_input.captured);
    EXPECT_EQ(a.held_input.held_buttons, core::input::BUTTON_X);
  };
  // Each check reads against the seeds set in the loop: cheats, options, settings and room open,
  // key_rebind 4, pad_rebind 5, page 1, fade and slide 0.5. A value equal to its seed means the
  // action left it alone.
  const std::vector<ActionCase> cases = {
      {"OpenPause in port mode",
       {action_of(PadNavKind::OpenPause)},
       true,
       [&](const App& a) {
         // Options and settings give way to the pause menu, while the cheats window and the
         // waiting key rebinding stay.
         EXPECT_TRUE(a.ui.paused);
         EXPECT_FALSE(a.ui.settings_open);
         EXPECT_FALSE(a.ui.options_open);
         EXPECT_TRUE(a.ui.cheats_open);
         EXPECT_EQ(a.ui.key_rebind, Slot{4});
         released_and_cleared(a);
       }},
      {"OpenPause in general mode keeps the options window",
       {action_of(PadNavKind::OpenPause)},
       false,
       [&](const App& a) {
         EXPECT_TRUE(a.ui.paused);
         EXPECT_FALSE(a.ui.settings_open);
         // In general mode only the settings window gives way.
         EXPECT_TRUE(a.ui.options_open);
         released_and_cleared(a);
       }},
      {"CloseAll",
       {action_of(PadNavKind::CloseAll)},
       true,
       [&](const App& a) {
         EXPECT_FALSE(a.ui.paused || a.ui.cheats_open || a.ui.options_open || a.ui.settings_open ||
                      a.ui.room_open);
         // An optional counts as true for slot 0 too, so this fails on any slot still waiting.
         EXPECT_FALSE(a.ui.key_rebind || a.ui.pad_rebind);
         released_and_cleared(a);
       }},
      {"CloseOptions",
       {action_of(PadNavKind::CloseOptions)},
       true,
       [&](const App& a) {
         EXPECT_FALSE(a.ui.options_open || a.ui.settings_open);
         EXPECT_TRUE(a.ui.cheats_open && a.ui.room_open);
         // Both rebindings end with the windows closed here; the side windows stay open.
         EXPECT_FALSE(a.ui.key_rebind || a.ui.pad_rebind);
         untouched_input(a);
       }},
      {"CloseSide",
       {action_of(PadNavKind::CloseSide)},
       true,
       [&](const App& a) {
         EXPECT_FALSE(a.ui.cheats_open || a.ui.room_open);
         EXPECT_TRUE(a.ui.options_open && a.ui.settings_open);
         EXPECT_EQ(a.ui.key_rebind, Slot{4});
         // Closing the side windows leaves both waiting rebindings alone, unlike CloseOptions.
         EXPECT_EQ(a.ui.pad_rebind, Slot{5});
         untouched_input(a);
       }},
      {"CancelKeyRebind",
       {action_of(PadNavKind::CancelKeyRebind)},
       true,
       [&](const App& a) {
         EXPECT_FALSE(a.ui.key_rebind.has_value());
         EXPECT_EQ(a.ui.pad_rebind, Slot{5});
         EXPECT_TRUE(a.ui.options_open);
       }},
      {"OpenOptions in port mode",
       {action_of(PadNavKind::OpenOptions, 3)},
       true,
       [&](const App& a) {
         // The argument 3 becomes the page. The fade goes to 1 while the slide keeps its seed of
         // 0.5.
         EXPECT_EQ(a.ui.menu_page, 3);
         EXPECT_EQ(a.ui.menu_fade, 1.0F);
         EXPECT_EQ(a.ui.menu_slide, 0.5F);
         EXPECT_TRUE(a.ui.options_open);
         EXPECT_FALSE(a.ui.key_rebind || a.ui.pad_rebind);
       }},
      {"OpenOptions in general mode opens the settings window",
       {action_of(PadNavKind::CloseOptions), action_of(PadNavKind::OpenOptions, 2)},
       false,
       [&](const App& a) {
         // The settings window is seeded open, so CloseOptions runs first. Without it the check
         // would pass even if OpenOptions did nothing to that window.
         EXPECT_EQ(a.ui.menu_page, 2);
         EXPECT_TRUE(a.ui.settings_open);
         EXPECT_FALSE(a.ui.options_open);
       }},
      {"SwitchPage takes the slide from the payload's bits",
       {action_of(PadNavKind::SwitchPage, 5, std::bit_cast<std::uint32_t>(-1.0F))},
       true,
       [&](const App& a) {
         // The payload is read as bits and not as a number: -1.0F travels as 0xBF800000 and comes
         // back as exactly -1. The fade drops to 0, where OpenOptions sets it to 1.
         EXPECT_EQ(a.ui.menu_slide, -1.0F);
         EXPECT_EQ(a.ui.menu_page, 5);
         EXPECT_EQ(a.ui.menu_fade, 0.0F);
         EXPECT_FALSE(a.ui.key_rebind || a.ui.pad_rebind);
         EXPECT_TRUE(a.ui.options_open);
       }},
  };

  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp fresh{std::nullopt};
    App& a = *fresh.app;
    a.port_mode = c.port_mode;
    fresh.start_session(PORT_TITLE);
    a.ui.cheats_open = a.ui.options_open = a.ui.settings_open = a.ui.room_open = true;
    a.ui.key_rebind = 4;
    a.ui.pad_rebind = 5;
    a.ui.menu_page = 1;
    a.ui.menu_fade = 0.5F;
    a.ui.menu_slide = 0.5F;
    // Captures the pointer, and the next line holds X, so that a release has something to undo.
    a.set_pointer_mode(0);
    a.held_input.held_buttons = core::input::BUTTON_X;
    for (const PadNavAction& action : c.actions) a.apply_pad_action(action);
    c.check(a);
  }
}

TEST_F(PadUpdate, TheEndKindEndsTheActionList) {
  app().ui.cheats_open = app().ui.options_open = true;
  // CloseAll stands behind End on purpose. If the list were read on, it would close the options
  // window as well.
  rig.nav->answer.actions = {action_of(PadNavKind::CloseSide), action_of(PadNavKind::End),
                             action_of(PadNavKind::CloseAll)};
  update_holding({});
  EXPECT_FALSE(app().ui.cheats_open);
  EXPECT_TRUE(app().ui.options_open);
}

// One East press is both the menus' accept and the console's A. When it closes the menus, the game
// must not get it too, for as long as it stays down.
TEST_F(PadUpdate, CloseAllHoldsTheClosingButtonFromTheGameUntilItIsReleased) {
  const std::uint16_t east = code(Button::East);  // the `a` slot: accept, and the console's A
  const auto game_sees_a = [&] {
    // A new record for each call, so a bit from an earlier reading cannot linger.
    core::input::ConsoleInput record;
    (void)app().pads->to_console_input(record, false, false);
    return (record.buttons & core::input::BUTTON_A) != 0;
  };
  t.start_session(PORT_TITLE);
  app().ui.paused = true;
  rig.nav->answer.actions = {action_of(PadNavKind::CloseAll)};
  update_holding({east});
  ASSERT_TRUE(nav_calls()[0].input.accept);
  EXPECT_FALSE(app().ui.paused);
  EXPECT_FALSE(game_sees_a());

  // East is still down with the menu gone, and it stays hidden from the game: the hold ends with
  // the release, not after one update.
  update_holding({east});
  EXPECT_FALSE(game_sees_a());
  update_holding({});
  EXPECT_TRUE(app().pads->held_buttons().empty());
  // After the release, the same button reaches the game as A.
  update_holding({east});
  EXPECT_TRUE(game_sees_a());
}

// What the menus are told after the actions have been applied. The rows give the numbers in field
// order: focus, pad_mode, queued, resets and then the final menu_was_open.
struct FollowUpCase {
  const char* name;
  std::function<void(testing::TestApp&)> setup;
  seams::PadNavOutput answer;
  int focus = 0;
  int pad_mode = 0;
  std::size_t queued = 0;
  int resets = 0;
  bool menu_was_open = false;
};

TEST_F(PadUpdate, TheMenusFollowUp) {
  const std::vector<seams::KeyTransition> tab = {{43, true}};
  const auto paused = [](testing::TestApp& a) { a.app->ui.paused = true; };
  const auto open_pause = seams::PadNavOutput{
      .actions = {action_of(PadNavKind::OpenPause)}, .events = tab, .focus_top_layer = true};
  // It carries an event although it closes the menus, so its rows can show that events are not
  // queued once no menu is left.
  const auto close_all =
      seams::PadNavOutput{.actions = {action_of(PadNavKind::CloseAll)}, .events = tab};
  const std::vector<FollowUpCase> cases = {
      {"a menu opened: focus on its top layer, the events queued",
       [](testing::TestApp& a) { a.start_session(PORT_TITLE); }, open_pause, 1, 0, 1, 0, true},
      {"pad mode under an open menu", paused, {.pad_mode = true}, 0, 1, 0, 0, true},
      {"focus wins over pad mode",
       paused,
       {.focus_top_layer = true, .pad_mode = true},
       1,
       0,
       0,
       0,
       true},
      {"the menus closed: navigation reset, no events", paused, close_all, 0, 0, 0, 1, false},
      {"closed under a keyboard request: no reset",
       [&](testing::TestApp& a) {
         // The request makes the difference to the row before: the menus close in the same way,
         // but their navigation is not reset.
         a.start_session(PORT_TITLE);
         request_keyboard(*a.app);
         paused(a);
       },
       close_all, 0, 0, 0, 0, false},
      {"no menu before or after: nothing",
       [](testing::TestApp&) {},
       {.pad_mode = true},
       0,
       0,
       0,
       0,
       false},
      {"no menu now, one at the end of the last update: reset",
       [](testing::TestApp& a) { a.app->menu_was_open = true; },
       {},
       0,
       0,
       0,
       1,
       false},
  };
  for (const FollowUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp fresh{std::nullopt};
    testing::PadRigging pads;
    auto calls = std::make_shared<testing::MenuCalls>();
    fresh.app->menu_ui = std::make_unique<testing::RecordingMenus>(calls);
    c.setup(fresh);
    pads.install(*fresh.app);
    pads.nav->answer = c.answer;
    fresh.app->update_pads();
    EXPECT_EQ(calls->focus_top_layer, c.focus);
    EXPECT_EQ(calls->set_pad_navigation, c.pad_mode);
    EXPECT_EQ(calls->queued.size(), c.queued);
    EXPECT_EQ(calls->reset_navigation, c.resets);
    // The App keeps this for the next update, where finding it true with no menu open leads to a
    // reset.
    EXPECT_EQ(fresh.app->menu_was_open, c.menu_was_open);
    // A reset is not repeated in the updates after.
    fresh.app->update_pads();
    // The answer is still in place, yet the total must not grow: menu_was_open is false by now, so
    // the closing is not seen a second time.
    EXPECT_EQ(calls->reset_navigation, c.resets);
  }
}

// Motion the gyro has gathered but nobody has taken must be gone after a focus loss or a CloseAll,
// or the aim would jump when the game resumes.
TEST_F(PadUpdate, FocusLossAndCloseAllDropTheGyrosMotion) {
  gyro::testing::FakeHidBus bus;
  // The reader's thread ends before the bus goes, whatever the test's outcome.
  struct StopFirst {
    // The App belongs to the fixture and outlives the bus, so the reader has to be ended by hand.
    // The guard is declared after the bus and therefore runs before it is destroyed, also when an
    // assertion returns early.
    App& app;
    gyro::testing::FakeHidBus& bus;
    ~StopFirst() {
      // The order counts: the stop is requested before the bus lets a parked reader go, and the
      // reader is destroyed last.
      if (app.gyro) app.gyro->request_stop();
      bus.release();
      app.gyro.reset();
    }
  } stop{app(), bus};
  bus.add_device(testing::shell_dualsense_info());
  app().pads.reset();  // the reader stays out of the held-mask pad
  app().start_gyro(bus.backend());
  rig.install(app());
  // Scripts turning reports and waits until the reader is parked again, so that the checks do not
  // race its thread.
  const auto turn = [&] {
    bus.script(testing::SHELL_DUALSENSE, testing::shell_reports(59, 10));
    return bus.wait_parked(testing::SHELL_DUALSENSE);
  };
  ASSERT_TRUE(bus.wait_parked(testing::SHELL_DUALSENSE));
  bus.script(testing::SHELL_DUALSENSE, testing::shell_reports(0, 40));  // calibrated while still
  ASSERT_TRUE(turn());
  // Shows that a turn gives motion at all; otherwise the zeros expected below would prove nothing.
  EXPECT_NE(app().gyro->take_delta()[1], 0.0F);

  // This motion is deliberately not taken, so it is still pending when the focus goes.
  ASSERT_TRUE(turn());
  app().window_focused = false;
  update_holding({});
  EXPECT_EQ(app().gyro->take_delta(), (std::array<float, 2>{}));

  ASSERT_TRUE(turn());
  app().window_focused = true;
  // Gives CloseAll an open menu to close.
  app().ui.paused = true;
  rig.nav->answer.actions = {action_of(PadNavKind::CloseAll)};
  update_holding({});
  EXPECT_FALSE(app().ui.paused);
  EXPECT_EQ(app().gyro->take_delta(), (std::array<float, 2>{}));
}

}  // namespace
}  // namespace velmor::app

namespace velmor::app {
namespace {

// The App's own pad navigation, not a stand-in: Home in a game opens the pause menu, a held
// d-pad down reaches the menus as a Tab, and Home again closes them.
TEST(PadNavigationWiring, AFreshAppDrivesItsMenusWithThePad) {
  // No fixture and no recording navigation here: the App keeps the pad_events it was built with,
  // and only the pad and the menus are replaced.
  const storage::testing::ScratchFolder scratch;
  storage::set_settings_path(scratch / "settings.toml");
  testing::TestApp t{std::nullopt};
  App& app = *t.app;
  using Events =
      seams::PadNavOutput (*)(seams::PadNavState&, const seams::PadNavInput&,
                              const seams::PadMenuState&, std::chrono::steady_clock::time_point);
  // target() gives null unless the stored callable has exactly this function pointer type, so the
  // alias has to follow the signature of pad_events.
  const Events* events = app.pad_events.target<Events>();
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(*events, &pad_nav::pad_events);

  t.start_session(PORT_TITLE);
  // Shared with the pad, so a change to the mask is what the next update_pads reads.
  const auto mask = std::make_shared<std::uint32_t>(0);
  gamepad::PadSources sources;
  sources.hid = std::make_unique<testing::HeldMaskPad>(mask);
  app.pads = std::make_unique<gamepad::GamepadInput>(app.settings.pad, std::move(sources));
  const auto calls = std::make_shared<testing::MenuCalls>();
  app.menu_ui = std::make_unique<testing::RecordingMenus>(calls);
  const auto hold = [&](std::initializer_list<std::uint16_t> codes) {
    *mask = 0;
    for (const std::uint16_t c : codes) *mask |= gamepad::pad_button_bit(c);
    app.update_pads();
  };

  hold({code(Button::Mode)});
  EXPECT_TRUE(app.ui.paused);
  EXPECT_TRUE(app.pad_nav.engaged);
  EXPECT_EQ(calls->focus_top_layer, 1);
  hold({});
  hold({code(Button::DPadDown)});
  // A single update sends the key down and up again, so Tab is not left held in the menus.
  EXPECT_EQ(calls->queued, (std::vector<seams::KeyTransition>{{43, true}, {43, false}}));
  // Home was released in between, so this is a new press, and with the menu open it closes it.
  hold({code(Button::Mode)});
  EXPECT_FALSE(app.ui.paused);
  EXPECT_FALSE(app.pad_nav.engaged);
  storage::set_settings_path(std::nullopt);
}

}  // namespace
}  // namespace velmor::app
