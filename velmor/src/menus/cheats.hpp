// The cheats window: the running game's enhancements and cheats with a box each, and the form
// that adds a cheat.
#pragma once

#include <span>

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::app {
struct UiState;
struct CheatRow;
}  // namespace velmor::app

namespace velmor::menus {

// The user cheats' list grows up to this height, then scrolls.
inline constexpr float CHEAT_LIST_HEIGHT = 320.0F;

// Indices in the actions count every row of the view, enhancements and cheats alike.
[[nodiscard]] app::seams::UiActions show_cheats_window(app::UiState& ui,
                                                       std::span<const app::CheatRow> rows);

}  // namespace velmor::menus
