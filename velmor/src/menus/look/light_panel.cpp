// The light panel's theme, frame, divider, band and flourishes.
#include "velmor/src/menus/look/light_panel.hpp"

#include <imgui_internal.h>

#include <cmath>

#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/ornaments.hpp"
#include "velmor/src/menus/look/palette.hpp"

namespace velmor::menus::look {
namespace {

// Themes a panel through the toolkit's style stacks and paints its frame and ornaments straight
// into the window's draw list. PanelWindowStyle wraps the window's Begin, window_frame then paints
// the box, and a LightPanel colours the widgets until its scope ends. Later shapes cover earlier
// ones, so the frame has to come before any content. It takes the visibility as an argument
// because it is painted before the theme has changed the style's alpha.
constexpr float WINDOW_RADIUS = 8.0F;
constexpr ImU32 SHADOW = IM_COL32(0, 0, 0, 110);

ImVec4 colour(ImU32 c) {
  return ImGui::ColorConvertU32ToFloat4(c);
}

// The content area in screen points.
ImRect content_rect() {
  const ImGuiWindow& window = *ImGui::GetCurrentWindow();
  return window.ContentRegionRect;
}

}  // namespace

// Every push is counted, since the number of style variables depends on the visibility: two when
// it is finite, one otherwise. The destructor pops exactly these counts.
LightPanel::LightPanel(float visibility, PanelKind kind) {
  const auto push = [&](ImGuiCol index, ImU32 c) {
    ImGui::PushStyleColor(index, colour(c));
    ++colours_;
  };
  push(ImGuiCol_Text, INK);
  push(ImGuiCol_Border, INK);
  // Fields keep one white fill whether idle, hovered or active; outline_active_item shows those
  // states with a red line instead.
  push(ImGuiCol_FrameBg, WHITE);
  push(ImGuiCol_FrameBgHovered, WHITE);
  push(ImGuiCol_FrameBgActive, WHITE);
  push(ImGuiCol_Button, WHITE);
  push(ImGuiCol_ButtonHovered, PAPER_HOVER);
  push(ImGuiCol_ButtonActive, WHITE);
  push(ImGuiCol_Header, RED);
  push(ImGuiCol_HeaderHovered, PAPER_HOVER);
  push(ImGuiCol_HeaderActive, RED);
  push(ImGuiCol_TextSelectedBg, RED);
  push(ImGuiCol_CheckMark, INK);
  push(ImGuiCol_SliderGrab, INK);
  push(ImGuiCol_SliderGrabActive, INK);
  push(ImGuiCol_PlotHistogram, RED);
  push(ImGuiCol_Separator, kind == PanelKind::settings ? INK : PARCHMENT);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.2F);
  ++vars_;
  if (std::isfinite(visibility)) {
    // Multiplied into the alpha already in force, so nested fades combine: 0.5 inside 0.5 gives
    // 0.25. A NaN or infinite visibility would spoil that value for everything drawn in the scope,
    // so it is skipped.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * visibility);
    ++vars_;
  }
}

// The pops remove whatever was pushed last, so anything pushed inside the scope must be popped
// before it ends.
LightPanel::~LightPanel() {
  ImGui::PopStyleVar(vars_);
  ImGui::PopStyleColor(colours_);
}

PanelWindowStyle::PanelWindowStyle() {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PANEL_PADDING, PANEL_PADDING));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, WINDOW_RADIUS);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
}

PanelWindowStyle::~PanelWindowStyle() {
  ImGui::PopStyleColor();
  // Must match the constructor: three variables and one colour.
  ImGui::PopStyleVar(3);
}

