// The target lists and the target point of an entity.
#include "qel-common/src/hooks/target_center.hpp"

#include <cmath>

namespace qel::hooks {
namespace {

// Turns an entity address in guest memory into a point to aim at. The path runs from the entity to
// a holder, from there to its target component, and then to a lock-on part or, failing that, the
// middle of the bounding box. Pointers are checked before they are followed and coordinates must
// be finite, and a failed check ends in no result or in the box. Nothing is kept between calls, so
// each answer reflects guest memory at that moment.
constexpr std::uint32_t MAX_TREE_STEPS = 64;
// Also keeps a part index at 63 or below, so it fits the byte in TargetPoint and cannot be
// mistaken for 0xFF.
constexpr std::uint32_t MAX_PARTS = 64;
constexpr std::uint32_t PART_SIZE = 52;
// A part within 0.01 of the eye has no useful direction, and dividing by its distance would blow
// up.
constexpr float MIN_PART_DISTANCE_SQUARED = 1e-4F;

std::optional<Vec3> read_finite_vec(castforge::abi::Context& ctx, std::uint32_t address) {
  const auto x = hook_read_finite(ctx, address);
  const auto y = hook_read_finite(ctx, address + 4);
  const auto z = hook_read_finite(ctx, address + 8);
  if (!x || !y || !z) return std::nullopt;
  return Vec3{*x, *y, *z};
}

// The holder of the target component: the cached one, else the tree's lower bound of the key.
std::optional<std::uint32_t> component_holder(castforge::abi::Context& ctx, std::uint32_t entity) {
  const std::uint32_t cached = hook_read32(ctx, entity + 0x1F0);
  if (valid_heap_ptr(cached)) return cached;
  const std::uint32_t end = entity + 0x1A8;
  std::uint32_t node = hook_read32(ctx, entity + 0x1AC);
  std::optional<std::uint32_t> best;
  // The step limit ends the walk even if the links in guest memory form a loop.
  for (std::uint32_t step = 0; step < MAX_TREE_STEPS; ++step) {
    if (!valid_heap_ptr(node) || hook_read8(ctx, node + 0x10) == 0) break;
    if (hook_read32(ctx, node + 0x14) < TARGET_COMP_KEY) {
      node = hook_read32(ctx, node + 0x0C);
    } else {
      // This key is not below the wanted one, so the node is a candidate, and going left looks for
      // a smaller key that still qualifies.
      best = node;
      node = hook_read32(ctx, node + 0x08);
    }
  }
  // The lower bound may lie above the key. If the only node holds TARGET_COMP_KEY + 4 it becomes
  // the candidate, and is turned down here.
  if (!best || hook_read32(ctx, *best + 0x14) > TARGET_COMP_KEY) return std::nullopt;
  const std::uint32_t holder = hook_read32(ctx, *best);
  if (holder == hook_read32(ctx, end) || !valid_heap_ptr(holder)) return std::nullopt;
  return holder;
}

// Having no result is not an error: the caller then falls back to the bounding box.
std::optional<TargetPoint> lock_on_part(castforge::abi::Context& ctx, std::uint32_t component,
                                        Vec3 eye, Vec3 view, std::uint8_t preferred) {
  const std::uint32_t count = hook_read32(ctx, component + 0x40);
  if (count < 1 || count > MAX_PARTS || hook_read32(ctx, component + 0x44) == 0) {
    return std::nullopt;
  }
  const std::uint32_t parts = hook_read32(ctx, component + 0x4C);
  const std::uint32_t mask = hook_read32(ctx, component + 0x50);
  if (!valid_heap_ptr(parts) || !valid_heap_ptr(mask)) return std::nullopt;
  const auto enabled = [&](std::uint32_t i) {
    // One bit per part in 32-bit words: part 33 is bit 1 of the word at mask + 4.
    return ((hook_read32(ctx, mask + 4 * (i / 32)) >> (i % 32)) & 1U) != 0;
  };
  const auto position = [&](std::uint32_t i) {
    return read_finite_vec(ctx, parts + PART_SIZE * i + 12);
  };
  // The preferred part skips the distance test, so it is accepted even at the eye. A preference of
  // 0xFF never passes, as count is at most 64.
  if (preferred < count && enabled(preferred)) {
    if (const auto at = position(preferred)) return TargetPoint{*at, preferred};
  }
  std::optional<TargetPoint> best;
  // Lower than a cosine can be with a unit view, so the first usable part is taken even when it
  // lies behind the eye.
  float best_cosine = -2.5F;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!enabled(i)) continue;
    const auto at = position(i);
    if (!at) continue;
    const Vec3 d{at->x - eye.x, at->y - eye.y, at->z - eye.z};
    const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
    // Written as a negated comparison so that a NaN distance is skipped too.
    if (!(squared >= MIN_PART_DISTANCE_SQUARED)) continue;
    const float cosine = (d.x * view.x + d.y * view.y + d.z * view.z) / std::sqrt(squared);
    if (cosine > best_cosine) {
      best_cosine = cosine;
      best = TargetPoint{*at, static_cast<std::uint8_t>(i)};
    }
  }
  return best;
}

}  // namespace

bool in_target_lists(castforge::abi::Context& ctx, std::uint32_t entity) {
  bool found = false;
  const auto look = [&](std::uint32_t listed) {
    found = listed == entity;
    return !found;
  };
  walk_target_list(ctx, ENEMY_LIST_GUARD, ENEMY_LIST_HEAD, look);
  // The second walk must not run after a match, because its first node would overwrite found.
  if (!found) walk_target_list(ctx, FIGHTER_LIST_GUARD, FIGHTER_LIST_HEAD, look);
  return found;
}

std::optional<TargetPoint> get_target_center(castforge::abi::Context& ctx, std::uint32_t entity,
                                             Vec3 eye, Vec3 view, bool targetable,
                                             std::uint8_t preferred_part) {
  if (!valid_heap_ptr(entity)) return std::nullopt;
  const std::optional<std::uint32_t> holder = component_holder(ctx, entity);
  if (!holder) return std::nullopt;
  const std::uint32_t component = hook_read32(ctx, *holder + 0x20);
  // Bit 0 of +0x38 is required even when the caller does not ask for a targetable entity.
  if (!valid_heap_ptr(component) || (hook_read32(ctx, component + 0x38) & 1U) == 0) {
    return std::nullopt;
  }
  const std::uint32_t flags = hook_read32(ctx, component + 0x34);
  if (targetable && (flags & 4U) == 0) return std::nullopt;
  if ((flags & 2U) != 0) {
    if (auto part = lock_on_part(ctx, component, eye, view, preferred_part)) return part;
  }
  const auto low = read_finite_vec(ctx, component + 0x54);
  const auto high = read_finite_vec(ctx, component + 0x60);
  if (!low || !high) return std::nullopt;
  // Corners (0, 0, 8) and (2, 4, 12) give (1, 2, 10).
  return TargetPoint{
      {(low->x + high->x) * 0.5F, (low->y + high->y) * 0.5F, (low->z + high->z) * 0.5F}, 0xFF};
}

}  // namespace qel::hooks
