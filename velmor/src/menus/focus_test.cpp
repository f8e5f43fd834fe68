// The focus tracking over headless frames of the real settings page: the focused row kept in the
// scroll area's band (rows wholly visible never scroll), the focus frame's two outlines, and the
// focus given back when a popup closes.
#include "velmor/src/menus/focus.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/settings_page/settings_page.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::menus {
namespace {

using velmor::testing::UiHarness;

constexpr ImU32 DARK = IM_COL32(0x1F, 0x19, 0x16, 0xFF);
constexpr ImU32 GOLD = IM_COL32(0xF7, 0xC9, 0x48, 0xFF);

// The settings page on its first category, with the pad's focus tracked after it as the menu UI
// does: the toolkit's cursor kept shown and the tracking last in the frame.
struct FocusedPage {
  UiHarness ui{ImVec2(1280, 720)};
  app::UiState state;
  settings::Settings s;
  FocusMemory memory;
  bool refocus = true;
  bool start = false;

  FocusedPage() {
    state.options_open = true;
    memory.request = 0;
  }
  ImGuiContext& g() const { return *ui.context(); }
  void frame(int nav_input = -1) {
    ui.now += 0.02;
    if (nav_input >= 0) ui.nav[static_cast<std::size_t>(nav_input)] = 1;
    ImGui::SetCurrentContext(ui.context());
    note_pending_move(memory);
    ui.frame([&] {
      (void)scroll_new_focus(memory, true);
      if (g().NavId != 0) g().NavDisableHighlight = false;
      // The pad's refocus, at the start of the frame.
      if (std::exchange(start, false)) {
        ImGuiWindow* options = ImGui::FindWindowByName("###qel options");
        ImGui::FocusWindow(options);
        ImGui::NavInitWindow(options, true);
      }
      SettingsPageInputs in{.ui = state, .settings = s, .request_redraw = {}};
      (void)show_settings_page(in);
      (void)track_focus(memory, true, refocus);
    });
  }
  // A press: the input for one frame, then a frame without.
  void press(int nav_input) {
    frame(nav_input);
    frame();
  }
  [[nodiscard]] ImGuiWindow* area() const {
    for (ImGuiWindow* w : g().Windows) {
      if (w->Active && std::string(w->Name).find(settings_scroll_id(0)) != std::string::npos)
        return w;
    }
    return nullptr;
  }
  [[nodiscard]] ImRect focused_rect() const {
    return ImGui::WindowRectRelToAbs(g().NavWindow, g().NavWindow->NavRectRel[g().NavLayer]);
  }
};

TEST(TrackFocus, TheFocusedRowStaysInTheBandAndWhollyVisibleRowsNeverScroll) {
  FocusedPage page;
  for (int i = 0; i < 30; ++i) page.frame();
  page.start = true;
  for (int i = 0; i < 3; ++i) page.frame();
  ASSERT_NE(page.g().NavId, 0U);
  EXPECT_FALSE(page.refocus);
  ImGuiWindow* area = page.area();
  ASSERT_NE(area, nullptr);
  const float band_top = area->Pos.y + 108;
  const float band_bottom = area->Pos.y + area->Size.y - 96;

  int kept_in_margin = 0;
  int below = 0;
  int above = 0;
  for (const int direction : {ImGuiNavInput_DpadDown, ImGuiNavInput_DpadUp}) {
    ImGuiID last = page.g().NavId;
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE(step);
      const float scroll_before = area->Scroll.y;
      // The move lands in the frame after the press, already at the band's offset.
      page.frame(direction);
      page.frame();
      if (page.g().NavId == last) continue;
      last = page.g().NavId;
      const float landed = area->Scroll.y;
      const bool in_area = page.g().NavWindow == area;
      // Where the row sat before anything scrolled.
      ImRect row = page.focused_rect();
      row.TranslateY(area->Scroll.y - scroll_before);
      ImRect clipped = row;
      clipped.ClipWithFull(area->ClipRect);
      const bool visible = clipped.GetHeight() + 1 >= row.GetHeight();
      page.frame();
      const ImRect now = page.focused_rect();
      if (!in_area) continue;
      EXPECT_FLOAT_EQ(area->Scroll.y, landed) << "the toolkit's own offset showed first";
      if (visible) {
        EXPECT_FLOAT_EQ(area->Scroll.y, scroll_before);
        if (row.Min.y < band_top || row.Max.y > band_bottom) ++kept_in_margin;
      } else if (row.Max.y > band_bottom) {
        ++below;
        if (area->Scroll.y < area->ScrollMax.y) {
          EXPECT_NEAR(now.Max.y, band_bottom - 18, 0.5F);
        }
      } else if (row.Min.y < band_top) {
        ++above;
        if (area->Scroll.y > 0) {
          EXPECT_NEAR(now.Min.y, band_top + 18, 0.5F);
        }
      }
    }
  }
  EXPECT_GT(kept_in_margin, 0);
  EXPECT_GT(below, 0);
  EXPECT_GT(above, 0);
}

