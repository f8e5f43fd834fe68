// The layout pieces over the GUI's cursor and tables.
#include "velmor/src/menus/kit/layout.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmor::menus::kit {

// A visibility that is not finite counts as 1, so a bad value leaves the colour as it was; others
// are clamped to 0..1. Alpha 255 at 0.25 gives 63.75, stored as 64.
ImU32 visible(ImU32 colour, float v) {
  const float kept = std::isfinite(v) ? std::clamp(v, 0.0F, 1.0F) : 1.0F;
  const auto alpha = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
  const auto seen = static_cast<ImU32>(std::lround(alpha * kept));
  return (colour & ~IM_COL32_A_MASK) | (seen << IM_COL32_A_SHIFT);
}

RtlCell::RtlCell(float width) : origin_(ImGui::GetCursorScreenPos()), width_(width) {}

// The previous item's height is read here, while it is still the last item. With a width of 300,
// spacing of 8 and items of 60, the cursor goes to 240, 172 and 104 from the origin.
void RtlCell::place(float item_width) {
  if (placed_) {
    used_ += ImGui::GetStyle().ItemSpacing.x;
    tallest_ = std::max(tallest_, ImGui::GetItemRectSize().y);
  }
  used_ += item_width;
  placed_ = true;
  ImGui::SetCursorScreenPos(ImVec2(origin_.x + width_ - used_, origin_.y));
}

// The last item has no later place call to measure it. The cursor then returns to the origin so
// that one dummy claims the whole cell; an empty cell has height 0.
RtlCell::~RtlCell() {
  if (placed_) tallest_ = std::max(tallest_, ImGui::GetItemRectSize().y);
  ImGui::SetCursorScreenPos(origin_);
  ImGui::Dummy(ImVec2(width_, tallest_));
}

WrapRow::WrapRow(float width)
    : left_(ImGui::GetCursorScreenPos().x), right_(ImGui::GetCursorScreenPos().x + width) {}

// The first item stays put even when it is too wide. Later ones try the same line first and drop
// to the left edge if they would pass the right.
void WrapRow::place(float item_width) {
  if (first_) {
    first_ = false;
    return;
  }
  ImGui::SameLine();
  if (ImGui::GetCursorScreenPos().x + item_width > right_) {
    ImGui::NewLine();
    ImGui::SetCursorScreenPos(ImVec2(left_, ImGui::GetCursorScreenPos().y));
  }
}

Grid::Grid(const char* id, int columns)
    : open_(ImGui::BeginTable(id, columns, ImGuiTableFlags_SizingStretchProp)) {}

Grid::~Grid() {
  if (open_) ImGui::EndTable();
}

void Grid::next_row() {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
}

void Grid::next_cell() {
  ImGui::TableNextColumn();
}

void spinner(float radius, float thickness, ImU32 colour) {
  const ImVec2 size(radius * 2, radius * 2);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  // The dummy comes first, so a clipped spinner still takes its space.
  if (!ImGui::IsItemVisible()) return;
  constexpr int SEGMENTS = 24;
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0F;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.PathClear();
  const ImVec2 centre(at.x + radius, at.y + radius);
  // The stroke is centred on its path: radius 8 and thickness 2 give a path at 7 and an outer edge
  // at 8.
  const float inner = radius - thickness / 2;
  for (int i = 0; i <= SEGMENTS; ++i) {
    const float a = start + static_cast<float>(i) / SEGMENTS * std::numbers::pi_v<float> * 1.5F;
    list.PathLineTo(ImVec2(centre.x + std::cos(a) * inner, centre.y + std::sin(a) * inner));
  }
  list.PathStroke(colour, 0, thickness);
}

bool rect_visible(ImVec2 size) {
  return ImGui::IsRectVisible(size);
}

}  // namespace velmor::menus::kit
