// The settings page's Controller category: the status rows, layout presets, button labels, stick
// and gyro aim, the pad sprint mode, the pad action rows and the closing note.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "velmor/src/gamepad/pad_style.hpp"
#include "velmor/src/qel_options/bindings/binding_rows.hpp"
#include "velmor/src/settings/bindings.hpp"

namespace velmor::settings {
struct Settings;
}

namespace velmor::qel_options {

struct PageInputs;
struct PageGeometry;

struct PadPreset {
  std::string_view name;
  settings::PadButtons pad;
};

// "Default (All Fire)", "Swap RB / RT", "No ZL / ZR", in that order.
[[nodiscard]] std::span<const PadPreset> pad_presets();

// One row of the action table: its label, its pad slot, whether "×" may clear it.
struct PadAction {
  std::string_view label;
  std::size_t slot;
  bool optional;
};
[[nodiscard]] std::span<const PadAction, 16> pad_actions();

inline constexpr std::string_view PAD_WAITING = "Press button...";

// The action rows' grid `qel_pad_actions`: a 138 x 26 cell per row naming its button in
// `style`, and "×" on a bound optional row.
void pad_action_rows(const PageGeometry& geometry, settings::PadButtons& pad,
                     gamepad::PadStyle style, Captures captures);

// The closing note: L3 named as Sprint / Dodge while a dedicated pad mode has it on sprint.
[[nodiscard]] std::string_view controller_note(const settings::Settings& s);

void controller_category(const PageInputs& in, const PageGeometry& geometry);

}  // namespace velmor::qel_options
