// The reticle hooks.
#include "qel-common/src/hooks/reticle.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "qel-common/src/hooks/aspect.hpp"
#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hooks {
namespace {

using castforge::abi::Context;

// Lets mouse input drive the reticle around the game's own update. The idle hook prepares the
// fields before the game's function and puts the position back afterwards; the update hook
// corrects a stored ratio first and places the reticle once the function has returned normally.
// Placement follows the mailbox tag: leave it, centre it, or move it by the waiting deltas.
// Positions are kept on a 400 by 240 screen.
constexpr float SCREEN_WIDTH = 400.0F;
constexpr float SCREEN_HEIGHT = 240.0F;
constexpr float CENTRE_X = 200.0F;
constexpr float CENTRE_BASE_Y = 120.0F;
constexpr float AIR_REST_Y = 120.5F;

std::uint32_t reticle_function(std::size_t slot) {
  return static_cast<std::uint32_t>(OVERRIDE_ADDRESSES[slot]);
}

// A finite value strictly between 0 and `limit`, else `fallback`.
float inside_or(std::optional<float> value, float limit, float fallback) {
  return value && *value > 0 && *value < limit ? *value : fallback;
}

float clamp_screen(float value, float limit) {
  // std::clamp would pass a NaN through, so it is caught first; an infinity is clamped to the
  // nearer edge.
  return std::isnan(value) ? 0.0F : std::clamp(value, 0.0F, limit);
}

void write_position(Context& ctx, std::uint32_t reticle, float x, float y) {
  hook_write_float(ctx, reticle + 0xA4, x);
  hook_write_float(ctx, reticle + 0xA8, y);
}

void clear_timers(Context& ctx, std::uint32_t reticle) {
  hook_write32(ctx, reticle + 0x208, 0);
  hook_write32(ctx, reticle + 0x20C, 0);
}

void centre(Context& ctx, std::uint32_t reticle, std::uint32_t manager) {
  const float x = inside_or(hook_read_finite(ctx, reticle + 0xE4), SCREEN_WIDTH, CENTRE_X);
  const float base = inside_or(hook_read_finite(ctx, reticle + 0xEC), SCREEN_HEIGHT, CENTRE_BASE_Y);
  // A positive ratio raises the point: from a base of 120, a ratio of 0.3 gives 84 and -0.2 gives
  // 144.
  const float y =
      std::clamp(base * (1.0F - read_crosshair_ratio(ctx, manager)), 0.0F, SCREEN_HEIGHT);
  write_position(ctx, reticle, x, y);
  clear_timers(ctx, reticle);
}

void aim(Context& ctx, std::uint32_t reticle, std::uint32_t tag) {
  const float dx = std::bit_cast<float>(hook_read32(ctx, mailbox_word(MAILBOX_DX)));
  const float dy = std::bit_cast<float>(hook_read32(ctx, mailbox_word(MAILBOX_DY)));
  if (dx != 0 || dy != 0) {  // a NaN counts as movement
    // Taken movement is zeroed so the next update does not apply it again.
    hook_write32(ctx, mailbox_word(MAILBOX_DX), 0);
    hook_write32(ctx, mailbox_word(MAILBOX_DY), 0);
  }
  float x = 0;
  float y = 0;
  if (tag == MOUSE_AIM_RECENTER) {
    // Recentring happens once, then ordinary aiming goes on. The deltas read above are dropped, so
    // old movement cannot shift the fresh position.
    hook_write32(ctx, mailbox_word(MAILBOX_TAG), MOUSE_AIM);
    x = inside_or(hook_read_finite(ctx, reticle + 0x2EC), SCREEN_WIDTH, CENTRE_X);
    y = inside_or(hook_read_finite(ctx, reticle + 0x2F0), SCREEN_HEIGHT, AIR_REST_Y);
    clear_timers(ctx, reticle);
  } else {
    x = hook_read_finite(ctx, reticle + 0xA4).value_or(CENTRE_X);
    y = hook_read_finite(ctx, reticle + 0xA8).value_or(AIR_REST_Y);
    // If either delta is not finite, neither is applied and the reticle keeps its place.
    if (std::isfinite(dx) && std::isfinite(dy)) {
      x += dx;
      y += dy;
    }
  }
  write_position(ctx, reticle, clamp_screen(x, SCREEN_WIDTH), clamp_screen(y, SCREEN_HEIGHT));
}

bool idle_tag(std::uint32_t tag) {
  return tag == MOUSE_LOOK || tag == MOUSE_AIM || tag == MOUSE_AIM_RECENTER ||
         tag == MOUSE_LOOK_FREE;
}

}  // namespace

float read_crosshair_ratio(Context& ctx, std::uint32_t manager) {
  if (!valid_data_or_heap_ptr(manager)) return 0;
  if (hook_read8(ctx, manager + 0xC08) == 1 && hook_read8(ctx, manager + 0xC04) == 1) return 0;
  const std::optional<float> fov = hook_read_finite(ctx, manager + 0x358);
  const std::optional<float> offset = hook_read_finite(ctx, manager + 0x44C);
  // The lower bound also guards the division below against a zero or tiny divisor.
  if (!fov || *fov <= 1e-4F || !offset) return 0;
  return std::clamp(*offset / (*fov * 0.5F), -0.2F, 0.3F);
}

