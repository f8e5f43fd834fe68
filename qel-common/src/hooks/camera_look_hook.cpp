// The camera hook: the report, the look tags, Z-targeting's lock, tracking and turns, and the
// camera written after the game's update.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include "qel-common/src/hooks/camera_look.hpp"
#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"
#include "qel-common/src/hooks/target_search.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hooks {
namespace {

using castforge::abi::Context;

constexpr float CLOSE_ENOUGH = 0.005F;
constexpr float FLICK_PX = 5.0F;
// Counted in look runs: set to 12 in one run, it blocks a switch in the next 11, unless a reset
// clears it sooner.
constexpr std::uint8_t FLICK_COOLDOWN = 12;
constexpr std::uint8_t LENIENT_LIMIT = 15;

struct Goal {
  float yaw = 0;
  float pitch = 0;
};

// What one look-path run reads of the camera and the mailbox.
struct View {
  std::uint32_t ctrl = 0;
  std::uint32_t cam = 0;
  float dx = 0;
  float dy = 0;
  std::uint32_t player = 0;
  float player_yaw = 0;
  float yaw = 0;
  float pitch = 0;
  float offset = 0;  // the crosshair's pitch offset
  float min_distance = 0;
  Vec3 eye{};
  bool eye_usable = false;
};

// MOUSE_LOOK_FREE is not listed because camera_look deals with it before asking.
bool is_look_tag(std::uint32_t tag) {
  return tag == MOUSE_LOOK || tag == MOUSE_LOOK_CENTER || tag == MOUSE_LOOK_HOLD ||
         tag == MOUSE_LOOK_RECENTER;
}

float finite_or(std::optional<float> value, float fallback) {
  return value ? *value : fallback;
}

// Words 1 and 2, zeroed; a non-finite delta counts as 0.
std::pair<float, float> take_deltas(Context& ctx) {
  const auto delta = [&](std::size_t word) {
    const float d = finite_or(hook_read_finite(ctx, mailbox_word(word)), 0);
    // Zeroed once read, so that the same mouse movement does not turn the camera again in the next
    // run.
    hook_write32(ctx, mailbox_word(word), 0);
    return d;
  };
  const float dx = delta(MAILBOX_DX);
  return {dx, delta(MAILBOX_DY)};
}

void write_s(Context& ctx, std::size_t index, float value) {
  ctx.vfp[index] = vfp_single(value, *ctx.fpscr);
}

void add_turn(Context& ctx, float dx, float dy) {
  write_s(ctx, 0, std::bit_cast<float>(ctx.vfp[0]) + dx * YAW_PER_PIXEL);
  write_s(ctx, 1, std::bit_cast<float>(ctx.vfp[1]) + dy * PITCH_PER_PIXEL);
}

// Runs the game function, its pitch limits widened for the call when `widen`.
void run_widened(const HookFrame& hook, bool widen) {
  Context& ctx = hook.ctx();
  // The limits are found through r13 as it is before the call. The restore uses the record address
  // kept in the result, so it does not depend on the stack afterwards.
  const std::optional<WidenedPitch> widened =
      widen ? widen_pitch_limits(ctx, ctx.r[13]) : std::nullopt;
  run_replaced_function(hook, static_cast<std::uint32_t>(OVERRIDE_ADDRESSES[SLOT_CAMERA_LOOK]));
  if (widened) restore_pitch_limits(ctx, *widened);
}

Vec3 minus(Vec3 a, Vec3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// Yaw 0 faces +z and a positive pitch looks down: a point 10 ahead and 5 below gives about 0.464.
// The crosshair offset is added so that the crosshair, not the view's centre, lands on the point;
// the searches subtract it again to get the crosshair's direction.
Goal goal_toward(const View& view, Vec3 point) {
  const Vec3 d = minus(point, view.eye);
  return {std::atan2(d.x, d.z), std::clamp(std::atan2(-d.y, std::hypot(d.x, d.z)) + view.offset,
                                           -ZTARGET_PITCH_LIMIT, ZTARGET_PITCH_LIMIT)};
}

// Handles one hook run under a look tag. The state is a reference and outlives the run, while the
// view is a copy read before the game function. Every path from run() ends in one free_turn or one
// turn, and each of those runs the game function once, so a new path must keep to that.
class LookRun {
 public:
  LookRun(const HookFrame& hook, CameraLookState& state, bool expand_pitch, View view, bool on_foot)
      : hook_(hook),
        ctx_(hook.ctx()),
        state_(state),
        view_(view),
        widen_(expand_pitch && on_foot) {}

  void run(std::uint32_t tag);

 private:
  // Also ends the switch cooldown and sets the part to NO_PART, so values that should survive must
  // be set after it.
  void reset() { state_ = {}; }
  void free_turn() {
    add_turn(ctx_, view_.dx, view_.dy);
    run_widened(hook_, widen_);
  }
  [[nodiscard]] bool moved_past_cancel() const {
    return std::fabs(view_.dx) > ZTARGET_CANCEL_STICK_PX ||
           std::fabs(view_.dy) > ZTARGET_CANCEL_STICK_PX;
  }
  [[nodiscard]] FoundTarget search(std::uint32_t exclude, int direction) const {
    return find_best_target(ctx_, {.player = view_.player,
                                   .exclude = exclude,
                                   .direction = direction,
                                   .eye = view_.eye,
                                   .yaw = view_.yaw,
                                   .view_pitch = view_.pitch - view_.offset,
                                   .min_distance = view_.min_distance});
  }
  // Clearing z_settled makes the camera approach a new target in limited steps again. The switch
  // cooldown is left to the callers.
  void lock(const FoundTarget& found) {
    state_.z_locked_entity = found.entity;
    state_.z_part = found.part;
    state_.z_active = 1;
    state_.z_settled = 0;
    state_.z_lost_ticks = 0;
    state_.z_snap_ticks = ZTARGET_TAP_TICKS;
  }
  [[nodiscard]] std::optional<TargetPoint> live(float range, bool targetable) const {
    return is_live_target(ctx_, {.player = view_.player,
                                 .target = state_.z_locked_entity,
                                 .eye = view_.eye,
                                 .view = view_direction(view_.yaw, view_.pitch - view_.offset),
                                 .min_distance = view_.min_distance,
                                 .range = range,
                                 .targetable = targetable,
                                 .part = state_.z_part});
  }
  void held_with_target();
  void held_without_target();
  void track(bool held);
  void turn(Goal goal, bool held);

  const HookFrame& hook_;
  Context& ctx_;
  CameraLookState& state_;
  View view_;
  bool widen_;
};

void LookRun::run(std::uint32_t tag) {
  if (state_.z_switch_cooldown != 0) --state_.z_switch_cooldown;
  if (tag == MOUSE_LOOK_CENTER) {
    // The request is used up by rewriting the tag. If it stays MOUSE_LOOK, later runs carry the
    // turn on through the z_active branch below.
    hook_write32(ctx_, mailbox_word(MAILBOX_TAG), MOUSE_LOOK);
    reset();
    state_.z_active = 1;
    state_.z_snap_ticks = ZTARGET_TAP_TICKS;
    state_.z_fallback_yaw = view_.player_yaw;
    turn({state_.z_fallback_yaw, 0}, false);
  } else if (tag == MOUSE_LOOK_RECENTER) {
    hook_write32(ctx_, mailbox_word(MAILBOX_TAG), MOUSE_LOOK_HOLD);
    const FoundTarget found = view_.eye_usable ? search(0, 0) : FoundTarget{};
    // Even with no entity found this arms the 14 ticks and z_active, which the turn to the
    // player's yaw needs.
    lock({found.entity, found.entity != 0 ? found.part : NO_PART});
    // With no cooldown, a flick in this same run can already move to another target.
    state_.z_switch_cooldown = 0;
    state_.z_fallback_yaw = view_.player_yaw;
    if (found.entity != 0) {
      held_with_target();
    } else {
      turn({state_.z_fallback_yaw, 0}, true);
    }
  } else if (tag == MOUSE_LOOK_HOLD) {
    if (state_.z_locked_entity != 0) {
      held_with_target();
    } else {
      held_without_target();
    }
  } else if (state_.z_active != 0) {  // "MLK1" with a turn under way
    // Reached when a hold gives way to plain look. A lock made fewer than 14 turns ago still
    // finishes its turn, so a short tap is enough to face the target; an older one is dropped at
    // once.
    if (moved_past_cancel() || state_.z_snap_ticks <= 0) {
      reset();
      free_turn();
    } else if (state_.z_locked_entity != 0) {
      track(false);
    } else {
      turn({state_.z_fallback_yaw, 0}, false);
    }
  } else {
    reset();
    free_turn();
  }
}

void LookRun::held_with_target() {
  // The switch comes before tracking, so the new target is turned to in this run. If the search
  // finds nothing, the old lock stays. Only sideways movement counts.
  if (state_.z_switch_cooldown == 0 && view_.eye_usable && std::fabs(view_.dx) >= FLICK_PX) {
    const FoundTarget found = search(state_.z_locked_entity, view_.dx > 0 ? 1 : -1);
    if (found.entity != 0) {
      lock(found);
      state_.z_switch_cooldown = FLICK_COOLDOWN;
    }
  }
  track(true);
}

void LookRun::held_without_target() {
  // Movement cancels only the turn to the fallback yaw; the search below still runs and may lock a
  // target.
  if (state_.z_active != 0 && moved_past_cancel()) reset();
  const FoundTarget found = view_.eye_usable ? search(0, 0) : FoundTarget{};
  if (found.entity != 0) {
    lock(found);
    track(true);
  } else if (state_.z_active != 0) {
    turn({state_.z_fallback_yaw, 0}, true);
  } else {
    free_turn();
  }
}

void LookRun::track(bool held) {
  if (!view_.eye_usable) {
    reset();
    free_turn();
    return;
  }
  std::optional<TargetPoint> point = live(held ? ZTARGET_HOLD_MAX_RANGE : ZTARGET_MAX_RANGE, true);
  if (point) {
    // A target that passes the strict check gets its full allowance back. Otherwise a held lock
    // may pass the check without `targetable` in up to 15 runs in a row before another target is
    // looked for.
    state_.z_lost_ticks = 0;
  } else if (held && state_.z_lost_ticks < LENIENT_LIMIT &&
             (point = live(ZTARGET_HOLD_MAX_RANGE, false))) {
    if (state_.z_lost_ticks < 255) ++state_.z_lost_ticks;
  } else if (held) {
    // The fields are set directly and not through lock(), so the snap ticks are not started afresh
    // for a replacement.
    const FoundTarget found = search(0, 0);
    state_.z_locked_entity = found.entity;
    state_.z_part = found.part;
    state_.z_settled = 0;
    state_.z_lost_ticks = 0;
    if (found.entity != 0) {
      point = get_target_center(ctx_, found.entity, view_.eye,
                                view_direction(view_.yaw, view_.pitch - view_.offset), true,
                                found.part);
    }
    // Either nothing was found or its centre could not be had, so the mouse turns the camera
    // freely in this run.
    if (!point) {
      state_.z_active = 0;
      state_.z_snap_ticks = 0;
      free_turn();
      return;
    }
  } else {
    reset();
    free_turn();
    return;
  }
  // The next run's live check then asks about the part this point belongs to.
  state_.z_part = point->part;
  turn(goal_toward(view_, point->position), held);
}

// Turns the camera itself instead of leaving it to the game function: the inputs are zeroed, the
// state is brought up to date, the function runs, and the camera is written over its result. The
// angles are locals, so a reset of the state before the call does not lose this run's step.
void LookRun::turn(Goal goal, bool held) {
  // From -3.0 to a goal of 3.0 the raw difference 6.0 wraps to about -0.283, the short way.
  const float yaw_error = wrap_angle(goal.yaw - view_.yaw);
  const float pitch_error = goal.pitch - view_.pitch;
  const auto [yaw_step, pitch_step] =
      slew_step(state_, held && state_.z_locked_entity != 0, yaw_error, pitch_error);
  const auto quiet_camera = [&] {
    if (valid_heap_ptr(view_.ctrl)) {
      hook_write32(ctx_, view_.ctrl + 0x24, 0);
      hook_write32(ctx_, view_.ctrl + 0x38, 0);
    }
    hook_write8(ctx_, view_.cam + 0x59D, 0);
  };
  // Done before the call so that the function starts from zeros, and again after it for whatever
  // it wrote there.
  quiet_camera();
  write_s(ctx_, 0, 0);
  write_s(ctx_, 1, 0);
  const float yaw = view_.yaw + yaw_step;
  const float pitch = view_.pitch + pitch_step;
  const bool close = std::fabs(wrap_angle(goal.yaw - yaw)) < CLOSE_ENOUGH &&
                     std::fabs(goal.pitch - pitch) < CLOSE_ENOUGH;
  // With no ticks left the turn counts as finished. Otherwise it is finished when this step lands
  // within 0.005 on both axes, or when the last tick is used.
  bool done = true;
  if (state_.z_snap_ticks > 0) {
    --state_.z_snap_ticks;
    done = close || state_.z_snap_ticks == 0;
  }
  // A held lock on an entity is not ended here and keeps tracking. A held turn without one only
  // goes inactive, and a turn that is not held resets everything.
  if (held) {
    if (state_.z_locked_entity == 0 && done) {
      state_.z_active = 0;
      state_.z_snap_ticks = 0;
    }
  } else if (done) {
    reset();
  }

  run_replaced_function(hook_, static_cast<std::uint32_t>(OVERRIDE_ADDRESSES[SLOT_CAMERA_LOOK]));
  // With an exit set, the camera fields below are left as the function made them.
  if (ctx_.exit != 0) return;
  quiet_camera();
  const float yaw_after = wrap_angle(yaw);
  const float pitch_after = std::clamp(pitch, -ZTARGET_PITCH_LIMIT, ZTARGET_PITCH_LIMIT);
  const std::uint32_t cam = view_.cam;
  hook_write_float(ctx_, cam + 0x34, yaw_after);
  hook_write_float(ctx_, cam + 0x38, pitch_after);
  const Vec3 forward = view_direction(yaw_after, pitch_after);
  hook_write_float(ctx_, cam + 0x0C, forward.x);
  hook_write_float(ctx_, cam + 0x10, forward.y);
  hook_write_float(ctx_, cam + 0x14, forward.z);
  const std::optional<float> distance = hook_read_finite(ctx_, cam + 0x30);
  const std::optional<float> x = hook_read_finite(ctx_, cam + 0x24);
  const std::optional<float> y = hook_read_finite(ctx_, cam + 0x28);
  const std::optional<float> z = hook_read_finite(ctx_, cam + 0x2C);
  // The position is the point at +0x24 moved back along the new direction by the distance, all
  // read after the call. Unless all four are finite, the game's own position stays.
  if (distance && x && y && z) {
    hook_write_float(ctx_, cam + 0x00, *x - forward.x * *distance);
    hook_write_float(ctx_, cam + 0x04, *y - forward.y * *distance);
    hook_write_float(ctx_, cam + 0x08, *z - forward.z * *distance);
  }
}

View read_view(Context& ctx, std::uint32_t cam, bool vehicle, std::pair<float, float> deltas) {
  View view;
  view.ctrl = ctx.r[0];
  view.cam = cam;
  view.dx = deltas.first;
  view.dy = deltas.second;
  view.player = hook_read32(ctx, cam - 0x1B8);
  view.yaw = finite_or(hook_read_finite(ctx, cam + 0x34), 0);
  view.pitch = finite_or(hook_read_finite(ctx, cam + 0x38), 0);
  // Without a finite player yaw the camera's own is used, so centring then asks for no sideways
  // turn.
  view.player_yaw = finite_or(hook_read_finite(ctx, cam - 0x178), view.yaw);
  view.min_distance = vehicle ? ZTARGET_MIN_DIST_VEHICLE : ZTARGET_MIN_DIST_FOOT;
  const std::optional<float> x = hook_read_finite(ctx, cam + 0x24);
  const std::optional<float> y = hook_read_finite(ctx, cam + 0x28);
  const std::optional<float> z = hook_read_finite(ctx, cam + 0x2C);
  view.eye_usable = x && y && z;
  if (view.eye_usable) view.eye = {*x, *y, *z};
  view.offset = read_crosshair_pitch_offset(ctx, cam);
  return view;
}

}  // namespace

// The lower bound leaves room for the reads below the camera: 0x08000278 - 0x1B8 is 0x080000C0.
bool usable_camera(std::uint32_t cam) {
  return (cam & 3U) == 0 && cam >= 0x08000278 && cam <= 0x17FFFFFF;
}

void camera_look(const HookFrame& hook, CameraLookState& state, bool expand_pitch) {
  Context& ctx = hook.ctx();
  const std::uint32_t cam = ctx.r[1];
  const bool usable = usable_camera(cam);
  // `usable` is tested first, so a bad address is not read. The mode then counts as on foot.
  const bool vehicle = usable && hook_read8(ctx, cam - 0xFF) != 0xFF;
  hook_write32(ctx, GAME_MODE, vehicle ? GAME_VEHICLE : GAME_ON_FOOT);
  const bool widen = expand_pitch && usable && !vehicle;

  const std::uint32_t tag = hook_read32(ctx, mailbox_word(MAILBOX_TAG));
  if (tag == MOUSE_LOOK_FREE) {
    state = {};
    const auto [dx, dy] = take_deltas(ctx);
    add_turn(ctx, dx, dy);
    run_widened(hook, widen);
    return;
  }
  // This comes before take_deltas, so under an unknown tag the mailbox words stay untouched.
  if (!is_look_tag(tag)) {
    state = {};
    run_widened(hook, widen);
    return;
  }
  const std::pair<float, float> deltas = take_deltas(ctx);
  // The mouse still turns the view through s0 and s1, but nothing is read or written relative to
  // the camera address.
  if (!usable) {
    state = {};
    add_turn(ctx, deltas.first, deltas.second);
    run_replaced_function(hook, static_cast<std::uint32_t>(OVERRIDE_ADDRESSES[SLOT_CAMERA_LOOK]));
    return;
  }
  LookRun(hook, state, expand_pitch, read_view(ctx, cam, vehicle, deltas), !vehicle).run(tag);
}

extern "C" {
void hook_camera_look(AotFrame* frame, std::uint64_t body) noexcept {
  CameraLookState state = CameraLookState::load(frame->hook_state);
  camera_look({frame, body}, state, velmor::gpu::raster::hud_params().expand_land_pitch);
  state.store(frame->hook_state);
}
}

}  // namespace qel::hooks
