// The reticle hooks through the release's table over a reticle, its camera manager and the aim
// record in guest memory.
#include "qel-common/src/hooks/reticle.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"
#include "qel-common/testing/game_world.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hooks {
namespace {

using qel::testing::GameWorld;
using qel::testing::ReticleSetup;

constexpr std::uint64_t RETICLE_TEST_HASH = 0x2E71C1E02E71C1E0;

class ReticleHooks : public ::testing::Test {
 protected:
  // Fetches the hook from the override table rather than calling it by name, so a hook filed under
  // the wrong slot fails too. The title and hash asked for equal those of the release built here.
  // A failed size assertion leaves only this helper, and the calling test carries on.
  void call(std::size_t slot) {
    const SupportedRelease release{.title_id = PORT_TITLE_ID, .code_hash = RETICLE_TEST_HASH};
    const auto table = native_overrides(PORT_TITLE_ID, RETICLE_TEST_HASH, release);
    ASSERT_EQ(table.size(), OVERRIDE_COUNT);
    std::bit_cast<Hook>(table[slot].hook)(&world_.frame(), 0xB0D7);
  }
  float f32(std::uint32_t at) { return world_.f32(at); }
  std::uint32_t u32(std::uint32_t at) { return world_.memory().read_u32(at); }

  // One world serves all rows of a test, so mailbox words, the exit flag and the write request
  // outlive the row that set them and must be set again or cleared.
  GameWorld world_;
};

// Slot 3 after the game's update, by tag: aim, re-centre, centre, hold still, and the flying
// report; the deltas taken or left for the camera.
TEST_F(ReticleHooks, TheUpdatePlacesTheReticleByTheTag) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The fields x and y are the position expected at +0xA4 and +0xA8. Timers of 7 mean the hook
  // left the seeded value alone, and 0 means it cleared them.
  struct Case {
    const char* what;
    ReticleSetup setup;
    std::uint32_t tag;
    float dx;
    float dy;
    float x;
    float y;
    std::uint32_t tag_after;
    bool deltas_left;
    std::uint32_t timers;  // +0x208 and +0x20C after
  };
  // Aim adds the deltas and clamps: 399 + 5 stops at 400 and 10 - 20 at 0. A re-centre ignores its
  // deltas, goes to the rest point and turns its tag into plain aim. The look centre is (200, 120)
  // with y moved by 120 times the ratio, so -0.2 gives 120 + 24 = 144 and 0.3 gives 120 - 36 = 84.
  // Aim's own fallback centre is (200, 120.5), half a unit lower.
  const Case cases[] = {
      {"a re-centre to a rest of (0, 0)",
       {.rest_x = 0, .rest_y = 0},
       MOUSE_AIM_RECENTER,
       5,
       5,
       200,
       120.5F,
       MOUSE_AIM,
       false,
       0},
      {"a re-centre to the rest",
       {.rest_x = 150, .rest_y = 90},
       MOUSE_AIM_RECENTER,
       5,
       5,
       150,
       90,
       MOUSE_AIM,
       false,
       0},
      {"aim stops at the screen's edges",
       {.x = 399, .y = 10},
       MOUSE_AIM,
       5,
       -20,
       400,
       0,
       MOUSE_AIM,
       false,
       7},
      {"aim by the deltas", {.x = 100, .y = 60}, MOUSE_AIM, 30, 15, 130, 75, MOUSE_AIM, false, 7},
      {"a NaN delta moves nothing but is taken",
       {},
       MOUSE_AIM,
       nan,
       3,
       100,
       60,
       MOUSE_AIM,
       false,
       7},
      {"a NaN position starts at the centre",
       {.x = nan, .y = nan},
       MOUSE_AIM,
       1,
       1,
       201,
       121.5F,
       MOUSE_AIM,
       false,
       7},
      {"no message aims without deltas", {}, 0, 0, 0, 100, 60, 0, false, 7},
      {"a reticle centre centres and drops the deltas",
       {},
       MOUSE_RETICLE_CENTER,
       5,
       5,
       200,
       120,
       MOUSE_LOOK,
       false,
       0},
      {"a held Z-target centres and leaves them",
       {},
       MOUSE_LOOK_HOLD,
       5,
       5,
       200,
       120,
       MOUSE_LOOK_HOLD,
       true,
       0},
      {"the centre of the reticle's own",
       {.centre_x = 180, .base_y = 100},
       MOUSE_LOOK_CENTER,
       0,
       0,
       180,
       100,
       MOUSE_LOOK_CENTER,
       false,
       0},
      {"a centre outside the screen",
       {.centre_x = 400, .base_y = 0},
       MOUSE_LOOK_RECENTER,
       0,
       0,
       200,
       120,
       MOUSE_LOOK_RECENTER,
       false,
       0},
      {"a ratio of -0.3 is held at -0.2",
       {.offset = -9},
       MOUSE_LOOK_HOLD,
       0,
       0,
       200,
       144,
       MOUSE_LOOK_HOLD,
       false,
       0},
      {"a ratio of 0.4 is held at 0.3",
       {.offset = 12},
       MOUSE_LOOK_HOLD,
       0,
       0,
       200,
       84,
       MOUSE_LOOK_HOLD,
       false,
       0},
      {"free pan leaves it", {}, MOUSE_LOOK_FREE, 5, 5, 100, 60, MOUSE_LOOK_FREE, true, 7},
  };
  for (const Case& c : cases) {
    const std::uint32_t r = world_.reticle(c.setup);
    world_.message(c.tag, c.dx, c.dy);
    call(SLOT_RETICLE_UPDATE);
    EXPECT_FLOAT_EQ(f32(r + 0xA4), c.x) << c.what;
    EXPECT_FLOAT_EQ(f32(r + 0xA8), c.y) << c.what;
    EXPECT_EQ(world_.word(MAILBOX_TAG), c.tag_after) << c.what;
    // Compares raw words, so a NaN delta left behind would count as not taken. Rows that post zero
    // deltas read as zero whether the hook took them or not, hence the second half of the
    // expectation.
    const bool zero = world_.word(MAILBOX_DX) == 0 && world_.word(MAILBOX_DY) == 0;
    EXPECT_EQ(zero, !c.deltas_left || (c.dx == 0 && c.dy == 0)) << c.what;
    EXPECT_EQ(u32(r + 0x208), c.timers) << c.what;
    EXPECT_EQ(u32(r + 0x20C), c.timers) << c.what;
    // The flag word becomes 2 in each row, even under free pan where the position and timers stay
    // untouched.
    EXPECT_EQ(u32(r + 0x84), 2U) << c.what;
    EXPECT_EQ(world_.word(MAILBOX_GAME_MODE), 0U) << c.what;  // +0x81 is 1
  }
}

