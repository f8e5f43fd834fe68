/*
 * Checks the arithmetic behind the camera hook with plain values, without guest memory or a game
 * frame. The first test packs a look state into the hook bytes and loads it back, which is how a
 * lock lasts from one frame to the next. The others cover the wrapping of an angle to half a turn
 * either way, the yaw and pitch step taken from the remaining errors, and the conversion of a
 * float to register bits.
 */
#include "qel-common/src/hooks/camera_look.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace qel::hooks {
namespace {

using Bytes = std::array<std::uint8_t, velmor::aot::runtime::HOOK_STATE_SIZE>;

TEST(CameraLookState, TheHookBytesLayoutAndTheNeverWrittenState) {
  const CameraLookState state{.z_locked_entity = 0x08001234,
                              .z_active = 1,
                              .z_settled = 2,
                              .z_lost_ticks = 3,
                              .z_part = 4,
                              .z_snap_ticks = -2,
                              .z_switch_cooldown = 12,
                              .z_fallback_yaw = 1.5F};
  Bytes bytes;
  // The fill shows which bytes store leaves alone: 11 and those from 16 up must still hold 0xEE.
  // The fields are little-endian, so -2 lands as FE FF at 8 and 1.5 (0x3FC00000) at 12.
  bytes.fill(0xEE);
  state.store(bytes);
  const Bytes expected = {0x34, 0x12, 0x00, 0x08, 1,    2,    3,    4,    0xFE, 0xFF, 12,
                          0xEE, 0x00, 0x00, 0xC0, 0x3F, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                          0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(CameraLookState::load(bytes), state);

  // Zeroed bytes (the runtime's start) read as the reset: no part, not zero.
  const Bytes zero{};
  EXPECT_EQ(CameraLookState::load(zero), CameraLookState{});
  EXPECT_EQ(CameraLookState::load(zero).z_part, NO_PART);
  // Only entity, active and part decide: a settled flag alone is still never written.
  Bytes settled_only{};
  // Byte 5 is the settled flag and byte 8 the low byte of the snap ticks; load must drop both.
  settled_only[5] = 1;
  settled_only[8] = 9;
  EXPECT_EQ(CameraLookState::load(settled_only), CameraLookState{});
  // Part 0 of a locked entity is a real state.
  Bytes part_zero{};
  part_zero[0] = 0x40;
  part_zero[3] = 0x08;
  EXPECT_EQ(CameraLookState::load(part_zero).z_part, 0);
  EXPECT_EQ(CameraLookState::load(part_zero).z_locked_entity, 0x08000040U);
}

TEST(CameraLook, AnglesWrapWithTiesToEven) {
  constexpr float PI = std::numbers::pi_v<float>;
  struct Case {
    float x;
    float wrapped;
  };
  // The nearest whole number of turns is taken off: -7 is about -1.11 turns, so one turn is added
  // back.
  const Case cases[] = {
      {0.0F, 0.0F},
      {PI + 0.5F, -PI + 0.5F},
      {-7.0F, -7.0F + 2 * PI},
      // 1.5 turns round to 2, 2.5 to 2 as well: ties go to even.
      {3 * PI, -PI},
      {5 * PI, PI},
      {std::numeric_limits<float>::quiet_NaN(), 0.0F},
      {std::numeric_limits<float>::infinity(), 0.0F},
  };
  for (const Case& c : cases) EXPECT_NEAR(wrap_angle(c.x), c.wrapped, 1e-5F) << c.x;
}

TEST(CameraLook, TheTurnsStep) {
  struct Case {
    const char* what;
    bool locked_and_held;
    std::uint8_t settled;
    float yaw;
    float pitch;
    float yaw_step;
    float pitch_step;
    std::uint8_t settled_after;
  };
  // The gain is 0.65: 0.5 gives 0.325, 0.1 would give 0.065 and is raised to 0.09, 2 would give
  // 1.3 and is cut to 1. Settling acts within the same call, so the first case steps the full 0.3,
  // not 0.195.
  const Case cases[] = {
      {"small errors settle a held lock", true, 0, 0.3F, -0.31F, 0.3F, -0.31F, 1},
      {"a settled lock steps by the clamped error", true, 1, 2.0F, -0.5F, 1.0F, -0.5F, 1},
      {"one large error keeps it unsettled", true, 0, 0.5F, 0.1F, 0.325F, 0.09F, 0},
      {"up to 0.09 the error itself", false, 0, 0.05F, -0.09F, 0.05F, -0.09F, 0},
      {"the least step", false, 0, 0.1F, -0.12F, 0.09F, -0.09F, 0},
      {"the gain", false, 0, 1.0F, -0.5F, 0.65F, -0.325F, 0},
      {"the largest step", false, 0, 2.0F, -3.0F, 1.0F, -1.0F, 0},
      {"a settled flag without a held lock", false, 1, 0.2F, 0.0F, 0.13F, 0.0F, 1},
  };
  for (const Case& c : cases) {
    CameraLookState state;
    state.z_settled = c.settled;
    const auto [yaw, pitch] = slew_step(state, c.locked_and_held, c.yaw, c.pitch);
    EXPECT_FLOAT_EQ(yaw, c.yaw_step) << c.what;
    EXPECT_FLOAT_EQ(pitch, c.pitch_step) << c.what;
    EXPECT_EQ(state.z_settled, c.settled_after) << c.what;
  }
}

TEST(CameraLook, SubnormalsFlushOnlyUnderFlushToZero) {
  const float tiny = std::numeric_limits<float>::denorm_min() * 3;
  constexpr std::uint32_t FTZ = 1U << 24;
  // Compared as bits, since -0.0 equals 0.0 as a float and a flushed negative must keep its sign.
  EXPECT_EQ(vfp_single(tiny, FTZ), 0U);
  EXPECT_EQ(vfp_single(-tiny, FTZ), 0x80000000U);
  EXPECT_EQ(vfp_single(tiny, 0), std::bit_cast<std::uint32_t>(tiny));
  EXPECT_EQ(vfp_single(1.5F, FTZ), std::bit_cast<std::uint32_t>(1.5F));
  EXPECT_EQ(vfp_single(-0.0F, FTZ), 0x80000000U);
}

}  // namespace
}  // namespace qel::hooks
