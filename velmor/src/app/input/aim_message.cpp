// The aim message: keyboard edges and tags, the hooks' buttons, combining with the pads and the
// mailbox write.
#include "velmor/src/app/input/aim_message.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "velmor-core/src/input/console_input.hpp"

namespace velmor::app::input {
namespace {

// An untaken delta is added into at most this many later messages.
constexpr std::uint8_t CARRY_LIMIT = 5;

float length_of(float x, float y) {
  return std::hypot(x, y);
}

}  // namespace

// A value outside the list is wrapped as it is, so its number survives the round trip.
AimTag AimTag::of(std::uint32_t value) {
  for (const AimTag& t : {MAM1, MAMR, MLK1, MLKR, MLKC, MLRC, MLKH, MLKF}) {
    if (t.value == value) return t;
  }
  return AimTag{value};
}

// None here is what combine_aim takes as a missing side.
std::optional<AimNote> from_pads(const gamepad::AimMessage& message) {
  if (message.valid == 0) return std::nullopt;
  return AimNote{message.tag, message.dx, message.dy};
}

std::uint32_t edge_buttons(const HeldInput& held, bool on_foot) {
  std::uint32_t b = held.mouse_bits | held.held_buttons;
  if (held.pulse_active) b |= held.pulse_buttons;
  if (on_foot && held.sprint_not_classic && (held.sprint_held || held.sprint_pulse > 0)) {
    // Applied after the bits were merged, so the sprint slot's buttons go even when the mouse or a
    // pulse supplied them.
    b &= ~held.buttons_for(held.keys.slot(SLOT_SPRINT));
  }
  return b;
}

// Damps small motions: the factor climbs smoothly from 0.5 at length 0 to 1 at length 8 and stays
// there. Length 4 gives a = 0.5 and a factor of 0.75.
float keyboard_delta_factor(float length) {
  const float a = std::min(length * 0.125F, 1.0F);
  return 0.5F + 0.5F * a * a * (3.0F - 2.0F * a);
}

std::optional<AimNote> keyboard_message(HeldInput& held, std::uint32_t buttons) {
  const bool r_down = (buttons & BUTTON_R) != 0;
  const bool y_down = (buttons & BUTTON_Y) != 0;
  // Edges are latched: a press stays noted until a later step reports or clears it, and a button
  // held down counts once.
  held.r_edge |= r_down && !held.r_prev;
  held.y_edge |= y_down && !held.y_prev;
  held.r_prev = r_down;
  held.y_prev = y_down;

  const auto clear_edges = [&held] { held.r_edge = held.center_edge = held.y_edge = false; };
  // The previous states were already updated above, so a button held while the capture begins does
  // not look like a new press.
  if (!held.captured) {
    clear_edges();
    return std::nullopt;
  }

  std::optional<std::uint32_t> tag;
  if (held.pointer_mode == PointerMode::OnFoot) {
    // Only the edges up to the first one found are reported now; the rest wait.
    if (std::exchange(held.r_edge, false)) {
      tag = AimTag::MLKR.value;
    } else if (std::exchange(held.center_edge, false)) {
      tag = AimTag::MLKC.value;
    } else if (std::exchange(held.y_edge, false)) {
      tag = AimTag::MLRC.value;
    } else if (r_down) {
      tag = AimTag::MLKH.value;
    } else if (held.free_cam_held) {
      tag = AimTag::MLKF.value;
    } else {
      tag = AimTag::MLK1.value;
    }
  } else if (held.game_aim == GAME_AIM_FLYING) {
    // Flying has a single tag for a press, so the three edges fold into one and are cleared
    // together.
    const bool any = held.r_edge || held.center_edge || held.y_edge;
    tag = any ? AimTag::MAMR.value : AimTag::MAM1.value;
    clear_edges();
  } else {
    clear_edges();
  }

  // Taken even when no tag was chosen, so motion does not pile up and jump out with the first
  // later message.
  const auto d = std::exchange(held.pan_delta, {});
  if (!tag) return std::nullopt;
  const float factor = keyboard_delta_factor(length_of(d[0], d[1]));
  return AimNote{*tag, d[0] * factor, d[1] * factor};
}

// R and Y are cleared in any case. With ZL or ZR held, L replaces the whole group: Y with ZR
// becomes L alone. Buttons outside these five stay as they were.
void give_up_hook_buttons(core::input::ConsoleInput& record) {
  record.buttons &= ~(BUTTON_R | BUTTON_Y);
  if ((record.buttons & (BUTTON_ZL | BUTTON_ZR)) != 0) {
    record.buttons &= ~(BUTTON_R | BUTTON_L | BUTTON_Y | BUTTON_ZL | BUTTON_ZR);
    record.buttons |= BUTTON_L;
  }
}

std::optional<AimNote> combine_aim(const std::optional<AimNote>& pad,
                                   const std::optional<AimNote>& keyboard) {
  // One missing side passes the other through; two missing sides give none.
  if (!pad || !keyboard) return keyboard ? keyboard : pad;
  const AimTag p = AimTag::of(pad->tag);
  const AimTag m = AimTag::of(keyboard->tag);
  if (p.family != AimFamily::None && p.family == m.family) {
    // Within one family the motions add up and the tag of higher priority is kept, the keyboard's
    // on a tie.
    return AimNote{m.priority >= p.priority ? m.value : p.value, pad->dx + keyboard->dx,
                   pad->dy + keyboard->dy};
  }
  // Motions of different families are not added. The keyboard wins by moving or by a higher
  // priority; on equal priority without motion the pad's note stands.
  const bool keyboard_moves = keyboard->dx != 0 || keyboard->dy != 0;
  return keyboard_moves || m.priority > p.priority ? keyboard : pad;
}

// Replaces the mailbox content but adds in a delta of the same family that is still there. carry
// counts the writes in a row that found one. If deltas of 1 are never taken, a cleared mailbox
// holds 1, 2, 3, 4, 5 and then 1 from the sixth write on.
void write_aim_mailbox(Mailbox& mailbox, std::uint8_t& carry, const std::optional<AimNote>& note) {
  if (!note) {
    carry = 0;
    mailbox[MAILBOX_TAG] = mailbox[MAILBOX_DX] = mailbox[MAILBOX_DY] = 0;
    return;
  }
  const AimTag old = AimTag::of(mailbox[MAILBOX_TAG]);
  const AimTag next = AimTag::of(note->tag);
  // The words hold the raw bits of floats, so they are reinterpreted, not converted as numbers.
  const float old_dx = std::bit_cast<float>(mailbox[MAILBOX_DX]);
  const float old_dy = std::bit_cast<float>(mailbox[MAILBOX_DY]);
  float dx = note->dx;
  float dy = note->dy;
  if (old.family != AimFamily::None && old.family == next.family) {
    if (old_dx == 0 && old_dy == 0) {
      carry = 0;
    } else {
      // Stops at 255, because wrapping round to 0 would start the summing again.
      if (carry < 255) ++carry;
      // A delta the game keeps not taking is dropped after a few frames, not summed forever.
      if (carry < CARRY_LIMIT) {
        dx += old_dx;
        dy += old_dy;
      }
    }
  } else {
    carry = 0;
  }
  // An untaken press is never overwritten by plain motion.
  mailbox[MAILBOX_TAG] = old.one_shot && !next.one_shot ? old.value : next.value;
  // The new delta is written even when the tag of an untaken press was kept above.
  mailbox[MAILBOX_DX] = std::bit_cast<std::uint32_t>(dx);
  mailbox[MAILBOX_DY] = std::bit_cast<std::uint32_t>(dy);
}

}  // namespace velmor::app::input
