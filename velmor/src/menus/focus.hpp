// Keeps the pad-focused row of the options window in view, gives focus back after a popup and
// draws the focus frame; runs last in every GUI frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velmor::menus {

// What the focus tracking keeps between frames.
struct FocusMemory {
  // The SETTINGS category whose scroll area follows the focus (written before each frame).
  std::optional<std::uint8_t> request;
  std::uint32_t remembered = 0;         // the widget focused when a popup opened
  std::uint32_t remembered_window = 0;  // and its window
  std::uint32_t last_seen = 0;          // the widget focused in the last frame
  bool popup_was_open = false;
  // The requested scroll area and its offset at the end of the last frame.
  std::uint32_t area = 0;
  float area_scroll = 0;
  // The items a move may land on at the toolkit's next new frame, where the last frame drew them
  // (screen top and bottom).
  struct MoveCandidate {
    std::uint32_t id = 0;
    std::uint32_t window = 0;
    float top = 0;
    float bottom = 0;
  };
  std::array<MoveCandidate, 4> move_candidates{};
};

// The colours and widths of the focus frame (RGB, pixels).
inline constexpr std::uint32_t FOCUS_DARK_RGB = 0x1F1916;
inline constexpr std::uint32_t FOCUS_GOLD_RGB = 0xF7C948;

// In the current GUI context, just before its new frame: notes where the move that frame applies
// may land.
void note_pending_move(FocusMemory& memory);
// Just after the new frame, before any window: a row that move just focused in the requested
// scroll area is shown at the band's offset at once, in place of the toolkit's own scroll into
// view; true when the offset changed.
bool scroll_new_focus(FocusMemory& memory, bool navigation_active);

// In the current GUI context, inside its frame. `refocus_pending` is cleared once a widget has
// focus; true when another frame should be drawn.
bool track_focus(FocusMemory& memory, bool navigation_active, bool& refocus_pending);

}  // namespace velmor::menus
