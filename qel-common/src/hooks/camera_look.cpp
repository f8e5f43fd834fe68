// The camera hook's state, wrapping, step and register rule.
#include "qel-common/src/hooks/camera_look.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "qel-common/src/hooks/hook_frame.hpp"
#include "velmor-base/src/bytes.hpp"

namespace qel::hooks {
namespace {

constexpr float TWO_PI = 6.2831855F;
constexpr float SETTLE = 0.32F;
constexpr float SLEW_GAIN = 0.65F;
constexpr float MIN_STEP = 0.09F;
constexpr float MAX_STEP = 1.0F;
constexpr std::uint32_t FLUSH_TO_ZERO = 1U << 24;
constexpr float PITCH_WIDENING = 0.17453294F;  // 10 degrees
constexpr float PITCH_CAP = 1.35F;

float free_step(float error) {
  const float size = std::fabs(error);
  if (size <= MIN_STEP) return error;
  return std::copysign(std::min(std::max(size * SLEW_GAIN, MIN_STEP), MAX_STEP), error);
}

}  // namespace

CameraLookState CameraLookState::load(
    std::span<const std::uint8_t, velmor::aot::runtime::HOOK_STATE_SIZE> bytes) {
  CameraLookState state;
  state.z_locked_entity = velmor::base::load_le<std::uint32_t>(bytes.data());
  state.z_active = bytes[4];
  state.z_settled = bytes[5];
  state.z_lost_ticks = bytes[6];
  state.z_part = bytes[7];
  state.z_snap_ticks = static_cast<std::int16_t>(velmor::base::load_le<std::uint16_t>(&bytes[8]));
  state.z_switch_cooldown = bytes[10];
  state.z_fallback_yaw = std::bit_cast<float>(velmor::base::load_le<std::uint32_t>(&bytes[12]));
  // A stored reset has NO_PART (0xFF) as its part, so three zeros mark bytes that were never
  // written. Without this test they would read as part 0.
  if (state.z_locked_entity == 0 && state.z_active == 0 && state.z_part == 0) return {};
  return state;
}

// Byte 11 and those from 16 on are left as they were. The offsets must match the ones in load.
void CameraLookState::store(
    std::span<std::uint8_t, velmor::aot::runtime::HOOK_STATE_SIZE> bytes) const {
  velmor::base::store_le(bytes.data(), z_locked_entity);
  bytes[4] = z_active;
  bytes[5] = z_settled;
  bytes[6] = z_lost_ticks;
  bytes[7] = z_part;
  velmor::base::store_le(&bytes[8], static_cast<std::uint16_t>(z_snap_ticks));
  bytes[10] = z_switch_cooldown;
  velmor::base::store_le(&bytes[12], std::bit_cast<std::uint32_t>(z_fallback_yaw));
}

float wrap_angle(float x) {
  if (!std::isfinite(x)) return 0;
  // 3.5 becomes about -2.783, so a wrapped difference of angles is the shorter way round.
  // nearbyint follows the current rounding mode, so ties go to even only in the default one.
  const float wrapped = x - TWO_PI * std::nearbyint(x / TWO_PI);
  // Close to the largest float the product can overflow, hence the second check.
  return std::isfinite(wrapped) ? wrapped : 0;
}

std::pair<float, float> slew_step(CameraLookState& state, bool locked_and_held, float yaw_error,
                                  float pitch_error) {
  // Settling is sticky: an error of 0.5 steps by 0.5 once settled but by 0.325 before, until the
  // caller clears z_settled.
  if (locked_and_held && (state.z_settled != 0 ||
                          (std::fabs(yaw_error) < SETTLE && std::fabs(pitch_error) < SETTLE))) {
    state.z_settled = 1;
    return {std::clamp(yaw_error, -1.0F, 1.0F), std::clamp(pitch_error, -1.0F, 1.0F)};
  }
  return {free_step(yaw_error), free_step(pitch_error)};
}

float read_crosshair_pitch_offset(castforge::abi::Context& ctx, std::uint32_t cam) {
  if (hook_read8(ctx, cam + 0x98C) == 1 && hook_read8(ctx, cam + 0x990) == 1) return 0;
  const std::optional<float> fov = hook_read_finite(ctx, cam + 0xE0);
  const std::optional<float> offset = hook_read_finite(ctx, cam + 0x1D4);
  if (!fov || *fov <= 1e-4F || !offset) return 0;
  // Offset and field of view are divided in the same unit, before any conversion to radians.
  const float ratio = std::clamp(*offset / (*fov * 0.5F), -0.2F, 0.3F);
  if (ratio == 0) return 0;
  const float radians = *fov > 3.2F ? *fov * 0.017453292F : *fov;
  // A half angle from an implausible field of view is replaced by 30 degrees.
  const float half = radians >= 0.25F && radians <= 2.2F ? radians * 0.5F : 0.5235988F;
  // Distance on the screen grows with the tangent, not the angle. A field of view of 50 degrees
  // and an offset of 5 give ratio 0.2 and atan(0.4663 * 0.2), about 0.093.
  return std::atan(std::tan(half) * ratio);
}

std::optional<WidenedPitch> widen_pitch_limits(castforge::abi::Context& ctx,
                                               std::uint32_t stack_pointer) {
  const std::uint32_t pointer = hook_read32(ctx, stack_pointer);
  if (!valid_data_or_heap_ptr(pointer)) return std::nullopt;
  const std::uint32_t limits = hook_read32(ctx, pointer);
  if (!valid_data_or_heap_ptr(limits)) return std::nullopt;
  const std::optional<float> upper = hook_read_finite(ctx, limits + 0x08);
  const std::optional<float> lower = hook_read_finite(ctx, limits + 0x14);
  // Both limits are checked before either is written, so the record is never half widened.
  if (!upper || !lower || *upper < 0.01F || *upper >= 1.25F || *lower < -1.25F ||
      *lower >= -0.01F) {
    return std::nullopt;
  }
  // An upper limit of 1.0 becomes about 1.175, and 1.2 stops at 1.35. Unless the old values are
  // put back after the call, the next run would widen 1.175 again.
  hook_write_float(ctx, limits + 0x08, std::min(*upper + PITCH_WIDENING, PITCH_CAP));
  hook_write_float(ctx, limits + 0x14, std::max(*lower - PITCH_WIDENING, -PITCH_CAP));
  return WidenedPitch{limits, *upper, *lower};
}

// The values read are written back instead of subtracting the widening, which would be wrong after
// the cap: 1.35 less 10 degrees is not 1.2.
void restore_pitch_limits(castforge::abi::Context& ctx, const WidenedPitch& widened) {
  hook_write_float(ctx, widened.limits + 0x08, widened.upper);
  hook_write_float(ctx, widened.limits + 0x14, widened.lower);
}

std::uint32_t vfp_single(float value, std::uint32_t fpscr) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if ((fpscr & FLUSH_TO_ZERO) != 0 && std::fpclassify(value) == FP_SUBNORMAL) {
    return bits & 0x80000000U;
  }
  return bits;
}

}  // namespace qel::hooks
