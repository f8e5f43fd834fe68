// The flat button and the heading tag, drawn with the window's painter.
#include "velmor/src/menus/look/flat_button.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/palette.hpp"

namespace velmor::menus::look {
namespace {

// Paints the button and the heading tag by hand, leaving layout, ids and input to the toolkit.
// Both reserve their box at the cursor before registering it as an item, and paint only if the
// item is accepted, so one that is clipped away still takes its room. For the button, the input
// result then picks a set of colours and an outline width, and decides whether the face is lowered
// and the shadow left out.
constexpr float RADIUS = 6.0F;
constexpr float SHADOW_DROP = 2.5F;
constexpr float PRESSED_DROP = 1.5F;

struct Look {
  ImU32 fill;
  float outline_width;
  ImU32 outline;
  ImU32 text;
};

// Pressed is tested before hovered because a held button is usually hovered as well: a primary one
// with both set gets RED_PRESSED, not RED_HOVER.
Look look_of(bool primary, bool hovered, bool pressed) {
  if (primary) {
    if (pressed) return {RED_PRESSED, 2.0F, GOLD, WHITE};
    if (hovered) return {RED_HOVER, 2.0F, GOLD, WHITE};
    return {RED, 1.5F, INK, WHITE};
  }
  if (pressed) return {PARCHMENT, 1.6F, RED, INK};
  if (hovered) return {PAPER_HOVER, 1.6F, RED, INK};
  return {PAPER, 1.4F, INK, INK};
}

}  // namespace

ButtonResponse flat_button(std::string_view text, float width, float height, bool primary) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return {};
  const ImGuiID id = window->GetID(text.data(), text.data() + text.size());
  const ImVec2 at = window->DC.CursorPos;
  const ImRect box(at, ImVec2(at.x + width, at.y + height));
  ImGui::ItemSize(box.GetSize());
  if (!ImGui::ItemAdd(box, id)) return {};
  bool hovered = false;
  bool held = false;
  bool clicked = ImGui::ButtonBehavior(box, id, &hovered, &held);
  kit::note_item(text);
  // Navigation may rest on a button that became disabled under it: it stays inert.
  if ((ImGui::GetCurrentContext()->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0) {
    // Cleared together and before the look is chosen, so a disabled button also keeps the idle
    // colours, its shadow and the ordinary cursor.
    clicked = held = hovered = false;
  }
  const Look look = look_of(primary, hovered, held);
  ImDrawList& list = *window->DrawList;
  // The shadow goes in first and the face covers all but its lowest strip. For a box from y 100 to
  // 130 the shadow spans 102.5 to 132.5; while held there is none and the face moves to 101.5 to
  // 131.5.
  if (!held) {
    list.AddRectFilled(ImVec2(box.Min.x, box.Min.y + SHADOW_DROP),
                       ImVec2(box.Max.x, box.Max.y + SHADOW_DROP),
                       painted(primary ? RED_SHADOW : PARCHMENT), RADIUS);
  }
  const float drop = held ? PRESSED_DROP : 0.0F;
  const ImVec2 min(box.Min.x, box.Min.y + drop);
  const ImVec2 max(box.Max.x, box.Max.y + drop);
  list.AddRectFilled(min, max, painted(look.fill), RADIUS);
  // Strokes are centred on their path: inset by half the width to stay inside.
  const float inset = look.outline_width / 2;
  list.AddRect(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset),
               painted(look.outline), RADIUS, 0, look.outline_width);
  if (!text.empty()) {
    const kit::TextStyle style{TextFace::regular, primary ? 14.0F : 13.5F};
    const ImVec2 size = kit::text_size(style, text);
    // Centred on the lowered face rather than on the box, so the label moves down with it.
    const ImVec2 pos((min.x + max.x - size.x) / 2, (min.y + max.y - size.y) / 2);
    kit::draw_text(list, style, pos, painted(look.text), text);
    // A second copy half a pixel to the right thickens a primary button's label.
    if (primary) kit::draw_text(list, style, ImVec2(pos.x + 0.5F, pos.y), painted(look.text), text);
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return {clicked, hovered, held};
}

void section_header(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  constexpr kit::TextStyle STYLE{TextFace::regular, 11.0F};
  const ImVec2 size = kit::text_size(STYLE, text);
  const ImVec2 at = window->DC.CursorPos;
  const ImRect box(at, ImVec2(at.x + size.x + 18, at.y + size.y + 4));
  const ImGuiID id = window->GetID(text.data(), text.data() + text.size());
  ImGui::ItemSize(box.GetSize());
  if (ImGui::ItemAdd(box, id)) {
    (void)ImGui::ItemHoverable(box, id);
    // The top edge is shifted 4 px right against the bottom one, which slants the sides. The
    // corners run clockwise on screen, as the toolkit's filled polygons need for their smoothed
    // edge.
    const ImVec2 corners[] = {ImVec2(box.Min.x + 4, box.Min.y), ImVec2(box.Max.x, box.Min.y),
                              ImVec2(box.Max.x - 4, box.Max.y), ImVec2(box.Min.x, box.Max.y)};
    window->DrawList->AddConvexPolyFilled(corners, 4, painted(INK));
    kit::draw_text(*window->DrawList, STYLE,
                   ImVec2(box.Min.x + 9, box.Min.y + (box.GetHeight() - size.y) / 2),
                   painted(WHITE), text);
  }
  // Outside the condition, so a clipped heading moves the cursor as far as a drawn one and the
  // content below keeps its place.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
}

}  // namespace velmor::menus::look
