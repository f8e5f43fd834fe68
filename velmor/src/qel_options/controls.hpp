// The settings page's Controls category: the shortcut card, mouse aim, the keyboard sprint mode,
// the key binding tables with their requests, "Reset Default Keys" and the captured left click.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "velmor/src/qel_options/bindings/binding_rows.hpp"
#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::settings {
struct Keys;
}

namespace velmor::qel_options {

struct PageInputs;
struct PageGeometry;

struct KeyRow {
  std::size_t slot;
  std::string_view label;
};

// The card's last line: the fixed shortcuts, led by Shift in Classic or else by the sprint key.
[[nodiscard]] std::string shortcut_line(settings::SprintMode mode, const settings::Keys& keys);

// One grid `id` of binding rows; a slot above 25 is refused (no row).
void keyboard_rows(const char* id, const PageGeometry& geometry, std::span<const KeyRow> rows,
                   settings::Keys& keys, Captures captures, BindingRequests& requests);

void controls_category(const PageInputs& in, const PageGeometry& geometry);

}  // namespace velmor::qel_options
