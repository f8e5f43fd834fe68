// The Z-target search: the best enemy or fighter in view, or the best to one side for a flick.
#pragma once

#include <cstdint>
#include <optional>

#include "castforge/abi/src/kestle.hpp"
#include "qel-common/src/hooks/target_center.hpp"

namespace qel::hooks {

inline constexpr float ZTARGET_MAX_RANGE = 160.0F;
inline constexpr float ZTARGET_SECOND_RANGE = 80.0F;
inline constexpr float ZTARGET_CONE_COSINE = 0.42261827F;

struct FoundTarget {
  std::uint32_t entity = 0;  // 0: none
  std::uint8_t part = 0xFF;
  bool operator==(const FoundTarget&) const = default;
};

struct TargetSearch {
  std::uint32_t player = 0;
  std::uint32_t exclude = 0;
  int direction = 0;  // -1, 0 or +1: a flick to that side
  Vec3 eye{};
  float yaw = 0;
  float view_pitch = 0;
  float min_distance = 0;
};

struct LiveCheck {
  std::uint32_t player = 0;
  std::uint32_t target = 0;
  Vec3 eye{};
  Vec3 view{};
  float min_distance = 0;
  float range = 0;
  bool targetable = true;    // the strict check; the lenient one asks for no targetable flag
  std::uint8_t part = 0xFF;  // the locked part, preferred
};

// The locked target's point while it is still one: not the player, valid, in a target list,
// with a target point between the minimum distance and the range; none otherwise.
[[nodiscard]] std::optional<TargetPoint> is_live_target(castforge::abi::Context& ctx,
                                                        const LiveCheck& check);

// The view's unit direction at this yaw and pitch (positive pitch looks down).
[[nodiscard]] Vec3 view_direction(float yaw, float pitch);

// Pass 1 over the enemy list, then the fighter list, within 160 and the cone, scored by angle
// and distance (or by how far to the flick's side); a strictly lower score wins. Without a find
// and without a direction, pass 2 within 80 at any angle.
[[nodiscard]] FoundTarget find_best_target(castforge::abi::Context& ctx,
                                           const TargetSearch& search);

}  // namespace qel::hooks
