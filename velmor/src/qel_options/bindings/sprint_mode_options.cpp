// Sprint-mode entries.
#include "velmor/src/qel_options/bindings/sprint_mode_options.hpp"

#include <imgui.h>

#include <array>
#include <cstddef>
#include <string>

#include "velmor/src/menus/kit/kit_context.hpp"

namespace velmor::qel_options {
namespace {

// The index of a text is the numeric value of its mode, which both functions rely on, so the order
// must follow the enum.
constexpr std::array<std::string_view, 3> SPRINT_MODE_TEXTS = {
    "Classic (Stick Flick)", "Dedicated Button (Hold)", "Dedicated Button (Toggle)"};

}  // namespace

std::string_view entry_text(settings::SprintMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  return i < SPRINT_MODE_TEXTS.size() ? SPRINT_MODE_TEXTS[i] : std::string_view{};
}

// Writes the mode directly and reports true only when the value differs.
bool sprint_mode_options(settings::SprintMode& mode) {
  bool changed = false;
  for (std::size_t i = 0; i < SPRINT_MODE_TEXTS.size(); ++i) {
    const auto value = static_cast<settings::SprintMode>(i);
    // Selectable needs a null-terminated string, hence the copy.
    const std::string text(SPRINT_MODE_TEXTS[i]);
    ImGui::PushID(static_cast<int>(i));
    const bool chosen = ImGui::Selectable(text.c_str(), mode == value);
    menus::kit::note_item(text);
    ImGui::PopID();
    // A click on the current mode returns false, so callers do not treat it as an edit.
    if (chosen && mode != value) {
      mode = value;
      changed = true;
    }
  }
  return changed;
}

}  // namespace velmor::qel_options
