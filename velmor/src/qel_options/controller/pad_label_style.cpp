// Button-label entries.
#include "velmor/src/qel_options/controller/pad_label_style.hpp"

#include <imgui.h>

#include <array>
#include <cstddef>
#include <string>

#include "velmor/src/menus/kit/kit_context.hpp"

namespace velmor::qel_options {
namespace {

constexpr std::array<std::string_view, 5> LABEL_STYLE_TEXTS = {
    "Auto (detect controller)", "Xbox / Steam Deck", "PlayStation", "Nintendo Switch",
    "Generic / Positional"};

}  // namespace

std::string_view entry_text(settings::PadLabels labels) {
  const auto i = static_cast<std::size_t>(labels);
  return i < LABEL_STYLE_TEXTS.size() ? LABEL_STYLE_TEXTS[i] : std::string_view{};
}

bool pad_label_style_options(settings::PadLabels& labels) {
  bool changed = false;
  for (std::size_t i = 0; i < LABEL_STYLE_TEXTS.size(); ++i) {
    const auto value = static_cast<settings::PadLabels>(i);
    const std::string text(LABEL_STYLE_TEXTS[i]);
    ImGui::PushID(static_cast<int>(i));
    const bool chosen = ImGui::Selectable(text.c_str(), labels == value);
    menus::kit::note_item(text);
    ImGui::PopID();
    if (chosen && labels != value) {
      labels = value;
      changed = true;
    }
  }
  return changed;
}

std::string_view pad_label_style_text(settings::PadLabels labels,
                                      std::optional<gamepad::PadStyle> kind) {
  if (labels != settings::PadLabels::Auto) return entry_text(labels);
  switch (kind.value_or(gamepad::PadStyle::Generic)) {
    case gamepad::PadStyle::Xbox:
      return "Auto (Xbox / Deck)";
    case gamepad::PadStyle::PlayStation:
      return "Auto (PlayStation)";
    case gamepad::PadStyle::Nintendo:
      return "Auto (Nintendo)";
    case gamepad::PadStyle::Generic:
      break;
  }
  return "Auto (Generic)";
}

gamepad::PadStyle label_style(settings::PadLabels labels, std::optional<gamepad::PadStyle> kind) {
  switch (labels) {
    case settings::PadLabels::Auto:
      return kind.value_or(gamepad::PadStyle::Generic);
    case settings::PadLabels::Xbox:
      return gamepad::PadStyle::Xbox;
    case settings::PadLabels::PlayStation:
      return gamepad::PadStyle::PlayStation;
    case settings::PadLabels::Nintendo:
      return gamepad::PadStyle::Nintendo;
    case settings::PadLabels::Generic:
      break;
  }
  return gamepad::PadStyle::Generic;
}

}  // namespace velmor::qel_options
