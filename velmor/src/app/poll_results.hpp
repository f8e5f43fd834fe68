// The per-redraw update's steps over the neighbours that a running title uses: the mod manager,
// the recompile jobs, the room with Download Play, and rich presence (App::poll_mods and the
// rest, in poll_results.cpp).
#pragma once

#include <optional>
#include <string_view>

#include "velmor/src/app/seams/rich_presence.hpp"

namespace velmor::app {

struct App;

inline constexpr std::string_view ROOM_LOST = "The room closed, or the connection to it was lost.";
inline constexpr std::string_view MOD_APPLIED_LIVE = " Applied live!";
inline constexpr std::string_view MOD_NEEDS_RESET =
    " Click 'Apply & Reset Game' to load RomFS/code changes.";

// The activity of this update: none without a session or with presence off; the ported game's
// presence text when it has one; else "Playing {title}" (or "In Game"), "Online Room" while a
// room client exists, from the session's start.
[[nodiscard]] std::optional<seams::Activity> presence_activity(const App& app);

}  // namespace velmor::app
