// The pointer handlers driven by SDL events through the real event loop: cursor and raw motion
// that aim and capture, the wheel, the mouse buttons and the tilt drag; and real relative
// motion from the X server on a display of the test's own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "testing/display/own_display.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor/src/platform/sdl/window.hpp"
#include "velmor/testing/app/window_events_testing.hpp"

namespace velmor::app {
namespace {
namespace window_pointer {

using namespace testing::window_events;
using platform::sdl::CursorGrab;
using settings::Binding;
using settings::BindingKind;
using std::chrono::milliseconds;

constexpr std::uint64_t GENERAL_TITLE = 0x0004000000030700;
// One half is exact in binary floats, and being different from 1 it makes a missing speed factor
// show: a 240 px move must arrive as 120.
constexpr float LAND_SPEED = 0.5F;
constexpr std::uint32_t NO_BUTTONS = 0;

// Starts from a port title and then turns it into a general one. The flag is kept twice, in the
// session and in its aim state, so both have to change together.
void general_title(App& app) {
  port_title(app);
  app.session->system->image->header.program_id = GENERAL_TITLE;
  app.session->is_port_title = false;
  app.session->aim.is_port_title = false;
}

// The pointer held for on-foot look without a grab of the window's, so that SDL keeps sending
// cursor positions; the cursor last seen at (100, 100).
void looking_on_foot(App& app) {
  // Set directly, without asking the window, so the window's own grab stays as it was. Cases that
  // expect a locked grab therefore prove that the handlers asked for it.
  app.held_input.captured = true;
  app.held_input.pointer_mode = input::PointerMode::OnFoot;
  app.held_input.game_aim = input::GAME_AIM_ON_FOOT;
  app.settings.land_aim_speed = LAND_SPEED;
  // The cursor steps of the on-foot cases start here: cursor_to(501, 100) is 401 px away, and
  // cursor_to(340, 420) is 240 right and 320 down, a length of exactly 400 px.
  app.cursor = {100, 100};
  // With this left false, the first cursor event would only record its position and no case could
  // steer with a single event.
  app.cursor_known = true;
}

void port_on_foot(App& app, ScriptedMenus& /*menus*/) {
  port_title(app);
  looking_on_foot(app);
}

// A port title whose pointer stays free: the mouse aim was switched off by key, so no press
// captures it again.
void port_free(App& app, ScriptedMenus& /*menus*/) {
  port_title(app);
  // Without this a button press or a cursor move could capture the pointer, and the cases about a
  // free pointer would test the captured path instead.
  app.aim_off_by_key = true;
}

// Captured motion that does not go to the stylus pans; the pan is what the aim got.
void expect_aim(const Seen& r, float dx, float dy) {
  EXPECT_FLOAT_EQ(r.app.held_input.pan_delta[0], dx);
  EXPECT_FLOAT_EQ(r.app.held_input.pan_delta[1], dy);
}

// What the window really holds, as opposed to held_input.captured, which is the app's own idea of
// the look. The two differ on purpose while the cursor steers: captured stays true with no grab.
CursorGrab grab_of(const Seen& r) {
  return r.app.presenter->window().cursor_grab();
}

// Two sources can steer a captured look: cursor positions, turned into differences, and raw
// motion. cursor_deltas tells which one is in charge. The cases walk through the first capture,
// the limits on a cursor step, the 60 ms that raw motion keeps the cursor out, and the way back.
TEST_F(WindowEvents, CursorAndRawMotionAimAndCapture) {
  // Each case gives a name, a setup that runs before the events, the events in order, and a check
  // of the state they leave. An entry made by later() moves the time between two events.
  const Case cases[] = {
      {"the first cursor event after a focus loss only records the position",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.held_input.game_aim = input::GAME_AIM_ON_FOOT;
         // The state a focus loss leaves: the old position no longer counts, so a difference to it
         // must not be taken.
         app.cursor_known = false;
       },
       {cursor_to(150, 120)},
       [](const Seen& r) {
         EXPECT_FALSE(r.app.held_input.captured);
         // The position is stored, but no difference was made of it, so the look is not turned by
         // a jump from wherever the cursor was before.
         EXPECT_FALSE(r.app.cursor_deltas);
         EXPECT_TRUE(r.app.cursor_known);
         EXPECT_TRUE(r.app.cursor_inside);
         EXPECT_EQ(r.app.cursor, (std::array<float, 2>{150, 120}));
       }},
      {"the next one captures the pointer in the game's aim mode",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.held_input.game_aim = input::GAME_AIM_ON_FOOT;
         app.cursor_known = false;
       },
       {cursor_to(150, 120), cursor_to(151, 120)},
       [](const Seen& r) {
         // A single pixel is enough once a position is known: the first event records (150, 120),
         // the second one moves to 151 and captures.
         EXPECT_TRUE(r.app.held_input.captured);
         EXPECT_EQ(r.app.held_input.pointer_mode, input::PointerMode::OnFoot);
       }},
      {"no capture while the mouse aim was switched off by key",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.held_input.game_aim = input::GAME_AIM_FLYING;
         // The events are those of the case before, which did capture, so this flag is what has to
         // hold the capture back.
         app.aim_off_by_key = true;
       },
       {cursor_to(150, 120), cursor_to(151, 120)},
       [](const Seen& r) { EXPECT_FALSE(r.app.held_input.captured); }},
      {"a cursor jump of 401 px moves the cursor but steers nothing",
       port_on_foot,
       {cursor_to(501, 100)},
       [](const Seen& r) {
         // 501 - 100 is 401 px, one more than the limit, so the whole step is dropped rather than
         // cut down to 400.
         expect_aim(r, 0, 0);
         EXPECT_FALSE(r.app.cursor_deltas);
         // The position is still taken over, so the next step is measured from 501 and not from
         // the old place.
         EXPECT_EQ(r.app.cursor, (std::array<float, 2>{501, 100}));
       }},
      {"a step of exactly 400 px steers, and the grab is let go for the cursor",
       port_on_foot,
       {cursor_to(340, 420)},
       [](const Seen& r) {
         // The sides 240 and 320 make a length of 400, which still counts. At half speed the pan
         // becomes 120 and 160.
         expect_aim(r, 240 * LAND_SPEED, 320 * LAND_SPEED);
         EXPECT_TRUE(r.app.cursor_deltas);
         // The look goes on although the grab is gone. Code that takes a missing grab for a free
         // pointer would end the look here.
         EXPECT_TRUE(r.app.held_input.captured);
         EXPECT_EQ(grab_of(r), CursorGrab::none);
       }},
      {"cursor events within 60 ms of raw motion do not steer",
       port_on_foot,
       {motion(4, 0, 100, 100), later(milliseconds(59)), cursor_to(110, 100)},
       [](const Seen& r) {
         // Only the raw 4 px count, giving 2. Had the cursor's 10 px been added as well, the same
         // hand movement would steer twice and the pan would be 7.
         expect_aim(r, 4 * LAND_SPEED, 0);
         EXPECT_FALSE(r.app.cursor_deltas);
       }},
      {"60 ms after the last raw motion cursor events steer, the grab released",
       port_on_foot,
       {motion(4, 0, 100, 100), later(milliseconds(60)), cursor_to(110, 100),
        later(milliseconds(16)), cursor_to(110, 106)},
       [](const Seen& r) {
         // The raw 4 px are no longer in the sum. The cursor moved 10 right and then 6 down, which
         // gives 5 and 3; with the raw motion kept, x would be 7.
         expect_aim(r, 10 * LAND_SPEED, 6 * LAND_SPEED);
         EXPECT_TRUE(r.app.cursor_deltas);
         EXPECT_EQ(grab_of(r), CursorGrab::none);
       }},
      {"raw motion again takes the steering back and grabs the pointer again",
       port_on_foot,
       {motion(4, 0, 100, 100), later(milliseconds(60)), cursor_to(110, 100),
        later(milliseconds(16)), motion(0, -2, 110, 100)},
       [](const Seen& r) {
         // The grab's renewal starts the look afresh: only the last raw motion is left.
         expect_aim(r, 0, -2 * LAND_SPEED);
         EXPECT_FALSE(r.app.cursor_deltas);
         // The cursor had released the grab, so the lock seen here was asked for anew by the
         // second raw motion.
         EXPECT_EQ(grab_of(r), CursorGrab::locked);
       }},
      {"a clock gone backwards counts as no time since the raw motion",
       port_on_foot,
       {motion(4, 0, 100, 100), later(milliseconds(-500)), cursor_to(110, 100)},
       [](const Seen& r) { EXPECT_FALSE(r.app.cursor_deltas); }},
      {"raw motion in flying aim takes the air speed and inversions",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.held_input.captured = true;
         app.held_input.game_aim = input::GAME_AIM_FLYING;  // the motion pans
         app.settings.air_aim_speed = 2.0F;
         app.settings.invert_air_aim_y = true;
         // Set to catch a mix-up: if flying used the on-foot inversions, x would come out as -6.
         // The right result is 3 * 2 = 6 and 5 * 2 turned round, -10.
         app.settings.invert_land_aim_x = true;
       },
       {motion(3, 5, 0, 0)},
       [](const Seen& r) { expect_aim(r, 6, -10); }},
      {"raw motion with the cursor inside captures in the game's aim mode",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.held_input.game_aim = input::GAME_AIM_FLYING;
         // Stands in for an earlier cursor event, which is what sets this flag in the first case.
         // Raw motion carries no proof of its own that the pointer is over the window.
         app.cursor_inside = true;
       },
       {motion(1, 1, 0, 0)},
       [](const Seen& r) {
         EXPECT_TRUE(r.app.held_input.captured);
         EXPECT_EQ(r.app.held_input.pointer_mode, input::PointerMode::Flying);
         // This capture came from the handlers and not from the setup, so here the window must be
         // locked too.
         EXPECT_EQ(grab_of(r), CursorGrab::locked);
       }},
      {"raw motion under the pause menu captures nothing",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.held_input.game_aim = input::GAME_AIM_FLYING;
         app.cursor_inside = true;
         // The only difference in setup from the case before, so the pause menu alone has to stop
         // the capture.
         app.ui.paused = true;
       },
       {motion(1, 1, 0, 0)},
       [](const Seen& r) { EXPECT_FALSE(r.app.held_input.captured); }},
  };
  for (const Case& c : cases) run_case(c);
}