void window_frame(float visibility) {
  ImGuiWindow& window = *ImGui::GetCurrentWindow();
  // A visibility that is not finite counts as fully visible here.
  const float v = std::isfinite(visibility) ? visibility : 1.0F;
  const ImVec2 min = window.Pos;
  const ImVec2 max(window.Pos.x + window.Size.x, window.Pos.y + window.Size.y);
  ImDrawList& list = *window.DrawList;
  // The shadow lies outside the window: the whole display is the clip here.
  list.PushClipRectFullScreen();
  list.AddRectFilled(ImVec2(min.x + 3, min.y + 4), ImVec2(max.x + 3, max.y + 4),
                     kit::visible(SHADOW, v), WINDOW_RADIUS);
  list.AddRectFilled(min, max, kit::visible(CREAM, v), WINDOW_RADIUS);
  constexpr float OUTLINE = 1.5F;
  // The stroke is centred on its path, so moving the path in by 0.75 px keeps the 1.5 px outline
  // within the window.
  list.AddRect(ImVec2(min.x + OUTLINE / 2, min.y + OUTLINE / 2),
               ImVec2(max.x - OUTLINE / 2, max.y - OUTLINE / 2), kit::visible(INK, v),
               WINDOW_RADIUS, 0, OUTLINE);
  list.PopClipRect();
}

// Reads the state and rectangle of the last item, so it must follow its widget before another item
// is submitted.
void outline_active_item() {
  if (!ImGui::IsItemHovered() && !ImGui::IsItemActive()) return;
  constexpr float WIDTH = 1.2F;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x + WIDTH / 2, min.y + WIDTH / 2),
                                      ImVec2(max.x - WIDTH / 2, max.y - WIDTH / 2), painted(RED),
                                      ImGui::GetStyle().FrameRounding, 0, WIDTH);
}

void menu_divider(PanelKind kind) {
  const float inset = kind == PanelKind::pause ? 6.0F : 8.0F;
  const ImRect content = content_rect();
  // Read before the Dummy below, which moves the cursor on; the line then lies in the middle of
  // the 2 px row.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(content.GetWidth(), 2));
  const float y = at.y + 1;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(content.Min.x + inset, y),
                                      ImVec2(content.Max.x - inset, y), painted(PARCHMENT), 1.0F);
}

void hint_band(std::string_view text, PanelKind kind) {
  const float pad_y = kind == PanelKind::pause ? 5.0F : 6.0F;
  ImGuiWindow& window = *ImGui::GetCurrentWindow();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 text_size = kit::text_size(kit::BODY, text);
  const float height = pad_y + text_size.y + pad_y;
  // The band reaches past the padding to the window's sides and bottom: its last 18 px are the
  // window's bottom padding.
  const float left = window.Pos.x;
  const float right = window.Pos.x + window.Size.x;
  ImDrawList& list = *window.DrawList;
  list.PushClipRectFullScreen();
  // Rounded at the bottom alone, with the window's own radius, so the band follows the frame's
  // lower corners and meets the content above with a straight edge.
  list.AddRectFilled(ImVec2(left, at.y), ImVec2(right, at.y + height), painted(INK), WINDOW_RADIUS,
                     ImDrawFlags_RoundCornersBottom);
  kit::draw_text(list, kit::BODY, ImVec2((left + right - text_size.x) / 2, at.y + pad_y),
                 painted(WHITE), text);
  list.PopClipRect();
  // Reserves just the part of the band that the bottom padding does not cover. In a pause panel,
  // text 13 px high makes a band of 5 + 13 + 5 = 23 px: 5 px are reserved and the padding supplies
  // the other 18. This holds only if the band is the window's last item.
  ImGui::Dummy(ImVec2(content_rect().GetWidth(), std::max(0.0F, height - PANEL_PADDING)));
}

void paint_corner_flourishes(PanelKind kind) {
  const float size = kind == PanelKind::pause ? 34.0F : 36.0F;
  const ImRect content = content_rect();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.PushClipRectFullScreen();
  // The anchors lie 11 px outside the content, within the 18 px padding. The sign mirrors the
  // ornament: +1 makes it run right from the left corner, -1 left from the right one.
  paint_flourish(list, ImVec2(content.Min.x - 11, content.Min.y - 11), +1, size);
  paint_flourish(list, ImVec2(content.Max.x + 11, content.Min.y - 11), -1, size);
  list.PopClipRect();
}

}  // namespace velmor::menus::look
