// The camera hook through the release's table, frame after frame, on game records in guest
// memory: look tags, Z-target locks, flicks, lenient tracking, snaps, free pan and the widening.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "qel-common/src/hooks/camera_look.hpp"
#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"
#include "qel-common/src/hooks/target_search.hpp"
#include "qel-common/testing/game_world.hpp"
#include "testing/guest/title/hook_world.h"

namespace qel::hooks {
namespace {

using qel::testing::CameraSetup;
using qel::testing::GameWorld;

constexpr std::uint64_t CAMERA_TEST_HASH = 0xCA3E4A0CA3E4A0C1;

class CameraHook : public ::testing::Test {
 protected:
  void SetUp() override {
    const SupportedRelease release{.title_id = PORT_TITLE_ID, .code_hash = CAMERA_TEST_HASH};
    const auto table = native_overrides(PORT_TITLE_ID, CAMERA_TEST_HASH, release);
    ASSERT_EQ(table.size(), OVERRIDE_COUNT);
    hook_ = std::bit_cast<Hook>(table[SLOT_CAMERA_LOOK].hook);
  }

  void frame(std::uint32_t tag, float dx = 0, float dy = 0) {
    world_.message(tag, dx, dy);
    hook_(&world_.frame(), 0xB0D7);
  }
  void clear_state() { std::ranges::fill(world_.frame().hook_state, std::uint8_t{0}); }
  CameraLookState state() { return CameraLookState::load(world_.frame().hook_state); }
  float yaw() { return world_.f32(cam_ + 0x34); }
  float pitch() { return world_.f32(cam_ + 0x38); }
  std::uint32_t calls() { return world_.memory().read_u32(qel::testing::GAME_CALLS); }
  // The yaw toward an entity's point from the camera's eye.
  float yaw_toward(Vec3 at) {
    const Vec3 eye{world_.f32(cam_ + 0x24), world_.f32(cam_ + 0x28), world_.f32(cam_ + 0x2C)};
    return std::atan2(at.x - eye.x, at.z - eye.z);
  }

