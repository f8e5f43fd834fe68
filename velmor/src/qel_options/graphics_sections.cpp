// The RENDERING, DISPLAY and STEREOSCOPIC 3D rows.
#include "velmor/src/qel_options/graphics_sections.hpp"

#include <fmt/format.h>

#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/qel_options/mods/rows.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/row_controls.hpp"
#include "velmor/src/qel_options/value_lists.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {

using settings::Renderer;

// The order of the rows matters, since later ones read fields that earlier ones may just have
// changed. Resolution needs the hardware rasterizer, anisotropic filtering needs Vulkan as well,
// and interpolation also needs a limit other than 30. A row placed above one it depends on would
// react a frame late.
void rendering_section(settings::Settings& s, const PageGeometry& geometry,
                       std::uint64_t texture_count, app::seams::UiActions& actions,
                       const std::function<settings::Renderer(settings::Renderer)>& backend) {
  const float c = geometry.control;
  // The nested lambdas hold `c`, `s` and the parameters by reference, so they are valid only
  // during this call and must not be stored for later.
  settings_grid("qel_gfx_render", geometry, [&] {
    // An empty std::function throws when called, so `backend` is tested first and the plain
    // setting is shown without it. Only the shown text goes through `backend`; the option list is
    // built from the stored setting, and so are the Vulkan checks below.
    setting_row(
        "Backend", "Graphics API used to present frames. Takes effect on next launch.", [&] {
          (void)combo_box("qel_renderer", c, entry_text(backend ? backend(s.renderer) : s.renderer),
                          [&] { return presenter_options(s.renderer); });
        });
    setting_row("Hardware 3D rasterizer",
                "Draw 3D scenes on your desktop GPU instead of the software rasterizer.",
                [&] { (void)check_box("Hardware 3D rasterizer", s.hardware_rasterizer); });
    // The slider's 1 to 16 are multiples of 400x240: 3 gives 1200x720 and 16 the 6400x3840 named
    // in the help text. A new upper limit has to change both.
    setting_row("Internal resolution",
                "Internal 3D rendering resolution (changes live; up to 16x = 6400x3840).", [&] {
                  // The scope needs a name. An unnamed temporary would end at its semicolon,
                  // before the slider is drawn, and the slider would stay enabled.
                  const auto scope = menus::kit::disabled_scope(!s.hardware_rasterizer);
                  (void)int_slider("Internal resolution", c, s.resolution, 1, 16,
                                   resolution_text(s.resolution));
                });
    // This row is handed its condition as an argument instead of being drawn inside a disabled
    // scope.
    setting_row("Anisotropic filtering",
                "Sharpens 3D textures viewed at shallow angles with negligible cost on desktop "
                "GPUs.",
                [&] {
                  (void)anisotropy_row(s.hardware_rasterizer && s.renderer == Renderer::Vulkan, c,
                                       s.anisotropy);
                });
    setting_row("FPS limit",
                "Target frame rate. Game speed & audio stay 1x; above 60 FPS, Frame "
                "interpolation renders smooth intermediate 3D frames (disable VSync to exceed "
                "monitor Hz).",
                [&] {
                  (void)combo_box("qel_fps_limit", c, entry_text(s.fps_limit),
                                  [&] { return fps_limit_options(s.fps_limit); });
                });
    // The source frames come at 30 fps, so a limit of 30 leaves no frames in between to fill.
    setting_row("Frame interpolation",
                "Interpolates 3D motion between Cinderwing's 30 fps frames to match your FPS "
                "limit (60, 90, 120, 144, 165, 240, or Uncapped). Requires GPU + Vulkan.",
                [&] {
                  // With the rasterizer on and Vulkan chosen, a limit of 60 enables the box and 30
                  // disables it. Disabling does not clear the setting: a ticked box stays ticked
                  // and counts again once the conditions return.
                  const auto scope = menus::kit::disabled_scope(
                      !(s.hardware_rasterizer && s.renderer == Renderer::Vulkan &&
                        s.fps_limit != settings::FpsLimit::Fps30));
                  (void)check_box("Frame interpolation", s.frame_interpolation);
                });
    setting_row("VSync",
                "Syncs frames to display refresh. Disable for lowest mouse-aim latency or "
                "uncapped FPS above your monitor's refresh rate.",
                [&] { (void)check_box("VSync", s.vsync); });
    setting_row("Texture packs",
                "Load custom HD texture packs (updates live). Manage packs & RomFS mods in "
                "Settings -> Mods.",
                [&] {
                  // The only row of this section that is given `actions`; the others change
                  // nothing but the settings.
                  mods::texture_packs_row(s.texture_packs, s.hardware_rasterizer, texture_count,
                                          actions);
                });
  });
}

