// The kit context behind the GUI context's user data, and the item log.
#include "velmor/src/menus/kit/kit_context.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace velmor::menus::kit {

// Checks for a current context before GetIO, which needs one. The result is also null until
// set_kit_context has stored something in the user data.
KitContext* kit_context() {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  return static_cast<KitContext*>(ImGui::GetIO().UserData);
}

void set_kit_context(KitContext* context) {
  ImGui::GetIO().UserData = context;
}

// Reads the toolkit's last-item data, so it belongs straight after the widget: another item in
// between would be logged under this label instead.
void note_item(std::string_view label) {
  const KitContext* context = kit_context();
  if (context == nullptr || context->log == nullptr) return;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImRect rect = g.LastItemData.Rect;
  const bool disabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
  context->log->push_back(
      {std::string(label), {rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y}, !disabled});
}

}  // namespace velmor::menus::kit
