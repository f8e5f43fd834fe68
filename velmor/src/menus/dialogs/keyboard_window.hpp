// The software-keyboard window: the title's pending request for text as a text field and the
// title's buttons; its answer is one `KeyboardAnswer`.
#pragma once

#include <cstdint>
#include <optional>

#include "velmor/src/app/ui_action.hpp"

namespace velmor::core::services {
struct Request;
}
namespace velmor::app {
struct UiState;
struct KeyboardWindowState;
}  // namespace velmor::app

namespace velmor::menus {

// Draws the window "Keyboard" for the request, kept in `ui.keyboard` (a request that differs
// in any field restarts the edit from its own text); the answer removes that state.
[[nodiscard]] std::optional<app::UiAction> show_keyboard_window(
    app::UiState& ui, const core::services::Request& request);

// The text field, 260 wide, showing the hint while empty and taking at most the request's
// length in UTF-16 units; `state.text` follows every edit (Escape's revert of the field does
// not). With `focus` it asks for the keyboard focus, which it has from the next frame. True
// when the field lost the keyboard focus in this frame.
bool keyboard_window_body(app::KeyboardWindowState& state, bool focus);
// One button per label, the last one enabled only while `acceptable`; the one clicked.
[[nodiscard]] std::optional<std::uint64_t> keyboard_window_buttons(
    const core::services::Request& request, bool acceptable);

}  // namespace velmor::menus