TEST_F(WindowEvents, WheelNotches) {
  // Makes a check for the buttons a notch presses for a few frames. With no button expected, the
  // frame count must be 0 as well, so a pulse of nothing is also a failure.
  const auto pulses = [](std::uint32_t bits) {
    // Captured by value: the check runs after this lambda has returned, when a reference to the
    // parameter would dangle.
    return [bits](const Seen& r) {
      EXPECT_EQ(r.app.held_input.pulse_buttons, bits);
      EXPECT_EQ(r.app.held_input.pulse_frames, bits == NO_BUTTONS ? 0 : input::WHEEL_FRAMES);
    };
  };
  // The setup counterpart: a port title with a chosen screen layout and a free or captured
  // pointer, the two things that decide which way a notch goes.
  const auto port_on = [](std::uint8_t layout_kind, bool captured) {
    return [layout_kind, captured](App& app, ScriptedMenus&) {
      port_title(app);
      app.session->aim.layout_kind = layout_kind;
      app.held_input.captured = captured;
    };
  };
  constexpr std::uint8_t MODE_SELECT = 11;
  // Stands for the screens on which a free notch goes up or down. Captured, the same screen gives
  // left for a notch up, which shows that the capture overrides the layout.
  constexpr std::uint8_t LARGE_TOP = 4;
  // A positive amount is a notch up, and its sign decides the direction, not its size: 0.5 pulses
  // the same button as 1.
  const Case cases[] = {
      {"up, free, on ModeSelect: D-pad left",
       port_on(MODE_SELECT, false),
       {wheel(1)},
       pulses(input::BUTTON_LEFT)},
      {"down, free, on ModeSelect: D-pad right",
       port_on(MODE_SELECT, false),
       {wheel(-1)},
       pulses(input::BUTTON_RIGHT)},
      {"up, free, on another screen: D-pad up",
       port_on(LARGE_TOP, false),
       {wheel(1)},
       pulses(input::BUTTON_UP)},
      {"down, free, on another screen: D-pad down",
       port_on(LARGE_TOP, false),
       {wheel(-1)},
       pulses(input::BUTTON_DOWN)},
      {"up, captured: D-pad left",
       port_on(LARGE_TOP, true),
       {wheel(1)},
       pulses(input::BUTTON_LEFT)},
      {"down, captured: D-pad right",
       port_on(MODE_SELECT, true),
       {wheel(-1)},
       pulses(input::BUTTON_RIGHT)},
      {"half a notch up counts",
       port_on(LARGE_TOP, false),
       {wheel(0.5F)},
       pulses(input::BUTTON_UP)},
      {"a free notch in a general title does nothing",
       [](App& app, ScriptedMenus&) { general_title(app); },
       {wheel(1)},
       pulses(NO_BUTTONS)},
      {"a notch under the pause menu does nothing",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // Captured, so the notch would pulse D-pad left if the pause menu did not stop it.
         app.held_input.captured = true;
         app.ui.paused = true;
       },
       {wheel(1)},
       pulses(NO_BUTTONS)},
      {"a notch the menus took does nothing while free",
       [](App& app, ScriptedMenus& menus) {
         port_title(app);
         // The scripted menus claim the event, and a notch they have used must not also reach the
         // game.
         menus.consume = true;
       },
       {wheel(1)},
       pulses(NO_BUTTONS)},
      {"a notch during a key rebinding binds WheelUp to the slot and does nothing else",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // Slot 0 is the binding of A, as the checks show; the mouse button cases use slot 1,
         // which is B.
         app.ui.key_rebind = 0;
       },
       {wheel(1)},
       [](const Seen& r) {
         EXPECT_EQ(r.app.settings.keys.a, Binding::of(BindingKind::MouseWheelUp));
         // The live input works from its own copy of the keys, so a new binding has to reach both
         // places to take effect at once and be saved.
         EXPECT_EQ(r.app.held_input.keys.a, Binding::of(BindingKind::MouseWheelUp));
         EXPECT_FALSE(r.app.ui.key_rebind);
         EXPECT_TRUE(r.saved());
         EXPECT_EQ(r.app.held_input.pulse_frames, 0);
         // The rebinding takes the notch before the menus get it; otherwise the menu under the
         // prompt would scroll with the same notch.
         EXPECT_EQ(r.menus_saw(WHEEL_INDEX), 0U);
       }},
      {"a notch bound to A holds A, not the D-pad",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.settings.keys.a = Binding::of(BindingKind::MouseWheelDown);
         // The handlers' copy is brought in line by hand, because the setup changes the settings
         // directly.
         app.held_input.keys = app.settings.keys;
       },
       {wheel(-1)},
       pulses(input::BUTTON_A)},
      {"a notch bound to the bottom-screen toggle asks for the bottom screen",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         app.settings.keys.toggle_bottom = Binding::of(BindingKind::MouseWheelUp);
         app.held_input.keys = app.settings.keys;
       },
       {wheel(1)},
       [](const Seen& r) {
         // The toggle is a request left for the session and not a console button, so the pulse has
         // to stay empty.
         EXPECT_TRUE(r.app.session->aim.bottom_toggle_request);
         EXPECT_EQ(r.app.held_input.pulse_buttons, NO_BUTTONS);
       }},
  };
  for (const Case& c : cases) run_case(c);
}