void place_reticle(Context& ctx, std::uint32_t reticle, std::uint32_t manager) {
  if (!valid_heap_ptr(reticle)) return;
  // Done before the check of the byte at 0xD5, so flying is reported even where the reticle is
  // then left alone.
  if (hook_read8(ctx, reticle + 0x81) == 0) hook_write32(ctx, GAME_MODE, GAME_FLYING);
  if (hook_read8(ctx, reticle + 0xD5) != 0) return;
  hook_write32(ctx, reticle + 0x84, hook_read32(ctx, reticle + 0x84) | 2U);
  const std::uint32_t tag = hook_read32(ctx, mailbox_word(MAILBOX_TAG));
  if (tag == MOUSE_LOOK_FREE) return;
  if (tag == MOUSE_RETICLE_CENTER) {
    // Swapping the tag makes this a single centring; the next update falls through to aim. The
    // deltas are zeroed so that it starts from rest.
    hook_write32(ctx, mailbox_word(MAILBOX_TAG), MOUSE_LOOK);
    hook_write32(ctx, mailbox_word(MAILBOX_DX), 0);
    hook_write32(ctx, mailbox_word(MAILBOX_DY), 0);
    centre(ctx, reticle, manager);
  } else if (tag == MOUSE_LOOK_CENTER || tag == MOUSE_LOOK_HOLD || tag == MOUSE_LOOK_RECENTER) {
    // These tags stay in place, so the reticle is centred again on each update until the tag
    // changes.
    centre(ctx, reticle, manager);
  } else {
    aim(ctx, reticle, tag);
  }
}

extern "C" {
void hook_air_reticle_idle(AotFrame* frame, std::uint64_t body) noexcept {
  const HookFrame hook{frame, body};
  Context& ctx = hook.ctx();
  // Kept in a local because the registers belong to the guest code once the body runs.
  const std::uint32_t reticle = ctx.r[0];
  std::optional<std::pair<std::uint32_t, std::uint32_t>> kept;
  if (valid_heap_ptr(reticle) && hook_read8(ctx, reticle + 0xD5) == 0 &&
      idle_tag(hook_read32(ctx, mailbox_word(MAILBOX_TAG)))) {
    hook_write32(ctx, reticle + 0x208, 0);
    if (const std::uint32_t aim_record = ctx.r[2]; valid_heap_ptr(aim_record)) {
      hook_write32(ctx, aim_record + 0x170, 0);
      hook_write_float(ctx, aim_record + 0x174, 0.5F);
      hook_write8(ctx, aim_record + 0x178, 0);
    }
    // The two words at 0x2F4 and 0x2F8 are cleared only for an object with this vtable; other
    // reticles may not have them.
    if (hook_read32(ctx, reticle) == AIR_RETICLE_VTABLE) {
      hook_write32(ctx, reticle + 0x2F4, 0);
      hook_write32(ctx, reticle + 0x2F8, 0);
    }
    if (hook_read8(ctx, reticle + 0x1D0) == 0) {
      // Saved as raw words, so the exact bits come back without a finite check.
      kept = {hook_read32(ctx, reticle + 0xA4), hook_read32(ctx, reticle + 0xA8)};
    }
  }
  run_replaced_function(hook, reticle_function(SLOT_AIR_RETICLE_IDLE));
  // After an unwind or another early exit the function has not finished, so its memory is left
  // untouched.
  if (kept && ctx.exit == 0) {
    hook_write32(ctx, reticle + 0xA4, kept->first);
    hook_write32(ctx, reticle + 0xA8, kept->second);
  }
}

void hook_reticle_update(AotFrame* frame, std::uint64_t body) noexcept {
  const HookFrame hook{frame, body};
  Context& ctx = hook.ctx();
  const std::uint32_t reticle = ctx.r[0];
  const std::uint32_t manager = ctx.r[1];
  if (valid_data_or_heap_ptr(manager)) {
    // Read without a finite check, because patch_projection_aspect returns nothing for a NaN or an
    // infinity.
    const float stored = std::bit_cast<float>(hook_read32(ctx, manager + 0x2BC));
    if (const std::optional<float> target =
            patch_projection_aspect(stored, velmor::gpu::raster::hud_params().aspect_two)) {
      hook_write_float(ctx, manager + 0x2BC, *target);
    }
  }
  run_replaced_function(hook, reticle_function(SLOT_RETICLE_UPDATE));
  // Placement has to follow the game's own update, which could otherwise overwrite the position,
  // and it is skipped when that update did not finish.
  if (ctx.exit != 0) return;
  place_reticle(ctx, reticle, manager);
}
}

}  // namespace qel::hooks
