// Cards: content in the draw list's upper channel, the frame beneath it.
#include "velmor/src/menus/kit/card.hpp"

#include <imgui_internal.h>

namespace velmor::menus::kit {

std::pair<ImVec2, ImVec2> card(const Card& style, const std::function<void()>& content) {
  ImDrawList& list = *ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  splitter.Split(&list, 2);
  splitter.SetCurrentChannel(&list, 1);

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(origin.x + style.margins.left, origin.y + style.margins.top));
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  ImGui::SetCursorScreenPos(ImVec2(origin.x, inner_max.y));
  ImGui::Dummy(ImVec2(inner_max.x + style.margins.right - origin.x, style.margins.bottom));
  ImGui::EndGroup();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();

  splitter.SetCurrentChannel(&list, 0);
  if (style.shadow) {
    const ImVec2 d = style.shadow->offset;
    list.AddRectFilled(ImVec2(min.x + d.x, min.y + d.y), ImVec2(max.x + d.x, max.y + d.y),
                       style.shadow->colour, style.radius, style.corners);
  }
  list.AddRectFilled(min, max, style.fill, style.radius, style.corners);
  if (style.stroke_width > 0) {
    // Strokes are centred on their path: half a width in keeps the outer edge on the card's.
    const float inset = style.stroke_width / 2;
    list.AddRect(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset),
                 style.stroke, style.radius, style.corners, style.stroke_width);
  }
  splitter.Merge(&list);
  return {min, max};
}

}  // namespace velmor::menus::kit
