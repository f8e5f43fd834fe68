// The focus tracking: popup memory, the options window's scroll band and the focus frame.
#include "velmor/src/menus/focus.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>
#include <string_view>
#include <utility>

#include "velmor/src/menus/settings_page/settings_page.hpp"

namespace velmor::menus {
namespace {

// Margins of the scroll band: rows outside it scroll into it with a little room to spare.
constexpr float BAND_TOP = 108;
constexpr float BAND_BOTTOM = 96;
constexpr float SCROLL_ROOM = 18;
constexpr float FRAME_CLIP_GROWTH = 6;
constexpr float FRAME_ROUNDING = 7;

ImU32 opaque(std::uint32_t rgb) {
  return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF);
}

// The widget with keyboard focus: the navigation cursor while it is shown.
ImGuiID focused_widget(const ImGuiContext& g) {
  return g.NavWindow != nullptr && g.NavId != 0 && !g.NavDisableHighlight ? g.NavId : 0;
}

ImGuiWindow* scroll_area(ImGuiWindow* options, std::uint8_t category) {
  const std::string id = settings_scroll_id(category);
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (w->ParentWindow == options && std::string_view(w->Name).find(id) != std::string::npos)
      return w;
  }
  return nullptr;
}

// The area's offset for a row newly focused, from the offset `from` it had before: `from` for
// a row wholly visible, one that brings the row into the band, or none (the toolkit's stays)
// where there is no band.
std::optional<float> band_scroll(const ImGuiWindow& area, ImRect row, float from) {
  const float top = area.Pos.y + BAND_TOP;
  const float bottom = area.Pos.y + area.Size.y - BAND_BOTTOM;
  if (bottom <= top) return std::nullopt;
  row.TranslateY(area.Scroll.y - from);
  ImRect clipped = row;
  clipped.ClipWithFull(area.ClipRect);
  if (clipped.GetHeight() + 1 >= row.GetHeight()) return from;
  if (row.Min.y < top) return std::max(from - (top - row.Min.y + SCROLL_ROOM), 0.0F);
  if (row.Max.y > bottom) return from + (row.Max.y - bottom + SCROLL_ROOM);
  return std::nullopt;
}

ImGuiWindow* options_window() {
  return ImGui::FindWindowByName("###qel options");
}

// A focus that changed other than by a move at the new frame (a popup's, a click's): the
// toolkit has already scrolled it into view in this frame; the band is measured from the offset
// of the last frame, and its answer replaces the toolkit's from the next frame.
bool keep_in_view(const FocusMemory& memory, ImGuiWindow& window, const ImRect& row,
                  ImGuiWindow* area) {
  if (area == nullptr || window.RootWindow != options_window()) return false;
  const float from = memory.area == area->ID ? memory.area_scroll : area->Scroll.y;
  const std::optional<float> scroll = band_scroll(*area, row, from);
  if (!scroll || *scroll == area->Scroll.y) return false;
  ImGui::SetScrollY(area, *scroll);
  return true;
}

void draw_focus_frame(const ImGuiWindow& window, const ImRect& rect) {
  ImDrawList& list = *ImGui::GetForegroundDrawList();
  ImRect clip = window.ClipRect;
  clip.Expand(FRAME_CLIP_GROWTH);
  list.PushClipRect(clip.Min, clip.Max, false);
  const auto outline = [&](float growth, std::uint32_t rgb, float width) {
    ImRect around = rect;
    around.Expand(growth);
    list.AddRect(around.Min, around.Max, opaque(rgb), FRAME_ROUNDING, 0, width);
  };
  outline(3.2F, FOCUS_DARK_RGB, 1.4F);
  outline(2, FOCUS_GOLD_RGB, 2.4F);
  list.PopClipRect();
}

