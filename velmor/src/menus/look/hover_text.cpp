// Hover texts: the tooltip window in the light panel's colours, wrapped to the display.
#include "velmor/src/menus/look/hover_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "velmor/src/menus/look/palette.hpp"

namespace velmor::menus::look {

float hover_wrap_width(float display_width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The toolkit keeps a popup this far from the display's edges; the box adds its padding.
  const float margins = 2 * (style.DisplaySafeAreaPadding.x + style.WindowPadding.x + 1);
  return std::max(1.0F, display_width - margins);
}

void hover_text(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ImGui::ColorConvertU32ToFloat4(PAPER));
  ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(INK));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(INK));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0F);
  // As the toolkit's own hover texts: a later one in the frame replaces the earlier.
  ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + hover_wrap_width(ImGui::GetIO().DisplaySize.x));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
}

}  // namespace velmor::menus::look
