// Which game screen is up, from the order of the textures the title draws: the sequence
// detectors run for each draw, and the frame-end rules that turn their marks into the scene
// flags of the next frame.
#pragma once

namespace qel::hud {

class PicaRegs;
struct HudState;
}  // namespace qel::hud

namespace velmor::gpu::raster {
struct SceneObservations;
}  // namespace velmor::gpu::raster

namespace qel::hud {

// Runs for every draw, before the draw routine.
void note_hud_draw_kind(const PicaRegs& regs, HudState& state);

// Zeroes the unstretch bookkeeping, its deferred draws released.
void reset_unstretch_state(HudState& state);

// The frame end's scene rules: marks read and cleared, holds counted, higher scenes switching
// the lower ones off. The frame's text band goes on to the front end and the icon pair.
void age_scene_flags(HudState& state, velmor::gpu::raster::SceneObservations& scene);

}  // namespace qel::hud