// A popup that opened remembers the focus; one that closed without a focus left gives it back.
bool follow_popup(FocusMemory& memory, ImGuiContext& g, ImGuiID focused) {
  const bool popup =
      ImGui::IsPopupOpen(ImGuiID{0}, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  bool repaint = false;
  if (popup && !memory.popup_was_open) {
    memory.remembered = focused != 0 ? focused : memory.last_seen;
    memory.remembered_window = g.NavWindow != nullptr ? g.NavWindow->ID : 0;
  } else if (!popup && memory.popup_was_open) {
    if (focused != 0) {
      memory.remembered = 0;
    } else if (memory.remembered != 0) {
      ImGuiWindow* window = ImGui::FindWindowByID(memory.remembered_window);
      if (window != nullptr) {
        ImGui::SetFocusID(memory.remembered, window);
        g.NavDisableHighlight = false;
      }
      memory.remembered = 0;
      repaint = true;
    } else {
      memory.last_seen = 0;
    }
  }
  memory.popup_was_open = popup;
  return repaint;
}

}  // namespace

void note_pending_move(FocusMemory& memory) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  memory.move_candidates = {};
  if (!g.NavMoveSubmitted) return;
  const std::array<const ImGuiNavItemData*, 4> results = {
      &g.NavMoveResultLocal, &g.NavMoveResultLocalVisible, &g.NavMoveResultOther,
      &g.NavTabbingResultFirst};
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ImGuiNavItemData& r = *results[i];
    if (r.ID == 0 || r.Window == nullptr) continue;
    // The window's layout is still the last frame's: so is the rectangle.
    const ImRect rect = ImGui::WindowRectRelToAbs(r.Window, r.RectRel);
    memory.move_candidates[i] = {r.ID, r.Window->ID, rect.Min.y, rect.Max.y};
  }
}

bool scroll_new_focus(FocusMemory& memory, bool navigation_active) {
  const auto candidates = std::exchange(memory.move_candidates, {});
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (!navigation_active || !memory.request || g.NavWindow == nullptr || g.NavId == 0 ||
      g.NavJustMovedToId != g.NavId) {
    return false;
  }
  const auto landed = std::ranges::find_if(candidates, [&](const FocusMemory::MoveCandidate& c) {
    return c.id == g.NavId && c.window == g.NavWindow->ID;
  });
  ImGuiWindow* options = options_window();
  if (landed == candidates.end() || options == nullptr || g.NavWindow->RootWindow != options) {
    return false;
  }
  ImGuiWindow* area = scroll_area(options, *memory.request);
  if (area == nullptr) return false;
  // The area has not begun this frame: its offset is still the one the row was drawn at.
  const float from = area->Scroll.y;
  const ImRect row(ImVec2(area->Pos.x, landed->top), ImVec2(area->Pos.x + 1, landed->bottom));
  const std::optional<float> scroll = band_scroll(*area, row, from);
  if (!scroll) return false;
  ImGui::SetScrollY(area, *scroll);
  return *scroll != from;
}

bool track_focus(FocusMemory& memory, bool navigation_active, bool& refocus_pending) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiWindow* options = memory.request ? options_window() : nullptr;
  ImGuiWindow* area = options != nullptr ? scroll_area(options, *memory.request) : nullptr;
  const auto note_area = [&] {
    memory.area = area != nullptr ? area->ID : 0;
    memory.area_scroll =
        area != nullptr ? (area->ScrollTarget.y < FLT_MAX ? area->ScrollTarget.y : area->Scroll.y)
                        : 0;
  };
  const ImGuiID focused = focused_widget(g);
  bool repaint = follow_popup(memory, g, focused);
  if (focused == 0) {
    memory.last_seen = 0;
    note_area();
    return repaint;
  }
  refocus_pending = false;
  const ImGuiID before = std::exchange(memory.last_seen, focused);
  ImGuiWindow& window = *g.NavWindow;
  const ImRect rect = ImGui::WindowRectRelToAbs(&window, window.NavRectRel[g.NavLayer]);
  if (!navigation_active || rect.GetWidth() <= 0 || rect.GetHeight() <= 0) {
    note_area();
    return repaint;
  }
  if (focused != before && keep_in_view(memory, window, rect, area)) repaint = true;
  note_area();
  draw_focus_frame(window, rect);
  return repaint;
}

}  // namespace velmor::menus
