// The settings page's widths and its grids: the content width from the frame's row width and
// slide offset, the label and control columns, and one row of label, control and hover text.
#pragma once

#include <functional>
#include <string_view>

namespace velmor::qel_options {

struct PageGeometry {
  float width = 0;    // the content's, both its least and its most
  float label = 0;    // the label column's least width
  float control = 0;  // the combo boxes' and sliders' width
};

// w = max(220, row width - |offset|).
[[nodiscard]] float page_width(float row_width, float offset);
// L = clamp(0.36 avail, 116, 195).
[[nodiscard]] float label_width(float available);
// C = clamp(avail - L - 24, 150, 320).
[[nodiscard]] float control_width(float available);
[[nodiscard]] PageGeometry page_geometry(float row_width, float offset);

// A two-column grid under `id`, the label column at least `geometry.label` wide, 16 x 8 between
// cells; `rows` draws its rows.
void settings_grid(const char* id, const PageGeometry& geometry, const std::function<void()>& rows);

// One grid row: the label, then the control; both show `hover` (if any) under the pointer or
// the focus.
void setting_row(std::string_view label, const char* hover, const std::function<void()>& control);

// A closing note in the muted colour.
void muted_note(std::string_view text);

}  // namespace velmor::qel_options
