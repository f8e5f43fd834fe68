// The ported game's presence texts.
#include "velmor/src/discord/activity_text.hpp"

#include <fmt/format.h>

#include <string>

namespace velmor::discord {
namespace {

// Frames since the game last reported a battle mode below which it counts as in battle.
constexpr std::uint32_t IN_BATTLE_FRAMES = 11;
// The value serves both tests of layout_kind: it makes a stale report count as a battle, and it
// makes the situation read as paused.
constexpr std::uint8_t PAUSE_SCREEN = 13;
constexpr std::uint8_t STORY_STAGE = 0;
constexpr std::uint8_t NO_STAGE = 2;
constexpr std::uint8_t LAST_CHAPTER = 25;

std::string battle_situation(const app::seams::PresenceGameState& game) {
  // Checked before game_mode, so a paused air battle (mode 2 with menu_open) reads "Paused" and
  // not "Air Battle".
  if (game.layout_kind == PAUSE_SCREEN || game.menu_open) return "Paused";
  switch (game.game_mode) {
    case 3:
      return "Piloting a Vehicle";
    case 2:
      return "Air Battle";
    default:
      return "Land Battle";
  }
}

// Chapters count from 1 and titles from index 0, so chapter 3 takes chapter_titles[2].
std::string battle_details(const app::seams::PresenceGameState& game,
                           std::span<const std::string_view> chapter_titles) {
  const std::uint8_t chapter = game.stage_chapter;
  // A story stage with a chapter outside 1 to 25, such as 0 or 26, falls through and gets the same
  // texts as no stage.
  if (game.stage_kind == STORY_STAGE && chapter >= 1 && chapter <= LAST_CHAPTER) {
    // The size test must come before the index: with three titles, chapter 25 would read past the
    // end. It gives "Chapter 25" instead.
    if (chapter <= chapter_titles.size() && !chapter_titles[chapter - 1].empty()) {
      return fmt::format("Chapter {}: {}", chapter, chapter_titles[chapter - 1]);
    }
    return fmt::format("Chapter {}", chapter);
  }
  if (game.stage_kind == STORY_STAGE || game.stage_kind == NO_STAGE) {
    return game.in_room ? "Together \u2014 Online Room" : "Solo Battle";
  }
  return "Together \u2014 Multiplayer Battle";
}

std::string_view menu_details(std::uint8_t screen) {
  switch (screen) {
    case 6:
      return "Fusing Weapons";
    case 7:
      return "Betting at Warden's Crucible";
    case 8:
      return "Choosing a Chapter";
    case 9:
      return "Main Menu";
    case 10:
      return "Solo Mode";
    case 11:
      return "Selecting Save File";
    case 12:
      return "Equipping Weapons & Powers";
    default:
      return "In the Menus";
  }
}

}  // namespace

app::seams::Activity presence_activity_text(const app::seams::PresenceGameState& game,
                                            std::span<const std::string_view> chapter_titles) {
  // Outranks the battle and menu tests, whatever the other fields still hold.
  if (game.screen_flag) {
    return {
        .details = "Title Screen", .state = "Cinderwing: Vigilant Rurodiriro", .start = game.start};
  }
  // An age of 10 is still a battle and 11 is not.
  const bool in_battle = game.mode_age < IN_BATTLE_FRAMES;
  // The pause screen takes this path at any age, since menu_details has no text for it.
  if (in_battle || game.layout_kind == PAUSE_SCREEN) {
    std::string situation = battle_situation(game);
    return {.details = battle_details(game, chapter_titles),
            .state = game.in_room ? fmt::format("{} \u00b7 Online Room", situation)
                                  : std::move(situation),
            .start = game.start};
  }
  // The room outranks the screen. Without a room, an unlisted screen such as 0 gets the details
  // "In the Menus" but the state "Solo Mode".
  std::string state;
  if (game.in_room) {
    state = "Together \u2014 Online Room";
  } else if (game.layout_kind == 9 || game.layout_kind == 11) {
    state = "In the Menus";
  } else {
    state = "Solo Mode";
  }
  return {.details = std::string(menu_details(game.layout_kind)),
          .state = std::move(state),
          .start = game.start};
}

}  // namespace velmor::discord
