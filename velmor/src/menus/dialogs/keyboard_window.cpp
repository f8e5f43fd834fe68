// The software-keyboard window.
#include "velmor/src/menus/dialogs/keyboard_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "velmor-base/src/text.hpp"
#include "velmor-core/src/services/keyboard/keyboard.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/dialogs/dialog_frame.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"

namespace velmor::menus {
namespace {

constexpr float FIELD_WIDTH = 260.0F;
constexpr const char* FIELD_ID = "##keyboard_text";
// A title names its limit in 16 bits; larger ones come only from the size of its text block,
// and the field's buffer is not sized past this many units.
constexpr std::uint64_t FIELD_UNITS_CAP = 0xFFFF;
constexpr std::size_t UTF8_BYTES_PER_UNIT = 4;

struct FieldEdit {
  app::KeyboardWindowState* state = nullptr;
  std::uint64_t units = 0;     // of the text at the frame's start, less its selection
  std::uint64_t accepted = 0;  // units of the characters let in during this frame
  std::uint64_t limit = 0;
};

std::uint64_t char_units(std::uint32_t c) {
  return c > 0xFFFF ? 2 : 1;
}

int keyboard_field_event(ImGuiInputTextCallbackData* data) {
  auto& edit = *static_cast<FieldEdit*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
    const std::uint64_t units = char_units(data->EventChar);
    if (edit.units + edit.accepted + units > edit.limit) return 1;
    edit.accepted += units;
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    edit.state->text.assign(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  }
  return 0;
}

bool key_pressed(ImGuiKey key) {
  const int index = ImGui::GetKeyIndex(key);
  return index >= 0 && ImGui::IsKeyPressed(index, false);
}

}  // namespace

bool keyboard_window_body(app::KeyboardWindowState& state, bool focus) {
  const core::services::Request& request = state.request;
  const std::uint64_t cap = std::min(request.max_length, FIELD_UNITS_CAP);
  std::vector<char> buffer(std::max<std::size_t>(cap * UTF8_BYTES_PER_UNIT, state.text.size()) + 1,
                           '\0');
  std::copy(state.text.begin(), state.text.end(), buffer.begin());
  FieldEdit edit{.state = &state,
                 .units = base::string_to_utf16(state.text).size(),
                 .limit = request.max_length};
  const ImGuiID id = ImGui::GetID(FIELD_ID);
  if (focus) {
    // A field still active keeps its own copy of the text, and one focused again its cursor:
    // both let go, each request's field starts as the first one, its text selected.
    if (ImGui::GetActiveID() == id) ImGui::ClearActiveID();
    if (ImGuiInputTextState* kept = ImGui::GetInputTextState(id)) kept->ID = 0;
    ImGui::SetKeyboardFocusHere();
  } else if (const ImGuiInputTextState* field = ImGui::GetInputTextState(id);
             field != nullptr && ImGui::GetActiveID() == id) {
    // The frame's first character replaces the selection: its units are free again. The field
    // holds one 16-bit unit a character.
    const auto selected =
        static_cast<std::uint64_t>(std::abs(field->Stb.select_end - field->Stb.select_start));
    edit.units -= std::min(edit.units, selected);
  }
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  ImGui::InputTextWithHint(
      FIELD_ID, request.hint.c_str(), buffer.data(), buffer.size(),
      ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit,
      keyboard_field_event, &edit);
  kit::note_item("keyboard_text");
  return ImGui::IsItemDeactivated();
}

std::optional<std::uint64_t> keyboard_window_buttons(const core::services::Request& request,
                                                     bool acceptable) {
  std::optional<std::uint64_t> clicked;
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    const bool last = i + 1 == request.buttons.size();
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginDisabled(last && !acceptable);
    if (ImGui::Button(request.buttons[i].c_str())) clicked = i;
    kit::note_item(request.buttons[i]);
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  return clicked;
}

std::optional<app::UiAction> show_keyboard_window(app::UiState& ui,
                                                  const core::services::Request& request) {
  const bool first = !ui.keyboard || ui.keyboard->request != request;
  if (first) ui.keyboard = app::KeyboardWindowState{.request = request, .text = request.text};
  app::KeyboardWindowState& state = *ui.keyboard;
  std::optional<std::uint64_t> answer;
  if (begin_dialog("Keyboard")) {
    const bool deactivated = keyboard_window_body(state, first);
    const bool acceptable = request.accepts(state.text);
    answer = keyboard_window_buttons(request, acceptable);
    const bool enter = key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter);
    if (acceptable && deactivated && enter && !request.buttons.empty()) {
      answer = request.buttons.size() - 1;
    } else if (request.buttons.size() >= 2 && key_pressed(ImGuiKey_Escape)) {
      answer = 0;
    }
  }
  ImGui::End();
  if (!answer) return std::nullopt;
  app::action::KeyboardAnswer result{.text = std::move(state.text), .button = *answer};
  ui.keyboard.reset();
  return result;
}

}  // namespace velmor::menus