TEST_F(WindowEvents, MouseButtons) {
  // Takes the title setup as a function, so one helper serves port and general titles. The pointer
  // state is set after the title, so it is what the events meet.
  const auto captured_in = [](void (*title)(App&)) {
    return [title](App& app, ScriptedMenus&) {
      title(app);
      looking_on_foot(app);
    };
  };
  // No title is set up: a waiting rebinding takes the button whether or not a game would want it.
  const auto rebinding = [](App& app, ScriptedMenus&) { app.ui.key_rebind = 1; };
  const auto binds = [](Binding binding) {
    return [binding](const Seen& r) {
      EXPECT_EQ(r.app.settings.keys.b, binding);
      EXPECT_FALSE(r.app.ui.key_rebind);
      // The press must not reach the menus as well, or it would click whatever lies under the
      // cursor.
      EXPECT_EQ(r.menus_saw(BUTTON_INDEX), 0U);
    };
  };
  // B from a mouse button is held in extra_bits, apart from the held_buttons of bound buttons. The
  // whole field is compared, so any other extra bit fails the check.
  const auto b_held = [](bool held) {
    return [held](const Seen& r) {
      EXPECT_EQ(r.app.held_input.extra_bits, held ? input::BUTTON_B : NO_BUTTONS);
    };
  };
  const Case cases[] = {
      {"the left button bound to L touches while free",
       port_free,
       {mouse_button(SDL_BUTTON_LEFT, true)},
       [](const Seen& r) {
         // The binding to L gives way to the touch screen while the pointer is free.
         EXPECT_TRUE(r.app.cursor_touch_on);
         EXPECT_EQ(r.app.held_input.held_buttons, NO_BUTTONS);
       }},
      {"its release ends the touch and lets go of L",
       [](App& app, ScriptedMenus& menus) {
         port_free(app, menus);
         app.held_input.held_buttons = input::BUTTON_L;  // pressed while captured
       },
       {mouse_button(SDL_BUTTON_LEFT, true), mouse_button(SDL_BUTTON_LEFT, false)},
       [](const Seen& r) {
         EXPECT_FALSE(r.app.cursor_touch_on);
         // The release clears both the touch and L, whatever the pointer's state is by then. If it
         // cleared only what the present state would have started, L would stay stuck.
         EXPECT_EQ(r.app.held_input.held_buttons, NO_BUTTONS);
       }},
      {"a touch whose pointer was captured before the release ends with it, and so does L",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // Free, with the game's aim waiting: the next cursor move captures the pointer.
         app.held_input.pointer_mode = input::PointerMode::Released;
         // Together with a known cursor this lets the 1 px move between press and release capture
         // the pointer, so the press begins as a touch and the release comes while captured.
         app.held_input.game_aim = input::GAME_AIM_ON_FOOT;
         app.cursor = {100, 100};
         app.cursor_known = true;
       },
       {mouse_button(SDL_BUTTON_LEFT, true), cursor_to(101, 100),
        mouse_button(SDL_BUTTON_LEFT, false)},
       [](const Seen& r) {
         // Has to hold first: without the capture the rest would only repeat the plain release of
         // a free pointer.
         ASSERT_TRUE(r.app.held_input.captured);
         EXPECT_FALSE(r.app.cursor_touch_on);
         // The touch handed to the game is kept apart from the flag above, and it too has to end,
         // or the game would see the stylus held down.
         EXPECT_EQ(r.app.held_input.cursor_touch.pressed, 0U);
         EXPECT_EQ(r.app.held_input.held_buttons, NO_BUTTONS);
       }},
      {"a left press the menus took touches nothing",
       [](App& app, ScriptedMenus& menus) {
         port_title(app);
         menus.consume = true;
       },
       {mouse_button(SDL_BUTTON_LEFT, true)},
       [](const Seen& r) { EXPECT_FALSE(r.app.cursor_touch_on); }},
      {"the left button bound to L presses L while captured",
       captured_in(port_title),
       {mouse_button(SDL_BUTTON_LEFT, true)},
       [](const Seen& r) {
         EXPECT_FALSE(r.app.cursor_touch_on);
         EXPECT_EQ(r.app.held_input.held_buttons, input::BUTTON_L);
         // Firing is what the left button does only when nothing is bound to it, so a press of L
         // must not fire as well.
         EXPECT_FALSE(r.app.held_input.fire);
       }},
      {"an unbound left button fires while captured",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         looking_on_foot(app);
         // Moves L to a key, which leaves the left button without a binding.
         app.settings.keys.l = Binding::key(settings::KeyCode::KeyQ);
         app.held_input.keys = app.settings.keys;
       },
       {mouse_button(SDL_BUTTON_LEFT, true)},
       [](const Seen& r) {
         EXPECT_TRUE(r.app.held_input.fire);
         EXPECT_EQ(r.app.held_input.held_buttons, NO_BUTTONS);
       }},
      {"right, bound only to the free camera, holds B while free in a port title",
       port_free,
       {mouse_button(SDL_BUTTON_RIGHT, true)},
       b_held(true)},
      {"and its release lets go of B",
       port_free,
       {mouse_button(SDL_BUTTON_RIGHT, true), mouse_button(SDL_BUTTON_RIGHT, false)},
       b_held(false)},
      {"right while captured works the free camera",
       captured_in(port_title),
       {mouse_button(SDL_BUTTON_RIGHT, true)},
       [](const Seen& r) {
         // While captured the binding to the free camera wins; B is what the same button gives
         // when the pointer is free.
         EXPECT_TRUE(r.app.held_input.free_cam_held);
         EXPECT_EQ(r.app.held_input.extra_bits, NO_BUTTONS);
       }},
      {"back holds B while free in a port title",
       port_free,
       {mouse_button(SDL_BUTTON_X1, true)},
       b_held(true)},
      {"back holds nothing while captured",
       captured_in(port_title),
       {mouse_button(SDL_BUTTON_X1, true)},
       b_held(false)},
      {"back's release lets go of B",
       port_free,
       {mouse_button(SDL_BUTTON_X1, true), mouse_button(SDL_BUTTON_X1, false)},
       b_held(false)},
      {"forward does nothing",
       port_free,
       {mouse_button(SDL_BUTTON_X2, true)},
       [](const Seen& r) {
         EXPECT_EQ(r.app.held_input.extra_bits, NO_BUTTONS);
         EXPECT_EQ(r.app.held_input.held_buttons, NO_BUTTONS);
       }},
      {"middle in a general title sets its mouse bit while captured",
       captured_in(general_title),
       {mouse_button(SDL_BUTTON_MIDDLE, true)},
       [](const Seen& r) { EXPECT_EQ(r.app.held_input.mouse_bits, 0x80U); }},
      {"and its release clears it",
       captured_in(general_title),
       {mouse_button(SDL_BUTTON_MIDDLE, true), mouse_button(SDL_BUTTON_MIDDLE, false)},
       [](const Seen& r) { EXPECT_EQ(r.app.held_input.mouse_bits, 0U); }},
      {"middle in a general title sets nothing while free",
       [](App& app, ScriptedMenus&) { general_title(app); },
       {mouse_button(SDL_BUTTON_MIDDLE, true)},
       [](const Seen& r) { EXPECT_EQ(r.app.held_input.mouse_bits, 0U); }},
      {"a rebinding takes back",
       rebinding,
       {mouse_button(SDL_BUTTON_X1, true)},
       binds(Binding::of(BindingKind::MouseBack))},
      {"a rebinding takes forward",
       rebinding,
       {mouse_button(SDL_BUTTON_X2, true)},
       binds(Binding::of(BindingKind::MouseForward))},
      {"a rebinding takes another button with its number",
       rebinding,
       {mouse_button(7, true)},
       binds(Binding::mouse_other(7))},
      {"a press the game may own takes the capture back",
       [](App& app, ScriptedMenus&) {
         port_title(app);
         // The aim mode is set but the pointer is not captured. Unlike port_free, aim_off_by_key
         // is not set, so even the forward button, which does nothing else, may capture again.
         app.held_input.pointer_mode = input::PointerMode::OnFoot;
       },
       {mouse_button(SDL_BUTTON_X2, true)},
       [](const Seen& r) {
         EXPECT_TRUE(r.app.held_input.captured);
         EXPECT_EQ(r.app.held_input.pointer_mode, input::PointerMode::OnFoot);
       }},
  };
  for (const Case& c : cases) run_case(c);
}

