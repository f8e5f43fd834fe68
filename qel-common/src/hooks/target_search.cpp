// The Z-target search.
#include "qel-common/src/hooks/target_search.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel::hooks {
namespace {

// Picks the entity with the lowest score from the two target lists, and checks whether one already
// picked still qualifies. A search first tries a cone around the view and, only if that is empty
// and no direction was asked for, a second pass without the cone. Both passes and the live check
// get their points from get_target_center, so they share its rules.
constexpr float CONE_ANGLE = 1.134464F;
constexpr float MIN_SIDE = 0.05F;

struct Pass {
  float range;
  bool first;
};

FoundTarget run_pass(castforge::abi::Context& ctx, const TargetSearch& search, Pass pass) {
  const Vec3 view = view_direction(search.yaw, search.view_pitch);
  const float min_squared = search.min_distance * search.min_distance;
  const float max_squared = pass.range * pass.range;
  FoundTarget best;
  float best_score = 1e30F;
  const auto consider = [&](std::uint32_t entity) {
    // Returning true means go on, so one unusable entity does not end the walk.
    if (entity == search.player || entity == search.exclude) return true;
    const auto point = get_target_center(ctx, entity, search.eye, view, true, 0xFF);
    if (!point) return true;
    const Vec3 d{point->position.x - search.eye.x, point->position.y - search.eye.y,
                 point->position.z - search.eye.z};
    const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
    if (!(squared >= min_squared && squared <= max_squared)) return true;
    const float dist = std::sqrt(squared);
    const float cosine = (d.x * view.x + d.y * view.y + d.z * view.z) / dist;
    float score = 0;
    if (pass.first) {
      if (!(cosine >= ZTARGET_CONE_COSINE)) return true;
      if (search.direction == 0) {
        // Lower is better: straight ahead, 20 away scores 0.05 and 50 away 0.125. The min keeps a
        // cosine rounded above 1 from making acos NaN.
        score = 0.0025F * dist +
                (1.0F + dist / 80.0F) * (std::acos(std::min(cosine, 1.0F)) / CONE_ANGLE);
      } else {
        // At yaw 0 a target at (-10, 0, 40) has a side of about 0.24, so direction 1 accepts it.
        // The smallest side past MIN_SIDE tends to win.
        float side = (d.x * -std::cos(search.yaw) + d.z * std::sin(search.yaw)) / dist;
        if (search.direction <= 0) side = -side;
        if (!(side >= MIN_SIDE)) return true;
        score = (1.0F + dist / 80.0F) * side;
      }
    } else {
      // Angle weighs from 0.65 ahead to 1 behind, so 30 away scores 19.5 or 30.
      score = dist * (0.65F + 0.35F * std::acos(std::clamp(cosine, -1.0F, 1.0F)) /
                                  std::numbers::pi_v<float>);
    }
    // Strictly less, so a tie stays with the enemy list, which is walked first.
    if (score < best_score) {
      best_score = score;
      best = {entity, point->part};
    }
    return true;
  };
  walk_target_list(ctx, ENEMY_LIST_GUARD, ENEMY_LIST_HEAD, consider);
  walk_target_list(ctx, FIGHTER_LIST_GUARD, FIGHTER_LIST_HEAD, consider);
  return best;
}

}  // namespace

std::optional<TargetPoint> is_live_target(castforge::abi::Context& ctx, const LiveCheck& check) {
  // List membership is settled before the entity's component is read.
  if (check.target == check.player || !valid_heap_ptr(check.target) ||
      !in_target_lists(ctx, check.target)) {
    return std::nullopt;
  }
  auto point =
      get_target_center(ctx, check.target, check.eye, check.view, check.targetable, check.part);
  if (!point) return std::nullopt;
  const float dx = point->position.x - check.eye.x;
  const float dy = point->position.y - check.eye.y;
  const float dz = point->position.z - check.eye.z;
  const float squared = dx * dx + dy * dy + dz * dz;
  if (!(squared >= check.min_distance * check.min_distance &&
        squared <= check.range * check.range)) {
    return std::nullopt;
  }
  return point;
}

// Unit length, as the cosines need. Positive pitch looks down, and zero angles give (0, 0, 1).
Vec3 view_direction(float yaw, float pitch) {
  return {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
}

FoundTarget find_best_target(castforge::abi::Context& ctx, const TargetSearch& search) {
  const FoundTarget first = run_pass(ctx, search, {ZTARGET_MAX_RANGE, true});
  if (first.entity != 0 || search.direction != 0) return first;
  return run_pass(ctx, search, {ZTARGET_SECOND_RANGE, false});
}

}  // namespace qel::hooks
