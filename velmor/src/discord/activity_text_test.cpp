// The ported game's presence texts for its screens and battles.
#include "velmor/src/discord/activity_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace velmor::discord {
namespace {

using app::seams::Activity;
using app::seams::PresenceGameState;

constexpr std::uint64_t START = 1'700'000'000;

// Leaves mode_age at its default. That must be 11 or more, or presence_activity_text would take
// these games for battles.
PresenceGameState menu(std::uint8_t screen, bool in_room = false) {
  return {.layout_kind = screen, .in_room = in_room, .start = START};
}

// A mode_age of 0 forces the battle path. The layout kind 4 only has to differ from the pause
// screen's 13, which would turn each situation into "Paused".
PresenceGameState battle(std::uint32_t mode, std::uint8_t stage_kind, std::uint8_t chapter,
                         bool in_room = false) {
  return {.layout_kind = 4,
          .mode_age = 0,
          .game_mode = mode,
          .stage_kind = stage_kind,
          .stage_chapter = chapter,
          .in_room = in_room,
          .start = START};
}

// Each row gives one game state and its two expected texts. Most rows differ from a neighbour in
// one field, so a failure points at the branch that field selects.
TEST(PresenceText, EachScreenAndBattleHasItsTexts) {
  // Three titles put chapter 3 on the last entry and chapter 25 past the end, so both sides of the
  // size test are reached.
  constexpr std::array<std::string_view, 3> titles = {"First Light", "Second Wind", "Third Gate"};
  const std::string room = "Together \u2014 Online Room";
  // Screen 9 alone would read "Main Menu", so this case shows that the flag wins over the screen.
  PresenceGameState title = menu(9);
  title.screen_flag = true;
  PresenceGameState paused_screen = battle(1, 0, 3);
  paused_screen.mode_age = 500;  // the pause screen counts without a battle report
  paused_screen.layout_kind = 13;
  // Mode 2 alone would read "Air Battle". The open menu must override it while the chapter's title
  // stays in the details.
  PresenceGameState paused_menu = battle(2, 0, 3);
  paused_menu.menu_open = true;
  // The stage and mode of the old battle stay set, and none of them may reach the texts once the
  // report is stale.
  PresenceGameState stale = battle(2, 0, 3);
  stale.mode_age = 11;  // the report is too old: a menu
  stale.layout_kind = 10;
  const struct {
    const char* name;
    PresenceGameState game;
    std::string details;
    std::string state;
  } cases[] = {
      {"title screen", title, "Title Screen", "Cinderwing: Vigilant Rurodiriro"},
      {"chapter 3 on the ground in a room", battle(1, 0, 3, true), "Chapter 3: Third Gate",
       "Land Battle \u00b7 Online Room"},
      {"chapter 25 has no title", battle(1, 0, 25), "Chapter 25", "Land Battle"},
      {"air battle", battle(2, 0, 1), "Chapter 1: First Light", "Air Battle"},
      {"vehicle", battle(3, 0, 2), "Chapter 2: Second Wind", "Piloting a Vehicle"},
      {"pause screen unpaused", paused_screen, "Chapter 3: Third Gate", "Paused"},
      {"paused by a menu", paused_menu, "Chapter 3: Third Gate", "Paused"},
      {"no stage, solo", battle(1, 2, 0), "Solo Battle", "Land Battle"},
      {"no stage, in a room", battle(1, 2, 0, true), room, "Land Battle \u00b7 Online Room"},
      {"story stage, chapter 26", battle(1, 0, 26), "Solo Battle", "Land Battle"},
      {"story stage, chapter 0, room", battle(1, 0, 0, true), room,
       "Land Battle \u00b7 Online Room"},
      {"multiplayer stage", battle(1, 5, 3), "Together \u2014 Multiplayer Battle", "Land Battle"},
      {"stale report", stale, "Solo Mode", "Solo Mode"},
      {"screen 6", menu(6), "Fusing Weapons", "Solo Mode"},
      {"screen 7", menu(7), "Betting at Warden's Crucible", "Solo Mode"},
      {"screen 8", menu(8), "Choosing a Chapter", "Solo Mode"},
      {"screen 9", menu(9), "Main Menu", "In the Menus"},
      {"screen 10", menu(10), "Solo Mode", "Solo Mode"},
      {"screen 11", menu(11), "Selecting Save File", "In the Menus"},
      {"screen 12", menu(12), "Equipping Weapons & Powers", "Solo Mode"},
      {"screen 0", menu(0), "In the Menus", "Solo Mode"},
      {"screen 9 in a room", menu(9, true), "Main Menu", room},
      {"screen 12 in a room", menu(12, true), "Equipping Weapons & Powers", room},
  };
  for (const auto& c : cases) {
    // The comparison covers the start time too. The parentheses around Activity keep the commas in
    // its braces from splitting the macro's arguments.
    EXPECT_EQ(presence_activity_text(c.game, titles), (Activity{c.details, c.state, START}))
        << c.name;
  }
}

TEST(PresenceText, WithoutChapterTitlesAChapterShowsItsNumber) {
  // The next check uses the default argument, so it covers the case without titles only while this
  // table is empty.
  EXPECT_TRUE(CHAPTER_TITLES.empty());
  EXPECT_EQ(presence_activity_text(battle(1, 0, 3, true)),
            (Activity{"Chapter 3", "Land Battle \u00b7 Online Room", START}));
  // A missing entry of a partial table counts as missing too.
  constexpr std::array<std::string_view, 2> partial = {"One", ""};
  // Chapter 2 is within the table's size, but its entry at index 1 is empty, so the number stands
  // alone.
  EXPECT_EQ(presence_activity_text(battle(1, 0, 2), partial).details, "Chapter 2");
}

}  // namespace
}  // namespace velmor::discord