// The tilt is the distance from where the button went down, at 0.01 radians a pixel: 100 px give
// 1.0. It is not summed up from the moves, so going back to the anchor gives 0 again.
TEST_F(WindowEvents, RightDragTiltsAGeneralTitle) {
  struct Drag {
    std::string name;
    std::vector<SDL_Event> events;
    std::array<float, 2> tilt;
  };
  // 200 px would be 2.0 radians, so that case shows the limit of a quarter turn, 1.5707964.
  const Drag drags[] = {
      {"100 px to the right", {cursor_to(200, 100)}, {1.0F, 0}},
      {"200 px to the right stops at a quarter turn", {cursor_to(300, 100)}, {1.5707964F, 0}},
      {"30 px up and 40 px left", {cursor_to(70, 60)}, {-0.3F, -0.4F}},
      {"back to the anchor", {cursor_to(250, 100), cursor_to(100, 100)}, {0, 0}},
      {"the release ends it", {cursor_to(200, 100), mouse_button(SDL_BUTTON_RIGHT, false)}, {0, 0}},
  };
  for (const Drag& d : drags) {
    // The cursor comes first, so that the press finds it at (100, 100) and takes that as the
    // anchor.
    std::vector<SDL_Event> events = {cursor_to(100, 100), mouse_button(SDL_BUTTON_RIGHT, true)};
    events.insert(events.end(), d.events.begin(), d.events.end());
    run_case({d.name, [](App& app, ScriptedMenus&) { general_title(app); }, events,
              [&d](const Seen& r) {
                EXPECT_FLOAT_EQ(r.app.held_input.tilt[0], d.tilt[0]);
                EXPECT_FLOAT_EQ(r.app.held_input.tilt[1], d.tilt[1]);
                // The drag stays on in all cases but the release, which is told apart by its name;
                // renaming that case means changing this text too.
                EXPECT_EQ(r.app.held_input.tilt_drag, d.name != "the release ends it");
              }});
  }
}

