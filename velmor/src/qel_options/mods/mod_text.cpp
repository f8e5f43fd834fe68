// The mods rows' text lines.
#include "velmor/src/qel_options/mods/mod_text.hpp"

#include "velmor/src/menus/kit/kit_context.hpp"

namespace velmor::qel_options::mods {

void text_line(menus::kit::TextStyle style, ImU32 colour, std::string_view text) {
  const auto scope = menus::kit::text_scope(style);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // The end pointer bounds the text, because a string_view need not end in a zero.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  menus::kit::note_item(text);
}

void wrapped_text(menus::kit::TextStyle style, ImU32 colour, std::string_view text) {
  // Pushed before the draw and popped after it, because ImGui reads the wrap position when the
  // text is submitted.
  ImGui::PushTextWrapPos(0.0F);
  text_line(style, colour, text);
  ImGui::PopTextWrapPos();
}

}  // namespace velmor::qel_options::mods
