// Small layout pieces of the menus: visibility of a colour, disabled scopes, right-to-left
// cells, wrapping rows, grids and the busy spinner.
#pragma once

#include <imgui.h>

#include <string>

namespace velmor::menus::kit {

// A straight colour seen at visibility v (0..1): its alpha times v.
[[nodiscard]] ImU32 visible(ImU32 colour, float v);

// Everything inside is dimmed and takes no input while `disabled`.
class DisabledScope {
 public:
  explicit DisabledScope(bool disabled) { ImGui::BeginDisabled(disabled); }
  ~DisabledScope() { ImGui::EndDisabled(); }
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;
};

[[nodiscard]] inline DisabledScope disabled_scope(bool disabled) {
  return DisabledScope(disabled);
}

// A cell `width` wide from the cursor whose items are placed from its right edge leftwards,
// `place` before each; the cell takes its width and its tallest item's height when it ends.
class RtlCell {
 public:
  explicit RtlCell(float width);
  ~RtlCell();
  RtlCell(const RtlCell&) = delete;
  RtlCell& operator=(const RtlCell&) = delete;
  // Puts the cursor where an item `item_width` wide ends at the cell's current right edge.
  void place(float item_width);

 private:
  ImVec2 origin_;
  float width_;
  float used_ = 0;
  float tallest_ = 0;
  bool placed_ = false;
};

[[nodiscard]] inline RtlCell rtl_cell(float width) {
  return RtlCell(width);
}

// A row of items that goes on below when the next item would pass `width`.
class WrapRow {
 public:
  explicit WrapRow(float width);
  // Before each item of `item_width`.
  void place(float item_width);

 private:
  float left_;
  float right_;
  bool first_ = true;
};

[[nodiscard]] inline WrapRow wrap_row(float width) {
  return WrapRow(width);
}

// A grid of columns under its id; `open` tells whether the rows are to be drawn.
class Grid {
 public:
  Grid(const char* id, int columns);
  ~Grid();
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;
  [[nodiscard]] bool open() const { return open_; }
  // Starts the next row's first cell, or the next cell of the row.
  void next_row();
  void next_cell();

 private:
  bool open_;
};

[[nodiscard]] inline Grid grid(const char* id, int columns) {
  return Grid(id, columns);
}

// An arc that turns with the GUI's clock, `radius` points, as one item.
void spinner(float radius, float thickness, ImU32 colour);

// Whether a rectangle of this size at the cursor would be seen.
[[nodiscard]] bool rect_visible(ImVec2 size);

}  // namespace velmor::menus::kit