// X input through xdotool, waited for one step after the other.
bool xdotool(const std::vector<std::string>& arguments) {
  auto child = base::ChildProcess::start("xdotool", arguments);
  // A tool that cannot be started counts as a failed step, so the run ends at once and does not
  // wait for its time limit.
  if (!child) return false;
  // This blocks the event loop, so it has a limit; running out of time counts as failure, like a
  // nonzero exit code.
  const auto exit = child->wait_for(std::chrono::seconds(10));
  return exit && exit->code == 0;
}

// Forwards the loop to the record, and steps through the X input as the window gets ready.
struct RelativeMotionRun final : platform::WindowHandler {
  App& app;
  std::string id;
  bool focused = false;
  // 0: pointer and focus not yet sent; 1: waiting for both to arrive; 2: capture asked for; 3:
  // relative motion sent. It only goes up, so each input is sent once.
  int step = 0;
  bool xdotool_failed = false;
  std::chrono::steady_clock::time_point give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(15);

  explicit RelativeMotionRun(App& a) : app(a) {}

  void resumed(platform::sdl::EventLoop& loop) override {
    platform::sdl::WindowAttributes attributes;
    attributes.title = "relative motion";
    attributes.inner_size = {320, 240};
    auto made = present::Presenter::create(loop, attributes, present::PresenterKind::software);
    ASSERT_TRUE(made) << made.error();
    app.presenter = std::move(*made);
    const auto handle = app.presenter->window().native_handle();
    ASSERT_TRUE(handle.has_value()) << handle.error();
    // xdotool takes the window as a decimal number in its arguments.
    id = std::to_string(handle->window);
  }
  void window_event(platform::sdl::EventLoop& loop,
                    const platform::sdl::WindowEvent& event) override {
    // Noted here for the steps below; the event still goes on to the app, which must see every
    // one.
    if (const auto* f = std::get_if<platform::sdl::Focused>(&event.kind)) focused = f->focused;
    app.window_event(loop, event);
  }
  void device_event(platform::sdl::EventLoop& loop,
                    const platform::sdl::DeviceEvent& event) override {
    app.device_event(loop, event);
  }
  void about_to_wait(platform::sdl::EventLoop& /*loop*/) override {
    // Runs each time the loop has handled its events, so each step can look at what the events of
    // the step before have changed.
    if (step == 0) {
      xdotool_failed = !xdotool(
          {"mousemove", "--sync", "--window", id, "40", "50", "windowfocus", "--sync", id});
      step = 1;
    } else if (step == 1 && focused && app.cursor_inside) {
      // Asks for the capture directly, since the test keeps motion from capturing by itself.
      app.set_pointer_mode(static_cast<std::uint8_t>(input::PointerMode::OnFoot));
      step = 2;
    } else if (step == 2 && app.presenter->window().cursor_grab() == CursorGrab::locked) {
      // Only once the pointer is captured: motion before that moves the cursor.
      xdotool_failed = xdotool_failed || !xdotool({"mousemove_relative", "--", "12", "7"});
      // Set only after the motion is sent, so a pan from earlier events cannot be taken for the
      // result.
      step = 3;
    }
  }
  [[nodiscard]] bool exit_requested() const override {
    // The motion may come in pieces.
    const auto& pan = app.held_input.pan_delta;
    // The limits are -6 and 3.5, x being negative because the test inverts it. Comparing for at
    // least that much also ends the run on an overshoot, which the exact checks after it then
    // report.
    const bool moved = step == 3 && pan[0] <= -12 * LAND_SPEED && pan[1] >= 7 * LAND_SPEED;
    // A failed tool or the time limit ends the loop too, so a missing focus or grab cannot hang
    // the test.
    return moved || xdotool_failed || std::chrono::steady_clock::now() > give_up;
  }
};

