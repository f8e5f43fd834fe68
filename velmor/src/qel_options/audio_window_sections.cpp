// The SOUND and WINDOW & OVERLAY rows.
#include "velmor/src/qel_options/audio_window_sections.hpp"

#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/row_controls.hpp"
#include "velmor/src/qel_options/value_lists.hpp"
#include "velmor/src/qel_options/window_mode_row.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {

// Draws the sound rows straight onto the caller's settings. The nested lambdas capture by
// reference, so they rely on being run during the call and not stored for later.
void sound_section(settings::Settings& s, const PageGeometry& geometry) {
  settings_grid("qel_sound", geometry, [&] {
    // The slider is bounded to 0.0 to 1.0. Its percent text is built before the slider runs, so it
    // reflects the volume held on entry, not an edit made in this call.
    setting_row("Master volume", "Overall game audio volume.", [&] {
      (void)float_slider("Master volume", geometry.control, s.volume, 0.0F, 1.0F,
                         percent_text(s.volume));
    });
    // Mute has its own flag, so toggling it here leaves the chosen volume as it was.
    setting_row("Mute", "Silence all game audio.", [&] { (void)check_box("Mute", s.mute); });
  });
}

void window_section(settings::Settings& s, const PageGeometry& geometry,
                    app::seams::UiActions& actions) {
  settings_grid("qel_window", geometry, [&] {
    // The one row that needs actions. It is handed both window_mode and fullscreen, so a change to
    // how either is stored must take this row into account.
    setting_row(
        "Window mode",
        "Choose Windowed, Windowed Borderless, or Fullscreen (F11 / Alt+Enter toggles "
        "anytime).",
        [&] { (void)window_mode_row(geometry.control, s.window_mode, s.fullscreen, actions); });
    // The multiplayer exception is only text here; the row edits the flag without checking the
    // session.
    setting_row("Pause in background",
                "Pause automatically when another window takes focus (disabled in multiplayer).",
                [&] { (void)check_box("Pause in background", s.pause_unfocused); });
    setting_row("Recapture mouse",
                "Restore active mouse-aim mode when returning focus to the game window.",
                [&] { (void)check_box("Recapture mouse", s.recapture_mouse); });
    setting_row("Discord status",
                "Show your live chapter, battle phase (Air / Land / Vehicle), or menu activity "
                "on Discord.",
                [&] { (void)check_box("Discord status", s.discord_presence); });
    setting_row("Show frame rate", "Display the live FPS counter in the top-left corner.",
                [&] { (void)check_box("Show frame rate", s.show_fps); });
    // Available space is not tested here either; the box holds just the player's preference.
    setting_row("Show controls panel",
                "Show the parchment controls guide beside the screens when space allows.",
                [&] { (void)check_box("Show controls panel", s.show_controls); });
  });
}

}  // namespace velmor::qel_options
