// The settings page's frame over headless frames: its sizes, fade, tabs, scroll areas and the
// one change it hands the application.
#include "velmor/src/menus/settings_page/settings_page.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/overlay/menu_fade.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::menus {
namespace {

using velmor::testing::UiHarness;

struct PageFrames {
  explicit PageFrames(ImVec2 screen = ImVec2(1280, 720)) : ui(screen) {
    state.settings_open = true;
  }
  UiHarness ui;
  app::UiState state;
  settings::Settings s;
  app::seams::UiActions last;
  bool console_style = true;

  void frame(double step = 0.02) {
    ui.now += step;
    ui.frame([&] {
      SettingsPageInputs in{
          .ui = state, .settings = s, .console_style = console_style, .request_redraw = {}};
      last = show_settings_page(in);
    });
  }
  // Until the fade and the pop have settled.
  void settle() {
    for (int i = 0; i < 30; ++i) frame();
  }
  [[nodiscard]] const kit::LoggedItem* item(const std::string& label) const {
    return ui.item(label);
  }
  [[nodiscard]] ImGuiWindow* window() const {
    ImGui::SetCurrentContext(ui.context());
    return ImGui::FindWindowByName("###qel options");
  }
  [[nodiscard]] ImGuiWindow* scroll() const {
    ImGui::SetCurrentContext(ui.context());
    for (ImGuiWindow* w : ui.context()->Windows) {
      if (w->Active &&
          std::string(w->Name).find(settings_scroll_id(state.menu_page)) != std::string::npos) {
        return w;
      }
    }
    return nullptr;
  }
  // Over, down, up; the actions of every frame gathered.
  app::seams::UiActions click(const std::string& label) {
    frame();
    const kit::LoggedItem* at = item(label);
    if (at == nullptr) throw std::runtime_error("no item " + label);
    ui.mouse = ImVec2((at->rect[0] + at->rect[2]) / 2, (at->rect[1] + at->rect[3]) / 2);
    app::seams::UiActions all;
    const auto gather = [&] { all.insert(all.end(), last.begin(), last.end()); };
    frame();
    gather();
    ui.mouse_down = true;
    frame();
    gather();
    ui.mouse_down = false;
    frame(0.0001);
    gather();
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    return all;
  }
};

TEST(SettingsPageFrame, SizesTabsAndScrollAreaFollowTheScreen) {
  EXPECT_FLOAT_EQ(settings_page_size(1280, 720).width, 660);
  EXPECT_FLOAT_EQ(settings_page_size(1280, 720).max_height, 610);
  EXPECT_FLOAT_EQ(settings_page_size(640, 480).width, 608);
  EXPECT_FLOAT_EQ(settings_page_size(300, 200).width, 320);
  EXPECT_FLOAT_EQ(settings_page_size(300, 200).max_height, 240);
  EXPECT_FLOAT_EQ(settings_scroll_max_height(610), 395);
  EXPECT_FLOAT_EQ(settings_scroll_max_height(448), 233);
  EXPECT_FLOAT_EQ(settings_scroll_max_height(240), 110);

  // One row at 1280 x 720: 14 px each side of the 596 in the 624 of content.
  PageFrames wide;
  wide.settle();
  ImGuiWindow* page = wide.window();
  ASSERT_NE(page, nullptr);
  EXPECT_FLOAT_EQ(page->Size.x, 660);
  EXPECT_LE(page->Size.y, 610);
  const auto* graphics = wide.item("Graphics");
  const auto* system = wide.item("System");
  ASSERT_TRUE(graphics && system);
  const float content_left = page->Pos.x + 18;
  EXPECT_NEAR(graphics->rect[0] - content_left, 14, 0.01);
  EXPECT_NEAR(content_left + 624 - system->rect[2], 14, 0.01);
  EXPECT_FLOAT_EQ(graphics->rect[1], system->rect[1]);
  EXPECT_FLOAT_EQ(graphics->rect[3] - graphics->rect[1], 30);
  ASSERT_NE(wide.scroll(), nullptr);
  EXPECT_LE(wide.scroll()->Size.y, 395);
  EXPECT_GT(wide.scroll()->Size.y, 300);  // the Graphics rows are taller than the area

  // Wrapped at 640 x 480: each tab at most 0.46 x 572.
  PageFrames narrow(ImVec2(640, 480));
  narrow.settle();
  ASSERT_NE(narrow.window(), nullptr);
  EXPECT_FLOAT_EQ(narrow.window()->Size.x, 608);
  float top = FLT_MAX;
  float bottom = -FLT_MAX;
  for (const char* tab :
       {"Graphics", "Audio & Window", "Controls", "Controller", "Mods", "System"}) {
    const auto* t = narrow.item(tab);
    ASSERT_NE(t, nullptr) << tab;
    EXPECT_LE(t->rect[2] - t->rect[0], 263.12F + 0.01F) << tab;
    EXPECT_FLOAT_EQ(t->rect[3] - t->rect[1], 28) << tab;
    top = std::min(top, t->rect[1]);
    bottom = std::max(bottom, t->rect[1]);
  }
  EXPECT_GT(bottom, top);  // more than one row
  ASSERT_NE(narrow.scroll(), nullptr);
  EXPECT_LE(narrow.scroll()->Size.y, 233);

  PageFrames tiny(ImVec2(300, 200));
  tiny.settle();
  ASSERT_NE(tiny.window(), nullptr);
  EXPECT_FLOAT_EQ(tiny.window()->Size.x, 320);
  EXPECT_LE(tiny.window()->Size.y, 240);
}

TEST(SettingsPageFrame, FadesInTakesInputOnlyWhenShownAndFadingOutClearsACapture) {
  PageFrames closed;
  closed.state.settings_open = false;
  closed.frame();
  closed.frame();
  EXPECT_EQ(closed.window(), nullptr);
  EXPECT_TRUE(closed.ui.items().empty());
  // The desktop style opens it through the options only.
  closed.console_style = false;
  closed.state.settings_open = true;
  closed.settle();
  EXPECT_TRUE(closed.ui.items().empty());
  closed.state.options_open = true;
  closed.settle();
  EXPECT_NE(closed.item("Graphics"), nullptr);

  // Opening from the pause menu: while the page is below 0.95 a click does nothing.
  PageFrames opening;
  opening.state.settings_open = false;
  opening.frame();
  opening.state.settings_open = true;
  bool refused = false;
  for (int i = 0; i < 30 && !refused; ++i) {
    opening.frame(0.01);
    const float a = smootherstep(std::clamp(opening.state.fade_value, 0.0F, 1.0F));
    const float c = (a - 0.35F) / 0.65F;
    if (c > 0.01F && c < 0.9F && opening.window() != nullptr) {
      refused = (opening.window()->Flags & ImGuiWindowFlags_NoInputs) != 0;
    }
  }
  EXPECT_TRUE(refused);
  opening.settle();
  EXPECT_EQ(opening.window()->Flags & ImGuiWindowFlags_NoInputs, 0);

  // Closing with a capture waiting: once the page is gone the capture is too.
  opening.state.key_rebind = 3;
  opening.state.pad_rebind = 2;
  opening.state.settings_open = false;
  opening.settle();
  EXPECT_FALSE(opening.state.key_rebind);
  EXPECT_FALSE(opening.state.pad_rebind);
}

TEST(SettingsPageFrame, TabsSlideTheNewCategoryInAndTheSelectedTabDoesNothing) {
  PageFrames page;
  page.settle();
  page.state.key_rebind = 4;
  page.state.pad_rebind = 1;
  // The click's frame changes the category; the next draws it.
  (void)page.click("Controller");
  EXPECT_EQ(page.state.menu_page, 3);
  EXPECT_FLOAT_EQ(page.state.menu_slide, 1);
  EXPECT_LT(page.state.menu_fade, 0.01F);
  EXPECT_FALSE(page.state.key_rebind);
  EXPECT_FALSE(page.state.pad_rebind);
  page.settle();
  const float settled_x = [&] {
    (void)page.click("Audio & Window");
    page.settle();
    return page.item("Mute")->rect[0];
  }();
  (void)page.click("Graphics");
  EXPECT_EQ(page.state.menu_page, 0);
  EXPECT_FLOAT_EQ(page.state.menu_slide, -1);
  const float renderer_x = page.item("qel_renderer")->rect[0];
  page.frame(0.0001);
  EXPECT_FLOAT_EQ(page.item("qel_renderer")->rect[0], renderer_x);  // no offset going back
  page.settle();
  // To a later tab: first drawn 14 px right, at 0.35 of the page's opacity (the check box's
  // white frame).
  (void)page.click("Audio & Window");
  page.frame(0.0001);
  ASSERT_NE(page.item("Mute"), nullptr);
  EXPECT_NEAR(page.item("Mute")->rect[0] - settled_x, 14, 0.05);
  EXPECT_TRUE(page.ui.bounds(IM_COL32(255, 255, 255, 89)).has_value());
  page.settle();
  EXPECT_FLOAT_EQ(page.item("Mute")->rect[0], settled_x);
  const float before_slide = page.state.menu_slide;
  (void)page.click("Audio & Window");
  EXPECT_EQ(page.state.menu_page, 1);
  EXPECT_FLOAT_EQ(page.state.menu_slide, before_slide);
  EXPECT_FLOAT_EQ(page.state.menu_fade, 1);
}

TEST(SettingsPageFrame, OneActionForAChangedFrameAndEachCategoryKeepsItsScroll) {
  PageFrames page;
  page.settle();
  EXPECT_TRUE(page.last.empty());
  const app::seams::UiActions actions = page.click("VSync");
  EXPECT_FALSE(page.s.vsync);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], app::UiAction(app::action::ApplySettings{}));
  page.frame();
  EXPECT_TRUE(page.last.empty());

  ImGui::SetCurrentContext(page.ui.context());
  ImGui::SetScrollY(page.scroll(), 120);
  page.frame();
  const float scrolled = page.scroll()->Scroll.y;
  EXPECT_GT(scrolled, 100);
  (void)page.click("System");
  page.settle();
  EXPECT_FLOAT_EQ(page.scroll()->Scroll.y, 0);
  (void)page.click("Graphics");
  page.settle();
  EXPECT_FLOAT_EQ(page.scroll()->Scroll.y, scrolled);

  // "← Back" closes the page and both captures.
  page.state.key_rebind = 1;
  (void)page.click("\u2190 Back");
  EXPECT_FALSE(page.state.settings_open);
  EXPECT_FALSE(page.state.options_open);
  EXPECT_FALSE(page.state.key_rebind);
}

}  // namespace
}  // namespace velmor::menus
