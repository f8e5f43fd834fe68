// The light panel of the console-style menus: the theme over a window's content at its
// visibility, the drawn window frame, the divider, the hint band and the corner flourishes.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace velmor::menus::look {

enum class PanelKind : std::uint8_t { pause, settings };

// The theme, from construction to the end of the scope: ink text, white fields, red selection,
// ink borders, everything at the visibility (when it is finite).
class LightPanel {
 public:
  LightPanel(float visibility, PanelKind kind);
  ~LightPanel();
  LightPanel(const LightPanel&) = delete;
  LightPanel& operator=(const LightPanel&) = delete;

 private:
  int colours_ = 0;
  int vars_ = 0;
};

// The frame of a panel window, pushed before its `Begin` and popped after it: no background of
// the toolkit's (`window_frame` paints it), padding 18.
class PanelWindowStyle {
 public:
  PanelWindowStyle();
  ~PanelWindowStyle();
  PanelWindowStyle(const PanelWindowStyle&) = delete;
  PanelWindowStyle& operator=(const PanelWindowStyle&) = delete;
};

inline constexpr float PANEL_PADDING = 18.0F;

// Paints the current window's frame beneath its content: hard shadow, cream fill, ink outline,
// all at the visibility. Called first in the window.
void window_frame(float visibility);

// A standard widget's hover and press outline, over the last item.
void outline_active_item();

// A 2 px row with a parchment line across the content width.
void menu_divider(PanelKind kind);

// The ink band at the foot of the panel, reaching the window's sides and bottom.
void hint_band(std::string_view text, PanelKind kind);

// The two ornaments by the content area's top corners, outside its clip.
void paint_corner_flourishes(PanelKind kind);

}  // namespace velmor::menus::look
