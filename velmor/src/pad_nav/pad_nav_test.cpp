// The pad's menu steps over an injected clock: repeats of held directions, the menu button,
// tab switches, back and confirm, and idle updates that allocate nothing.
#include "velmor/src/pad_nav/pad_nav.hpp"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace velmor::pad_nav {
namespace {

using app::seams::KeyTransition;
using app::seams::PadMenuState;
using app::seams::PadNavAction;
using app::seams::PadNavInput;
using app::seams::PadNavKind;
using app::seams::PadNavOutput;
using app::seams::PadNavState;
using std::chrono::milliseconds;
using Instant = std::chrono::steady_clock::time_point;

// Drives pad_events with made-up times counted from this fixed instant, so no test sleeps or
// depends on the real clock. The first test steps one state through a second of holding down. The
// two table tests give each case a state of its own and compare the keys, commands, flags and
// state that come out. The last one checks the state after the menus close and that idle updates
// allocate no list storage.
constexpr Instant START{std::chrono::seconds(500)};

// Builds the record a command should leave in the answer, with the kind narrowed to a byte in the
// same way.
PadNavAction act(PadNavKind kind, std::uint8_t argument = 0, std::uint32_t payload = 0) {
  return {static_cast<std::uint8_t>(kind), argument, payload};
}

// The pair of events that one full key press leaves, down before up.
std::vector<KeyTransition> pressed(SDL_Scancode key) {
  return {{key, true}, {key, false}};
}

TEST(PadEvents, AHeldDirectionEmitsAtOnceThenAfter320AndEvery110) {
  PadNavState state;
  const PadMenuState menus{.session = true, .paused = true};
  std::vector<int> emitted_at;
  // 320 and 110 are multiples of the 10 ms step, so each repeat falls exactly on an update and the
  // times can be compared for equality.
  for (int ms = 0; ms < 1000; ms += 10) {
    const PadNavOutput out = pad_events(state, {.down = 1}, menus, START + milliseconds(ms));
    if (out.events.empty()) continue;
    emitted_at.push_back(ms);
    EXPECT_EQ(out.events, pressed(SDL_SCANCODE_TAB)) << ms;
    EXPECT_TRUE(out.pad_mode);
  }
  // 320 + 6 * 110 = 980; the following repeat would be due at 1090, after the loop's end.
  EXPECT_EQ(emitted_at, (std::vector<int>{0, 320, 430, 540, 650, 760, 870, 980}));

  // Up joins: no direction, and the repeat is gone; down alone again is a new direction.
  PadNavOutput both = pad_events(state, {.up = 1, .down = 1}, menus, START + milliseconds(1000));
  EXPECT_TRUE(both.events.empty());
  EXPECT_FALSE(both.pad_mode);
  EXPECT_EQ(state.vertical_dir, app::seams::PAD_NAV_NO_DIRECTION);
  EXPECT_FALSE(state.vertical_next.has_value());
  // 1010 lies before the old repeat time of 1090, so this Tab can only come from down being taken
  // as a new direction.
  EXPECT_EQ(pad_events(state, {.down = 1}, menus, START + milliseconds(1010)).events,
            pressed(SDL_SCANCODE_TAB));
}

TEST(PadEvents, KeysOfEachDirectionWithAndWithoutAPopup) {
  // The keys field is not looked at for cases whose name begins with "back"; the loop expects a
  // lone Escape there.
  struct Case {
    std::string name;
    PadNavInput input;
    bool popup;
    std::vector<KeyTransition> keys;
  };
  const std::vector<Case> cases = {
      {"down", {.down = 1}, false, pressed(SDL_SCANCODE_TAB)},
      {"up: Shift around a Tab",
       {.up = 1},
       false,
       {{SDL_SCANCODE_LSHIFT, true},
        {SDL_SCANCODE_TAB, true},
        {SDL_SCANCODE_TAB, false},
        {SDL_SCANCODE_LSHIFT, false}}},
      {"down in a popup", {.down = 1}, true, pressed(SDL_SCANCODE_DOWN)},
      {"up in a popup", {.up = 1}, true, pressed(SDL_SCANCODE_UP)},
      {"left", {.left = 1}, false, pressed(SDL_SCANCODE_LEFT)},
      {"right", {.right = 1}, true, pressed(SDL_SCANCODE_RIGHT)},
      {"left and right", {.left = 1, .right = 1}, false, {}},
      {"confirm, then the direction in the same update",
       {.down = 1, .accept = true},
       false,
       {{SDL_SCANCODE_RETURN, true},
        {SDL_SCANCODE_RETURN, false},
        {SDL_SCANCODE_TAB, true},
        {SDL_SCANCODE_TAB, false}}},
      {"back ends the update: no direction", {.down = 1, .back = true}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state holds no direction, so a case with one direction emits in its first update.
    PadNavState state;
    const PadMenuState menus{.session = true, .options_open = true, .popup = c.popup};
    const PadNavOutput out = pad_events(state, c.input, menus, START);
    // The name picks the check. Back on a settings screen also gives a CloseOptions command, so
    // the expectation of no actions belongs to the other cases only.
    if (c.name.starts_with("back")) {
      EXPECT_EQ(out.events, pressed(SDL_SCANCODE_ESCAPE));
    } else {
      EXPECT_EQ(out.events, c.keys);
      EXPECT_TRUE(out.actions.empty());
    }
    // The state began disengaged: seeing an open menu is enough to engage it, even with left and
    // right cancelling each other.
    EXPECT_TRUE(state.engaged);
  }
}

TEST(PadEvents, MenuTabAndBackPressesByWhatIsOpen) {
  // The payload of a page switch is compared as the bits of 1.0F or -1.0F.
  const std::uint32_t next = std::bit_cast<std::uint32_t>(1.0F);
  const std::uint32_t previous = std::bit_cast<std::uint32_t>(-1.0F);
  struct Case {
    std::string name;
    PadNavInput input;
    PadMenuState menus;
    std::vector<PadNavAction> actions;
    std::vector<KeyTransition> keys;
    // The expected focus_top_layer.
    bool refocus;
    bool engaged;  // afterwards, from engaged before
  };
  // The menu press without a game or menu keeps engaged true because it returns before the check
  // that resets the state when nothing is open. Page 5 steps to 0 and page 0 back to 5, the two
  // wraps. In the case of the cheats window the tab turns into a back press, which closes that
  // window and leaves the pause menu engaged.
  const std::vector<Case> cases = {
      {"menu in a game",
       {.open_menu = true},
       {.session = true},
       {act(PadNavKind::OpenPause)},
       {},
       true,
       true},
      {"menu with no game and no menu", {.open_menu = true}, {}, {}, {}, false, true},
      {"menu over the pause menu",
       {.open_menu = true},
       {.session = true, .paused = true},
       {act(PadNavKind::CloseAll)},
       {},
       false,
       false},
      {"menu over the cheats window",
       {.open_menu = true},
       {.side_open = true},
       {act(PadNavKind::CloseAll)},
       {},
       false,
       false},
      {"next tab on 5",
       {.lt = true},
       {.session = true, .options_open = true, .menu_page = 5},
       {act(PadNavKind::SwitchPage, 0, next)},
       {},
       true,
       true},
      {"previous tab on 0",
       {.lb = true},
       {.settings_open = true, .menu_page = 0},
       {act(PadNavKind::SwitchPage, 5, previous)},
       {},
       true,
       true},
      {"a tab with a popup shown: Escape first",
       {.lt = true},
       {.options_open = true, .popup = true, .menu_page = 2},
       {act(PadNavKind::SwitchPage, 3, next)},
       pressed(SDL_SCANCODE_ESCAPE),
       true,
       true},
      {"both tabs: neither",
       {.lb = true, .lt = true},
       {.options_open = true, .menu_page = 2},
       {},
       {},
       false,
       true},
      {"a tab on the pause menu alone",
       {.lb = true},
       {.session = true, .paused = true, .menu_page = 3},
       {act(PadNavKind::OpenOptions, 3)},
       {},
       true,
       true},
      {"a tab on the cheats window: back",
       {.lt = true},
       {.session = true, .paused = true, .side_open = true},
       {act(PadNavKind::CloseSide)},
       pressed(SDL_SCANCODE_ESCAPE),
       true,
       true},
      {"back with a capture waiting",
       {.back = true},
       {.options_open = true, .popup = true, .key_rebind = true},
       {act(PadNavKind::CancelKeyRebind)},
       {},
       false,
       true},
      {"back in a popup",
       {.back = true},
       {.options_open = true, .popup = true},
       {},
       pressed(SDL_SCANCODE_ESCAPE),
       false,
       true},
      {"back on the settings page over the pause menu",
       {.back = true},
       {.paused = true, .options_open = true},
       {act(PadNavKind::CloseOptions)},
       pressed(SDL_SCANCODE_ESCAPE),
       true,
       true},
      {"back on the Settings window alone",
       {.back = true},
       {.settings_open = true},
       {act(PadNavKind::CloseOptions)},
       pressed(SDL_SCANCODE_ESCAPE),
       false,
       true},
      {"back on the pause menu",
       {.back = true},
       {.session = true, .paused = true},
       {act(PadNavKind::CloseAll)},
       {},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadNavState state;
    // Starts as if down had been held and its repeat were due right now, so that a path which
    // clears the directions can be told from one that leaves them.
    state.engaged = true;
    state.vertical_dir = 1;
    state.vertical_next = START;
    const PadNavOutput out = pad_events(state, c.input, c.menus, START);
    // Whole lists are compared, so an extra command or key fails a case as much as a missing one.
    EXPECT_EQ(out.actions, c.actions);
    EXPECT_EQ(out.events, c.keys);
    EXPECT_EQ(out.focus_top_layer, c.refocus);
    EXPECT_EQ(state.engaged, c.engaged);
    // A menu press that did nothing leaves the direction as it was and is left out here. Plain
    // back presses are left out too, since they return before the directions are handled.
    if ((c.input.open_menu && !c.actions.empty()) || c.input.lb != c.input.lt) {
      EXPECT_EQ(state.vertical_dir, app::seams::PAD_NAV_NO_DIRECTION) << "repeats cleared";
    }
  }
}

TEST(PadEvents, NothingOpenDisengagesAndIdleUpdatesAllocateNothing) {
  PadNavState state;
  state.engaged = true;
  state.horizontal_dir = 0;
  // A game runs but no menu is open, so the held left must give no key.
  const PadNavOutput closed = pad_events(state, {.left = 1}, {.session = true}, START);
  EXPECT_TRUE(closed.events.empty());
  // Equal to a new state as a whole: disengaged, with no direction and no repeat time left,
  // although left is still held.
  EXPECT_EQ(state, PadNavState{});

  // The answer's lists never reserve room on updates without pad activity.
  const PadMenuState menus{.session = true, .paused = true};
  (void)pad_events(state, {}, menus, START);
  // The call before the loop has already engaged the state, so these are plain idle updates.
  for (int i = 0; i < 100; ++i) {
    const PadNavOutput out = pad_events(state, {}, menus, START + milliseconds(10 * i));
    // A vector that never took or reserved an element has capacity 0, so this also catches storage
    // that was reserved and left empty.
    ASSERT_EQ(out.events.capacity(), 0U) << i;
    ASSERT_EQ(out.actions.capacity(), 0U) << i;
    ASSERT_FALSE(out.pad_mode || out.focus_top_layer) << i;
  }
  // Lack of input does not disengage the pad while a menu stays open.
  EXPECT_TRUE(state.engaged);
}

}  // namespace
}  // namespace velmor::pad_nav
