// The sprint, dodge and look-flag hooks.
#include "qel-common/src/hooks/dash.hpp"

#include <bit>
#include <cmath>

#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"
#include "qel-common/src/hooks/target_center.hpp"

namespace qel::hooks {
namespace {

using castforge::abi::Context;

constexpr float MIN_DODGE_SQUARED = 0.04F;  // a deflection of 0.2
constexpr std::uint32_t DASH_PENDING_BIT = 1U << 11;
constexpr std::uint32_t RETICLE_HIDDEN_BIT = 1U << 4;

std::uint32_t dash_function(std::size_t slot) {
  return static_cast<std::uint32_t>(OVERRIDE_ADDRESSES[slot]);
}

// The entity of the fighter list's first node while the list is live; 0 otherwise.
std::uint32_t first_fighter(Context& ctx) {
  // The guard's low bit is tested before the node is read, and each pointer before it is followed.
  // Callers must rule out 0 before comparing, or an empty list would match a zero player field.
  if ((hook_read32(ctx, FIGHTER_LIST_GUARD) & 1U) == 0) return 0;
  const std::uint32_t node = hook_read32(ctx, FIRST_FIGHTER_NODE);
  if (!valid_heap_ptr(node)) return 0;
  const std::uint32_t entity = hook_read32(ctx, node);
  return valid_heap_ptr(entity) ? entity : 0;
}

// Aim play's tag is left out, so the look flag stays as the game passed it there.
bool look_tag(std::uint32_t tag) {
  return tag == MOUSE_LOOK || tag == MOUSE_LOOK_CENTER || tag == MOUSE_RETICLE_CENTER ||
         tag == MOUSE_LOOK_FREE || tag == MOUSE_LOOK_RECENTER || tag == MOUSE_LOOK_HOLD;
}

}  // namespace

extern "C" {
// The game's function runs first and its result is then replaced, but only while the sprint mode
// is on.
void hook_dash_detect(AotFrame* frame, std::uint64_t body) noexcept {
  const HookFrame hook{frame, body};
  Context& ctx = hook.ctx();
  // Both arguments are saved before the call, which returns its result in r0 and may change the
  // registers.
  const std::uint32_t player = ctx.r[0];
  const std::uint32_t stick = ctx.r[1];
  run_replaced_function(hook, dash_function(SLOT_DASH_DETECT));
  // A stopped call keeps its r0, and neither the mailbox nor the player is written.
  if (ctx.exit != 0) return;
  const std::uint32_t flags = hook_read32(ctx, mailbox_word(MAILBOX_SPRINT));
  if ((flags & SPRINT_MODE_ON) == 0) return;
  float x = 0;
  float y = 0;
  if (valid_code_or_data_ptr(stick)) {
    x = std::bit_cast<float>(hook_read32(ctx, stick));
    y = std::bit_cast<float>(hook_read32(ctx, stick + 4));
  }
  std::uint32_t result = 0;
  // The finite test is needed for infinity, which would pass the length comparison. The length
  // stays squared to save a root: (0.1, 0.1) gives 0.02 and fails, (0.3, 0) gives 0.09 and passes.
  if (std::isfinite(x) && std::isfinite(y) && (flags & DODGE_REQUESTED) != 0 &&
      x * x + y * y >= MIN_DODGE_SQUARED) {
    result = DASH_RESULT;
    if (const std::uint32_t state = player + 0x18; valid_code_or_data_ptr(state)) {
      hook_write32(ctx, state, hook_read32(ctx, state) & ~DASH_PENDING_BIT);
    }
    // Written once per request: 3 becomes 11, and a later call that finds 11 leaves the word
    // alone.
    if ((flags & DODGE_TAKEN) == 0) {
      hook_write32(ctx, mailbox_word(MAILBOX_SPRINT), flags | DODGE_TAKEN);
    }
  }
  ctx.r[0] = result;
}

// The dash fields are changed before the game's function runs, so that it works on the held-back
// values.
void hook_sprint_gate(AotFrame* frame, std::uint64_t body) noexcept {
  const HookFrame hook{frame, body};
  Context& ctx = hook.ctx();
  const std::uint32_t flags = hook_read32(ctx, mailbox_word(MAILBOX_SPRINT));
  const std::uint32_t player = ctx.r[0];
  const std::uint32_t dash = ctx.r[1];
  if ((flags & SPRINT_MODE_ON) != 0 && (flags & SPRINT_ENGAGED) == 0 && valid_heap_ptr(player) &&
      valid_heap_ptr(dash)) {
    const std::uint32_t fighter = first_fighter(ctx);
    // Here the player record points to its fighter at +0x30; in hook_look_flag r0 is itself the
    // fighter.
    if (fighter != 0 && fighter == hook_read32(ctx, player + 0x30)) {
      hook_write32(ctx, dash + 0x24, 0);
      hook_write_float(ctx, dash + 0xB4, 0.15F);
    }
  }
  run_replaced_function(hook, dash_function(SLOT_SPRINT_GATE));
}

void hook_look_flag(AotFrame* frame, std::uint64_t body) noexcept {
  const HookFrame hook{frame, body};
  Context& ctx = hook.ctx();
  const std::uint32_t player = ctx.r[0];
  // Only a zero r2 is raised to 1, before the game's function reads it; other queries pass through
  // unchanged.
  if (ctx.r[1] == LOOK_FLAG_QUERY && ctx.r[2] == 0) {
    const std::uint32_t fighter = first_fighter(ctx);
    if (fighter != 0 && fighter == player &&
        look_tag(hook_read32(ctx, mailbox_word(MAILBOX_TAG)))) {
      const std::uint32_t p = hook_read32(ctx, player + 0x1EC);
      // No valid pointer at +0x1EC counts as having no reticle, and the flag goes on. Once that
      // pointer is valid, a bad reticle pointer, a non-zero byte at +0xD5 or the hidden bit keeps
      // the flag at 0.
      if (!valid_heap_ptr(p)) {
        ctx.r[2] = 1;
      } else {
        const std::uint32_t reticle = hook_read32(ctx, p + 0x28);
        if (valid_heap_ptr(reticle) && hook_read8(ctx, reticle + 0xD5) == 0 &&
            (hook_read32(ctx, reticle + 0x84) & RETICLE_HIDDEN_BIT) == 0) {
          ctx.r[2] = 1;
        }
      }
    }
  }
  run_replaced_function(hook, dash_function(SLOT_LOOK_FLAG));
}
}

}  // namespace qel::hooks
