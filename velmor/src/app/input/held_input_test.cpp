// The held input: bindings held by several slots, the camera slots, wheel notches, the
// membership tests of the key table, pointer release and the motion routing of the stylus.
#include "velmor/src/app/input/held_input.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velmor/src/app/input/pointer_mode.hpp"

namespace velmor::app::input {
namespace {

using settings::Binding;
using settings::BindingKind;
using settings::KeyCode;
using settings::Keys;

// Checks HeldInput mostly through one table of small scripts, each building an input, acting on it
// and checking the result. The cases cover shared bindings, the camera slots, wheel notches,
// capture and release, stylus motion and clearing. Two further tests cover the key table's
// membership functions and the button mask. The starting state matters throughout: a default
// HeldInput has a released pointer and a dragging stylus, and several cases rely on just that.
Keys all_unbound() {
  Keys keys;
  for (std::size_t i = 0; i < Keys::SLOT_COUNT; ++i) keys.slot(i) = Binding::unbound();
  return keys;
}

// Captures through set_pointer_mode rather than by setting the flag, so the stylus and pointer
// mode are reset as they are in use.
HeldInput captured(PointerMode mode) {
  HeldInput held;
  set_pointer_mode(held, mode, nullptr, false);
  return held;
}

// act may hold checks of its own for states that are gone by the end; check gets the final input
// as const.
struct HeldCase {
  std::string what;
  std::function<HeldInput()> start;
  std::function<void(HeldInput&)> act;
  std::function<void(const HeldInput&)> check;
};

TEST(HeldInput, BindingsCameraSlotsWheelMotionAndRelease) {
  const Binding shift = Binding::key(KeyCode::ShiftLeft);
  const std::vector<HeldCase> cases = {
      {"a key in both the sprint and the circle_up slot acts through both",
       [&] {
         HeldInput h;
         h.keys.circle_up = shift;  // a hand-edited file; the sprint slot has Shift already
         return h;
       },
       [&](HeldInput& h) { h.press(shift, true); },
       [](const HeldInput& h) {
         EXPECT_TRUE(h.sprint_held);
         EXPECT_TRUE(h.circle_dirs[0]);
         // Neither slot is a button slot, so the key adds no console bits.
         EXPECT_EQ(h.held_buttons, 0U);
       }},
      {"a key of two button slots holds both bits until released",
       [] {
         HeldInput h;
         // Two slots now hold one key, so a single press must set both bits and a single release
         // must clear both.
         h.keys.zr = h.keys.a;
         return h;
       },
       [](HeldInput& h) {
         h.press(h.keys.a, true);
         EXPECT_EQ(h.held_buttons, BUTTON_A | BUTTON_ZR);
         h.press(h.keys.a, false);
       },
       [](const HeldInput& h) { EXPECT_EQ(h.held_buttons, 0U); }},
      {"the camera slots set nothing while the pointer is released", [] { return HeldInput{}; },
       [](HeldInput& h) {
         // A camera press takes its value from captured, which is false here, so even a real press
         // holds nothing.
         h.press(h.keys.free_camera, true);
         h.press(h.keys.center_camera, true);
       },
       [](const HeldInput& h) {
         EXPECT_FALSE(h.free_cam_held);
         EXPECT_FALSE(h.center_held);
         EXPECT_FALSE(h.center_edge);
       }},
      {"captured, the centre key gives one edge per press and its release always clears",
       [] { return captured(PointerMode::OnFoot); },
       [](HeldInput& h) {
         h.press(h.keys.center_camera, true);
         // Clears the edge as if it had been reported. center_held is still true, so the repeated
         // press must not set it again.
         h.center_edge = false;
         h.press(h.keys.center_camera, true);  // key repeat: no second edge
         EXPECT_FALSE(h.center_edge);
         h.press(h.keys.free_camera, true);
         EXPECT_TRUE(h.free_cam_held);
         h.press(h.keys.free_camera, false);
         h.press(h.keys.center_camera, false);
       },
       [](const HeldInput& h) {
         EXPECT_FALSE(h.center_held);
         EXPECT_FALSE(h.free_cam_held);
       }},
      {"a camera key that also holds a button presses only the button",
       [] {
         HeldInput h = captured(PointerMode::OnFoot);
         // The A slot uses the key first, which shuts out the camera slot.
         h.keys.a = h.keys.center_camera;
         return h;
       },
       [](HeldInput& h) { h.press(h.keys.center_camera, true); },
       [](const HeldInput& h) {
         EXPECT_EQ(h.held_buttons, BUTTON_A);
         EXPECT_FALSE(h.center_edge);
         EXPECT_FALSE(h.center_held);
       }},
      {"a wheel notch on a centre-only binding, released: no edge",
       [&] {
         HeldInput h;
         // The binding matches, but without capture the notch must not leave an edge behind for a
         // later capture.
         h.keys.center_camera = Binding::of(BindingKind::MouseWheelUp);
         return h;
       },
       [](HeldInput& h) { h.wheel_step(Binding::of(BindingKind::MouseWheelUp)); },
       [](const HeldInput& h) { EXPECT_FALSE(h.center_edge); }},
      {"a wheel notch on a centre-only binding, captured: the edge, nothing left held",
       [&] {
         HeldInput h = captured(PointerMode::OnFoot);
         h.keys.center_camera = Binding::of(BindingKind::MouseWheelUp);
         return h;
       },
       [](HeldInput& h) { h.wheel_step(Binding::of(BindingKind::MouseWheelUp)); },
       [](const HeldInput& h) {
         EXPECT_TRUE(h.center_edge);
         // Unlike a key, a notch never leaves the centre slot held, so the next one can give an
         // edge again.
         EXPECT_FALSE(h.center_held);
       }},
      {"a wheel notch holds its buttons, directions and sprint for four frames",
       [] {
         HeldInput h;
         // One notch must reach a button, a C-stick direction and sprint together, since each kind
         // of slot is tested on its own.
         h.keys.a = h.keys.c_left = h.keys.sprint = Binding::of(BindingKind::MouseWheelDown);
         return h;
       },
       [](HeldInput& h) { h.wheel_step(Binding::of(BindingKind::MouseWheelDown)); },
       [](const HeldInput& h) {
         EXPECT_TRUE(h.pulse_active);
         EXPECT_EQ(h.pulse_buttons, BUTTON_A);
         EXPECT_EQ(h.pulse_frames, 4);
         // Entries 4 to 7 are the C-stick's, and left is the third of them.
         EXPECT_EQ(h.wheel_dirs[6], 4);
         EXPECT_EQ(h.sprint_pulse, 4);
       }},
      {"an unbound wheel does nothing", [] { return HeldInput{}; },
       [](HeldInput& h) { h.wheel_step(Binding::of(BindingKind::MouseWheelUp)); },
       [](const HeldInput& h) {
         EXPECT_FALSE(h.pulse_active);
         EXPECT_EQ(h.wheel_dirs, (std::array<std::uint8_t, 8>{}));
       }},
      {"MouseOther 5 presses only its own button number",
       [] {
         HeldInput h;
         h.keys.x = Binding::mouse_other(5);
         return h;
       },
       [](HeldInput& h) {
         // For kind 5 the second number must match as well: 6 presses nothing, 5 presses X.
         h.press_if_bound(5, 6, true);
         EXPECT_EQ(h.held_buttons, 0U);
         h.press_if_bound(5, 5, true);
       },
       [](const HeldInput& h) { EXPECT_EQ(h.held_buttons, BUTTON_X); }},
      {"a second release changes nothing but the stylus",
       [] {
         HeldInput h = captured(PointerMode::OnFoot);
         h.r_edge = h.center_held = h.y_edge = h.free_cam_held = true;
         // This first release is part of the setup. The stylus and motion fields are spoiled after
         // it, so what is restored below is the work of the second release.
         set_pointer_mode(h, PointerMode::Released, nullptr, false);
         h.stylus_x = 30;
         h.stylus_state = STYLUS_LIFTED;
         h.stylus_wait = 1;
         h.pan_delta = {3, 4};
         return h;
       },
       [](HeldInput& h) { set_pointer_mode(h, PointerMode::Released, nullptr, false); },
       [](const HeldInput& h) {
         EXPECT_FALSE(h.captured);
         // A released pointer is recorded as Flying; only captured tells the two apart.
         EXPECT_EQ(h.pointer_mode, PointerMode::Flying);
         EXPECT_FALSE(h.r_edge || h.center_held || h.y_edge || h.free_cam_held);
         EXPECT_EQ(h.stylus_x, 160);
         EXPECT_EQ(h.stylus_y, 120);
         EXPECT_EQ(h.stylus_state, STYLUS_DRAGGING);
         EXPECT_EQ(h.stylus_wait, 1);  // kept
         // The motion for the hooks is emptied as well, although the pointer was already released.
         EXPECT_EQ(h.pan_delta, (std::array<float, 2>{}));
       }},
      {"capturing keeps the edges and resets the stylus",
       [] {
         HeldInput h;
         h.r_edge = true;
         h.stylus_down = h.fire = true;
         h.look_delta = {1, 2};
         return h;
       },
       [](HeldInput& h) { set_pointer_mode(h, PointerMode::OnFoot, nullptr, false); },
       [](const HeldInput& h) {
         EXPECT_TRUE(h.captured);
         EXPECT_EQ(h.pointer_mode, PointerMode::OnFoot);
         // An edge set before the capture must survive it, while the stylus button, fire and the
         // collected look motion start afresh.
         EXPECT_TRUE(h.r_edge);
         EXPECT_FALSE(h.stylus_down || h.fire);
         EXPECT_EQ(h.look_delta, (std::array<float, 2>{}));
       }},
      {"motion while released with the stylus dragging is dropped", [] { return HeldInput{}; },
       [](HeldInput& h) { h.add_motion(25, -10); },
       [](const HeldInput& h) {
         // With no aim report the motion takes the stylus path, and a dragging stylus moves only
         // while captured, so no field may change.
         EXPECT_EQ(h.stylus_x, 160);
         EXPECT_EQ(h.stylus_y, 120);
         EXPECT_EQ(h.look_delta, (std::array<float, 2>{}));
         EXPECT_EQ(h.pan_delta, (std::array<float, 2>{}));
       }},
      {"flying aim sends the motion to the hooks",
       [] {
         HeldInput h = captured(PointerMode::Flying);
         // A report of 0 turns Flying motion away from the stylus; with the default of no report
         // it would drag it.
         h.game_aim = GAME_AIM_FLYING;
         return h;
       },
       [](HeldInput& h) {
         h.add_motion(3, 4);
         h.add_motion(1, 1);
       },
       [](const HeldInput& h) {
         // The two motions add up, 3 + 1 and 4 + 1, since nothing takes the delta in between.
         EXPECT_EQ(h.pan_delta, (std::array<float, 2>{4, 5}));
         EXPECT_EQ(h.stylus_x, 160);
       }},
      {"without an aim report the stylus drags, clamped to the screen",
       [] { return captured(PointerMode::Flying); }, [](HeldInput& h) { h.add_motion(400, -500); },
       [](const HeldInput& h) {
         // 160 + 400 is held at the last column, 319, and 120 - 500 at row 0. Flying mode has no
         // lift at 300, so the stylus is still dragging.
         EXPECT_EQ(h.stylus_x, 319);
         EXPECT_EQ(h.stylus_y, 0);
         EXPECT_EQ(h.stylus_state, STYLUS_DRAGGING);
       }},
      {"a drag past x 300 lifts the stylus there; later motion collects for its return",
       [] {
         HeldInput h = captured(PointerMode::OnFoot);
         // Needed to route the motion to the stylus; on foot without the button it would go to the
         // hooks.
         h.stylus_button(true);
         return h;
       },
       [](HeldInput& h) {
         h.add_motion(100, 5);
         EXPECT_EQ(h.stylus_x, 260);
         // 260 + 41 = 301 is one unit past the reach, so x stops at 300 and the lift begins.
         h.add_motion(41, 0);
         h.add_motion(7, -2);
       },
       [](const HeldInput& h) {
         EXPECT_EQ(h.stylus_x, 300);
         // Only the first motion's 5 moved y. The later -2 came after the drag had ended and shows
         // up in look_delta instead.
         EXPECT_EQ(h.stylus_y, 125);
         EXPECT_EQ(h.stylus_state, STYLUS_TOUCHING);
         EXPECT_EQ(h.stylus_wait, 2);
         EXPECT_EQ(h.look_delta, (std::array<float, 2>{7, -2}));
       }},
      {"the other way it lifts at x 20, and letting go of the button drops what collected",
       [] {
         HeldInput h = captured(PointerMode::OnFoot);
         h.stylus_button(true);
         return h;
       },
       [](HeldInput& h) {
         // 160 - 141 = 19 lies 141 from the centre, one past the reach, so x is set to 20.
         h.add_motion(-141, 0);
         EXPECT_EQ(h.stylus_x, 20);
         h.add_motion(-5, 0);
         // The stylus is no longer dragging, so this release throws away the -5 collected just
         // before.
         h.stylus_button(false);
       },
       [](const HeldInput& h) {
         EXPECT_EQ(h.stylus_state, STYLUS_TOUCHING);
         EXPECT_EQ(h.look_delta, (std::array<float, 2>{}));
         EXPECT_FALSE(h.stylus_down);
       }},
      {"on foot without the stylus button the motion goes to the hooks",
       [] { return captured(PointerMode::OnFoot); }, [](HeldInput& h) { h.add_motion(-2, 9); },
       [](const HeldInput& h) {
         // With stylus_down false the motion passes the stylus by, and x stays at the centre.
         EXPECT_EQ(h.pan_delta, (std::array<float, 2>{-2, 9}));
         EXPECT_EQ(h.stylus_x, 160);
       }},
      {"clearing lets go of everything held and forgets the game's aim",
       [] {
         HeldInput h = captured(PointerMode::OnFoot);
         // Gives the held fields values other than their defaults, so a field that clear forgets
         // shows up below.
         h.held_buttons = BUTTON_A;
         h.circle_dirs[2] = h.cstick_dirs[1] = true;
         h.wheel_dirs[5] = 3;
         h.pulse_active = true;
         h.pulse_buttons = BUTTON_B;
         h.sprint_pulse = 2;
         h.cursor_touch = {1, 40, 50};
         h.mouse_bits = h.extra_bits = 0x80;
         h.stylus_down = h.fire = h.walk = h.sprint_held = true;
         h.r_prev = h.r_edge = h.center_held = h.center_edge = true;
         h.y_prev = h.y_edge = h.free_cam_held = true;
         h.tilt = {0.5F, 0.25F};
         h.game_aim = GAME_AIM_ON_FOOT;
         h.game_aim_age = 3;
         h.pan_delta = {1, 1};
         return h;
       },
       [](HeldInput& h) { h.clear(); },
       [](const HeldInput& h) {
         // A freshly captured input supplies the empty direction and wheel arrays to compare with.
         HeldInput expected = captured(PointerMode::OnFoot);
         expected.cursor_touch = {0, 40, 50};
         expected.pan_delta = {1, 1};
         EXPECT_EQ(h.held_buttons, 0U);
         EXPECT_EQ(h.circle_dirs, expected.circle_dirs);
         EXPECT_EQ(h.cstick_dirs, expected.cstick_dirs);
         EXPECT_EQ(h.wheel_dirs, expected.wheel_dirs);
         EXPECT_FALSE(h.pulse_active);
         EXPECT_EQ(h.pulse_buttons, 0U);
         EXPECT_EQ(h.sprint_pulse, 0);
         EXPECT_EQ(h.cursor_touch.pressed, 0);
         // Only the pressed flag is cleared; the last cursor position stays.
         EXPECT_EQ(h.cursor_touch.x, 40);
         EXPECT_EQ(h.mouse_bits | h.extra_bits, 0U);
         EXPECT_FALSE(h.stylus_down || h.fire || h.walk || h.sprint_held || h.r_prev || h.r_edge ||
                      h.center_held || h.center_edge || h.y_prev || h.y_edge || h.free_cam_held);
         EXPECT_EQ(h.tilt, (std::array<float, 2>{}));
         EXPECT_EQ(h.game_aim, GAME_AIM_NONE);
         EXPECT_EQ(h.game_aim_age, 0);
         EXPECT_TRUE(h.captured);                               // the pointer stays as it is
         EXPECT_EQ(h.pan_delta, (std::array<float, 2>{1, 1}));  // the frame step's to take
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own input, so nothing passes from one to the next.
    HeldInput held = c.start();
    c.act(held);
    c.check(held);
  }
}

TEST(HeldInput, KeyTableMembership) {
  const Keys unbound = all_unbound();
  // Every slot holds the unbound value here, yet it must not count as bound, or an unset input
  // would match each empty slot.
  EXPECT_FALSE(unbound.binds_main(Binding::unbound()));
  EXPECT_FALSE(unbound.binds(Binding::unbound()));

  const Keys keys;  // the defaults: centre camera on the middle button, sprint on Shift
  struct Case {
    Binding binding;
    // main is the narrower test: no row is true for main and false for any.
    bool main, any;
  };
  const std::vector<Case> cases = {
      {Binding::key(KeyCode::Enter), true, true},
      {Binding::key(KeyCode::ShiftLeft), true, true},  // slot 23 counts as main
      {Binding::of(BindingKind::MouseMiddle), false, true},
      {Binding::of(BindingKind::MouseRight), false, true},
      {Binding::key(KeyCode::KeyZ), false, false},
      {Binding::of(BindingKind::MouseWheelUp), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binding.to_name());
    // The mouse button rows separate the two functions: bound in the table, but not in a main
    // slot.
    EXPECT_EQ(keys.binds_main(c.binding), c.main);
    EXPECT_EQ(keys.binds(c.binding), c.any);
  }
  EXPECT_TRUE(keys.binds_mouse(2, 0));
  EXPECT_TRUE(keys.binds_mouse(2, 99));  // payloads of the named buttons take no part
  EXPECT_FALSE(keys.binds_mouse(9, 0));
  EXPECT_TRUE(keys.binds_key(KeyCode::KeyW));
  EXPECT_FALSE(keys.binds_key(KeyCode::KeyZ));

  Keys other = unbound;
  // With every other slot empty, only the free camera slot can give the matches below, and it does
  // not count as main.
  other.free_camera = Binding::mouse_other(5);
  EXPECT_TRUE(other.binds_mouse(5, 5));
  EXPECT_FALSE(other.binds_mouse(5, 6));
  EXPECT_FALSE(other.binds_main(Binding::mouse_other(5)));
}

TEST(HeldInput, ButtonsForTheButtonSlotsOnly) {
  HeldInput held;
  held.keys = all_unbound();
  const Binding key = Binding::key(KeyCode::KeyG);
  // Fills the camera, sprint and direction slots too, to show that they add nothing to the mask.
  for (std::size_t i = 0; i < Keys::SLOT_COUNT; ++i) held.keys.slot(i) = key;
  // 0xCFFF has fourteen bits set, one for each entry of the button slot table.
  EXPECT_EQ(held.buttons_for(key), 0xCFFFU);
  EXPECT_EQ(held.buttons_for(Binding::unbound()), 0U);
  held.keys = all_unbound();
  EXPECT_EQ(held.buttons_for(Binding::unbound()), 0U);  // unbound slots hold no buttons
}

}  // namespace
}  // namespace velmor::app::input
