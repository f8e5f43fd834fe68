// The boot's GPU steps: the hardware renderer, frame interpolation and the title's texture
// packs.
#pragma once

#include <cstdint>

namespace velmor::core {
class System;
}

namespace velmor::core::loader {

// Has the GPU thread make the hardware renderer through the config's factory (the Vulkan one
// when none is given) at the config's scale, on the presenter's context when there is one.
// Answers whether a renderer was made; a failure leaves the CPU drawing.
bool make_renderer(System& system, std::uint64_t title_id);

// Frame interpolation asked at boot: on only where the GPU can record in-between draws.
void start_frame_interpolation(System& system);

// The title's texture packs: installed with a renderer, otherwise reported when a folder holds
// something.
void load_texture_packs(System& system, std::uint64_t title_id, bool with_renderer);

}  // namespace velmor::core::loader
