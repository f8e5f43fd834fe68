// The rules of applying the settings that need no application record: the top screen's widths,
// the window size of a screen layout, the sound's volume and the HUD's scales.
#pragma once

#include <cstdint>
#include <optional>

#include "velmor/src/app/window_size.hpp"
#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::settings {
struct Settings;
}

namespace velmor::app {

// The top screen's width in pixels at scale 1 (it is 240 high; the bottom screen 320 x 240).
inline constexpr double TOP_WIDTH_CONSOLE = 400.0;
inline constexpr double TOP_WIDTH_16X10 = 384.0;
inline constexpr double TOP_WIDTH_16X9 = 426.66666;
inline constexpr double TOP_WIDTH_21X9 = 560.0;

[[nodiscard]] double top_width(settings::TopShape shape);

// The HUD passes' two aspect factors from a top width: 1.6-2.5 and 1.6-3.0 of width / 240, each
// 5/3 when that is not finite (the second also below 1.5999).
void set_hud_aspect_from(double top);

// The window's inner size for a layout, a top shape and a window scale (0 counts as 1). `port`:
// the automatic layout shows the ported game's screen, else it is top only. With
// `integer_factor` (the window's scale factor, when integer scaling is on and a window exists)
// the size is physical, scaled by round(factor x scale) held to 1..2^32 - 1; else logical.
[[nodiscard]] WindowSize layout_window_size(settings::LayoutSetting layout,
                                            settings::TopShape shape, std::uint32_t scale,
                                            bool port, std::optional<double> integer_factor);

// The audio output's gain: 0 with `mute` on, else `volume` held to 0..1 (0 when it is not a
// number).
[[nodiscard]] float audio_gain(const settings::Settings& settings);

// Hands the HUD and reticle scales (each held to 0.5..1.5, 1 when not a number) and the land
// pitch choice to the draw path's HUD passes.
void push_hud_scales(const settings::Settings& settings);

}  // namespace velmor::app
