// What the camera hook knows of the game's targets: the two entity lists, and the point of an
// entity the camera aims at (a lock-on part, or the centre of its bounding box).
#pragma once

#include <cstdint>
#include <optional>

#include "castforge/abi/src/kestle.hpp"
#include "qel-common/src/hooks/hook_frame.hpp"

namespace qel::hooks {

inline constexpr std::uint32_t ENEMY_LIST_GUARD = 0x00D63710;
inline constexpr std::uint32_t ENEMY_LIST_HEAD = 0x00F25A78;
inline constexpr std::uint32_t FIGHTER_LIST_GUARD = 0x00D63708;
inline constexpr std::uint32_t FIGHTER_LIST_HEAD = 0x00F25A68;
inline constexpr std::uint32_t TARGET_COMP_KEY = 0x00D76244;
inline constexpr std::uint32_t MAX_LIST_NODES = 256;

struct Vec3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

struct TargetPoint {
  Vec3 position;
  std::uint8_t part = 0xFF;  // 0xFF: the bounding box's centre
};

// Calls `visit(entity)` for each node of a live list (guard bit 0) from its first node, until
// the sentinel, a node that is not valid, or 256 nodes; `visit` answers false to stop early.
template <typename Visit>
void walk_target_list(castforge::abi::Context& ctx, std::uint32_t guard, std::uint32_t head,
                      Visit&& visit);

// Whether the entity is in the enemy or the fighter list.
[[nodiscard]] bool in_target_lists(castforge::abi::Context& ctx, std::uint32_t entity);

// The entity's target point seen from `eye` along the unit `view`: a lock-on part (the
// preferred one when it is enabled, in range and finite, else the one most in front), else the
// bounding box's centre; none without a usable target component, or without the targetable
// flag when `targetable` is asked for.
[[nodiscard]] std::optional<TargetPoint> get_target_center(castforge::abi::Context& ctx,
                                                           std::uint32_t entity, Vec3 eye,
                                                           Vec3 view, bool targetable,
                                                           std::uint8_t preferred_part);

template <typename Visit>
void walk_target_list(castforge::abi::Context& ctx, std::uint32_t guard, std::uint32_t head,
                      Visit&& visit) {
  if ((hook_read32(ctx, guard) & 1U) == 0) return;
  const std::uint32_t sentinel = hook_read32(ctx, head);
  std::uint32_t node = hook_read32(ctx, head + 4);
  for (std::uint32_t count = 0; count < MAX_LIST_NODES; ++count) {
    if (node == sentinel || !valid_heap_ptr(node)) return;
    if (!visit(hook_read32(ctx, node))) return;
    node = hook_read32(ctx, node + 4);
  }
}

}  // namespace qel::hooks
