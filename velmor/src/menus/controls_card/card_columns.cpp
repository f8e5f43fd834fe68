// The groups split into columns, and each column's size.
#include <algorithm>
#include <cstddef>

#include "velmor/src/menus/controls_card/card_style.hpp"
#include "velmor/src/menus/controls_card/controls_card.hpp"

namespace velmor::menus::controls_card {

// The columns are views into the caller's groups, which must outlive them. A count below 1 is
// treated as 1.
std::vector<ControlsColumn> split_groups_into_columns(std::span<const ControlsGroup> groups,
                                                      int n) {
  std::vector<ControlsColumn> columns;
  if (groups.empty()) return columns;
  const auto count = static_cast<std::size_t>(std::max(n, 1));
  std::size_t total = 0;
  for (const ControlsGroup& g : groups) total += g.rows.size() + 1;
  std::size_t running = 0;
  std::size_t start = 0;
  std::size_t k = 1;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    running += groups[i].rows.size() + 1;
    // Closes column k once the running weight reaches k/count of the total. Weights 6, 2, 3, 5, 6
    // add up to 22; for two columns the mark is 11, and 6 + 2 + 3 reaches it after the third
    // group. The last group never closes a column, so the one pushed after the loop isn't empty.
    if (k < count && i + 1 < groups.size() && running >= total * k / count) {
      columns.push_back(groups.subspan(start, i + 1 - start));
      start = i + 1;
      ++k;
    }
  }
  columns.push_back(groups.subspan(start));
  return columns;
}

std::vector<ImVec2> controls_page_layout(std::span<const ControlsColumn> columns, float m) {
  const float ph = pill_height(m);
  std::vector<ImVec2> sizes;
  sizes.reserve(columns.size());
  for (const ControlsColumn& column : columns) {
    float width = 0;
    float height = 0;
    std::size_t rows = 0;
    for (const ControlsGroup& group : column) {
      // A column is as wide as its widest title pill or row; each adds its own margins to the
      // text.
      width = std::max(width, kit::text_size(group_title_style(m), group.title).x + 18 * m);
      for (const ControlsRow& row : group.rows) {
        float w = 6 * m + kit::text_size(description_style(m), row.description).x;
        for (const std::string& chip : row.chips) {
          w += kit::text_size(chip_style(m), chip).x + 18 * m;
        }
        width = std::max(width, w);
      }
      height += ph + 5 * m;
      rows += group.rows.size();
    }
    height += 24 * m * static_cast<float>(rows);
    // The 10m gap lies between groups, so one group has none and three have 20m.
    if (column.size() > 1) height += 10 * m * static_cast<float>(column.size() - 1);
    sizes.emplace_back(width, height);
  }
  return sizes;
}

}  // namespace velmor::menus::controls_card
