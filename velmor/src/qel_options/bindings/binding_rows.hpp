// The rows that start and end binding captures: the desktop window's key and pad grids and the
// settings page's binding button with its clear button. They raise requests that the screen
// drawing them applies after the rows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "velmor/src/settings/binding.hpp"

namespace velmor::settings {
struct Keys;
struct PadButtons;
}  // namespace velmor::settings

namespace velmor::qel_options {

// The slots waiting for an input; at most one is set by the rows.
struct Captures {
  std::optional<std::size_t>& key;
  std::optional<std::size_t>& pad;
};

// Raised by the rows in one frame.
struct BindingRequests {
  std::optional<std::size_t> left_click_request;  // bind MouseLeft to this key slot
  std::optional<std::size_t> clear_request;       // set this key slot to Unbound
  bool row_activity = false;                      // a binding or clear button was clicked

  void clear() { *this = {}; }
};

// The texts of a waiting cell.
inline constexpr std::string_view DESKTOP_KEY_WAITING = "press key / btn\u2026";
inline constexpr std::string_view DESKTOP_PAD_WAITING = "press a button\u2026";
inline constexpr std::string_view PAGE_KEY_WAITING = "Press any key / button...";

// The 26 key cells, label and button each, two slots a row of a 4-column table. A click on the
// waiting slot asks for MouseLeft and ends the capture; on another it starts that slot's.
void keyboard_binding_grid(const settings::Keys& keys, Captures captures,
                           BindingRequests& requests);

// The 16 pad cells, two slots a row of a 4-column table; a click always waits on its slot.
void pad_binding_grid(const settings::PadButtons& pad, Captures captures);

// The page's 168 x 26 binding button of a key slot, primary while it waits, and "×" beside it
// for an optional slot that is bound. Each button's click raises the row activity.
void binding_button_with_clear(std::string_view text, bool waiting, std::size_t slot,
                               const settings::Binding& binding, Captures captures,
                               BindingRequests& requests);

// The names the kit logs the cells under, for tests and the program's window tests.
[[nodiscard]] std::string key_cell_id(std::size_t slot);
[[nodiscard]] std::string key_clear_id(std::size_t slot);
[[nodiscard]] std::string pad_cell_id(std::size_t slot);
[[nodiscard]] std::string pad_clear_id(std::size_t slot);

}  // namespace velmor::qel_options
