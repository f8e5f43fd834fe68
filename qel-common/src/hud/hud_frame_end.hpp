// The HUD frame end's helpers for the passes that fill its lists.
#pragma once

#include <cstddef>

#include "qel-common/src/hud/hud_state.hpp"

namespace qel::hud {

// The most draws `unstretch_draws` holds: once the cap keeps the list across frames, nothing
// else bounds it.
inline constexpr std::size_t UNSTRETCH_DRAWS_MAX = 4096;

// Appends `draw` to `unstretch_draws`; false, the draw dropped (logged once), when it is full.
bool append_unstretch_draw(HudState& state, DeferredDraw draw);

}  // namespace qel::hud
