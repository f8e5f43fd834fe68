/* Cinderwing: Vigilant (USA), title 00040000000F7E00: the reticle under the mouse.
 *
 * In air and orbit play (reticle byte +0x81 zero), under "MAM1" or "MAMR", these overrides stop
 * the game's idle re-centring and screen-follow drift and move the reticle by the raw deltas of
 * the host mailbox. In land play, under the look tags, they leave the deltas to the camera
 * override and hold the crosshair at the game's neutral centre, (200, 120 x (1 - ratio)). */
#include <math.h>
#include <string.h>

#include "overrides.h"

#define MAILBOX 0x07000000
#define MOUSE_AIM 0x314D414D            /* "MAM1" */
#define MOUSE_AIM_RECENTER 0x524D414D   /* "MAMR" */
#define MOUSE_LOOK 0x314B4C4D           /* "MLK1" */
#define MOUSE_LOOK_RECENTER 0x524B4C4D  /* "MLKR" */
#define MOUSE_LOOK_HOLD 0x484B4C4D      /* "MLKH" */
#define MOUSE_LOOK_CENTER 0x434B4C4D    /* "MLKC" */
#define MOUSE_RETICLE_CENTER 0x43524C4D /* "MLRC" */
#define AIR_RETICLE_VTABLE 0x00CF1B40

#define SCREEN_WIDTH 400.0f
#define SCREEN_HEIGHT 240.0f

static int valid_heap_ptr(uint32_t address) {
  return (address & 3u) == 0 && address >= 0x08000000u && address <= 0x17FFFFFFu;
}

