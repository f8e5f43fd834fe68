// The System category's texts.
#include "velmor/src/qel_options/system/page_text.hpp"

#include <cstdint>
#include <span>

#include "velmor-base/src/text.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/hover_text.hpp"

namespace velmor::qel_options {

// Draws the cells' texts and turns paths into displayable UTF-8. Style, colour and wrapping are
// pushed around a single text call and undone before the text is logged, so nothing leaks into the
// next item. A hover belongs to the item drawn just before it and is logged only while it shows.
void page_text(std::string_view text, ImU32 colour, menus::kit::TextStyle style, bool wrap) {
  const auto scope = menus::kit::text_scope(style);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  if (wrap) ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  menus::kit::note_item(text);
}

void system_header(std::string_view text) {
  menus::look::section_header(text);
  menus::kit::note_item(text);
}

void item_hover(std::string_view text) {
  // Without the flag, ImGui reports a greyed item as not hovered and its tooltip would be lost.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  menus::look::hover_text(text);
  menus::kit::note_item(text);
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  return base::utf8_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A trailing slash leaves an empty filename, so the loop steps up: "/dumps/" becomes "/dumps",
// which yields "dumps". The relative-path test ends the loop at "/", whose parent is itself.
std::string file_name_text(const std::filesystem::path& path) {
  // "/dumps/" names "dumps"; "/" and "" name nothing.
  std::filesystem::path named = path;
  while (named.has_relative_path() && named.filename().empty()) named = named.parent_path();
  return path_text(named.filename());
}

}  // namespace velmor::qel_options
