// The screen layout the presenter shows for the running session.
#pragma once

#include <cstdint>
#include <optional>

namespace velmor::app {

struct App;
struct GameScreenReport;

// The game's report of its screens: the ported game's aim record (its menu scene's hold and
// value as the two state bytes); none for another title or without a session.
[[nodiscard]] std::optional<GameScreenReport> game_screen_report(const App& app);

// `App.layout`, with auto (5) resolved while a session runs: the ported game's game-screen
// layout kind, for other titles bottom over top (5) once the game has not reported its mode for
// 11 frames, else top only (2).
[[nodiscard]] std::uint8_t effective_layout(const App& app);

// Hands the effective layout to an OpenGL or Vulkan presenter; the presenter without output
// gets nothing.
void present_effective_layout(App& app);

// The top width the presenter and the HUD work with for an effective layout: the port's game
// screens and layouts past the named ones show a 16:9 top screen for the wide shapes.
[[nodiscard]] double shown_top_width(const App& app, std::uint8_t effective);

}  // namespace velmor::app
