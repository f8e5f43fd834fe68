// The message window and its report copy.
#include "velmor/src/menus/dialogs/message_window.hpp"

#include <imgui.h>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/dialogs/dialog_frame.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"

namespace velmor::menus {

void show_message_window(app::UiState& ui, const CopyText& copy_text) {
  if (!ui.notice) return;
  if (begin_dialog("Velmor")) {
    message_window_body(*ui.notice);
    // Buttons come after the body because OK resets the notice that the body's text view points
    // into.
    message_window_buttons(ui, copy_text);
  }
  ImGui::End();
}

void message_window_body(std::string_view message) {
  // The explicit end pointer is needed because a string_view need not end in a null character.
  ImGui::TextUnformatted(message.data(), message.data() + message.size());
}

void message_window_buttons(app::UiState& ui, const CopyText& copy_text) {
  if (ui.notice && ui.fault_report && ui.fault_report->first == *ui.notice) {
    constexpr const char* COPY = "Copy info for a report";
    // The button is evaluated first, so it is drawn even with an empty `copy_text`; a click then
    // does nothing.
    if (ImGui::Button(COPY) && copy_text) copy_text(ui.fault_report->second);
    kit::note_item(COPY);
    ImGui::SameLine();
  }
  if (ImGui::Button("OK")) {
    ui.notice.reset();
    ui.fault_report.reset();
  }
  kit::note_item("OK");
}

}  // namespace velmor::menus
