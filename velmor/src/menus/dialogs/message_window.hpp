// The message window: the application's pending notice, the copy of the fault's report when
// the report belongs to that notice, and "OK", which clears both.
#pragma once

#include <functional>
#include <string_view>

namespace velmor::app {
struct UiState;
}

namespace velmor::menus {

// Hands a text to the system clipboard (`MenuUi::set_clipboard_text`).
using CopyText = std::function<void(std::string_view)>;

// Draws the window "Velmor" while `ui.notice` is present; changes `notice` and `fault_report`.
void show_message_window(app::UiState& ui, const CopyText& copy_text);

// The message as it stands: outside text with line breaks, never a format.
void message_window_body(std::string_view message);
// "Copy info for a report" while `ui.fault_report`'s message is the notice byte for byte
// (the window stays), then "OK".
void message_window_buttons(app::UiState& ui, const CopyText& copy_text);

}  // namespace velmor::menus
