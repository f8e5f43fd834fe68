// The cheats window. Names, notes and codes are the user's or a cheat file's: drawn as text,
// never as a format or a label.
#include "velmor/src/menus/cheats.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmor-base/src/text.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/ui_frame.hpp"
#include "velmor/src/menus/kit/fitted_window.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/text_style.hpp"

namespace velmor::menus {
namespace {

namespace action = app::action;

constexpr float CHEATS_WIDTH = 380.0F;
// The height of the code field in lines of text; longer codes scroll inside it.
constexpr int CODE_ROWS = 4;
constexpr const char* CODE_HINT = "00000000 00000000";

// Passing the end pointer means the view needs no terminating zero, and a "%" in a name is drawn
// as it stands.
void plain(std::string_view line) {
  ImGui::TextUnformatted(line.data(), line.data() + line.size());
}

// A wrap position of 0 wraps at the window's right edge. Each push needs its pop here, or the
// colour and wrapping leak into later items.
void weak(std::string_view line) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::PushTextWrapPos(0.0F);
  plain(line);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The index is the row's place in the whole view, and the action carries it back. The row itself
// isn't changed: the box works on a copy, and the view decides what the next frame shows.
void cheat_row(app::seams::UiActions& actions, std::size_t index, const app::CheatRow& row,
               const std::string* hover) {
  // The group turns box and name into one item, so the hover test after EndGroup covers both.
  ImGui::BeginGroup();
  bool enabled = row.enabled;
  // The "##" label draws nothing and makes the ID from the index, so two cheats of the same name
  // don't share a box.
  if (ImGui::Checkbox(fmt::format("##{}", index).c_str(), &enabled)) {
    actions.emplace_back(action::SetCheatEnabled{index, enabled});
  }
  kit::note_item(fmt::format("cheat {}", index));
  ImGui::SameLine();
  plain(row.name);
  ImGui::EndGroup();
  // Enhancements pass null because their notes are drawn under the row.
  if (hover != nullptr && !hover->empty() && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", hover->c_str());
  }
}

// The notes under an enhancement, indented, with a guide line down their left: the toolkit's
// indent draws none.
void enhancement_notes(const std::string& notes) {
  // Returns before Indent, so indent and unindent stay paired.
  if (notes.empty()) return;
  ImGui::Indent();
  // Read before the text moves the cursor: this is the notes' top left corner, from which the line
  // is placed.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  weak(notes);
  const float bottom = ImGui::GetItemRectMax().y;
  // Halfway into the indent: with a spacing of 20 the line stands 10 left of the text.
  const float x = top.x - ImGui::GetStyle().IndentSpacing * 0.5F;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(x, top.y), ImVec2(x, bottom),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Unindent();
}

// The user cheats in a child as high as its content was last frame, up to the list height: a
// child of this toolkit does not size itself.
void user_cheats(app::seams::UiActions& actions, std::span<const app::CheatRow> rows) {
  // The storage and the key belong to the outer window, so both are fetched before BeginChild
  // makes the child current. With nothing stored yet the height is 1, since ImGui takes 0 as "fill
  // the remaining space".
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID("cheat list height");
  const float height = std::max(memory->GetFloat(height_key, 0.0F), 1.0F);
  float content = 0.0F;
  if (ImGui::BeginChild("cheat list", ImVec2(0.0F, height))) {
    // Skips enhancements but still counts them, so the index fits the whole view.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].enhancement) cheat_row(actions, i, rows[i], &rows[i].notes);
    }
    // The cursor stands one item spacing below the last row: at 58 with a spacing of 4 the content
    // is 54 high. An empty list would go negative, hence the 0.
    content = std::max(0.0F, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
  }
  // ImGui wants EndChild whatever BeginChild returned.
  ImGui::EndChild();
  kit::note_item("cheat list");
  // Used by the next frame: content of 500 is stored as 320 and the child scrolls.
  memory->SetFloat(height_key, std::min(content, CHEAT_LIST_HEIGHT));
}

void add_form(app::UiState& ui, app::seams::UiActions& actions) {
  ImGui::Separator();
  plain("Add a cheat");
  ImGui::InputTextWithHint("##cheat_name", "Name", &ui.new_cheat_name);
  kit::note_item("cheat name");
  {
    // Lasts to the end of the block, so the line height, the field and its hint share the
    // fixed-width font.
    const auto mono = kit::text_scope(kit::MONO);
    // Four lines plus the padding above and below: a 16-point line with a padding of 3 gives 70.
    const float rows_high =
        ImGui::GetTextLineHeight() * CODE_ROWS + ImGui::GetStyle().FramePadding.y * 2.0F;
    ImGui::InputTextMultiline("##cheat_code", &ui.new_cheat_code, ImVec2(0.0F, rows_high));
    kit::note_item("cheat code");
    // Multi-line fields have no hint here: it is drawn over the field while it is empty.
    if (ui.new_cheat_code.empty() && !ImGui::IsItemActive()) {
      const ImVec2 at = ImGui::GetItemRectMin();
      const ImVec2 padding = ImGui::GetStyle().FramePadding;
      ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + padding.x, at.y + padding.y),
                                          kit::weak_text_colour(), CODE_HINT);
      kit::note_item("cheat code hint");
    }
  }
  // The button comes first in the condition because it must be drawn even when the code is blank.
  if (ImGui::Button("Add") && !base::trim_whitespace(ui.new_cheat_code).empty()) {
    // Moves both texts into the action and leaves the fields empty for the next cheat; the code
    // goes out untrimmed.
    actions.emplace_back(action::AddCheat{std::exchange(ui.new_cheat_name, {}),
                                          std::exchange(ui.new_cheat_code, {})});
  }
  kit::note_item("Add");
  ImGui::SameLine();
  if (ImGui::Button("Reload")) actions.emplace_back(action::ReloadCheats{});
  kit::note_item("Reload");
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", "Read the cheats again from their file, after changing it.");
  }
  ImGui::SameLine();
  if (ImGui::Button("Open the cheats folder")) actions.emplace_back(action::OpenCheatsFolder{});
  kit::note_item("Open the cheats folder");
}

}  // namespace

app::seams::UiActions show_cheats_window(app::UiState& ui, std::span<const app::CheatRow> rows) {
  app::seams::UiActions actions;
  if (kit::begin_fitted_window("Cheats", &ui.cheats_open, CHEATS_WIDTH)) {
    const bool enhancements =
        std::any_of(rows.begin(), rows.end(), [](const app::CheatRow& r) { return r.enhancement; });
    if (enhancements) {
      {
        const auto strong = kit::text_scope(kit::STRONG);
        plain("Enhancements");
      }
      kit::note_item("enhancements");
      // Walks all rows and skips, so the indices stay those of the view.
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].enhancement) continue;
        cheat_row(actions, i, rows[i], nullptr);
        enhancement_notes(rows[i].notes);
      }
      ImGui::Separator();
    }
    // Also true for no rows at all, so the hint shows for an empty view and for one with
    // enhancements alone.
    if (std::all_of(rows.begin(), rows.end(),
                    [](const app::CheatRow& r) { return r.enhancement; })) {
      weak(
          "No cheats yet. Add one below, or put the cheat file Viviz has for this game in the "
          "cheats folder.");
      kit::note_item("no cheats");
    }
    user_cheats(actions, rows);
    add_form(ui, actions);
  }
  // Called even when the window's content was skipped, as ImGui requires.
  ImGui::End();
  return actions;
}

}  // namespace velmor::menus
