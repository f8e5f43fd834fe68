// The card measured, or painted in its fixed order: shadow, panel, ruled lines, flourishes,
// title, columns, footer band and border.
#include <algorithm>
#include <cstddef>

#include "velmor/src/menus/controls_card/card_style.hpp"
#include "velmor/src/menus/controls_card/controls_card.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/look/ornaments.hpp"
#include "velmor/src/menus/look/palette.hpp"

namespace velmor::menus::controls_card {
namespace {

// Measures the controls card or paints it, with one size calculation for both, so a measured size
// is also the painted one. draw_controls_card adds up the column sizes from controls_page_layout,
// returns early for a measurement, and otherwise paints from back to front, passing each group to
// paint_group, which passes each chip to paint_chip. The panel's height comes from
// controls_page_layout and not from where the painted rows end, so the vertical steps here have to
// agree with that layout.
constexpr ImU32 CARD_SHADOW = IM_COL32(0, 0, 0, 110);
constexpr ImU32 RULE = look::PAPER_HOVER;

ImU32 card_colour(ImU32 colour) {
  return kit::visible(colour, 1.0F);
}

// The chip is 14 * m wider than its text. paint_group advances by the text width plus 18 * m,
// which leaves 4 * m between chips, so the two numbers have to change together.
void paint_chip(ImDrawList& list, ImVec2 at, float m, std::string_view text, bool lit) {
  const kit::TextStyle style = chip_style(m);
  const ImVec2 size = kit::text_size(style, text);
  const float width = size.x + 14 * m;
  const float band = 19 * m;
  const float radius = card_radius(9.5F * m);
  list.AddRectFilled(ImVec2(at.x, at.y + 1.8F * m), ImVec2(at.x + width, at.y + band + 1.8F * m),
                     card_colour(look::PARCHMENT), radius);
  const ImVec2 body_max(at.x + width, at.y + band);
  list.AddRectFilled(at, body_max, card_colour(lit ? look::RED : look::WHITE), radius);
  list.AddRect(at, body_max, card_colour(lit ? look::GOLD : look::INK), radius, 0,
               lit ? 1.8F * m : 1.1F * m);
  kit::draw_text(list, style, ImVec2(at.x + (width - size.x) / 2, at.y + (band - size.y) / 2),
                 card_colour(lit ? look::WHITE : look::INK), text);
}

// One group from (cx, cy); returns the y below its last row.
float paint_group(ImDrawList& list, const ControlsGroup& group, float cx, float cy, float m,
                  std::string_view aim_text) {
  const kit::TextStyle title_style = group_title_style(m);
  const ImVec2 title = kit::text_size(title_style, group.title);
  const float p = 4 * m + title.y;
  // Clockwise from the top left, the order ImGui's convex fill expects. The top edge lies 4 * m
  // further right than the bottom one, which slants the strip; both edges are title.x + 14 * m
  // long.
  const ImVec2 pill[] = {ImVec2(cx + 4 * m, cy), ImVec2(cx + title.x + 18 * m, cy),
                         ImVec2(cx + title.x + 14 * m, cy + p), ImVec2(cx, cy + p)};
  const bool attack = group.title == "ATTACK";
  list.AddConvexPolyFilled(pill, 4, card_colour(attack ? look::RED : look::INK));
  if (attack) list.AddPolyline(pill, 4, card_colour(look::GOLD), ImDrawFlags_Closed, 1.4F * m);
  kit::draw_text(list, title_style, ImVec2(cx + 9 * m, cy + (p - title.y) / 2),
                 card_colour(look::WHITE), group.title);
  cy += pill_height(m) + 5 * m;

  const bool aim = group.title == "AIM";
  const kit::TextStyle text_style = description_style(m);
  for (const ControlsRow& row : group.rows) {
    float cursor = cx;
    for (const std::string& chip : row.chips) {
      // Only the AIM group can light a chip, so a "1" bound to something in another group stays
      // plain.
      paint_chip(list, ImVec2(cursor, cy), m, chip, aim && chip == aim_text);
      cursor += kit::text_size(chip_style(m), chip).x + 18 * m;
    }
    const float text_h = kit::text_size(text_style, row.description).y;
    kit::draw_text(list, text_style, ImVec2(cursor + 6 * m, cy + (19 * m - text_h) / 2),
                   card_colour(look::INK), row.description);
    // The 19 * m chip band and 5 * m of space. The space is added after the last row too, so the
    // returned y includes it.
    cy += 24 * m;
  }
  return cy;
}

}  // namespace

// The size is returned in both modes, and `list` is left untouched unless the mode holds a
// PaintCard, so choose_controls_card can try many layouts without painting.
ImVec2 draw_controls_card(ImDrawList& list, std::span<const ControlsColumn> columns, float m,
                          const CardMode& mode, std::string_view aim_text) {
  const std::vector<ImVec2> sizes = controls_page_layout(columns, m);
  float cw = 0;
  float tallest = 0;
  for (const ImVec2& s : sizes) {
    cw += s.x;
    tallest = std::max(tallest, s.y);
  }
  // Gaps lie only between columns, so three columns add 44 * m. The test also keeps an empty list
  // from wrapping size() - 1 to a huge value.
  if (sizes.size() > 1) cw += 22 * m * static_cast<float>(sizes.size() - 1);
  const ImVec2 title = kit::text_size(card_title_style(m), CARD_TITLE);
  const kit::TextStyle footer_text = footer_style(m);
  const ImVec2 footer = kit::text_size(footer_text, CARD_FOOTER);
  // The widest part decides. At m = 1 with columns of 300, a title of 150 and a footer of 320 this
  // is max(300, 250, 336) = 336, and w is 364.
  const float iw = std::max({cw, title.x + 100 * m, footer.x + 16 * m});
  const float w = iw + 28 * m;
  const float h = 17 * m + title.y + 14 * m + tallest + 10 * m + 20 * m;

  const auto* paint = std::get_if<PaintCard>(&mode);
  if (paint == nullptr) return {w, h};
  const float x = paint->x;
  const float y = paint->y;
  const float r = card_radius(8 * m);

  list.AddRectFilled(ImVec2(x + 3 * m, y + 4 * m), ImVec2(x + 3 * m + w, y + 4 * m + h),
                     card_colour(CARD_SHADOW), r);
  list.AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), card_colour(look::CREAM), r);
  for (float ly = y + 8 * m; ly < y + h - 20 * m; ly += 5 * m) {
    list.AddLine(ImVec2(x + 2 * m, ly), ImVec2(x + w - 2 * m, ly), card_colour(RULE), m);
  }
  look::paint_flourish(list, ImVec2(x + 7 * m, y + 7 * m), +1, 40 * m);
  look::paint_flourish(list, ImVec2(x + w - 7 * m, y + 7 * m), -1, 40 * m);
  const float underline = look::paint_title(list, CARD_TITLE, x + w / 2, y + 14 * m, m);
  const float cy0 = underline + 10 * m;

  // When the title or footer is wider than the columns, half the difference goes on each side: iw
  // 336 and cw 300 move the columns 18 to the right.
  float cx = x + 14 * m + (iw - cw) / 2;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    float cy = cy0;
    bool first = true;
    for (const ControlsGroup& group : columns[c]) {
      if (!first) cy += 10 * m;
      first = false;
      cy = paint_group(list, group, cx, cy, m, aim_text);
    }
    // Read by the column's index, so controls_page_layout has to give one size per column in the
    // same order.
    cx += sizes[c].x + 22 * m;
  }

  list.AddRectFilled(ImVec2(x, y + h - 20 * m), ImVec2(x + w, y + h), card_colour(look::INK), r,
                     ImDrawFlags_RoundCornersBottom);
  kit::draw_text(list, footer_text,
                 ImVec2(x + (w - footer.x) / 2, y + h - 20 * m + (20 * m - footer.y) / 2),
                 card_colour(look::WHITE), CARD_FOOTER);
  // Last, so that the footer band doesn't cover the outline.
  list.AddRect(ImVec2(x, y), ImVec2(x + w, y + h), card_colour(look::INK), r, 0, 1.5F * m);
  return {w, h};
}

}  // namespace velmor::menus::controls_card
