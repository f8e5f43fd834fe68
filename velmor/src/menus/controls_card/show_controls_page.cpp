// The choice of area, column count and scale for the card, and the card painted there.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "velmor/src/menus/controls_card/controls_card.hpp"
#include "velmor/src/settings/bindings.hpp"

namespace velmor::menus::controls_card {
namespace {

// Finds the area and column count that let the controls card be largest, then paints it centred
// there. choose_controls_card measures one, two and three columns against each area through
// draw_controls_card, and show_controls_page splits the groups again by the chosen count to paint
// them. The scale is capped at 1, so the card shrinks to fit but doesn't grow, and below
// SMALLEST_SCALE there is no choice and nothing is painted.
constexpr float SMALLEST_SCALE = 0.6F;
constexpr float AREA_MARGIN = 8;

}  // namespace

std::optional<CardChoice> choose_controls_card(ImDrawList& list, std::span<const CardArea> areas,
                                               std::span<const ControlsGroup> groups) {
  if (areas.empty()) return std::nullopt;
  std::vector<std::vector<ControlsColumn>> candidates;
  for (int n = 1; n <= 3; ++n) candidates.push_back(split_groups_into_columns(groups, n));

  std::optional<CardChoice> best;
  for (std::size_t a = 0; a < areas.size(); ++a) {
    const CardArea& area = areas[a];
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      // Measured at scale 1, so the divisions below give the scale directly: an area 808 wide
      // holds a card 1000 wide at (808 - 8) / 1000 = 0.8.
      const ImVec2 natural = draw_controls_card(list, candidates[c], 1.0F, MeasureCard{}, "");
      const float by_width = (area.max_x - area.min_x - AREA_MARGIN) / natural.x;
      const float by_height = (area.max_y - area.min_y - AREA_MARGIN) / natural.y;
      // A NaN height leaves the decision to the width. A NaN width comes through std::min, which
      // returns its first argument when the comparison fails, and the next line skips the
      // candidate.
      float fit = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
      if (std::isnan(fit)) continue;
      fit = std::min(fit, 1.0F);
      // A tie goes to the later candidate, so when everything fits at full size, three columns in
      // the last area win.
      if (!best || fit >= best->scale) {
        best = CardChoice{.area = a, .columns = static_cast<int>(c) + 1, .scale = fit};
      }
    }
  }
  if (!best || best->scale < SMALLEST_SCALE) return std::nullopt;
  const CardArea& area = areas[best->area];
  best->size = draw_controls_card(list, candidates[static_cast<std::size_t>(best->columns - 1)],
                                  best->scale, MeasureCard{}, "");
  best->top_left = ImVec2((area.min_x + area.max_x) / 2 - best->size.x / 2,
                          (area.min_y + area.max_y) / 2 - best->size.y / 2);
  return best;
}

void show_controls_page(ImDrawList& list, std::span<const CardArea> areas,
                        const settings::Keys& keys, std::string_view aim_text) {
  const std::vector<ControlsGroup> groups = controls_groups(keys);
  const std::optional<CardChoice> choice = choose_controls_card(list, areas, groups);
  // An area without finite bounds has no centre to paint at.
  if (!choice || !std::isfinite(choice->top_left.x) || !std::isfinite(choice->top_left.y)) return;
  const std::vector<ControlsColumn> columns = split_groups_into_columns(groups, choice->columns);
  (void)draw_controls_card(list, columns, choice->scale,
                           PaintCard{.x = choice->top_left.x, .y = choice->top_left.y}, aim_text);
}

}  // namespace velmor::menus::controls_card
