// The dash, sprint-gate and look-flag hooks through the release's table over the player's
// records and the fighter list in guest memory.
#include "qel-common/src/hooks/dash.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"
#include "qel-common/testing/game_world.hpp"

namespace qel::hooks {
namespace {

using qel::testing::GameWorld;

constexpr std::uint64_t DASH_TEST_HASH = 0xDA5BDA5BDA5BDA5B;

class DashHooks : public ::testing::Test {
 protected:
  void call(std::size_t slot) {
    const SupportedRelease release{.title_id = PORT_TITLE_ID, .code_hash = DASH_TEST_HASH};
    const auto table = native_overrides(PORT_TITLE_ID, DASH_TEST_HASH, release);
    ASSERT_EQ(table.size(), OVERRIDE_COUNT);
    std::bit_cast<Hook>(table[slot].hook)(&world_.frame(), 0xB0D7);
  }
  void flags(std::uint32_t word) { world_.memory().mailbox()[MAILBOX_SPRINT] = word; }
  std::uint32_t u32(std::uint32_t at) { return world_.memory().read_u32(at); }

  GameWorld world_;
};

// Slot 8: the game's own result while the dedicated mode is off; with it on, 0x800 only for a
// requested dodge with the stick pushed at least 0.2, which also clears the game's pending dash
// bit and tells the front end, once, that the dodge was taken.
TEST_F(DashHooks, TheDashResultIsThePortsDodge) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    std::uint32_t flags;
    float x;
    float y;
    std::uint32_t exit;
    std::uint32_t result;
    std::uint32_t flags_after;
    bool pending_cleared;
  };
  const Case cases[] = {
      {"the mode off: the game's result", 0, 0.5F, 0, 0, 0x800, 0, false},
      {"the mode on, no dodge: 0 though the game dashed", 1, 0.5F, 0, 0, 0, 1, false},
      {"a dodge", 3, 0.3F, 0, 0, 0x800, 11, true},
      {"a dodge already told", 11, 0.3F, 0, 0, 0x800, 11, true},
      {"a dodge with sprint engaged", 7, 0, -0.2F, 0, 0x800, 15, true},
      {"a stick below 0.2", 3, 0.1F, 0.1F, 0, 0, 3, false},
      {"a NaN stick", 3, nan, 0.5F, 0, 0, 3, false},
      {"a stopped call", 3, 0.5F, 0, 1, 0x800, 3, false},
  };
  for (const Case& c : cases) {
    const std::uint32_t player = world_.dash_player(c.x, c.y, 0);
    world_.memory().write_u32(qel::testing::GAME_RESULT, 0x800);
    world_.memory().write_u32(qel::testing::GAME_EXIT, c.exit);
    flags(c.flags);
    call(SLOT_DASH_DETECT);
    EXPECT_EQ(world_.ctx().r[0], c.result) << c.what;
    EXPECT_EQ(world_.word(MAILBOX_SPRINT), c.flags_after) << c.what;
    EXPECT_EQ(u32(player + 0x18), c.pending_cleared ? 0xFFFFF7FFU : 0xFFFFFFFFU) << c.what;
  }
  world_.memory().write_u32(qel::testing::GAME_RESULT, 0);
  world_.memory().write_u32(qel::testing::GAME_EXIT, 0);
  world_.ctx().exit = 0;

  // A stick outside the code and data window reads as (0, 0).
  world_.dash_player(0.5F, 0, 0);
  world_.ctx().r[1] = 0x000FFFF0;
  flags(3);
  call(SLOT_DASH_DETECT);
  EXPECT_EQ(world_.ctx().r[0], 0U);
}

// Slot 9 holds the player's dash state back while the mode is on and sprint is not engaged, for
// the player the first fighter is; slot 10 answers "on" to the player's flag-16 query in look
// play while its reticle is shown. Anything else leaves them.
TEST_F(DashHooks, TheSprintGateAndTheLookFlagKeepToThePlayer) {
  const std::uint32_t fighter = world_.enemy_at({});
  const std::uint32_t other = world_.enemy_at({});
  struct GateCase {
    const char* what;
    std::uint32_t flags;
    std::uint32_t first;
    bool held_back;
  };
  const GateCase gates[] = {
      {"mode on, not engaged", 1, fighter, true},
      {"sprint engaged", 5, fighter, false},
      {"the mode off", 0, fighter, false},
      {"another first fighter", 1, other, false},
      {"no fighter", 1, 0, false},
  };
  for (const GateCase& c : gates) {
    const std::uint32_t player = world_.dash_player(0, 0, c.first);
    world_.memory().write_u32(player + 0x30, fighter);
    const std::uint32_t dash = world_.take(0x100);
    world_.memory().write_u32(dash + 0x24, 9);
    world_.f32(dash + 0xB4, 1.0F);
    world_.ctx().r[1] = dash;
    flags(c.flags);
    call(SLOT_SPRINT_GATE);
    EXPECT_EQ(u32(dash + 0x24), c.held_back ? 0U : 9U) << c.what;
    EXPECT_FLOAT_EQ(world_.f32(dash + 0xB4), c.held_back ? 0.15F : 1.0F) << c.what;
  }

  struct FlagCase {
    const char* what;
    std::uint32_t query;
    std::uint32_t first;
    std::uint32_t tag;
    int reticle;  // -1 none, else its +0x84 flags
    std::uint8_t not_controlled;
    std::uint32_t answer;
  };
  const FlagCase flag_cases[] = {
      {"look play without a reticle", 16, fighter, MOUSE_LOOK, -1, 0, 1},
      {"a shown reticle", 16, fighter, MOUSE_LOOK_HOLD, 0, 0, 1},
      {"a hidden reticle", 16, fighter, MOUSE_LOOK, 0x10, 0, 0},
      {"a reticle out of control", 16, fighter, MOUSE_RETICLE_CENTER, 0, 1, 0},
      {"aim play", 16, fighter, MOUSE_AIM, -1, 0, 0},
      {"another query", 15, fighter, MOUSE_LOOK, -1, 0, 0},
      {"another player", 16, other, MOUSE_LOOK_FREE, -1, 0, 0},
  };
  for (const FlagCase& c : flag_cases) {
    world_.dash_player(0, 0, c.first);
    const std::uint32_t aim = world_.take(0x40);
    world_.memory().write_u32(fighter + 0x1EC, c.reticle < 0 ? 0 : aim);
    if (c.reticle >= 0) {
      const std::uint32_t reticle = world_.take(0x100);
      world_.memory().write_u32(aim + 0x28, reticle);
      world_.memory().write_u32(reticle + 0x84, static_cast<std::uint32_t>(c.reticle));
      world_.memory().write_u8(reticle + 0xD5, c.not_controlled);
    }
    world_.ctx().r[0] = fighter;
    world_.ctx().r[1] = c.query;
    world_.ctx().r[2] = 0;
    world_.message(c.tag);
    call(SLOT_LOOK_FLAG);
    EXPECT_EQ(world_.ctx().r[2], c.answer) << c.what;
  }
}

}  // namespace
}  // namespace qel::hooks