TEST(TrackFocus, TheFocusFrameIsTwoOutlinesAroundTheFocusedItem) {
  FocusedPage page;
  for (int i = 0; i < 30; ++i) page.frame();
  page.start = true;
  for (int i = 0; i < 3; ++i) page.frame();
  page.press(ImGuiNavInput_DpadDown);
  ASSERT_NE(page.g().NavId, 0U);
  const ImRect rect = page.focused_rect();
  const auto dark = page.ui.bounds(DARK);
  const auto gold = page.ui.bounds(GOLD);
  ASSERT_TRUE(dark.has_value());
  ASSERT_TRUE(gold.has_value());
  // The toolkit strokes half a pixel inside the rectangle, and its opaque core is the width
  // less the one pixel of smoothing.
  const auto reach = [](float growth, float width) { return growth - 0.5F + (width - 1) / 2; };
  EXPECT_NEAR((*dark)[0], rect.Min.x - reach(3.2F, 1.4F), 0.05F);
  EXPECT_NEAR((*dark)[3], rect.Max.y + reach(3.2F, 1.4F), 0.05F);
  EXPECT_NEAR((*gold)[0], rect.Min.x - reach(2, 2.4F), 0.05F);
  EXPECT_NEAR((*gold)[3], rect.Max.y + reach(2, 2.4F), 0.05F);
  ASSERT_LT(page.ui.first_drawn(DARK), page.ui.first_drawn(GOLD));

  // Without the pad's navigation there is no frame.
  page.ui.now += 0.02;
  page.ui.frame([&] {
    page.g().NavDisableHighlight = false;
    SettingsPageInputs in{.ui = page.state, .settings = page.s, .request_redraw = {}};
    (void)show_settings_page(in);
    (void)track_focus(page.memory, false, page.refocus);
  });
  EXPECT_FALSE(page.ui.bounds(GOLD).has_value());
}

TEST(TrackFocus, AClosedPopupGivesTheFocusBack) {
  FocusedPage page;
  for (int i = 0; i < 30; ++i) page.frame();
  page.start = true;
  for (int i = 0; i < 3; ++i) page.frame();
  // Down to the first combo box (the renderer's), whose list is a popup.
  for (int i = 0; i < 8 && !page.memory.popup_was_open; ++i) {
    page.press(ImGuiNavInput_DpadDown);
    page.press(ImGuiNavInput_Activate);
  }
  ASSERT_TRUE(page.memory.popup_was_open);
  const ImGuiID combo = page.memory.remembered;
  ASSERT_NE(combo, 0U);
  page.press(ImGuiNavInput_Cancel);
  page.frame();
  EXPECT_FALSE(page.memory.popup_was_open);
  EXPECT_EQ(page.g().NavId, combo);
  EXPECT_EQ(page.memory.last_seen, combo);
}

}  // namespace
}  // namespace velmor::menus
