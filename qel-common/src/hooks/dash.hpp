// The sprint and dodge hooks: the dash result the port decides (slot 8), the dash state held
// back while sprint is off (slot 9), and the look flag turned on during mouse look (slot 10).
#pragma once

#include <cstdint>

#include "qel-common/src/hooks/hook_frame.hpp"

namespace qel::hooks {

inline constexpr std::uint32_t DASH_RESULT = 0x800;
inline constexpr std::uint32_t FIRST_FIGHTER_NODE = 0x00F25A6C;
inline constexpr std::uint32_t LOOK_FLAG_QUERY = 16;

// Mailbox word 4's bits.
inline constexpr std::uint32_t SPRINT_MODE_ON = 1;
inline constexpr std::uint32_t DODGE_REQUESTED = 2;
inline constexpr std::uint32_t SPRINT_ENGAGED = 4;
inline constexpr std::uint32_t DODGE_TAKEN = 8;

extern "C" {
void hook_dash_detect(AotFrame* frame, std::uint64_t body) noexcept;
void hook_sprint_gate(AotFrame* frame, std::uint64_t body) noexcept;
void hook_look_flag(AotFrame* frame, std::uint64_t body) noexcept;
}

}  // namespace qel::hooks
