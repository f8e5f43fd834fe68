// The window handlers driven by SDL events through the real event loop in the shared Xvfb: what
// reaches the menus, the shortcuts, rebinding, focus, resizing, dropped files and the keys that
// reach the held input; and the first boot of the port when the window opens.
#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/neighbours.hpp"
#include "velmor/src/app/poll_results.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/platform/sdl/window_event.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/window_events_testing.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {
// Its own namespace: the test files of the executable are compiled together.
namespace window_events {

using namespace testing::window_events;

// A row holds a name, a setup that changes the App before the events go in, the events, and a
// check of what they left. An empty setup keeps the state the fixture made. The keys sent by press
// stay down, so a check sees a held key as still held; rows that need a release spell it out with
// key(..., false).
TEST_F(WindowEvents, MenusFirstThenShortcutsRebindingAndKeys) {
  // The layout is applied as well as set, so the case starts with the setting and the running
  // layout in agreement. The inner lambda takes the layout by value because it outlives this call.
  const auto in_layout = [](LayoutSetting layout) {
    return [layout](App& app, ScriptedMenus&) {
      app.settings.layout = layout;
      app.apply_layout();
    };
  };
  // Checks the choice twice: in the settings in memory and in the text on disk, so a layout
  // changed but not written fails. The name is held as a view, so the caller must pass something
  // that lives as long as the table, as the literals here do.
  const auto layout_saved = [](LayoutSetting layout, std::string_view name) {
    return [layout, name](const Seen& r) {
      EXPECT_EQ(r.app.settings.layout, layout);
      EXPECT_NE(r.settings_text().find(fmt::format("layout = \"{}\"", name)), std::string::npos)
          << r.settings_text();
    };
  };
  const Case cases[] = {
      {"Escape in port mode with the options open closes the windows instead of pausing",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // An open window has the first claim on Escape: closing it uses up the press, and the
         // pause menu stays shut even though a title is running.
         app.ui.options_open = true;
       },
       press(SDL_SCANCODE_ESCAPE),
       [](const Seen& r) {
         EXPECT_FALSE(r.app.ui.options_open);
         EXPECT_FALSE(r.app.ui.paused);
       }},
      {"Escape in a port title opens the pause menu and lets go of what was held",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // A is put into the held state directly, with no key event behind it, so the zero checked
         // afterwards has to come from opening the pause menu.
         app.held_input.held_buttons = input::BUTTON_A;
       },
       press(SDL_SCANCODE_ESCAPE),
       [](const Seen& r) {
         EXPECT_TRUE(r.app.ui.paused);
         EXPECT_EQ(r.app.held_input.held_buttons, 0U);
         EXPECT_FALSE(r.app.held_input.captured);
       }},
      {"Escape with the settings open closes them and ends both rebindings",
       [](App& app, ScriptedMenus&) {
         app.ui.settings_open = true;
         app.ui.options_open = true;
       },
       press(SDL_SCANCODE_ESCAPE),
       [](const Seen& r) {
         // One press closes both windows, and nothing is left of it to open the pause menu.
         EXPECT_FALSE(r.app.ui.settings_open);
         EXPECT_FALSE(r.app.ui.options_open);
         EXPECT_FALSE(r.app.ui.paused);
       }},
      {"F1 under a keyboard request holds nothing, and the menus still see it",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         request_keyboard(app);
       },
       press(SDL_SCANCODE_F1),
       [](const Seen& r) {
         EXPECT_FALSE(r.app.suspended);
         // An unsuspended title would also be the result if the key got lost, so the case asks as
         // well that the menus received it.
         EXPECT_TRUE(r.menus_saw_key(KeyCode::F1));
       }},
      {"F1 holds the emulation; its repeats do not toggle",
       {},
       {key(SDL_SCANCODE_F1, true), key(SDL_SCANCODE_F1, true, 0, 1)},
       [](const Seen& r) { EXPECT_TRUE(r.app.suspended); }},
      {"F9 from stacked goes to bottom_only and saves", in_layout(LayoutSetting::Stacked),
       press(SDL_SCANCODE_F9), layout_saved(LayoutSetting::BottomOnly, "bottom_only")},
      {"F9 from bottom_only goes back to auto and saves", in_layout(LayoutSetting::BottomOnly),
       press(SDL_SCANCODE_F9), layout_saved(LayoutSetting::Auto, "auto")},
      {"F9 from auto goes to top_only, then large_top",
       {},
       {key(SDL_SCANCODE_F9, true), key(SDL_SCANCODE_F9, false), key(SDL_SCANCODE_F9, true)},
       [](const Seen& r) {
         // Two presses with a release between them make two steps: auto to top_only, then top_only
         // to large_top. With the two rows above, F9 runs stacked, bottom_only, auto, top_only,
         // large_top.
         EXPECT_EQ(r.app.settings.layout, LayoutSetting::LargeTop);
         // The running layout is stored as the number of the setting's enumerator, so the two must
         // keep the same numbering.
         EXPECT_EQ(r.app.layout, static_cast<std::uint8_t>(LayoutSetting::LargeTop));
       }},
      {"F10 in large_top changes and saves nothing", in_layout(LayoutSetting::LargeTop),
       press(SDL_SCANCODE_F10),
       [](const Seen& r) {
         EXPECT_EQ(r.app.settings.layout, LayoutSetting::LargeTop);
         // A press that changes no layout must not write the settings file either.
         EXPECT_FALSE(r.saved());
       }},
      {"F10 swaps top_only for bottom_only", in_layout(LayoutSetting::TopOnly),
       press(SDL_SCANCODE_F10), layout_saved(LayoutSetting::BottomOnly, "bottom_only")},
      {"a pad rebinding: Backspace unbinds only that slot",
       [](App& app, ScriptedMenus&) { app.ui.pad_rebind = 3; }, press(SDL_SCANCODE_BACKSPACE),
       [](const Seen& r) {
         // Starts from the default bindings and clears y alone, so comparing the whole struct also
         // proves that the other slots kept theirs. Slot 3 is y, and 0 stands for unbound.
         settings::PadButtons expected;
         expected.y = 0;
         EXPECT_EQ(r.app.settings.pad, expected);
         EXPECT_FALSE(r.app.ui.pad_rebind);
         // The key that unbinds is used up by the rebinding; the menus must not act on it a second
         // time.
         EXPECT_FALSE(r.menus_saw_key(KeyCode::Backspace));
         EXPECT_TRUE(r.saved());
       }},
      {"a pad rebinding: Delete unbinds too",
       [](App& app, ScriptedMenus&) { app.ui.pad_rebind = 0; }, press(SDL_SCANCODE_DELETE),
       [](const Seen& r) {
         // Slot 0 is A, the first button of the pad settings.
         EXPECT_EQ(r.app.settings.pad.a, 0);
         EXPECT_FALSE(r.app.ui.pad_rebind);
       }},
      {"a pad rebinding: Escape only ends it",
       [](App& app, ScriptedMenus&) {
         app.ui.pad_rebind = 3;
         // The open options give Escape a second thing it could close. It has to end the rebinding
         // and stop there, leaving the window for another press.
         app.ui.options_open = true;
       },
       press(SDL_SCANCODE_ESCAPE),
       [](const Seen& r) {
         // Unlike Backspace and Delete, Escape leaves the bindings at their defaults and writes no
         // settings.
         EXPECT_EQ(r.app.settings.pad, settings::PadButtons{});
         EXPECT_FALSE(r.app.ui.pad_rebind);
         EXPECT_TRUE(r.app.ui.options_open);
         EXPECT_FALSE(r.saved());
       }},
      {"a pad rebinding: another key goes on as a key, and the rebinding waits",
       [](App& app, ScriptedMenus&) {
         app.ui.pad_rebind = 3;
         // Stacked is chosen so that the shortcut shows: F9 moves it on to bottom_only while slot
         // 3 still waits for its button.
         app.settings.layout = LayoutSetting::Stacked;
       },
       press(SDL_SCANCODE_F9),
       [](const Seen& r) {
         EXPECT_EQ(r.app.ui.pad_rebind, 3U);
         EXPECT_EQ(r.app.settings.layout, LayoutSetting::BottomOnly);
         // The shortcut takes F9 before the menus, with a pad rebinding pending just as without
         // one.
         EXPECT_FALSE(r.menus_saw_key(KeyCode::F9));
       }},
      {"a key rebinding takes any key but Escape",
       [](App& app, ScriptedMenus&) { app.ui.key_rebind = 0; }, press(SDL_SCANCODE_K),
       [](const Seen& r) {
         // Key slot 0 is A as well. K is stored there, the rebinding ends, and the press goes no
         // further.
         EXPECT_EQ(r.app.settings.keys.a, settings::Binding::key(KeyCode::KeyK));
         EXPECT_FALSE(r.app.ui.key_rebind);
         EXPECT_FALSE(r.menus_saw_key(KeyCode::KeyK));
         EXPECT_TRUE(r.saved());
       }},
      {"a key rebinding: Escape cancels it and changes nothing",
       [](App& app, ScriptedMenus&) { app.ui.key_rebind = 0; }, press(SDL_SCANCODE_ESCAPE),
       [](const Seen& r) {
         // Comparing with a default Keys shows that Escape was not stored as a binding in this
         // slot or another.
         EXPECT_EQ(r.app.settings.keys, settings::Keys{});
         EXPECT_FALSE(r.app.ui.key_rebind);
         EXPECT_FALSE(r.saved());
       }},
      // The rebinding takes the first held-back input, so each case ends with its own.
      {"a key rebinding holds back the wheel, but not releases and the left press",
       [](App& app, ScriptedMenus&) { app.ui.key_rebind = 4; },
       {mouse_button(SDL_BUTTON_RIGHT, false), mouse_button(SDL_BUTTON_LEFT, true), wheel()},
       [](const Seen& r) {
         // The wheel is the input the rebinding takes, so the menus must not scroll with it.
         EXPECT_EQ(r.menus_saw(WHEEL_INDEX), 0U);
         EXPECT_EQ(r.menus_saw(BUTTON_INDEX), 2U);  // the right release, the left press
         // The three events clear the pad exactly once; the next case, whose one event is held
         // back, counts no clear at all.
         EXPECT_EQ(r.menus.pad_clears, 1);
       }},
      {"a key rebinding holds back a right press",
       [](App& app, ScriptedMenus&) { app.ui.key_rebind = 4; },
       {mouse_button(SDL_BUTTON_RIGHT, true)},
       [](const Seen& r) {
         // The right press becomes the input for the slot, so the menus see no button event, in
         // contrast to the right release above.
         EXPECT_EQ(r.menus_saw(BUTTON_INDEX), 0U);
         EXPECT_EQ(r.menus.pad_clears, 0);
       }},
      {"Tab in a title goes to the game's fast forward, not to the menus",
       [](App& app, ScriptedMenus&) { port_title(app); }, press(SDL_SCANCODE_TAB),
       [](const Seen& r) {
         // The flag follows the key while it is down, and Tab must not move the focus in the menus
         // at the same time.
         EXPECT_TRUE(r.app.fast_forward_key);
         EXPECT_FALSE(r.menus_saw_key(KeyCode::Tab));
       }},
      {"Tab reaches the pause menu, its repeats do not",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // With the pause menu open, Tab belongs to the menus. Two events are sent and one may
         // arrive: a count of 2 would mean that the repeat came through.
         app.ui.paused = true;
       },
       {key(SDL_SCANCODE_TAB, true), key(SDL_SCANCODE_TAB, true, 0, 1)},
       [](const Seen& r) { EXPECT_EQ(r.menus_saw(KEY_INDEX), 1U); }},
      {"Control+Super+F switches to fullscreen",
       {},
       press(SDL_SCANCODE_F, KMOD_LCTRL | KMOD_LGUI),
       [](const Seen& r) {
         // The shortcut has to change the running state, the setting and the file together, or the
         // next start would open in another mode.
         EXPECT_EQ(r.app.fullscreen_active, 1);
         EXPECT_TRUE(r.app.settings.fullscreen);
         EXPECT_TRUE(r.saved());
       }},
      {"Control+F alone is the game's key", [](App& app, ScriptedMenus&) { port_title(app); },
       press(SDL_SCANCODE_F, KMOD_LCTRL),
       [](const Seen& r) {
         EXPECT_EQ(r.app.fullscreen_active, 0);
         // F is bound to Down by default, so this bit shows that Control without Super left the
         // key to the game.
         EXPECT_NE(r.app.held_input.held_buttons & input::BUTTON_DOWN, 0U);
       }},
      {"Alt+Enter switches to fullscreen and the game gets no A",
       [](App& app, ScriptedMenus&) { port_title(app); }, press(SDL_SCANCODE_RETURN, KMOD_LALT),
       [](const Seen& r) {
         EXPECT_EQ(r.app.fullscreen_active, 1);
         // Return is bound to A by default. The shortcut must take the whole press, or switching
         // to fullscreen would also confirm something in the game.
         EXPECT_EQ(r.app.held_input.held_buttons & input::BUTTON_A, 0U);
       }},
      {"Digit1 switches mouse aim off by key", [](App& app, ScriptedMenus&) { port_title(app); },
       press(SDL_SCANCODE_1),
       [](const Seen& r) {
         // The flag is what switches aim off; the toast is what tells the player, and both must
         // come from the same press.
         EXPECT_TRUE(r.app.aim_off_by_key);
         EXPECT_EQ(r.app.ui.toast, "Mouse aim off");
       }},
      {"Digit2 chooses flying aim",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // Aim starts switched off, so the case shows that choosing a kind of aim also turns
         // aiming on again.
         app.aim_off_by_key = true;
       },
       press(SDL_SCANCODE_2),
       [](const Seen& r) {
         EXPECT_FALSE(r.app.aim_off_by_key);
         EXPECT_EQ(r.app.ui.toast, "Mouse aim: flying");
       }},
      {"Digit3 chooses on-foot aim", [](App& app, ScriptedMenus&) { port_title(app); },
       press(SDL_SCANCODE_3),
       [](const Seen& r) { EXPECT_EQ(r.app.ui.toast, "Mouse aim: on foot"); }},
      {"a bound Digit1 is the game's",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // Binding slot 0 is A, so Digit1 now has two meanings: the aim shortcut and a game
         // button. The player's binding must win.
         app.settings.keys.set_binding(0, settings::Binding::key(KeyCode::Digit1));
         // The held input looks keys up in a set of its own, so a binding changed in the settings
         // has no effect on the game until it is assigned here too.
         app.held_input.keys = app.settings.keys;
       },
       press(SDL_SCANCODE_1),
       [](const Seen& r) {
         EXPECT_FALSE(r.app.aim_off_by_key);
         // No toast may appear: the aim shortcut has to stay out entirely once the key is bound.
         EXPECT_FALSE(r.app.ui.toast);
         EXPECT_NE(r.app.held_input.held_buttons & input::BUTTON_A, 0U);
       }},
      {"H on FileSelect shows the chapter layout, a second H the game's own",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // Kind 13 is the FileSelect screen, where H has its meaning. The first H turns the
         // alternate layout on, the second turns it off and puts back layout 6, set below as the
         // one to restore.
         app.session->aim.layout_kind = 13;
         app.session->aim.restore_layout = 6;
       },
       {key(SDL_SCANCODE_H, true), key(SDL_SCANCODE_H, false), key(SDL_SCANCODE_H, true)},
       [](const Seen& r) {
         EXPECT_FALSE(r.app.session->aim.alternate_layout);
         EXPECT_EQ(r.app.presenter->second_layout(), 6);
       }},
      {"H on FileSelect turns the alternate layout on",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.session->aim.layout_kind = 13;
       },
       press(SDL_SCANCODE_H),
       [](const Seen& r) {
         EXPECT_TRUE(r.app.session->aim.alternate_layout);
         // Layout 10 is the chapter layout which the presenter shows for FileSelect; the flag and
         // the presenter must change together.
         EXPECT_EQ(r.app.presenter->second_layout(), 10);
       }},
      {"H while the menus claim the key does nothing",
       [](App& app, ScriptedMenus& menus) {
         port_title(app);
         app.session->aim.layout_kind = 13;
         // The same screen as above, where H would work; the claim by the menus is the one
         // difference, so it must be what stops the key.
         menus.claims = true;
       },
       press(SDL_SCANCODE_H),
       [](const Seen& r) { EXPECT_FALSE(r.app.session->aim.alternate_layout); }},
      {"an unbound arrow drives the D-pad while the pointer is free",
       [](App& app, ScriptedMenus&) { port_title(app); }, press(SDL_SCANCODE_UP),
       [](const Seen& r) { EXPECT_EQ(r.app.held_input.extra_bits, input::BUTTON_UP); }},
      {"a captured arrow press sets nothing, its release still clears",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.held_input.captured = true;
         // Left is planted as held while the pointer is captured. The Down press must add no bit
         // and the Left release must clear the planted one, which leaves 0. If releases were
         // dropped too, a direction held at the moment of capture would stick.
         app.held_input.extra_bits = input::BUTTON_LEFT;
       },
       {key(SDL_SCANCODE_DOWN, true), key(SDL_SCANCODE_LEFT, false)},
       [](const Seen& r) { EXPECT_EQ(r.app.held_input.extra_bits, 0U); }},
      {"the keypad's Enter is A; under the pause menu a press is nobody's",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // The pause menu is the one difference from the next case, in which the same key gives A.
         app.ui.paused = true;
       },
       press(SDL_SCANCODE_KP_ENTER),
       [](const Seen& r) { EXPECT_EQ(r.app.held_input.extra_bits, 0U); }},
      {"the keypad's Enter drives A", [](App& app, ScriptedMenus&) { port_title(app); },
       press(SDL_SCANCODE_KP_ENTER),
       [](const Seen& r) { EXPECT_EQ(r.app.held_input.extra_bits, input::BUTTON_A); }},
      {"a key the menus consumed is not the game's; its release still lets go",
       [](App& app, ScriptedMenus& menus) {
         port_title(app);
         menus.consume = true;
         // A is held before the menus start consuming. The press of E must not reach the game, but
         // the release of Return, which is bound to A, must, or A would stay down for as long as
         // the menus consume keys.
         app.held_input.held_buttons = input::BUTTON_A;
       },
       {key(SDL_SCANCODE_E, true), key(SDL_SCANCODE_RETURN, false)},
       [](const Seen& r) { EXPECT_EQ(r.app.held_input.held_buttons, 0U); }},
      {"an unbound Shift walks", [](App& app, ScriptedMenus&) { port_title(app); },
       press(SDL_SCANCODE_RSHIFT), [](const Seen& r) { EXPECT_TRUE(r.app.held_input.walk); }},
      {"the sprint Shift does not walk while sprint is not classic",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // Left Shift is the sprint key by default, unlike the right one above. In this mode it
         // must not mean walking too.
         app.held_input.sprint_not_classic = true;
       },
       press(SDL_SCANCODE_LSHIFT), [](const Seen& r) { EXPECT_FALSE(r.app.held_input.walk); }},
  };
  for (const Case& c : cases) run_case(c);
}