// The flying report comes with +0x81 at 0, even for a reticle the player does not control; such
// a reticle and a stopped function are left alone. The manager's aspect is widened first.
TEST_F(ReticleHooks, TheFlyingReportTheUncontrolledReticleAndAStop) {
  struct Case {
    const char* what;
    std::uint8_t not_controlled;
    std::uint32_t exit;
    std::uint32_t mode;
    float x;
    std::uint32_t flags;
  };
  // The same delta of +30 goes to all three rows: x reaches 100 + 30 = 130 only for the controlled
  // reticle and otherwise stays at 100 with its flag word at 0.
  const Case cases[] = {
      {"controlled", 0, 0, GAME_FLYING, 130, 2},
      {"not under the player's control", 1, 0, GAME_FLYING, 100, 0},
      {"a stopped function", 0, 1, 0, 100, 0},
  };
  for (const Case& c : cases) {
    const std::uint32_t r =
        world_.reticle({.full_screen_byte = 0, .not_controlled = c.not_controlled});
    // Without this reset the flying report of an earlier row would still stand in the mailbox, and
    // the stopped row could not show that nothing was reported.
    world_.memory().mailbox()[MAILBOX_GAME_MODE] = 0;
    world_.memory().write_u32(qel::testing::GAME_EXIT, c.exit);
    world_.message(MOUSE_AIM, 30, 0);
    call(SLOT_RETICLE_UPDATE);
    EXPECT_EQ(world_.word(MAILBOX_GAME_MODE), c.mode) << c.what;
    EXPECT_FLOAT_EQ(f32(r + 0xA4), c.x) << c.what;
    EXPECT_EQ(u32(r + 0x84), c.flags) << c.what;
    // Expected in the stopped row as well, so the aspect must not depend on the game function
    // finishing.
    EXPECT_FLOAT_EQ(f32(world_.manager() + 0x2BC), velmor::gpu::raster::hud_params().aspect_two)
        << c.what;
  }
  world_.memory().write_u32(qel::testing::GAME_EXIT, 0);
  // The last row ended in a stop, so both the request and the context's own exit are cleared
  // before the context is used directly.
  world_.ctx().exit = 0;

  // The manager's no-offset bytes both 1: no ratio.
  world_.reticle({.offset = 12});
  world_.memory().write_u8(world_.manager() + 0xC04, 1);
  world_.memory().write_u8(world_.manager() + 0xC08, 1);
  EXPECT_EQ(read_crosshair_ratio(world_.ctx(), world_.manager()), 0.0F);
  world_.memory().write_u8(world_.manager() + 0xC04, 0);
  // +0xC08 is still 1 here, so one byte alone does not suppress the offset. The offset of 12 gives
  // 0.4, clamped to 0.3.
  EXPECT_FLOAT_EQ(read_crosshair_ratio(world_.ctx(), world_.manager()), 0.3F);
  // An address two bytes off fails the validity check and yields 0, although the manager itself
  // has just given 0.3.
  EXPECT_EQ(read_crosshair_ratio(world_.ctx(), world_.manager() + 2), 0.0F);
}

