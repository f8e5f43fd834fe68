// The page's widths, grids and rows.
#include "velmor/src/qel_options/page_geometry.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "velmor/src/menus/look/hover_text.hpp"
#include "velmor/src/menus/look/palette.hpp"

namespace velmor::qel_options {
namespace {

void hover_of_item(const char* hover) {
  if (hover == nullptr) return;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) ||
      (ImGui::IsItemFocused() && ImGui::GetIO().NavVisible)) {
    menus::look::hover_text(hover);
  }
}

// The label column's least width, kept in the window's memory while its grid is drawn.
ImGuiID label_width_key() {
  return ImHashStr("qel_label_width");
}

// A tooltip was begun in this frame, by an item inside a control that shows its own.
bool tooltip_begun() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  char name[16];
  ImFormatString(name, sizeof(name), "##Tooltip_%02d", g.TooltipOverrideCount);
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  return window != nullptr && window->Active;
}

}  // namespace

float page_width(float row_width, float offset) {
  return std::max(220.0F, row_width - std::abs(offset));
}

float label_width(float available) {
  return std::clamp(0.36F * available, 116.0F, 195.0F);
}

float control_width(float available) {
  return std::clamp(available - label_width(available) - 24.0F, 150.0F, 320.0F);
}

PageGeometry page_geometry(float row_width, float offset) {
  const float w = page_width(row_width, offset);
  return {.width = w, .label = label_width(w), .control = control_width(w)};
}

void settings_grid(const char* id, const PageGeometry& geometry,
                   const std::function<void()>& rows) {
  // Cell padding is per side: 8 x 4 gives 16 x 8 between cells.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 4));
  constexpr ImGuiTableFlags FLAGS = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX;
  if (ImGui::BeginTable(id, 2, FLAGS, ImVec2(geometry.width, 0))) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
    ImGui::GetStateStorage()->SetFloat(label_width_key(), geometry.label);
    rows();
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void setting_row(std::string_view label, const char* hover, const std::function<void()>& control) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  hover_of_item(hover);
  // Short labels are padded out to the column's least width, which the column fits.
  const float least = ImGui::GetStateStorage()->GetFloat(label_width_key(), 0.0F);
  const float text = ImGui::GetItemRectSize().x;
  if (text < least) {
    ImGui::SameLine(0, 0);
    ImGui::Dummy(ImVec2(least - text, 0));
  }
  ImGui::TableSetColumnIndex(1);
  const std::string id(label);
  ImGui::PushID(id.c_str());
  ImGui::BeginGroup();
  control();
  ImGui::EndGroup();
  ImGui::PopID();
  // A text in the control with a hover of its own keeps it.
  if (!tooltip_begun()) hover_of_item(hover);
}

void muted_note(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(menus::look::MUTED));
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace velmor::qel_options
