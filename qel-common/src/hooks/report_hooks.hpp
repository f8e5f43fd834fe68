// The hooks that report the kind of play, and those that only run their function until their
// own work arrives.
#pragma once

#include <cstdint>

#include "qel-common/src/hooks/hook_frame.hpp"

namespace qel::hooks {

extern "C" {
// Game mode 1 (on foot), then the function.
void hook_report_on_foot(AotFrame* frame, std::uint64_t body) noexcept;
// Game mode 2 (flying), then the function.
void hook_report_flying(AotFrame* frame, std::uint64_t body) noexcept;

// These run their function and nothing else yet.
void hook_air_reticle_idle(AotFrame* frame, std::uint64_t body) noexcept;
void hook_reticle_update(AotFrame* frame, std::uint64_t body) noexcept;
void hook_dash_detect(AotFrame* frame, std::uint64_t body) noexcept;
void hook_sprint_gate(AotFrame* frame, std::uint64_t body) noexcept;
void hook_look_flag(AotFrame* frame, std::uint64_t body) noexcept;
}

}  // namespace qel::hooks