// Slot 2 under aim and look tags: the idle timer, the aim record and the air reticle's drift
// cleared, the position kept through the call unless the call stopped.
TEST_F(ReticleHooks, TheIdleHookHoldsTheReticleStill) {
  struct Case {
    const char* what;
    ReticleSetup setup;
    std::uint32_t tag;
    std::uint32_t exit;
    bool cleared;
    bool drift_cleared;
    float x_after;  // the game moves x to 250
  };
  // An x of 100 means the hook put the old position back after the game moved it, and 250 means
  // the game's value stood. The stopped row still expects the clears, so they have to come before
  // the game call, while the position is restored after it.
  const Case cases[] = {
      {"aim", {}, MOUSE_AIM, 0, true, true, 100},
      {"a re-centre", {}, MOUSE_AIM_RECENTER, 0, true, true, 100},
      {"mouse look", {}, MOUSE_LOOK, 0, true, true, 100},
      {"free pan", {}, MOUSE_LOOK_FREE, 0, true, true, 100},
      {"another reticle type", {.type = 0x00CF1B44}, MOUSE_AIM, 0, true, false, 100},
      {"a position not kept", {.keep_byte = 1}, MOUSE_AIM, 0, true, true, 250},
      {"a stopped call writes nothing back", {}, MOUSE_AIM, 1, true, true, 250},
      {"a held Z-target", {}, MOUSE_LOOK_HOLD, 0, false, false, 250},
      {"no message", {}, 0, 0, false, false, 250},
      {"not under control", {.not_controlled = 1}, MOUSE_AIM, 0, false, false, 250},
  };
  for (const Case& c : cases) {
    const std::uint32_t r = world_.reticle(c.setup);
    const std::uint32_t aim = world_.aim_record();
    world_.memory().write_u32(qel::testing::GAME_WRITE_AT, r + 0xA4);
    world_.memory().write_u32(qel::testing::GAME_WRITE_VALUE, std::bit_cast<std::uint32_t>(250.0F));
    world_.memory().write_u32(qel::testing::GAME_EXIT, c.exit);
    world_.message(c.tag);
    call(SLOT_AIR_RETICLE_IDLE);
    EXPECT_EQ(u32(r + 0x208), c.cleared ? 0U : 7U) << c.what;
    // This second timer belongs to the update hook's clears, and the idle hook leaves it at 7 in
    // every row.
    EXPECT_EQ(u32(r + 0x20C), 7U) << c.what;
    EXPECT_EQ(u32(aim + 0x170), c.cleared ? 0U : 7U) << c.what;
    // The middle field of the aim record is reset to 0.5 rather than 0, from a seeded 2.
    EXPECT_FLOAT_EQ(f32(aim + 0x174), c.cleared ? 0.5F : 2.0F) << c.what;
    EXPECT_EQ(world_.memory().read_u8(aim + 0x178), c.cleared ? 0 : 7) << c.what;
    // The drift words are cleared only for the air reticle's own type. The row whose type is 4
    // above that address keeps its 7s, though its timer and aim record are cleared.
    EXPECT_EQ(u32(r + 0x2F4), c.drift_cleared ? 0U : 7U) << c.what;
    EXPECT_EQ(u32(r + 0x2F8), c.drift_cleared ? 0U : 7U) << c.what;
    EXPECT_FLOAT_EQ(f32(r + 0xA4), c.x_after) << c.what;
  }
  world_.memory().write_u32(qel::testing::GAME_WRITE_AT, 0);
  world_.memory().write_u32(qel::testing::GAME_EXIT, 0);
  world_.ctx().exit = 0;
}