  GameWorld world_;
  Hook hook_ = nullptr;
  std::uint32_t cam_ = 0;
};

// "MLKR" with nothing in reach turns to the player's facing, level, held, until close or for
// at most 14 frames; the tag reads "MLKH" from then on.
TEST_F(CameraHook, ARecenterWithoutAnEnemyTurnsToTheFacing) {
  const std::uint32_t behind = world_.enemy_at({0, 0, -100});
  world_.enemies({behind});
  cam_ = world_.camera({.yaw = 0, .pitch = 0.3F, .facing = 2.0F});
  frame(MOUSE_LOOK_RECENTER);
  EXPECT_EQ(world_.word(MAILBOX_TAG), MOUSE_LOOK_HOLD);
  EXPECT_EQ(world_.word(MAILBOX_GAME_MODE), GAME_ON_FOOT);
  EXPECT_EQ(state().z_locked_entity, 0U);
  EXPECT_FLOAT_EQ(state().z_fallback_yaw, 2.0F);
  EXPECT_FLOAT_EQ(yaw(), 1.0F);  // the largest step
  int frames = 1;
  while (state().z_active != 0 && frames < 20) {
    frame(MOUSE_LOOK_HOLD);
    ++frames;
  }
  EXPECT_LE(frames, 14);
  EXPECT_NEAR(yaw(), 2.0F, 0.005F);
  EXPECT_NEAR(pitch(), 0.0F, 0.005F);
  // Done: the held button no longer turns the camera.
  const float settled = yaw();
  frame(MOUSE_LOOK_HOLD);
  EXPECT_EQ(yaw(), settled);
  EXPECT_FLOAT_EQ(world_.f32(cam_ + 0x0C), std::sin(settled) * std::cos(pitch()));

  // A game that keeps the camera where it was: the turn gives up after 14 frames.
  world_.f32(cam_ + 0x34, 0);
  frame(MOUSE_LOOK_RECENTER);
  int turned = 0;
  for (int i = 0; i < 20; ++i) {
    if (yaw() != 0) ++turned;
    world_.f32(cam_ + 0x34, 0);
    frame(MOUSE_LOOK_HOLD);
  }
  EXPECT_EQ(turned, 14);
}

// A flick of exactly 5 pixels switches the lock to that side; the next is taken on the twelfth
// frame after it, not before. 4.9 pixels is no flick.
TEST_F(CameraHook, AFlickSwitchesAndTheCooldownHolds) {
  const std::uint32_t ahead = world_.enemy_at({0, 0, 20});
  const std::uint32_t minus_x = world_.enemy_at({-6, 0, 20});
  const std::uint32_t plus_x = world_.enemy_at({6, 0, 20});
  world_.enemies({minus_x, ahead, plus_x});
  cam_ = world_.camera({});
  frame(MOUSE_LOOK_RECENTER);
  ASSERT_EQ(state().z_locked_entity, ahead);
  frame(MOUSE_LOOK_HOLD, 4.9F);
  EXPECT_EQ(state().z_locked_entity, ahead);
  frame(MOUSE_LOOK_HOLD, 5.0F);
  ASSERT_EQ(state().z_locked_entity, minus_x);
  EXPECT_EQ(state().z_switch_cooldown, 12);
  for (int after = 1; after <= 12; ++after) {
    frame(MOUSE_LOOK_HOLD, -5.0F);
    EXPECT_EQ(state().z_locked_entity == minus_x, after < 12) << after;
  }
  EXPECT_EQ(state().z_locked_entity, ahead);  // the nearest to the +x side of the view
}

// An enemy that stops being targetable while held stays locked on the lenient check for the
// frame it happened and 14 more; the next frame searches again and finds the other one.
TEST_F(CameraHook, ALostTargetStaysLenientlyThenTheSearchRuns) {
  const std::uint32_t first = world_.enemy_at({0, 0, 20});
  const std::uint32_t second = world_.enemy_at({5, 0, 30});
  world_.enemies({first, second});
  cam_ = world_.camera({});
  frame(MOUSE_LOOK_RECENTER);
  ASSERT_EQ(state().z_locked_entity, first);
  world_.memory().write_u32(world_.component_of(first) + 0x34, 0);
  for (int i = 1; i <= 15; ++i) {
    frame(MOUSE_LOOK_HOLD);
    ASSERT_EQ(state().z_locked_entity, first) << i;
    EXPECT_EQ(state().z_lost_ticks, i);
    EXPECT_NEAR(yaw(), 0.0F, 1e-6F);
  }
  frame(MOUSE_LOOK_HOLD);
  EXPECT_EQ(state().z_locked_entity, second);
  EXPECT_EQ(state().z_lost_ticks, 0);
  // Let go after the snap's ticks ran out: the lock ends.
  frame(MOUSE_LOOK);
  EXPECT_EQ(state(), CameraLookState{});
}

// During a snap (a centre-camera request) mouse movement up to 1.5 pixels keeps the snap; more
// cancels it and the camera turns freely by the deltas.
TEST_F(CameraHook, SmallMovementKeepsASnapLargerCancelsIt) {
  struct Case {
    float dx;
    bool continues;
  };
  for (const Case c : {Case{1.5F, true}, Case{-1.5F, true}, Case{1.6F, false}}) {
    GameWorld& w = world_;
    clear_state();
    w.enemies({});
    cam_ = w.camera({.yaw = 0, .facing = 3.0F});
    frame(MOUSE_LOOK_CENTER);
    EXPECT_EQ(w.word(MAILBOX_TAG), MOUSE_LOOK) << c.dx;
    EXPECT_FLOAT_EQ(yaw(), 1.0F) << c.dx;
    frame(MOUSE_LOOK, c.dx);
    if (c.continues) {
      EXPECT_FLOAT_EQ(yaw(), 2.0F) << c.dx;
      EXPECT_EQ(state().z_active, 1) << c.dx;
      EXPECT_EQ(state().z_snap_ticks, 12) << c.dx;
    } else {
      EXPECT_FLOAT_EQ(yaw(), 1.0F + c.dx * YAW_PER_PIXEL) << c.dx;
      EXPECT_EQ(state(), CameraLookState{}) << c.dx;
    }
    EXPECT_EQ(w.word(MAILBOX_DX), 0U) << c.dx;
  }
}

// The nearest distance a lock takes: 0.6 on foot, 1.8 in a vehicle (reported as mode 3).
TEST_F(CameraHook, TheMinimumDistanceOnFootAndInAVehicle) {
  struct Case {
    bool vehicle;
    float distance;
    bool locks;
  };
  const Case cases[] = {
      {false, 1.0F, true}, {true, 1.0F, false}, {true, 1.9F, true}, {false, 0.5F, false}};
  for (const Case& c : cases) {
    clear_state();
    const std::uint32_t near = world_.enemy_at({0, 0, c.distance});
    world_.enemies({near});
    cam_ = world_.camera({.vehicle = c.vehicle});
    frame(MOUSE_LOOK_RECENTER);
    EXPECT_EQ(state().z_locked_entity, c.locks ? near : 0U) << c.vehicle << " " << c.distance;
    EXPECT_EQ(world_.word(MAILBOX_GAME_MODE), c.vehicle ? GAME_VEHICLE : GAME_ON_FOOT);
  }
}

// Free pan, the other tags and the pitch limits: what the game function sees, the deltas, and
// what is left after it. Depth 2048 stops the function; only the limits come back.
TEST_F(CameraHook, FreePanOtherTagsAndThePitchLimits) {
  constexpr float WIDER = 0.17453294F;
  struct Case {
    const char* what;
    std::uint32_t tag;
    CameraSetup setup;
    std::uint32_t depth;
    float seen_upper;
    float seen_lower;
    float yaw;
    bool deltas_left;
  };
  const float pan = 0.2F + 10 * YAW_PER_PIXEL;
  const Case cases[] = {
      {"free pan turns and widens",
       MOUSE_LOOK_FREE,
       {.yaw = 0.2F},
       0,
       0.5F + WIDER,
       -0.5F - WIDER,
       pan,
       false},
      {"free pan in a vehicle: no widening",
       MOUSE_LOOK_FREE,
       {.yaw = 0.2F, .vehicle = true},
       0,
       0.5F,
       -0.5F,
       pan,
       false},
      {"mouse look turns and widens",
       MOUSE_LOOK,
       {.yaw = 0.2F},
       0,
       0.5F + WIDER,
       -0.5F - WIDER,
       pan,
       false},
      {"a reticle centre leaves the deltas",
       MOUSE_RETICLE_CENTER,
       {.yaw = 0.2F},
       0,
       0.5F + WIDER,
       -0.5F - WIDER,
       0.2F,
       true},
      {"aim play leaves them too",
       MOUSE_AIM,
       {.yaw = 0.2F},
       0,
       0.5F + WIDER,
       -0.5F - WIDER,
       0.2F,
       true},
      {"limits of 1.25 and -0.01 are kept",
       MOUSE_LOOK_FREE,
       {.yaw = 0.2F, .upper = 1.25F, .lower = -0.01F},
       0,
       1.25F,
       -0.01F,
       pan,
       false},
      {"1.2 becomes 1.35",
       MOUSE_LOOK_FREE,
       {.yaw = 0.2F, .upper = 1.2F, .lower = -1.2F},
       0,
       1.35F,
       -1.35F,
       pan,
       false},
  };
  for (const Case& c : cases) {
    clear_state();
    world_.ctx().vfp[0] = world_.ctx().vfp[1] = 0;
    world_.ctx().depth = c.depth;
    world_.enemies({});
    cam_ = world_.camera(c.setup);
    frame(c.tag, 10, -4);
    EXPECT_FLOAT_EQ(world_.f32(qel::testing::GAME_SAW_UPPER), c.seen_upper) << c.what;
    EXPECT_FLOAT_EQ(world_.f32(qel::testing::GAME_SAW_LOWER), c.seen_lower) << c.what;
    EXPECT_FLOAT_EQ(world_.f32(qel::testing::WORLD_LIMITS + 0x08), c.setup.upper) << c.what;
    EXPECT_FLOAT_EQ(world_.f32(qel::testing::WORLD_LIMITS + 0x14), c.setup.lower) << c.what;
    EXPECT_FLOAT_EQ(yaw(), c.yaw) << c.what;
    EXPECT_EQ(world_.word_f32(MAILBOX_DX), c.deltas_left ? 10.0F : 0.0F) << c.what;
    EXPECT_EQ(world_.word_f32(MAILBOX_DY), c.deltas_left ? -4.0F : 0.0F) << c.what;
    EXPECT_EQ(state(), CameraLookState{}) << c.what;
  }

  // At depth 2048 the function does not run; the widened limits are put back all the same, and
  // a Z-target turn writes no camera.
  world_.ctx().depth = MAX_CALL_DEPTH;
  world_.ctx().exit = 0;
  const std::uint32_t before = calls();
  cam_ = world_.camera({.yaw = 0.2F, .facing = 1.0F});
  frame(MOUSE_LOOK_FREE, 10);
  EXPECT_EQ(calls(), before);
  EXPECT_EQ(world_.ctx().exit, EXIT_UNWIND);
  EXPECT_FLOAT_EQ(world_.f32(qel::testing::WORLD_LIMITS + 0x08), 0.5F);
  EXPECT_FLOAT_EQ(world_.f32(qel::testing::WORLD_LIMITS + 0x14), -0.5F);
  world_.ctx().exit = 0;
  frame(MOUSE_LOOK_RECENTER);
  EXPECT_EQ(world_.ctx().exit, EXIT_UNWIND);
  EXPECT_FLOAT_EQ(yaw(), 0.2F);
  world_.ctx().depth = 0;
  world_.ctx().exit = 0;
}

// A camera outside its window: no vehicle test, no widening, the deltas still turn, nothing of
// the camera is touched.
TEST_F(CameraHook, AnUnusableCameraOnlyTurnsByTheDeltas) {
  world_.enemies({});
  cam_ = world_.camera({.yaw = 0.2F});
  world_.ctx().r[1] = 0x08000270;
  frame(MOUSE_LOOK_RECENTER, 10, 0);
  EXPECT_EQ(world_.word(MAILBOX_TAG), MOUSE_LOOK_RECENTER);  // not taken
  EXPECT_EQ(world_.word(MAILBOX_GAME_MODE), GAME_ON_FOOT);
  EXPECT_FLOAT_EQ(std::bit_cast<float>(world_.ctx().vfp[0]), 10 * YAW_PER_PIXEL);
  EXPECT_FLOAT_EQ(world_.f32(qel::testing::GAME_SAW_UPPER), 0.5F);
  EXPECT_EQ(state(), CameraLookState{});
}

// The hook title's world of three enemies: "MLKR" then "MLKH" for 40 frames settles the yaw on
// the best-scored enemy, and it follows that enemy as it moves.
TEST_F(CameraHook, ThreeEnemiesTheLockSettlesAndFollows) {
  cam_ = world_.hook_title_world();
  const FoundTarget best =
      find_best_target(world_.ctx(), {.player = HOOK_WORLD_PLAYER,
                                      .eye = {HOOK_WORLD_EYE_X, HOOK_WORLD_EYE_Y, HOOK_WORLD_EYE_Z},
                                      .yaw = HOOK_WORLD_YAW,
                                      .view_pitch = HOOK_WORLD_PITCH,
                                      .min_distance = ZTARGET_MIN_DIST_FOOT});
  ASSERT_NE(best.entity, 0U);
  const std::uint32_t index = (best.entity - HOOK_WORLD_ENEMIES) / HOOK_WORLD_ENEMY_SIZE;
  const float* at = HOOK_WORLD_ENEMY_AT[index];
  Vec3 where{at[0], at[1], at[2]};
  frame(MOUSE_LOOK_RECENTER);
  for (int i = 1; i < 40; ++i) frame(MOUSE_LOOK_HOLD);
  EXPECT_EQ(state().z_locked_entity, best.entity);
  EXPECT_EQ(state().z_settled, 1);
  EXPECT_NEAR(yaw(), yaw_toward(where), 1e-5F);
  for (int i = 0; i < 40; ++i) {
    where.x += 0.25F;
    world_.move(best.entity, where);
    frame(MOUSE_LOOK_HOLD);
    ASSERT_NEAR(yaw(), yaw_toward(where), 1e-5F) << i;
  }
  // The camera's place follows the yaw: behind the orbit point along the view.
  const float y = yaw();
  EXPECT_NEAR(world_.f32(cam_ + 0x08), HOOK_WORLD_EYE_Z - std::cos(y) * std::cos(pitch()) * 5,
              1e-5F);
}

// After the function stops with a non-zero exit the hook writes nothing of the camera.
TEST_F(CameraHook, AStoppedFunctionLeavesTheCamera) {
  const std::uint32_t ahead = world_.enemy_at({5, 0, 20});
  world_.enemies({ahead});
  cam_ = world_.camera({.yaw = 0});
  world_.memory().write_u32(qel::testing::GAME_EXIT, 1);
  frame(MOUSE_LOOK_RECENTER);
  EXPECT_EQ(yaw(), 0.0F);
  EXPECT_EQ(world_.f32(cam_ + 0x0C), 0.0F);
  EXPECT_EQ(state().z_locked_entity, ahead);
  world_.memory().write_u32(qel::testing::GAME_EXIT, 0);
}

}  // namespace
}  // namespace qel::hooks