// On an X server of its own: a window of another test on the shared one may take the focus and
// the pointer.
TEST(WindowPointer, RelativeMotionFromTheServerReachesTheAim) {
  const velmor::testing::OwnDisplay display("1024x768x24", false);
  ASSERT_FALSE(display.display().empty());
  // The prefix keeps the inner test out of an ordinary run, where it would use the shared display.
  // The name is plain text and must follow any renaming of that test.
  EXPECT_TRUE(display.run_test("WindowPointer.DISABLED_RelativeMotionOnTheOwnDisplay"));
}

// Run by the test above, on its display.
TEST(WindowPointer, DISABLED_RelativeMotionOnTheOwnDisplay) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  const storage::testing::ScratchFolder dir;
  // Set before the app is made, so that whatever it saves goes to the scratch folder.
  storage::set_settings_path(dir / "settings.toml");
  testing::TestApp t{dir.path(), std::chrono::steady_clock::now()};
  App& app = *t.app;
  port_title(app);
  app.held_input.game_aim = input::GAME_AIM_ON_FOOT;
  app.aim_off_by_key = true;  // captured by the run, not by the first motion
  app.settings.land_aim_speed = LAND_SPEED;
  // Gives the two axes different signs, so the result shows that the on-foot settings were applied
  // to motion from the server.
  app.settings.invert_land_aim_x = true;
  RelativeMotionRun run(app);
  platform::sdl::SdlWindowSystem windows;
  ASSERT_TRUE(windows.run(run).has_value());
  // Put back before the checks below, since a failed ASSERT leaves the test at once.
  storage::set_settings_path(std::nullopt);
  // Checked first, because a failed tool also leaves the later steps undone and would be reported
  // as a missing focus.
  ASSERT_FALSE(run.xdotool_failed);
  ASSERT_EQ(run.step, 3) << "the window never had the focus and the pointer, or never captured it"
                         << " (focused " << run.focused << ", inside " << app.cursor_inside
                         << ", cursor deltas " << app.cursor_deltas << ", grab "
                         << static_cast<int>(app.presenter->window().cursor_grab()) << ")";
  EXPECT_EQ(app.presenter->window().cursor_grab(), CursorGrab::locked);
  // Exact, where the run only waited for at least this much: 12 px at half speed, inverted, is -6,
  // and 7 px down is 3.5.
  EXPECT_FLOAT_EQ(app.held_input.pan_delta[0], -12 * LAND_SPEED);
  EXPECT_FLOAT_EQ(app.held_input.pan_delta[1], 7 * LAND_SPEED);
}

}  // namespace window_pointer
}  // namespace
}  // namespace velmor::app
