// The target lists and target points over game records laid out in real guest memory.
#include "qel-common/src/hooks/target_center.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel-common/src/hooks/target_search.hpp"
#include "qel-common/testing/game_world.hpp"

namespace qel::hooks {
namespace {

using qel::testing::WORLD_HEAP;

// The game records of GameWorld, looked at from the origin along +z.
class TargetWorld : public ::testing::Test, public qel::testing::GameWorld {
 protected:
  std::optional<TargetPoint> center(std::uint32_t e, bool targetable = true,
                                    std::uint8_t preferred = 0xFF) {
    return get_target_center(ctx(), e, {0, 0, 0}, {0, 0, 1}, targetable, preferred);
  }
};

TEST_F(TargetWorld, TheBoxCentreAndTheComponentsFlags) {
  const std::uint32_t e = entity(4, {0, 0, 8}, {2, 4, 12});
  const auto point = center(e);
  ASSERT_TRUE(point);
  EXPECT_FLOAT_EQ(point->position.x, 1);
  EXPECT_FLOAT_EQ(point->position.y, 2);
  EXPECT_FLOAT_EQ(point->position.z, 10);
  EXPECT_EQ(point->part, 0xFF);

  const std::uint32_t untargetable = entity(0, {0, 0, 8}, {2, 4, 12});
  EXPECT_FALSE(center(untargetable));
  EXPECT_TRUE(center(untargetable, false));  // the lenient look
  memory().write_u32(component_of(e) + 0x38, 0);
  EXPECT_FALSE(center(e, false));
  const std::uint32_t box_nan = entity(4, {0, 0, std::nanf("")}, {2, 4, 12});
  EXPECT_FALSE(center(box_nan));
  EXPECT_FALSE(center(WORLD_HEAP + 2));
}

TEST_F(TargetWorld, TheHolderFromTheTreeWhenNoneIsCached) {
  const std::uint32_t e = entity(4, {0, 0, 8}, {2, 4, 12});
  const std::uint32_t holder = memory().read_u32(e + 0x1F0);
  memory().write_u32(e + 0x1F0, 0);
  // root: key below, so right to a node of the key itself (the candidate), then left to an
  // empty node that ends the walk.
  const std::uint32_t root = take(0x20);
  const std::uint32_t match = take(0x20);
  const std::uint32_t leaf = take(0x20);
  memory().write_u32(e + 0x1AC, root);
  memory().write_u32(e + 0x1A8, 0x0BADBAD0);
  memory().write_u8(root + 0x10, 1);
  memory().write_u32(root + 0x14, TARGET_COMP_KEY - 4);
  memory().write_u32(root + 0x0C, match);
  memory().write_u8(match + 0x10, 1);
  memory().write_u32(match + 0x14, TARGET_COMP_KEY);
  memory().write_u32(match, holder);
  memory().write_u32(match + 0x08, leaf);
  ASSERT_TRUE(center(e));
  EXPECT_FLOAT_EQ(center(e)->position.z, 10);

  // A lower bound above the key, or a holder equal to the end node's word, finds none.
  memory().write_u32(match + 0x14, TARGET_COMP_KEY + 4);
  EXPECT_FALSE(center(e));
  memory().write_u32(match + 0x14, TARGET_COMP_KEY);
  memory().write_u32(e + 0x1A8, holder);
  EXPECT_FALSE(center(e));
}

TEST_F(TargetWorld, LockOnParts) {
  const std::uint32_t e = entity(4 | 2, {0, 0, 8}, {2, 4, 12});
  // Part 1 is straight ahead, part 2 off to the side, part 3 disabled, part 0 at the eye.
  parts(e, {{0, 0, 0}, {0, 0, 5}, {5, 0, 5}, {0, 0, 9}}, 0b0111);
  struct Case {
    const char* what;
    std::uint8_t preferred;
    std::uint8_t part;
  };
  const Case cases[] = {
      {"most in front", 0xFF, 1},          {"the preferred one", 2, 2},
      {"a disabled preference", 3, 1},     {"a preference past the count", 7, 1},
      {"the preference at the eye", 0, 0},
  };
  for (const Case& c : cases) {
    const auto point = center(e, true, c.preferred);
    ASSERT_TRUE(point) << c.what;
    EXPECT_EQ(point->part, c.part) << c.what;
  }
  // No enabled part: the box's centre.
  parts(e, {{0, 0, 5}}, 0);
  EXPECT_EQ(center(e)->part, 0xFF);
}

TEST_F(TargetWorld, ListsEndAtTheSentinelAnInvalidNodeOrTheirGuard) {
  const std::uint32_t a = entity(4, {}, {});
  const std::uint32_t b = entity(4, {}, {});
  const std::uint32_t c = entity(4, {}, {});
  list(ENEMY_LIST_GUARD, ENEMY_LIST_HEAD, {a});
  list(FIGHTER_LIST_GUARD, FIGHTER_LIST_HEAD, {b});
  EXPECT_TRUE(in_target_lists(ctx(), a));
  EXPECT_TRUE(in_target_lists(ctx(), b));
  EXPECT_FALSE(in_target_lists(ctx(), c));
  memory().write_u32(FIGHTER_LIST_GUARD, 0);
  EXPECT_FALSE(in_target_lists(ctx(), b));

  // A node pointer outside the heap ends the walk before its entity.
  list(ENEMY_LIST_GUARD, ENEMY_LIST_HEAD, {a, c});
  const std::uint32_t first = memory().read_u32(ENEMY_LIST_HEAD + 4);
  memory().write_u32(first + 4, 0x00100002);
  EXPECT_FALSE(in_target_lists(ctx(), c));

  // 256 nodes are walked, the 257th is not.
  std::vector<std::uint32_t> many(256, a);
  many.push_back(c);
  list(ENEMY_LIST_GUARD, ENEMY_LIST_HEAD, many);
  EXPECT_FALSE(in_target_lists(ctx(), c));
  many.erase(many.begin());
  list(ENEMY_LIST_GUARD, ENEMY_LIST_HEAD, many);
  EXPECT_TRUE(in_target_lists(ctx(), c));
}

// The search from the origin looking along +z (yaw 0, level), over targets whose box is a point.
// A flick to +1 (the mouse moved right, which turns the yaw down) looks toward -x.
TEST_F(TargetWorld, TheSearchScoresPassesAndFlicks) {
  const auto at = [&](Vec3 p) { return entity(4, p, p); };
  const std::uint32_t far_enemy = at({0, 0, 50});
  const std::uint32_t near_fighter = at({0, 0, 20});
  const std::uint32_t behind = at({0, 0, -30});
  const std::uint32_t beyond = at({0, 0, -100});
  const std::uint32_t minus_x = at({-10, 0, 40});
  const std::uint32_t plus_x = at({10, 0, 40});
  const std::uint32_t close = at({0, 0, 1});
  const std::uint32_t twin = at({0, 0, 20});
  struct Case {
    const char* what;
    std::vector<std::uint32_t> enemies;
    std::vector<std::uint32_t> fighters;
    TargetSearch search;
    std::uint32_t found;
  };
  const TargetSearch ahead{.min_distance = 0.6F};
  const Case cases[] = {
      {"the nearer of two in view", {far_enemy}, {near_fighter}, ahead, near_fighter},
      {"a tie goes to the enemy list", {twin}, {near_fighter}, ahead, twin},
      {"the player is skipped",
       {near_fighter},
       {far_enemy},
       {.player = near_fighter, .min_distance = 0.6F},
       far_enemy},
      {"the excluded one is skipped",
       {near_fighter},
       {far_enemy},
       {.exclude = near_fighter, .min_distance = 0.6F},
       far_enemy},
      {"behind: the second pass", {behind}, {}, ahead, behind},
      {"behind and beyond 80: none", {beyond}, {}, ahead, 0},
      {"on foot, 1 away", {close}, {}, ahead, close},
      {"in a vehicle, 1 away: none", {close}, {}, {.min_distance = 1.8F}, 0},
      {"a flick to +1",
       {minus_x, plus_x, far_enemy},
       {},
       {.direction = 1, .min_distance = 0.6F},
       minus_x},
      {"a flick to -1",
       {minus_x, plus_x, far_enemy},
       {},
       {.direction = -1, .min_distance = 0.6F},
       plus_x},
      {"a flick has no second pass", {behind}, {}, {.direction = 1, .min_distance = 0.6F}, 0},
  };
  for (const Case& c : cases) {
    list(ENEMY_LIST_GUARD, ENEMY_LIST_HEAD, c.enemies);
    list(FIGHTER_LIST_GUARD, FIGHTER_LIST_HEAD, c.fighters);
    const FoundTarget found = find_best_target(ctx(), c.search);
    EXPECT_EQ(found.entity, c.found) << c.what;
    if (c.found != 0) {
      EXPECT_EQ(found.part, 0xFF) << c.what;
    }
  }
}

// The tracking checks of a locked target: strict (targetable) and lenient, range and lists.
TEST_F(TargetWorld, ALockedTargetStaysLiveWhileItQualifies) {
  const auto at = [&](std::uint32_t flags, Vec3 p) { return entity(flags, p, p); };
  const std::uint32_t enemy = at(4, {0, 0, 200});
  const std::uint32_t shy = at(0, {0, 0, 20});  // lost its targetable flag
  const std::uint32_t unlisted = at(4, {0, 0, 20});
  const std::uint32_t player = at(4, {0, 0, 20});
  list(ENEMY_LIST_GUARD, ENEMY_LIST_HEAD, {enemy, shy, player});
  list(FIGHTER_LIST_GUARD, FIGHTER_LIST_HEAD, {});
  struct Case {
    const char* what;
    std::uint32_t target;
    float range;
    bool targetable;
    bool live;
  };
  const Case cases[] = {
      {"held, within 220", enemy, 220, true, true},
      {"not held, beyond 160", enemy, 160, true, false},
      {"no longer targetable, strict", shy, 220, true, false},
      {"no longer targetable, lenient", shy, 220, false, true},
      {"in no list", unlisted, 220, false, false},
      {"the player", player, 220, false, false},
  };
  for (const Case& c : cases) {
    const LiveCheck check{.player = player,
                          .target = c.target,
                          .view = {0, 0, 1},
                          .min_distance = 0.6F,
                          .range = c.range,
                          .targetable = c.targetable};
    EXPECT_EQ(is_live_target(ctx(), check).has_value(), c.live) << c.what;
  }
}

}  // namespace
}  // namespace qel::hooks
