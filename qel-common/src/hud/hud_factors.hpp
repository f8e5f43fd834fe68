// The factors the HUD passes widen, narrow and scale by, from the front end's live values.
#pragma once

#include <optional>

namespace qel::hud {

// How much the top image's elements are narrowed for the aspect factor: 1.6666666 / aspect
// clamped to 0.4-1.15; a NaN aspect counts as 1.6666666.
[[nodiscard]] float squeeze_factor(float aspect);

// A HUD scale setting as the passes use it: clamped to 0.5-1.5, none when not finite.
[[nodiscard]] std::optional<float> usable_scale(float setting);

}  // namespace qel::hud
