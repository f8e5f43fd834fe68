// The port's eleven native overrides in slot order: entry i takes override slot i, in the
// compile and in the runtime alike. Given to the supported release only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qel-common/src/release.hpp"
#include "velmor-aot/src/runtime/aot_frame.hpp"

namespace qel::hooks {

inline constexpr std::size_t SLOT_REPORT_ON_FOOT = 0;
inline constexpr std::size_t SLOT_REPORT_FLYING = 1;
inline constexpr std::size_t SLOT_AIR_RETICLE_IDLE = 2;
inline constexpr std::size_t SLOT_RETICLE_UPDATE = 3;
inline constexpr std::size_t SLOT_CAMERA_LOOK = 4;
inline constexpr std::size_t SLOT_PROJECTION_ASPECT_0 = 5;  // and the next two
inline constexpr std::size_t SLOT_DASH_DETECT = 8;
inline constexpr std::size_t SLOT_SPRINT_GATE = 9;
inline constexpr std::size_t SLOT_LOOK_FLAG = 10;
inline constexpr std::size_t OVERRIDE_COUNT = 11;

// The replaced guest functions, in slot order.
inline constexpr std::array<std::uint64_t, OVERRIDE_COUNT> OVERRIDE_ADDRESSES = {
    0x006EA040, 0x00A3EDCC, 0x006D269C, 0x006D2ABC, 0x007462A4, 0x003901C4,
    0x0056488C, 0x0090DD44, 0x0060F94C, 0x004BBF34, 0x004ECC78};

// The whole table when the title and code are the release's, else none.
[[nodiscard]] std::span<const velmor::aot::runtime::NativeOverride> native_overrides(
    std::uint64_t title_id, std::uint64_t code_hash, const SupportedRelease& release);
// For the build's release.
[[nodiscard]] std::span<const velmor::aot::runtime::NativeOverride> native_overrides(
    std::uint64_t title_id, std::uint64_t code_hash);

}  // namespace qel::hooks