// Unlike the rendering rows, none of these is disabled by another, so their order is only a matter
// of presentation.
void display_section(settings::Settings& s, const PageGeometry& geometry) {
  const float c = geometry.control;
  settings_grid("qel_gfx_display", geometry, [&] {
    // The option list is given s.fullscreen along with the mode, so a change to how either is
    // stored has to consider the other.
    setting_row("Window mode",
                "Windowed, Windowed Borderless (instant Alt+Tab), or Fullscreen. Press F11 or "
                "Alt+Enter anytime to toggle.",
                [&] {
                  (void)combo_box("qel_window_mode", c, entry_text(s.window_mode),
                                  [&] { return window_mode_options(s.window_mode, s.fullscreen); });
                });
    setting_row("Aspect ratio",
                "Native 3D widescreen projection with crisp unstretched HUD, reticles, and "
                "portraits. Updates live without restarting.",
                [&] {
                  (void)combo_box("qel_top_shape", c, entry_text(s.top_shape),
                                  [&] { return top_shape_options(s.top_shape); });
                });
    // The value is a factor with 1.0 as 100%, so the limits 0.5 and 1.5 are the 50% and 150% of
    // the help text and must change together with it.
    setting_row("HUD scale",
                "Scales health bar, score, powers, and pickup cards in battle (50%-150%).", [&] {
                  (void)float_slider("HUD scale", c, s.hud_scale, 0.5F, 1.5F,
                                     percent_text(s.hud_scale));
                });
    setting_row("Reticle scale", "Scales targeting reticle size in battle (50%-150%).", [&] {
      (void)float_slider("Reticle scale", c, s.reticle_scale, 0.5F, 1.5F,
                         percent_text(s.reticle_scale));
    });
    setting_row("Screen layout",
                "How the dual screens are arranged. Press F9 while playing to cycle, F10 to swap.",
                [&] {
                  (void)combo_box("qel_screens", c, entry_text(s.layout),
                                  [&] { return layout_options(s.layout); });
                });
    setting_row("Upscaling filter", "How screen pixels are filtered when scaled to your window.",
                [&] {
                  (void)combo_box("qel_filter", c, entry_text(s.filter),
                                  [&] { return filter_options(s.filter); });
                });
    setting_row("Window scale", "Default window size multiplier.", [&] {
      (void)int_slider("Window scale", c, s.scale, 1, 9, fmt::format("{}", s.scale));
    });
    setting_row("Whole pixels only",
                "Scale by integer multiples only, adding clean borders when needed.",
                [&] { (void)check_box("Whole pixels only", s.integer_scale); });
  });
}

// The mode row comes first because the two rows after it test s.stereo, so picking a mode frees
// them in the same frame.
void stereo_section(settings::Settings& s, const PageGeometry& geometry) {
  const float c = geometry.control;
  settings_grid("qel_gfx_3d", geometry, [&] {
    setting_row("3D mode", "Stereoscopic 3D output mode for glasses, 3D displays, or headsets.",
                [&] {
                  (void)combo_box("qel_3d", c, entry_text(s.stereo),
                                  [&] { return stereo_options(s.stereo); });
                });
    // The depth runs from 0 to 100 and is kept while the mode is Off: a value of 40 is still there
    // when stereo is switched on again.
    setting_row("3D depth", "Stereoscopic depth slider intensity.", [&] {
      const auto scope = menus::kit::disabled_scope(s.stereo == settings::StereoSetting::Off);
      (void)int_slider("3D depth", c, s.depth_3d, 0, 100, fmt::format("{}", s.depth_3d));
    });
    // The scope of the depth row ended with that row's lambda, so this row has to open its own.
    setting_row("Swap eyes", "Swap left and right eye views.", [&] {
      const auto scope = menus::kit::disabled_scope(s.stereo == settings::StereoSetting::Off);
      (void)check_box("Swap eyes", s.swap_eyes);
    });
  });
}

}  // namespace velmor::qel_options
