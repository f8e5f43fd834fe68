// The ported game's presence texts: what the player is doing, from the game-state values the
// frame step keeps.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "velmor/src/app/seams/rich_presence.hpp"

namespace velmor::discord {

// The 25 chapter titles in chapter order; a chapter without one shows its number alone.
inline constexpr std::array<std::string_view, 0> CHAPTER_TITLES{};

// The activity of the game's screen or battle; its `state` is always present.
[[nodiscard]] app::seams::Activity presence_activity_text(
    const app::seams::PresenceGameState& game,
    std::span<const std::string_view> chapter_titles = CHAPTER_TITLES);

}  // namespace velmor::discord