static float read_f32(Context* ctx, uint32_t address) {
  uint32_t bits = mem_read32(ctx, address);
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

static void write_f32(Context* ctx, uint32_t address, float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  mem_write32(ctx, address, bits);
}

/* A value that is not a number goes to the low end. */
static float clamp_f(float value, float low, float high) {
  if (!(value >= low)) return low;
  if (value > high) return high;
  return value;
}

/* The value when finite and strictly between 0 and limit, else the fallback. */
static float inside_or(float value, float limit, float fallback) {
  return isfinite(value) && value > 0.0f && value < limit ? value : fallback;
}

/* How far the game lowers the crosshair, as a share of its height. */
static float read_crosshair_ratio(Context* ctx, uint32_t manager) {
  float fov;
  float offset;
  if (!valid_heap_ptr(manager)) return 0.0f;
  if (mem_read8(ctx, manager + 0xC08) == 1 && mem_read8(ctx, manager + 0xC04) == 1) return 0.0f;
  fov = read_f32(ctx, manager + 0x358);
  offset = read_f32(ctx, manager + 0x44C);
  if (!isfinite(fov) || !(fov > 1e-4f) || !isfinite(offset)) return 0.0f;
  return clamp_f(offset / (fov * 0.5f), -0.2f, 0.3f);
}

static void centre_crosshair(Context* ctx, uint32_t reticle, uint32_t manager) {
  float x = inside_or(read_f32(ctx, reticle + 0xE4), SCREEN_WIDTH, 200.0f);
  float base = inside_or(read_f32(ctx, reticle + 0xEC), SCREEN_HEIGHT, 120.0f);
  float y = clamp_f(base * (1.0f - read_crosshair_ratio(ctx, manager)), 0.0f, SCREEN_HEIGHT);
  write_f32(ctx, reticle + 0xA4, x);
  write_f32(ctx, reticle + 0xA8, y);
  mem_write32(ctx, reticle + 0x208, 0);
  mem_write32(ctx, reticle + 0x20C, 0);
}

static int is_look_tag(uint32_t tag) {
  return tag == MOUSE_LOOK || tag == MOUSE_LOOK_RECENTER || tag == MOUSE_LOOK_HOLD ||
         tag == MOUSE_LOOK_CENTER || tag == MOUSE_RETICLE_CENTER;
}

/* The air reticle's idle update (reticle in r0, player in r2): under mouse aim it neither drifts
 * nor re-centres, and keeps the position it had. */
KESTLE_OVERRIDE(0x006D269C) {
  uint32_t reticle = ctx->r[0];
  uint32_t player = ctx->r[2];
  uint32_t tag = mem_read32(ctx, MAILBOX);
  int keep = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  if (valid_heap_ptr(reticle) && mem_read8(ctx, reticle + 0xD5) == 0 &&
      (tag == MOUSE_AIM || tag == MOUSE_AIM_RECENTER)) {
    mem_write32(ctx, reticle + 0x208, 0);
    if (valid_heap_ptr(player)) {
      uint32_t aim = player + 0x98;
      mem_write32(ctx, aim + 0xD8, 0);
      write_f32(ctx, aim + 0xDC, 0.5f);
      mem_write8(ctx, aim + 0xE0, 0);
    }
    if (mem_read32(ctx, reticle) == AIR_RETICLE_VTABLE) {
      mem_write32(ctx, reticle + 0x2F4, 0);
      mem_write32(ctx, reticle + 0x2F8, 0);
    }
    if (mem_read8(ctx, reticle + 0x1D0) == 0) {
      x = mem_read32(ctx, reticle + 0xA4);
      y = mem_read32(ctx, reticle + 0xA8);
      keep = 1;
    }
  }
  CALL(KESTLE_ORIGINAL(0x006D269C));
  if (keep) {
    mem_write32(ctx, reticle + 0xA4, x);
    mem_write32(ctx, reticle + 0xA8, y);
  }
}

/* The reticle update (reticle in r0, camera manager in r1, clamp bounds in s0 to s3). */
KESTLE_OVERRIDE(0x006D2ABC) {
  uint32_t reticle = ctx->r[0];
  uint32_t manager = ctx->r[1];
  float x_min = vfp_s(ctx, 0);
  float y_min = vfp_s(ctx, 1);
  float x_max = vfp_s(ctx, 2);
  float y_max = vfp_s(ctx, 3);
  uint32_t tag;
  uint32_t dx_bits;
  uint32_t dy_bits;
  float dx;
  float dy;
  float x;
  float y;
  CALL(KESTLE_ORIGINAL(0x006D2ABC));
  if (!valid_heap_ptr(reticle)) return;
  if (mem_read8(ctx, reticle + 0x81) == 0) mem_write32(ctx, MAILBOX + 12, 2);
  if (mem_read8(ctx, reticle + 0xD5) != 0) return;

  tag = mem_read32(ctx, MAILBOX);
  if (is_look_tag(tag)) {
    if (tag == MOUSE_RETICLE_CENTER) {
      mem_write32(ctx, MAILBOX, MOUSE_LOOK);
      mem_write32(ctx, MAILBOX + 4, 0);
      mem_write32(ctx, MAILBOX + 8, 0);
    }
    mem_write32(ctx, reticle + 0x84, mem_read32(ctx, reticle + 0x84) | 2u);
    centre_crosshair(ctx, reticle, manager);
    return;
  }
  if (tag != MOUSE_AIM && tag != MOUSE_AIM_RECENTER) return;

  mem_write32(ctx, reticle + 0x84, mem_read32(ctx, reticle + 0x84) | 2u);
  dx_bits = mem_read32(ctx, MAILBOX + 4);
  dy_bits = mem_read32(ctx, MAILBOX + 8);
  memcpy(&dx, &dx_bits, sizeof dx);
  memcpy(&dy, &dy_bits, sizeof dy);
  if (dx_bits != 0 || dy_bits != 0) {
    mem_write32(ctx, MAILBOX + 4, 0);
    mem_write32(ctx, MAILBOX + 8, 0);
  }
  x = read_f32(ctx, reticle + 0xA4);
  y = read_f32(ctx, reticle + 0xA8);
  if (tag == MOUSE_AIM_RECENTER) {
    mem_write32(ctx, MAILBOX, MOUSE_AIM);
    x = inside_or(read_f32(ctx, reticle + 0x2EC), SCREEN_WIDTH, 200.0f);
    y = inside_or(read_f32(ctx, reticle + 0x2F0), SCREEN_HEIGHT, 120.5f);
    mem_write32(ctx, reticle + 0x208, 0);
    mem_write32(ctx, reticle + 0x20C, 0);
  } else if (isfinite(dx) && isfinite(dy)) {
    x += dx;
    y += dy;
  }
  if (isfinite(x_min) && isfinite(x_max) && x_max > x_min) {
    x = clamp_f(x, x_min, x_max);
  } else {
    x = clamp_f(x, 0.0f, SCREEN_WIDTH);
  }
  if (isfinite(y_min) && isfinite(y_max) && y_max > y_min) {
    y = clamp_f(y, y_min, y_max);
  } else {
    y = clamp_f(y, 0.0f, SCREEN_HEIGHT);
  }
  write_f32(ctx, reticle + 0xA4, x);
  write_f32(ctx, reticle + 0xA8, y);
}
