// The port's aim tick and capture decision as the frame step runs them over the GPU's live
// block, and what a screen-class change starts over on the GPU.
#pragma once

#include <cstdint>
#include <optional>

#include "qel-common/src/pointer/aim_mode.hpp"

namespace velmor::core {
class System;
}

namespace velmor::app {

struct AimGameState;

// The tick with the frame's mode word and the taken bottom-toggle request; none without a GPU
// that publishes the live block. A screen-class change starts the in-between frames over.
[[nodiscard]] std::optional<qel::pointer::TickResult> tick_aim(core::System& system,
                                                               AimGameState& aim,
                                                               std::uint32_t mode);

// The capture decision after the frame's input; none without the live block. Its refresh
// starts the in-between frames over.
[[nodiscard]] std::optional<qel::pointer::CaptureDecision> decide_capture(
    core::System& system, AimGameState& aim, const qel::pointer::TickResult& tick, bool region_hit,
    bool auto_layout);

// The frame pacing, the renderer's recording and the in-between draw record, started over.
void restart_in_between(core::System& system);

}  // namespace velmor::app
