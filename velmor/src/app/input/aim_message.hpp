// The aim message the frame step leaves in the host mailbox for the game's hooks: the keyboard
// and mouse message, the pads' one, how the two combine, the buttons the hooks take over, and
// the mailbox write with the carry of a delta the game has not taken.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel-common/src/hooks/mailbox.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor/src/app/input/held_input.hpp"
#include "velmor/src/gamepad/aim.hpp"

namespace velmor::core::input {
struct ConsoleInput;
}

namespace velmor::app::input {

using Mailbox = std::array<std::uint32_t, memory::HOST_MAILBOX_WORDS>;

// Mailbox words by byte offset / 4, as the game's hooks read them.
inline constexpr std::size_t MAILBOX_TAG = qel::hooks::MAILBOX_TAG;
inline constexpr std::size_t MAILBOX_DX = qel::hooks::MAILBOX_DX;
inline constexpr std::size_t MAILBOX_DY = qel::hooks::MAILBOX_DY;
inline constexpr std::size_t MAILBOX_GAME_MODE = qel::hooks::MAILBOX_GAME_MODE;
inline constexpr std::size_t MAILBOX_SPRINT = qel::hooks::MAILBOX_SPRINT;

enum class AimFamily : std::uint8_t { None, Aim, Look };

// A tag with its family and priority; one-shot tags report a press and wait for the game.
struct AimTag {
  std::uint32_t value = 0;
  AimFamily family = AimFamily::None;
  std::uint8_t priority = 0;
  bool one_shot = false;

  static const AimTag MAM1, MAMR, MLK1, MLKR, MLKC, MLRC, MLKH, MLKF;
  // The known tag of this value; family None, priority 0 and plain for any other.
  [[nodiscard]] static AimTag of(std::uint32_t value);
};

inline constexpr AimTag AimTag::MAM1{qel::hooks::MOUSE_AIM, AimFamily::Aim, 0, false};
inline constexpr AimTag AimTag::MAMR{qel::hooks::MOUSE_AIM_RECENTER, AimFamily::Aim, 4, true};
inline constexpr AimTag AimTag::MLK1{qel::hooks::MOUSE_LOOK, AimFamily::Look, 0, false};
inline constexpr AimTag AimTag::MLKR{qel::hooks::MOUSE_LOOK_RECENTER, AimFamily::Look, 4, true};
inline constexpr AimTag AimTag::MLKC{qel::hooks::MOUSE_LOOK_CENTER, AimFamily::Look, 3, true};
inline constexpr AimTag AimTag::MLRC{qel::hooks::MOUSE_RETICLE_CENTER, AimFamily::Look, 2, true};
inline constexpr AimTag AimTag::MLKH{qel::hooks::MOUSE_LOOK_HOLD, AimFamily::Look, 1, false};
inline constexpr AimTag AimTag::MLKF{qel::hooks::MOUSE_LOOK_FREE, AimFamily::Look, 1, false};

struct AimNote {
  std::uint32_t tag = 0;
  float dx = 0;
  float dy = 0;

  friend bool operator==(const AimNote&, const AimNote&) = default;
};

// The pads' message, when they have one.
[[nodiscard]] std::optional<AimNote> from_pads(const gamepad::AimMessage& message);

// The console bits keyboard and mouse hold for the edges: mouse, keys and a wheel pulse, less
// the sprint binding's buttons while they sprint on foot.
[[nodiscard]] std::uint32_t edge_buttons(const HeldInput& held, bool on_foot);

// How much of a pointer motion of this length reaches the game: half of a small one, all of
// one of 8 units or more, smoothly between.
[[nodiscard]] float keyboard_delta_factor(float length);

// Updates the R and Y edges from the held buttons and, with the pointer captured, takes the
// pan delta and the edges a message reports.
[[nodiscard]] std::optional<AimNote> keyboard_message(HeldInput& held, std::uint32_t buttons);

// While a message is sent the hooks own R and Y, and turn ZL and ZR into L.
void give_up_hook_buttons(core::input::ConsoleInput& record);

[[nodiscard]] std::optional<AimNote> combine_aim(const std::optional<AimNote>& pad,
                                                 const std::optional<AimNote>& keyboard);

// Writes the tag and delta words; `carry` counts the frames an untaken delta was carried.
void write_aim_mailbox(Mailbox& mailbox, std::uint8_t& carry, const std::optional<AimNote>& note);

}  // namespace velmor::app::input
