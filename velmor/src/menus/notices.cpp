// The corner notices, each a label in an area of its own.
#include "velmor/src/menus/notices.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <string>

#include "velmor/src/menus/look/palette.hpp"

namespace velmor::menus {
namespace {

// Draws single labels in the bottom corners of the display, each in an undecorated window that
// ignores input and is not saved. Both notices compute their anchor from the display size every
// frame and share one helper, so they follow a resize.
constexpr ImGuiWindowFlags NOTICE_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;

// A label in an area placed by the corner its pivot names.
void notice_area(const char* id, ImVec2 position, ImVec2 pivot, const std::string& text) {
  // The pivot picks the window's own corner that lands on the position: (0, 1) pins the bottom
  // left, so longer text grows to the right.
  ImGui::SetNextWindowPos(position, ImGuiCond_Always, pivot);
  if (ImGui::Begin(id, nullptr, NOTICE_FLAGS)) ImGui::TextUnformatted(text.c_str());
  // ImGui requires End even when Begin returns false.
  ImGui::End();
}

}  // namespace

void show_warmup_notice(std::uint8_t percent, const std::function<void()>& request_redraw) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  notice_area("warming", ImVec2(8, display.y - 8), ImVec2(0, 1),
              fmt::format("Loading the game into memory, {}%", percent));
  if (request_redraw) request_redraw();
}

void show_hide_hint() {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(look::CREAM));
  notice_area("pause_hide_hint", ImVec2(display.x - 12, display.y - 10), ImVec2(1, 1),
              "H \u00B7 Hide bottom screen");
  ImGui::PopStyleColor();
}

}  // namespace velmor::menus
