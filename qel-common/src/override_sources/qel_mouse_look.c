/* Cinderwing: Vigilant (USA), title 00040000000F7E00: mouse look, recentre behind Wren and
 * Z-target, in place of the game's on-foot and vehicle camera update.
 *
 * The front end writes a tag to the host mailbox and the mouse or right-stick deltas after it:
 *   "MLK1"  direct free look by the mouse or the right stick;
 *   "MLKR"  the rising edge of the pad's R button: lock on the best targetable enemy in range,
 *           or, when none is, turn the camera behind Wren;
 *   "MLKH"  R held: track the locked enemy smoothly;
 *   "MLKC"  the pad's left-stick click: a plain recentre behind Wren.
 * The turn goes through the game's own look input (s0 yaw, s1 pitch). Any other tag leaves the
 * camera to the game. */
#include <math.h>
#include <string.h>

#include "overrides.h"

#define MAILBOX 0x07000000
#define MOUSE_LOOK 0x314B4C4D          /* "MLK1" */
#define MOUSE_LOOK_RECENTER 0x524B4C4D /* "MLKR" */
#define MOUSE_LOOK_HOLD 0x484B4C4D     /* "MLKH" */
#define MOUSE_LOOK_CENTER 0x434B4C4D   /* "MLKC" */

#define YAW_PER_PIXEL (-0.00408f)
#define PITCH_PER_PIXEL 0.00442f

#define ENEMY_LIST_GUARD 0x00D63710
#define ENEMY_LIST_HEAD 0x00F25A78
#define FIGHTER_LIST_GUARD 0x00D63708
#define FIGHTER_LIST_HEAD 0x00F25A68
#define TARGET_COMP_KEY 0x00D76244

#define ZTARGET_MAX_RANGE 160.0f
#define ZTARGET_HOLD_MAX_RANGE 220.0f
#define ZTARGET_MIN_DIST_FOOT 0.6f
#define ZTARGET_MIN_DIST_VEHICLE 1.8f
#define ZTARGET_FRONT_WEIGHT 0.65f
#define ZTARGET_TAP_TICKS 14
#define ZTARGET_SLEW_GAIN 0.65f
#define ZTARGET_MIN_STEP 0.09f
#define ZTARGET_MAX_STEP 1.00f
#define ZTARGET_DONE_EPS 0.01f
#define ZTARGET_PITCH_LIMIT 0.75f
#define ZTARGET_CANCEL_STICK_PX 1.5f

#define PI_F 3.14159265f
#define TWO_PI_F 6.28318531f
#define MAX_LIST_NODES 256
#define MAX_TREE_STEPS 64

/* The Z-target, shared by every run of the game on this library. */
static uint32_t z_locked_entity;
static int z_active;
static int z_snap_ticks;
static float z_fallback_yaw;

static void z_reset(void) {
  z_active = 0;
  z_locked_entity = 0;
  z_snap_ticks = 0;
}

static int valid_heap_ptr(uint32_t address) {
  return (address & 3u) == 0 && address >= 0x08000000u && address <= 0x17FFFFFFu;
}