// The same kind of table for events of the window itself: what a change of focus stops and brings
// back, which sizes are kept, and who receives a dropped file.
TEST_F(WindowEvents, FocusResizeAndDroppedFiles) {
  const auto with_mods_status = [](App& app, ScriptedMenus&) {
    port_title(app);
    // An old status, not an error, serves as a marker: an accepted drop clears it and an ignored
    // one leaves it in place.
    app.ui.mods_status = UiStatus{false, "old"};
  };
  // The ignored drop leaves three traces untouched: no import was asked for, the options stay
  // closed and the old status is still there.
  const auto no_import = [](const Seen& r) {
    EXPECT_TRUE(r.imports.empty());
    EXPECT_FALSE(r.app.ui.options_open);
    EXPECT_TRUE(r.app.ui.mods_status);
  };
  const Case cases[] = {
      {"focus loss in a room does not pause, but releases and lets go",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // The room is what separates this case from the next: with one open, losing focus must
         // not suspend the title.
         app.room = std::make_unique<SilentRoom>();
         app.held_input.captured = true;
         app.held_input.pointer_mode = input::PointerMode::OnFoot;
         app.held_input.held_buttons = input::BUTTON_B;
         // A direction held on the pad is planted too. It must be dropped with the focus, or the
         // menus could go on moving unattended.
         app.pad_nav.vertical_dir = 1;
       },
       {focus(false)},
       [](const Seen& r) {
         EXPECT_FALSE(r.app.suspended);
         EXPECT_FALSE(r.app.paused_by_focus);
         EXPECT_FALSE(r.app.window_focused);
         // Not pausing does not mean keeping the input: the pointer, the buttons and the pad
         // direction are all let go, as the window may get no releases while it is out of focus.
         EXPECT_FALSE(r.app.held_input.captured);
         EXPECT_EQ(r.app.held_input.held_buttons, 0U);
         // The pointer mode is noted when the focus goes: 1 for the OnFoot set above, while the
         // next case, which sets no mode, gets 2.
         EXPECT_EQ(r.app.pointer_mode_on_focus, 1);
         EXPECT_EQ(r.app.pad_nav.vertical_dir, seams::PAD_NAV_NO_DIRECTION);
       }},
      {"focus loss pauses a title, its return resumes it",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.fast_forward_key = true;
       },
       {focus(false)},
       [](const Seen& r) {
         EXPECT_TRUE(r.app.suspended);
         // Recorded apart from the suspension itself, so that the return of the focus can tell its
         // own pause from one the player asked for.
         EXPECT_TRUE(r.app.paused_by_focus);
         EXPECT_FALSE(r.app.fast_forward_key);
         EXPECT_EQ(r.app.pointer_mode_on_focus, 2);
       }},
      {"the focus back ends only a pause the loss made",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.suspended = true;  // by F1
       },
       {focus(false), focus(true)},
       [](const Seen& r) {
         // The title was suspended before the focus went, so the focus coming back has no pause of
         // its own to end.
         EXPECT_TRUE(r.app.suspended);
         EXPECT_TRUE(r.app.window_focused);
       }},
      {"focus loss without pause_unfocused does not pause",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // With the setting off, a title outside a room keeps running as well.
         app.settings.pause_unfocused = false;
       },
       {focus(false)},
       [](const Seen& r) { EXPECT_FALSE(r.app.suspended); }},
      {"a pause from focus loss ends when it comes back",
       [](App& app, ScriptedMenus&) { port_title(app); },
       {focus(false), focus(true)},
       [](const Seen& r) {
         EXPECT_FALSE(r.app.suspended);
         // The mark has to go with the pause; left standing, it would let a later return of the
         // focus end a pause made with F1.
         EXPECT_FALSE(r.app.paused_by_focus);
       }},
      {"a resize to 199 x 400 asks for the windowed size again",
       [](App& app, ScriptedMenus&) { app.windowed_size = PhysicalSize{800, 480}; },
       {resized(199, 400)},
       [](const Seen& r) {
         // ASSERT leaves just this lambda, which is enough to keep the lines below from reading an
         // empty optional.
         ASSERT_TRUE(r.app.size_restore);
         // The width alone rejects this size: 199 is one short of the 200 that the next case
         // accepts. The size asked for is the last good one, 800 x 480.
         EXPECT_EQ(r.app.size_restore->size, WindowSize(PhysicalSize{800, 480}));
         // The request runs out after half a second, counted from the time of the run.
         EXPECT_EQ(r.app.size_restore->deadline, r.now + std::chrono::milliseconds(500));
       }},
      {"a resize to 200 x 150 is kept as the windowed size",
       {},
       {resized(200, 150)},
       [](const Seen& r) {
         EXPECT_FALSE(r.app.size_restore);
         // 200 x 150 lies on the limit itself and is accepted, so the minimum is inclusive on both
         // sides.
         EXPECT_EQ(r.app.windowed_size, (PhysicalSize{200, 150}));
       }},
      {"small resizes keep asking for the pending size",
       [](App& app, ScriptedMenus&) { app.windowed_size = PhysicalSize{640, 480}; },
       {resized(100, 100), resized(900, 700), resized(100, 90)},
       [](const Seen& r) {
         ASSERT_TRUE(r.app.size_restore);
         // The first small size asks for 640 x 480 and that request stays pending. The 900 x 700
         // in between must not take its place, or the last event would ask for 900 x 700.
         EXPECT_EQ(r.app.size_restore->size, WindowSize(PhysicalSize{640, 480}));
       }},
      {"leaving fullscreen by itself makes the window mode windowed and saves",
       [](App& app, ScriptedMenus&) {
         // The App is told that it is in fullscreen while the window is not, so the resize arrives
         // as it would after the system had ended fullscreen.
         app.fullscreen_active = 1;
         app.settings.window_mode = settings::WindowMode::Borderless;
         app.settings.fullscreen = true;
       },
       {resized(640, 480)},
       [](const Seen& r) {
         EXPECT_EQ(r.app.fullscreen_active, 0);
         // The mode is set back along with the flag; a setting left on Borderless would disagree
         // with the window on screen.
         EXPECT_EQ(r.app.settings.window_mode, settings::WindowMode::Windowed);
         EXPECT_FALSE(r.app.settings.fullscreen);
         EXPECT_TRUE(r.saved());
       }},
      {"a dropped \"A.ZIP\" is imported as a mod of the running title",
       with_mods_status,
       {dropped("/nowhere/A.ZIP")},
       [](const Seen& r) {
         // The path does not exist and the extension is in capitals: the file is judged by its
         // name, whatever its case, and the import is merely handed on.
         ASSERT_EQ(r.imports.size(), 1U);
         EXPECT_EQ(r.imports[0].data_dir, r.dir.path());
         EXPECT_EQ(r.imports[0].title_id, testing::PORT_TITLE);
         EXPECT_EQ(r.imports[0].source, fs::path("/nowhere/A.ZIP"));
         EXPECT_TRUE(r.app.ui.options_open);
         EXPECT_EQ(r.app.ui.menu_page, 4);
         // The old status is cleared, so what appears next on this page belongs to the new import.
         EXPECT_FALSE(r.app.ui.mods_status);
       }},
      {"a dropped \".tar.bz2\" is no mod",
       with_mods_status,
       {dropped("/nowhere/mod.tar.bz2")},
       no_import},
      {"a dropped mod of a title without a game image is the port's",
       [](App& app, ScriptedMenus&) {
         // Replaces the session with a bare System that has no game image behind it, so the import
         // needs the port's own title to file the mod under.
         app.session.emplace(core::System::create({}), fs::path{}, std::string{}, SessionStart{});
         // Setup has to be over: on the setup screen a dropped file is taken as the dump, as a
         // case below shows.
         app.setup = SetupState::Done{};
       },
       {dropped("/nowhere/b.ips")},
       [](const Seen& r) {
         ASSERT_EQ(r.imports.size(), 1U);
         EXPECT_EQ(r.imports[0].title_id, testing::PORT_TITLE);
       }},
      {"a dropped mod without a data folder is ignored",
       [with_mods_status](App& app, ScriptedMenus& menus) {
         with_mods_status(app, menus);
         // Everything else matches an accepted drop, so the missing folder is the one reason left
         // for ignoring it.
         app.data_dir.reset();
       },
       {dropped("/nowhere/a.zip")},
       no_import},
      {"a file dropped on the setup screen goes to the setup as the dump",
       [](App& app, ScriptedMenus&) { app.setup = SetupState::Idle{}; },
       {dropped("/nowhere/dump.cci")},
       [](const Seen& r) {
         // The dump does not exist, so the setup ends in a problem. That shows it did try the file
         // and did not leave it lying as a mod.
         ASSERT_TRUE(r.app.setup.is<SetupState::Problem>());
         EXPECT_TRUE(r.imports.empty());
       }},
      {"the cursor entering and leaving the window",
       {},
       {window_change(SDL_WINDOWEVENT_ENTER), window_change(SDL_WINDOWEVENT_LEAVE),
        window_change(SDL_WINDOWEVENT_ENTER)},
       [](const Seen& r) { EXPECT_TRUE(r.app.cursor_inside); }},
  };
  for (const Case& c : cases) run_case(c);
}

