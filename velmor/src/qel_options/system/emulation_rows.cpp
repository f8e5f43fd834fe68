// The EMULATION rows' controls.
#include "velmor/src/qel_options/system/emulation_rows.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/multiplayer.hpp"

namespace velmor::qel_options {
namespace {

// Draws the nickname, language, camera and CPU mode controls with ImGui calls that write straight
// into the caller's reference and return true in a frame that changed it. The two lists share
// templates that use an enum's numeric value as an index into a text table, so a table's order
// must match its enum. The nickname field counts code points before drawing and hands that budget
// to a character filter, which refuses input beyond the limit. Each control reports a text or name
// to `note_item` right after it is drawn.
constexpr std::array<std::string_view, 12> LANGUAGE_TEXTS = {"Japanese",
                                                             "English",
                                                             "French",
                                                             "German",
                                                             "Italian",
                                                             "Spanish",
                                                             "Chinese (Simplified)",
                                                             "Korean",
                                                             "Dutch",
                                                             "Portuguese",
                                                             "Russian",
                                                             "Chinese (Traditional)"};
// Indexed by the value of `CameraSource`: 0 gives "The computer's camera", 2 gives "Nothing".
// Reordering the texts without the enum would relabel the settings.
constexpr std::array<std::string_view, 3> CAMERA_TEXTS = {"The computer's camera", "A picture",
                                                          "Nothing"};

template <class E, std::size_t N>
std::string_view system_list_text(const std::array<std::string_view, N>& texts, E value) {
  // A negative value would wrap to a huge index, so the one comparison below covers both ends: for
  // the camera, 2 gives "Nothing" and 3 an empty view.
  const auto i = static_cast<std::size_t>(value);
  return i < N ? texts[i] : std::string_view{};
}

// The entries in value order; the current one drawn selected, and choosing it changes nothing.
template <class E, std::size_t N>
bool system_list_entries(const std::array<std::string_view, N>& texts, E& field) {
  bool changed = false;
  for (std::size_t i = 0; i < N; ++i) {
    const auto value = static_cast<E>(i);
    ImGui::PushID(static_cast<int>(i));
    // Selectable needs a terminated C string, which a string_view does not promise.
    const std::string label(texts[i]);
    const bool chosen = ImGui::Selectable(label.c_str(), field == value);
    menus::kit::note_item(texts[i]);
    ImGui::PopID();
    if (chosen && field != value) {
      // Entries drawn after this one already compare with the new value: picking English (1) while
      // Korean (7) is set draws Korean unselected in the same frame.
      field = value;
      changed = true;
    }
  }
  return changed;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts, A9
// does not, so the result is 1.
std::size_t nickname_points(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The field takes characters only while the name stays within its code points: the GUI's own
// limit counts bytes.
struct PageNicknameEdit {
  std::size_t points = 0;    // of the text at the frame's start, less its selection
  std::size_t accepted = 0;  // characters let in during this frame
};

int page_nickname_filter(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackCharFilter) return 0;
  auto& edit = *static_cast<PageNicknameEdit*>(data->UserData);
  // `points` is fixed for the frame, so `accepted` must be added: with two code points left, a
  // paste of five lets in two. Returning 1 drops the character. A name already over the limit
  // stays but cannot grow.
  if (edit.points + edit.accepted >= menus::NICKNAME_LIMIT) return 1;
  ++edit.accepted;
  return 0;
}

}  // namespace

std::string_view entry_text(settings::Language value) {
  return system_list_text(LANGUAGE_TEXTS, value);
}

std::string_view entry_text(settings::CameraSource value) {
  return system_list_text(CAMERA_TEXTS, value);
}

bool language_options(settings::Language& language) {
  return system_list_entries(LANGUAGE_TEXTS, language);
}

bool camera_options(settings::CameraSource& camera) {
  return system_list_entries(CAMERA_TEXTS, camera);
}

bool cpu_mode_radios(bool& rurodiriro) {
  bool changed = false;
  // RadioButton also returns true for a click on the active button; the second test keeps that
  // from counting as a change.
  if (ImGui::RadioButton("Native AOT recompiled code", rurodiriro) && !rurodiriro) {
    rurodiriro = true;
    changed = true;
  }
  menus::kit::note_item("Native AOT recompiled code");
  if (ImGui::RadioButton("Interpreter only (debug)", !rurodiriro) && rurodiriro) {
    rurodiriro = false;
    changed = true;
  }
  menus::kit::note_item("Interpreter only (debug)");
  return changed;
}

bool nickname_field(std::string& nickname, float width) {
  PageNicknameEdit edit{.points = nickname_points(nickname)};
  // Must be the same label, under the same ID stack, as the input below, or the lookup finds no
  // state and the selection is not discounted.
  const ImGuiID id = ImGui::GetID("##qel_nickname");
  // ImGui keeps the last edited field's state after it loses focus, so the active ID is checked
  // too; an old selection must not free any characters.
  if (const ImGuiInputTextState* field = ImGui::GetInputTextState(id);
      field != nullptr && ImGui::GetActiveID() == id) {
    // Typing replaces the selection: its characters are free again.
    const auto selected =
        static_cast<std::size_t>(std::abs(field->Stb.select_end - field->Stb.select_start));
    // Eight code points with three selected count as five. The min keeps the unsigned subtraction
    // from wrapping below zero.
    edit.points -= std::min(edit.points, selected);
  }
  ImGui::SetNextItemWidth(width);
  const bool changed =
      ImGui::InputTextWithHint("##qel_nickname", "Player", &nickname,
                               ImGuiInputTextFlags_CallbackCharFilter, page_nickname_filter, &edit);
  menus::kit::note_item("qel_nickname");
  return changed;
}

}  // namespace velmor::qel_options