// Twenty frames of aim deltas of (+30, +15) through slots 2 and 3: the reticle walks by them,
// stops at (400, 240), and the idle timers stay 0.
TEST_F(ReticleHooks, TwentyFramesOfAimWalkTheReticleToTheCorner) {
  const std::uint32_t r = world_.reticle({.x = 100, .y = 60, .full_screen_byte = 0});
  // The game's update counts idle frames, which the idle hook clears before its own call.
  world_.memory().write_u32(qel::testing::GAME_WRITE_AT, r + 0x208);
  // The update call will leave 1 in the timer. The update hook does not clear it under plain aim,
  // so a 0 at the end of the frame can come only from the idle hook.
  world_.memory().write_u32(qel::testing::GAME_WRITE_VALUE, 1);
  for (int frame = 1; frame <= 20; ++frame) {
    world_.message(MOUSE_AIM, 30, 15);
    call(SLOT_RETICLE_UPDATE);
    // The write request is lifted for the idle call and restored after it. Left on, it would store
    // 1 again after the idle hook's clear, and the timer check below would fail.
    world_.memory().write_u32(qel::testing::GAME_WRITE_AT, 0);
    call(SLOT_AIR_RETICLE_IDLE);
    world_.memory().write_u32(qel::testing::GAME_WRITE_AT, r + 0x208);
    // x arrives at 400 on frame 10 (100 + 300) and y at 240 on frame 12 (60 + 180), so the
    // remaining frames check that both hold at the edge.
    EXPECT_FLOAT_EQ(f32(r + 0xA4), std::min(100.0F + 30.0F * static_cast<float>(frame), 400.0F));
    EXPECT_FLOAT_EQ(f32(r + 0xA8), std::min(60.0F + 15.0F * static_cast<float>(frame), 240.0F));
    EXPECT_EQ(u32(r + 0x208), 0U) << frame;
    EXPECT_EQ(world_.word(MAILBOX_GAME_MODE), GAME_FLYING);
  }
  EXPECT_FLOAT_EQ(f32(r + 0xA4), 400.0F);
  EXPECT_FLOAT_EQ(f32(r + 0xA8), 240.0F);
  world_.memory().write_u32(qel::testing::GAME_WRITE_AT, 0);
}

}  // namespace
}  // namespace qel::hooks
