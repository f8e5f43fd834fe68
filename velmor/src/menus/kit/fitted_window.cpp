// The fitted window: the width it had last frame, a height of zero (the toolkit's fit).
#include "velmor/src/menus/kit/fitted_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace velmor::menus::kit {

bool begin_fitted_window(const char* title, bool* open, float first_width) {
  const ImGuiWindow* shown = ImGui::FindWindowByName(title);
  const float width = shown != nullptr ? shown->Size.x : first_width;
  ImGui::SetNextWindowSize(ImVec2(width, 0.0F), ImGuiCond_Always);
  return ImGui::Begin(title, open);
}

}  // namespace velmor::menus::kit
