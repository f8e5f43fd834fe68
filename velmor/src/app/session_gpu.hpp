// What a new session sets up on its GPU: frame interpolation and frame recording from the
// settings, and the shared options the renderer reads.
#pragma once

#include "velmor/src/settings/settings.hpp"

namespace velmor::core {
class System;
}

namespace velmor::app {

// The ported game starts with interpolation off whatever the settings say (the game switches it
// on when it allows it). Other titles get it when `frame_interpolation` is on and `fps_limit` is
// not fps30, and frame recording with it at fps90 or faster. Every query or change waits for the
// GPU to be idle first.
void start_session_interpolation(core::System& system, const settings::Settings& settings,
                                 bool port_title);

// A settings change on a running session: the ported game's interpolation is only switched off
// here; other titles follow the settings as at the start, logged "frame interpolation {on|off}".
// Then the session's flag follows the GPU, and frame recording (fps90 or faster, with
// interpolation on) wherever the renderer records.
void apply_session_interpolation(core::System& system, const settings::Settings& settings,
                                 bool port_title);

// The frame step's in-between frames, as far as `allowed`: interpolation switched to it (with a
// fresh pacing), and frame recording with it at fps90 or faster where the renderer records.
void apply_in_between_frames(core::System& system, const settings::Settings& settings,
                             bool allowed);

// The anisotropic filtering level of the settings, 1 to 16, and right-eye draws dropped while
// `stereo` is off.
void refresh_session_gpu_options(core::System& system, const settings::Settings& settings);

// The frame step without an aim tick: the GPU's three HUD fold switches (live flags 0-2) follow
// whether the game reports its mode.
void set_hud_fold_switches(core::System& system, bool reported);

}  // namespace velmor::app
