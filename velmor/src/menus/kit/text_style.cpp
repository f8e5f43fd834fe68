// Text styles over the baked faces: the nearest bake, scaled to the size asked.
#include "velmor/src/menus/kit/text_style.hpp"

#include <cfloat>
#include <cstddef>

#include "velmor/src/menus/kit/kit_context.hpp"

namespace velmor::menus::kit {
namespace {

std::size_t bake_index(float size) {
  // Sizes above the midpoint of the bakes draw from the larger one.
  return size > (BAKED_SIZES[0] + BAKED_SIZES[1]) / 2 ? 1 : 0;
}

}  // namespace

ImFont* style_font(TextStyle style) {
  const KitContext* context = kit_context();
  const auto face = static_cast<std::size_t>(style.face);
  if (context != nullptr && face < TEXT_FACE_COUNT) {
    ImFont* font = context->fonts.fonts[face][bake_index(style.size)];
    if (font != nullptr) return font;
  }
  return ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
}

TextScope::TextScope(TextStyle style) : font_(style_font(style)), saved_scale_(1.0F) {
  if (font_ == nullptr) return;
  saved_scale_ = font_->Scale;
  // The font's size is in pixels at the pixels per point; the global scale turns it into
  // points, so the scale that gives `size` points is size over the bake's points.
  const float baked_points = font_->FontSize * ImGui::GetIO().FontGlobalScale;
  font_->Scale = baked_points > 0 ? style.size / baked_points : 1.0F;
  ImGui::PushFont(font_);
}

TextScope::~TextScope() {
  if (font_ == nullptr) return;
  // Restored first: the pop sizes the font underneath from its scale, and that may be this
  // same font in an outer scope.
  font_->Scale = saved_scale_;
  ImGui::PopFont();
}

void draw_text(ImDrawList& list, TextStyle style, ImVec2 position, ImU32 colour,
               std::string_view text) {
  if (text.empty()) return;
  list.AddText(style_font(style), style.size, position, colour, text.data(),
               text.data() + text.size());
}

ImVec2 text_size(TextStyle style, std::string_view text) {
  ImFont* font = style_font(style);
  if (font == nullptr || text.empty()) return {0, text.empty() ? 0 : style.size};
  return font->CalcTextSizeA(style.size, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
}

ImU32 weak_text_colour() {
  return ImGui::GetColorU32(ImGuiCol_TextDisabled);
}

}  // namespace velmor::menus::kit
