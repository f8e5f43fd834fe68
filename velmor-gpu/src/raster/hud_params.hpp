// The values the HUD passes read, which the front end sets from the settings and the screen
// layout: one cell for the whole process.
#pragma once

namespace velmor::gpu::raster {

inline constexpr float HUD_ASPECT_DEFAULT = 1.6666666F;

struct HudParams {
  float hud_scale = 1.0F;
  float reticle_scale = 1.0F;
  bool expand_land_pitch = true;
  // Derived from the top screen's width over its height.
  float aspect_one = HUD_ASPECT_DEFAULT;
  float aspect_two = HUD_ASPECT_DEFAULT;
  bool operator==(const HudParams&) const = default;
};

// A copy of the cell; safe from any thread.
[[nodiscard]] HudParams hud_params();
void set_hud_scales(float hud_scale, float reticle_scale, bool expand_land_pitch);
void set_hud_aspect(float aspect_one, float aspect_two);

}  // namespace velmor::gpu::raster