// A dropped folder counts as a mod, but a symbolic link to that same folder does not.
TEST_F(WindowEvents, DroppedFoldersAndLinks) {
  // Paths the events carry must exist before the window opens, so they are made here.
  const storage::testing::ScratchFolder place;
  fs::create_directory(place / "folder");
  // The link leads to a real folder, so it is turned down for being a link and not for being
  // broken.
  fs::create_directory_symlink(place / "folder", place / "link");
  const fs::path folder = place / "folder";
  const fs::path link = place / "link";
  struct Drop {
    fs::path path;
    bool imported;
  };
  // The check refers to d, so it has to run within the call to run_case; the list and its paths
  // live until the loop ends.
  for (const Drop& d : {Drop{folder, true}, Drop{link, false}}) {
    run_case({d.path.filename().string(),
              [](App& app, ScriptedMenus&) { port_title(app); },
              {dropped(d.path)},
              [&d](const Seen& r) {
                ASSERT_EQ(r.imports.size(), d.imported ? 1U : 0U);
                // For the link the assertion above passes with no imports, so there is no first
                // one to look at.
                if (d.imported) {
                  EXPECT_EQ(r.imports[0].source, d.path);
                }
              }});
  }
}

// The window's drop on a running game reaches the manager that the program's own neighbours
// make, which installs the folder: the stand-in that installs nothing fails here.
TEST_F(WindowEvents, ADroppedModFolderIsInstalledByTheProgramsModManager) {
  const storage::testing::ScratchFolder place;
  const fs::path folder = place / "Road Mod";
  // A romfs folder inside is what the manifest reports later through has_romfs.
  fs::create_directories(folder / "romfs");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the folder is dropped.
  std::ofstream(folder / "romfs" / "road.bin") << "road";
  // The second argument acts on the App ahead of the setup and the events; here it puts the real
  // mod manager in place before the drop needs it.
  run_case({"a mod folder",
            [](App& app, ScriptedMenus&) { port_title(app); },
            {dropped(folder)},
            [](const Seen& r) {
              App& app = r.app;
              // The install finishes on its own time, so the test polls until a status appears.
              // The limit turns a lost result into a failed check instead of a test that hangs.
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
              while (!app.ui.mods_status && std::chrono::steady_clock::now() < deadline) {
                // Collecting the result is what sets mods_status, so without this call the loop
                // would run into its limit.
                app.poll_mods();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
              // The manifest is loaded afresh from the data folder, which proves that the mod is
              // really installed and not just reported.
              const seams::ModManifest manifest =
                  seams::ModManifest::load(r.dir.path(), testing::PORT_TITLE);
              ASSERT_EQ(manifest.mods.size(), 1U);
              EXPECT_TRUE(manifest.mods[0].has_romfs);
              ASSERT_TRUE(app.ui.mods_status);
              EXPECT_FALSE(app.ui.mods_status->is_error);
              // The count is 1 because road.bin is the one file in the folder. The name is taken
              // from the manifest, so the message must agree with what was stored.
              EXPECT_EQ(app.ui.mods_status->text,
                        fmt::format("Installed '{}' (1 files).{}", manifest.mods[0].name,
                                    MOD_NEEDS_RESET));
              EXPECT_TRUE(app.ui.mods_need_reset);
              EXPECT_EQ(app.ui.menu_page, 4);
            }},
           [](App& app) { app.ui.mods = neighbours_without_updater().make_mod_manager(); });
}

// Shows which source of a dump wins at the first boot. The files are not real dumps, so a boot
// that picks one ends in a problem, and the text of that problem gives away the choice.
TEST_F(WindowEvents, FirstBootPicksTheDumpOrAsksForOne) {
  struct Boot {
    std::string name;
    bool command_line;
    bool saved_file;  // rom_path names a file
    // rom_path names a file that is not there. It shares rom_path with saved_file, so a row sets
    // at most one of the two.
    bool saved_missing;
    bool imported;
    std::string expected;  // the name in the dump problem; empty: the setup asks for a dump
  };
  // The rows go down the order of preference, and the first three also offer a lesser source that
  // must lose. In the third, the imported game beats a rom_path whose file is gone.
  const Boot boots[] = {
      {"the command line first", true, true, false, true, "cli.cci"},
      {"then rom_path as a file", false, true, false, true, "saved.cci"},
      {"then the imported game", false, false, true, true, "cinderwing_vigilant.cci"},
      {"then rom_path even missing", false, false, true, false, "missing"},
      {"none: the setup asks for a dump", false, false, false, false, ""},
  };
  for (const Boot& b : boots) {
    // The first case opens the window with the App's own resume, which boots; the others ask
    // for the first boot alone, sparing the menus' GUI its start.
    const bool through_resume = &b == &boots[0];
    // Lays out the files and settings of the row before the App boots; the first row boots as the
    // window opens, so its setup would come too late for this.
    const auto before = [&b](App& app) {
      const fs::path dir = *app.data_dir;
      const auto junk = [](const fs::path& p) { std::ofstream(p) << "no dump"; };
      if (b.command_line) {
        junk(dir / "cli.cci");
        app.args.rom = (dir / "cli.cci").string();
      }
      if (b.saved_file) {
        junk(dir / "saved.cci");
        app.settings.rom_path = dir / "saved.cci";
      }
      // The file is deliberately not created here, so the path leads nowhere.
      if (b.saved_missing) app.settings.rom_path = dir / "missing.cci";
      if (b.imported) {
        fs::create_directories(dir / "game");
        junk(dir / "game" / "cinderwing_vigilant.cci");
      }
      // Set beforehand so that the check can see the boot clear it.
      app.file_hovered = true;
    };
    const auto boot = [through_resume](App& app, ScriptedMenus&) {
      // With the App's resume the boot has already happened, and a second one here would test
      // something else.
      if (!through_resume) app.first_boot();
    };
    run_case({b.name,
              boot,
              {},
              [&b](const Seen& r) {
                EXPECT_FALSE(r.app.file_hovered);
                if (b.expected.empty()) {
                  EXPECT_TRUE(r.app.setup.is<SetupState::Idle>());
                  return;
                }
                // Must hold before the std::get below, which throws when the setup is in another
                // state.
                ASSERT_TRUE(r.app.setup.is<SetupState::Problem>());
                const auto& problem = std::get<SetupState::Problem>(r.app.setup.value).problem;
                // A missing file is told apart by its title, because that problem is about having
                // no dump, not about a bad one.
                if (b.expected == "missing") {
                  EXPECT_EQ(problem.title, "ROM Required");
                } else {
                  ASSERT_FALSE(problem.paragraphs.empty());
                  // The quotes are part of the search, so the whole file name has to match and not
                  // a piece of a longer path.
                  EXPECT_NE(problem.paragraphs[0].find("'" + b.expected + "'"), std::string::npos)
                      << problem.paragraphs[0];
                }
              }},
             before, through_resume);
  }
}

}  // namespace window_events
}  // namespace
}  // namespace velmor::app
