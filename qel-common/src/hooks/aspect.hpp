// The widescreen aspect ratio laid over the game's stored 3DS ratios, and the projection hooks
// (three call sites of one body).
#pragma once

#include <cstdint>
#include <optional>

#include "qel-common/src/hooks/hook_frame.hpp"

namespace qel::hooks {

inline constexpr float DEFAULT_ASPECT = 1.6666666F;
inline constexpr std::uint32_t PROJECTION_RECORD_TYPE = 0x00D20080;

// The ratio to store in place of `stored`, or none to leave it: only a finite ratio of at
// least 1.55 near one of the known ratios or the target changes, and only when it is off the
// target by more than 1e-4. The target is `configured` when finite and at least 1.5999, else 5/3.
[[nodiscard]] std::optional<float> patch_projection_aspect(float stored, float configured);

// The projection owner's record gets the configured ratio before the function at `address` runs.
void projection_aspect(const HookFrame& hook, std::uint32_t address, float configured);

extern "C" {
void hook_projection_aspect_0(AotFrame* frame, std::uint64_t body) noexcept;
void hook_projection_aspect_1(AotFrame* frame, std::uint64_t body) noexcept;
void hook_projection_aspect_2(AotFrame* frame, std::uint64_t body) noexcept;
}

}  // namespace qel::hooks
