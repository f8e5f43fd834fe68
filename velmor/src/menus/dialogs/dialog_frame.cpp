// The dialog windows' frame.
#include "velmor/src/menus/dialogs/dialog_frame.hpp"

#include <imgui.h>

namespace velmor::menus {

// Puts the middle of the window, through the 0.5 pivot, at half the display size on each call, so
// it stays centred when its content or the display changes size.
bool begin_dialog(const char* title) {
  constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoSavedSettings;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5F, display.y * 0.5F), ImGuiCond_Always,
                          ImVec2(0.5F, 0.5F));
  return ImGui::Begin(title, nullptr, FLAGS);
}

}  // namespace velmor::menus
