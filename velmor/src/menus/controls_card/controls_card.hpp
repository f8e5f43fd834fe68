// The CONTROLS card: the current key bindings as a printed cheat sheet, measured and painted on
// the GUI's background layer in one of the window's free areas.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmor::settings {
struct Keys;
}

namespace velmor::menus::controls_card {

struct ControlsRow {
  std::vector<std::string> chips;
  std::string description;
  bool operator==(const ControlsRow&) const = default;
};

struct ControlsGroup {
  std::string title;
  std::vector<ControlsRow> rows;
  bool operator==(const ControlsGroup&) const = default;
};

// A contiguous run of groups.
using ControlsColumn = std::span<const ControlsGroup>;

struct MeasureCard {};
struct PaintCard {
  float x = 0;  // the card's top-left corner, in points
  float y = 0;
};
using CardMode = std::variant<MeasureCard, PaintCard>;

// A free area of the window in points.
struct CardArea {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
};

// The five groups from the bindings as they are now.
[[nodiscard]] std::vector<ControlsGroup> controls_groups(const settings::Keys& keys);

// The groups in `n` columns, each weighing its rows plus one.
[[nodiscard]] std::vector<ControlsColumn> split_groups_into_columns(
    std::span<const ControlsGroup> groups, int n);

// Each column's width and height at scale m.
[[nodiscard]] std::vector<ImVec2> controls_page_layout(std::span<const ControlsColumn> columns,
                                                       float m);

// The card's width and height at scale m; painted into `list` only in paint mode.
ImVec2 draw_controls_card(ImDrawList& list, std::span<const ControlsColumn> columns, float m,
                          const CardMode& mode, std::string_view aim_text);

struct CardChoice {
  std::size_t area = 0;
  int columns = 0;
  float scale = 0;
  ImVec2 size{};      // at the scale
  ImVec2 top_left{};  // centred in the area
};

// The (area, column count) pair whose card fits at the largest scale, capped at 1; on equal
// scales the later pair. None without areas or below 0.6.
[[nodiscard]] std::optional<CardChoice> choose_controls_card(ImDrawList& list,
                                                             std::span<const CardArea> areas,
                                                             std::span<const ControlsGroup> groups);

// The card at the largest scale up to 1 that fits one of the areas, with the column count that
// gives it; nothing below 0.6. The aim text is the lit AIM chip's ("1", "2" or "3").
void show_controls_page(ImDrawList& list, std::span<const CardArea> areas,
                        const settings::Keys& keys, std::string_view aim_text);

}  // namespace velmor::menus::controls_card
