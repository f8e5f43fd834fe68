// The camera hook (mouse look, Z-targeting, the wider pitch range) and its pieces: the state it
// keeps in the frame's hook bytes between runs, angle wrapping, the Z-target turn's step and the
// VFP rule for the s registers it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "castforge/abi/src/kestle.hpp"
#include "qel-common/src/hooks/hook_frame.hpp"
#include "velmor-aot/src/runtime/aot_frame.hpp"

namespace qel::hooks {

inline constexpr std::uint8_t NO_PART = 0xFF;

inline constexpr float YAW_PER_PIXEL = -0.00408F;
inline constexpr float PITCH_PER_PIXEL = 0.00442F;
inline constexpr float ZTARGET_HOLD_MAX_RANGE = 220.0F;
inline constexpr float ZTARGET_MIN_DIST_FOOT = 0.6F;
inline constexpr float ZTARGET_MIN_DIST_VEHICLE = 1.8F;
inline constexpr std::int16_t ZTARGET_TAP_TICKS = 14;
inline constexpr float ZTARGET_PITCH_LIMIT = 0.75F;
inline constexpr float ZTARGET_CANCEL_STICK_PX = 1.5F;

// Laid out in the 32 hook bytes at offsets 0, 4-7, 8, 10 and 12, little-endian.
struct CameraLookState {
  std::uint32_t z_locked_entity = 0;
  std::uint8_t z_active = 0;
  std::uint8_t z_settled = 0;
  std::uint8_t z_lost_ticks = 0;
  std::uint8_t z_part = NO_PART;
  std::int16_t z_snap_ticks = 0;
  std::uint8_t z_switch_cooldown = 0;
  float z_fallback_yaw = 0;

  // The stored state; bytes never written (entity, active and part all 0) read as the reset.
  [[nodiscard]] static CameraLookState load(
      std::span<const std::uint8_t, velmor::aot::runtime::HOOK_STATE_SIZE> bytes);
  void store(std::span<std::uint8_t, velmor::aot::runtime::HOOK_STATE_SIZE> bytes) const;

  bool operator==(const CameraLookState&) const = default;
};

// The land camera's usable window: a multiple of 4 in 0x08000278-0x17FFFFFF (its player records
// lie below it).
[[nodiscard]] bool usable_camera(std::uint32_t cam);

// x - 2 pi n with n = x / 2 pi rounded to the nearest, ties to even; 0 when not finite.
[[nodiscard]] float wrap_angle(float x);

// The turn of one frame toward the goal, per axis (yaw, pitch). A held lock that has settled,
// or whose errors are both below 0.32, settles (sets `z_settled`) and steps by the errors
// clamped to -1..1; otherwise a step is the error up to 0.09, else its sign times
// min(max(0.65 |error|, 0.09), 1).
[[nodiscard]] std::pair<float, float> slew_step(CameraLookState& state, bool locked_and_held,
                                                float yaw_error, float pitch_error);

// The pitch by which the crosshair sits off the view's centre, from the land camera at `cam`:
// 0 unless its no-offset bytes (+0x98C, +0x990) are not both 1, its field of view (+0xE0,
// degrees above 3.2) is finite above 1e-4 and its offset (+0x1D4) is finite.
[[nodiscard]] float read_crosshair_pitch_offset(castforge::abi::Context& ctx, std::uint32_t cam);

// The camera's pitch limits as read before they were widened.
struct WidenedPitch {
  std::uint32_t limits = 0;  // the record: upper limit at +0x08, lower at +0x14
  float upper = 0;
  float lower = 0;
};

// Widens the land camera's pitch limits by 10 degrees each way (to at most +-1.35) when the
// record named through the guest stack (the word at the word at `stack_pointer`, both in the data
// or heap window) holds finite limits with 0.01 <= upper < 1.25 and -1.25 <= lower < -0.01;
// the values read, to put back after the game function, or none when nothing was widened.
[[nodiscard]] std::optional<WidenedPitch> widen_pitch_limits(castforge::abi::Context& ctx,
                                                             std::uint32_t stack_pointer);
void restore_pitch_limits(castforge::abi::Context& ctx, const WidenedPitch& widened);

// The bits a VFP single register takes: a subnormal becomes a zero of its sign while FPSCR's
// flush-to-zero bit (24) is set.
[[nodiscard]] std::uint32_t vfp_single(float value, std::uint32_t fpscr);

// One run of the camera hook over `state` with the pitch widening on or off (the setting).
void camera_look(const HookFrame& hook, CameraLookState& state, bool expand_pitch);

extern "C" {
// Slot 4: the hook state from the frame, camera_look with the process's setting, and back.
void hook_camera_look(AotFrame* frame, std::uint64_t body) noexcept;
}

}  // namespace qel::hooks