static float read_f32(Context* ctx, uint32_t address) {
  uint32_t bits = mem_read32(ctx, address);
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

static float finite_or(float value, float fallback) {
  return isfinite(value) ? value : fallback;
}

static float clamp_f(float value, float low, float high) {
  if (!(value >= low)) return low;
  if (value > high) return high;
  return value;
}

/* An angle into -pi ... pi; 0 for one that is not finite. */
static float wrap_pi(float angle) {
  float wrapped;
  if (!isfinite(angle)) return 0.0f;
  wrapped = remainderf(angle, TWO_PI_F);
  return isfinite(wrapped) ? wrapped : 0.0f;
}

static float slew_step(float error) {
  float size = fabsf(error);
  if (size <= ZTARGET_MIN_STEP) return error;
  size = clamp_f(size * ZTARGET_SLEW_GAIN, ZTARGET_MIN_STEP, ZTARGET_MAX_STEP);
  return error < 0.0f ? -size : size;
}

static void add_look(Context* ctx, float across, float down) {
  vfp_set_s(ctx, 0, vfp_s(ctx, 0) + across * YAW_PER_PIXEL);
  vfp_set_s(ctx, 1, vfp_s(ctx, 1) + down * PITCH_PER_PIXEL);
}

/* The lift of the crosshair as a pitch, read through the camera manager below the camera. */
static float read_crosshair_pitch_offset(Context* ctx, uint32_t camera) {
  uint32_t manager;
  float fov;
  float offset;
  float ratio;
  float radians;
  float half;
  if (camera < 0x08000278u) return 0.0f;
  manager = camera - 0x278;
  if (mem_read8(ctx, manager + 0xC04) == 1 && mem_read8(ctx, manager + 0xC08) == 1) return 0.0f;
  fov = read_f32(ctx, manager + 0x358);
  offset = read_f32(ctx, manager + 0x44C);
  if (!isfinite(fov) || !(fov > 1e-4f) || !isfinite(offset)) return 0.0f;
  ratio = clamp_f(offset / (fov * 0.5f), -0.2f, 0.3f);
  if (ratio == 0.0f) return 0.0f;
  radians = fov > 3.2f ? fov * 0.017453292f : fov;
  half = radians >= 0.25f && radians <= 2.2f ? radians * 0.5f : 0.5235988f;
  return atanf(tanf(half) * ratio);
}

/* The holder of an entity's target component, found in its tree of components; 0 for none. */
static uint32_t find_target_holder(Context* ctx, uint32_t entity) {
  uint32_t end = entity + 0x1A8;
  uint32_t node = mem_read32(ctx, entity + 0x1AC);
  uint32_t found = 0;
  uint32_t holder;
  int step;
  for (step = 0; step < MAX_TREE_STEPS; ++step) {
    if (!valid_heap_ptr(node) || mem_read8(ctx, node + 0x10) == 0) break;
    if (mem_read32(ctx, node + 0x14) < TARGET_COMP_KEY) {
      node = mem_read32(ctx, node + 0x0C);
    } else {
      found = node;
      node = mem_read32(ctx, node + 0x08);
    }
  }
  if (found == 0 || found == end || !valid_heap_ptr(found)) return 0;
  if (mem_read32(ctx, found + 0x14) > TARGET_COMP_KEY) return 0;
  holder = mem_read32(ctx, found);
  if (holder == mem_read32(ctx, end) || !valid_heap_ptr(holder)) return 0;
  return holder;
}

/* The centre of a targetable entity's box into centre; 0 when it has none. */
static int get_target_center(Context* ctx, uint32_t entity, float centre[3]) {
  uint32_t holder;
  uint32_t component;
  float box[6];
  int i;
  if (!valid_heap_ptr(entity)) return 0;
  holder = mem_read32(ctx, entity + 0x1F0);
  if (!valid_heap_ptr(holder)) holder = find_target_holder(ctx, entity);
  if (holder == 0) return 0;
  component = mem_read32(ctx, holder + 0x20);
  if (!valid_heap_ptr(component)) return 0;
  if ((mem_read32(ctx, component + 0x38) & 1u) == 0) return 0;
  if ((mem_read32(ctx, component + 0x34) & 4u) == 0) return 0;
  for (i = 0; i < 6; ++i) {
    box[i] = read_f32(ctx, component + 0x54 + 4 * (uint32_t)i);
    if (!isfinite(box[i])) return 0;
  }
  for (i = 0; i < 3; ++i) centre[i] = (box[i] + box[i + 3]) * 0.5f;
  return 1;
}

/* The squared distance from the eye to the centre, within min and max distance; else -1. */
static float distance_within(const float eye[3], const float centre[3], float min_dist,
                             float max_dist, float d[3]) {
  float squared;
  d[0] = centre[0] - eye[0];
  d[1] = centre[1] - eye[1];
  d[2] = centre[2] - eye[2];
  squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (!(squared >= min_dist * min_dist) || !(squared <= max_dist * max_dist)) return -1.0f;
  return squared;
}

/* Calls visit on each entity of a live list until it returns non-zero; that return. */
typedef int (*Visit)(Context* ctx, uint32_t entity, void* data);

static int walk_list(Context* ctx, uint32_t guard, uint32_t head, Visit visit, void* data) {
  uint32_t sentinel;
  uint32_t node;
  int i;
  if ((mem_read32(ctx, guard) & 1u) == 0) return 0;
  sentinel = mem_read32(ctx, head);
  node = mem_read32(ctx, head + 4);
  for (i = 0; i < MAX_LIST_NODES; ++i) {
    uint32_t entity;
    if (!valid_heap_ptr(node)) break;
    entity = mem_read32(ctx, node);
    if (entity == sentinel) break;
    if (visit(ctx, entity, data)) return 1;
    node = mem_read32(ctx, node + 4);
  }
  return 0;
}

static int walk_lists(Context* ctx, Visit visit, void* data) {
  return walk_list(ctx, ENEMY_LIST_GUARD, ENEMY_LIST_HEAD, visit, data) ||
         walk_list(ctx, FIGHTER_LIST_GUARD, FIGHTER_LIST_HEAD, visit, data);
}

typedef struct Search {
  uint32_t player;
  const float* eye;
  float camera_yaw;
  float min_dist;
  float max_dist;
  uint32_t best;
  float best_score;
} Search;

static int score_entity(Context* ctx, uint32_t entity, void* data) {
  Search* search = (Search*)data;
  float centre[3];
  float d[3];
  float squared;
  float distance;
  float score;
  if (entity == search->player || !get_target_center(ctx, entity, centre)) return 0;
  squared = distance_within(search->eye, centre, search->min_dist, search->max_dist, d);
  if (squared < 0.0f) return 0;
  distance = sqrtf(squared);
  score = distance * (1.0f + ZTARGET_FRONT_WEIGHT *
                                 fabsf(wrap_pi(atan2f(d[0], d[2]) - search->camera_yaw)) / PI_F);
  if (score < search->best_score) {
    search->best_score = score;
    search->best = entity;
  }
  return 0;
}

/* The nearest enemy or fighter in range, weighted by how far it lies off the camera's yaw. */
static uint32_t find_best_target(Context* ctx, uint32_t player, const float eye[3],
                                 float camera_yaw, float min_dist, float max_dist) {
  Search search;
  search.player = player;
  search.eye = eye;
  search.camera_yaw = camera_yaw;
  search.min_dist = min_dist;
  search.max_dist = max_dist;
  search.best = 0;
  search.best_score = 1e30f;
  walk_lists(ctx, score_entity, &search);
  return search.best;
}

static int is_entity(Context* ctx, uint32_t entity, void* data) {
  (void)ctx;
  return entity == *(const uint32_t*)data;
}

static int is_live_target(Context* ctx, uint32_t entity, uint32_t player, const float eye[3],
                          float min_dist, float max_dist, float centre[3]) {
  float d[3];
  if (!valid_heap_ptr(entity) || entity == player) return 0;
  if (!walk_lists(ctx, is_entity, &entity)) return 0;
  if (!get_target_center(ctx, entity, centre)) return 0;
  return distance_within(eye, centre, min_dist, max_dist, d) >= 0.0f;
}

static void aim_at(const float eye[3], const float centre[3], float pitch_offset, float* yaw,
                   float* pitch) {
  float dx = centre[0] - eye[0];
  float dy = centre[1] - eye[1];
  float dz = centre[2] - eye[2];
  *yaw = atan2f(dx, dz);
  *pitch = clamp_f(-atan2f(dy, hypotf(dx, dz)) + pitch_offset, -ZTARGET_PITCH_LIMIT,
                   ZTARGET_PITCH_LIMIT);
}

/* The camera update (controller in r0, camera in r1, yaw and pitch input in s0 and s1). */
KESTLE_OVERRIDE(0x007462A4) {
  uint32_t controller = ctx->r[0];
  uint32_t camera = ctx->r[1];
  int usable = (camera & 3u) == 0 && camera >= 0x08000200u && camera <= 0x17FFFFFFu;
  int vehicle = usable && mem_read8(ctx, camera - 0xFF) != 0xFF;
  uint32_t tag;
  float across;
  float down;
  uint32_t player;
  float player_yaw;
  float eye[3];
  int eye_usable;
  float camera_yaw;
  float camera_pitch;
  float pitch_offset;
  float min_dist;
  int holding;
  int looked = 0;

  mem_write32(ctx, MAILBOX + 12, vehicle ? 3 : 1);
  tag = mem_read32(ctx, MAILBOX);
  if (tag != MOUSE_LOOK && tag != MOUSE_LOOK_RECENTER && tag != MOUSE_LOOK_HOLD &&
      tag != MOUSE_LOOK_CENTER) {
    z_reset();
    CALL(KESTLE_ORIGINAL(0x007462A4));
    return;
  }
  across = finite_or(read_f32(ctx, MAILBOX + 4), 0.0f);
  down = finite_or(read_f32(ctx, MAILBOX + 8), 0.0f);
  mem_write32(ctx, MAILBOX + 4, 0);
  mem_write32(ctx, MAILBOX + 8, 0);
  if (!usable) {
    z_reset();
    add_look(ctx, across, down);
    CALL(KESTLE_ORIGINAL(0x007462A4));
    return;
  }

  player = mem_read32(ctx, camera - 0x1B8);
  eye[0] = read_f32(ctx, camera + 0x24);
  eye[1] = read_f32(ctx, camera + 0x28);
  eye[2] = read_f32(ctx, camera + 0x2C);
  eye_usable = isfinite(eye[0]) && isfinite(eye[1]) && isfinite(eye[2]);
  camera_yaw = finite_or(read_f32(ctx, camera + 0x34), 0.0f);
  camera_pitch = finite_or(read_f32(ctx, camera + 0x38), 0.0f);
  player_yaw = finite_or(read_f32(ctx, camera - 0x178), camera_yaw);
  pitch_offset = read_crosshair_pitch_offset(ctx, camera);
  min_dist = vehicle ? ZTARGET_MIN_DIST_VEHICLE : ZTARGET_MIN_DIST_FOOT;
  holding = tag == MOUSE_LOOK_HOLD;

  if (tag == MOUSE_LOOK_CENTER) {
    mem_write32(ctx, MAILBOX, MOUSE_LOOK);
    z_locked_entity = 0;
    z_fallback_yaw = player_yaw;
    z_active = 1;
    z_snap_ticks = ZTARGET_TAP_TICKS;
  } else if (tag == MOUSE_LOOK_RECENTER) {
    mem_write32(ctx, MAILBOX, MOUSE_LOOK_HOLD);
    holding = 1;
    z_locked_entity =
        eye_usable ? find_best_target(ctx, player, eye, camera_yaw, min_dist, ZTARGET_MAX_RANGE)
                   : 0;
    z_fallback_yaw = player_yaw;
    z_active = 1;
    z_snap_ticks = ZTARGET_TAP_TICKS;
  } else if (!holding && z_active) {
    if (fabsf(across) > ZTARGET_CANCEL_STICK_PX || fabsf(down) > ZTARGET_CANCEL_STICK_PX) {
      z_reset();
    }
  }

  if (z_active && (holding || z_snap_ticks > 0)) {
    int has_goal = 1;
    float goal_yaw = z_fallback_yaw;
    float goal_pitch = 0.0f;
    float centre[3];
    if (z_locked_entity != 0) {
      float range = holding ? ZTARGET_HOLD_MAX_RANGE : ZTARGET_MAX_RANGE;
      if (eye_usable &&
          is_live_target(ctx, z_locked_entity, player, eye, min_dist, range, centre)) {
        aim_at(eye, centre, pitch_offset, &goal_yaw, &goal_pitch);
      } else if (holding && eye_usable) {
        z_locked_entity =
            find_best_target(ctx, player, eye, camera_yaw, min_dist, ZTARGET_MAX_RANGE);
        if (z_locked_entity != 0 && get_target_center(ctx, z_locked_entity, centre)) {
          aim_at(eye, centre, pitch_offset, &goal_yaw, &goal_pitch);
        } else {
          z_active = 0;
          z_snap_ticks = 0;
          has_goal = 0;
        }
      } else {
        z_reset();
        has_goal = 0;
      }
    }
    if (has_goal) {
      float yaw_error = wrap_pi(goal_yaw - camera_yaw);
      float pitch_error = goal_pitch - camera_pitch;
      int close;
      if (valid_heap_ptr(controller)) {
        mem_write32(ctx, controller + 0x24, 0);
        mem_write32(ctx, controller + 0x38, 0);
      }
      vfp_set_s(ctx, 0, slew_step(yaw_error));
      vfp_set_s(ctx, 1, slew_step(pitch_error));
      looked = 1;
      close = fabsf(yaw_error) < ZTARGET_DONE_EPS && fabsf(pitch_error) < ZTARGET_DONE_EPS;
      if (z_snap_ticks > 0) --z_snap_ticks;
      if (!holding) {
        if (close || z_snap_ticks <= 0) z_reset();
      } else if (z_locked_entity == 0 && (close || z_snap_ticks <= 0)) {
        z_active = 0;
        z_snap_ticks = 0;
      }
    }
  }
  if (!z_active || (!holding && z_snap_ticks <= 0)) z_reset();
  if (!looked) add_look(ctx, across, down);
  CALL(KESTLE_ORIGINAL(0x007462A4));
}
