// The setup window over headless frames: its fade, width and backdrop, the busy form's bar,
// the problem box's paragraphs, the storage card under each mode, every button, the drop hint;
// and the two corner notices.
#include "velmor/src/menus/setup/setup_window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <string>
#include <variant>
#include <vector>

#include "qel-common/src/rom_validation.hpp"
#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/menus/notices.hpp"
#include "velmor/src/menus/overlay/menu_fade.hpp"

namespace velmor::menus {
namespace {

using velmor::testing::UiHarness;
namespace action = app::action;

constexpr ImU32 BACKDROP = IM_COL32(0x12, 0x10, 0x16, 0xFF);
constexpr ImU32 PROBLEM_FILL = IM_COL32(0xFC, 0xE8, 0xE8, 0xFF);
constexpr ImU32 DROP_FILL = IM_COL32(0xE8, 0xF4, 0xFF, 0xFF);
constexpr const char* CHOOSE = "Select Decrypted USA ROM (.3ds / .cci / .cia)...";

struct SetupFrames {
  UiHarness ui{ImVec2(1280, 720)};
  app::UiState state;
  SetupInputs inputs;
  int redraws = 0;
  app::seams::UiActions actions;
  double t = 1.0;

  SetupFrames() {
    inputs.request_redraw = [this] { ++redraws; };
  }
  void frame() {
    ui.now = t += 0.02;
    ui.frame([&] {
      auto got = show_setup_window(inputs, state);
      actions.insert(actions.end(), got.begin(), got.end());
    });
  }
  [[nodiscard]] ImGuiWindow* window() const {
    ImGui::SetCurrentContext(ui.context());
    ImGuiWindow* w = ImGui::FindWindowByName("Cinderwing: Vigilant Rurodiriro Setup###qel setup");
    return w != nullptr && w->Active ? w : nullptr;
  }
  void click(std::string_view label) {
    const kit::LoggedItem* item = ui.item(label);
    ASSERT_NE(item, nullptr) << label;
    ui.mouse = ImVec2((item->rect[0] + item->rect[2]) / 2, (item->rect[1] + item->rect[3]) / 2);
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
  }
  // Two frames (an auto-sized window shows from its second) at the fade position: the clock
  // is set each time so that the fade does not move.
  void hold_fade(float value) {
    for (int i = 0; i < 2; ++i) {
      state.fade_value = value;
      state.fade_last_time = t + 0.02;
      actions.clear();
      frame();
    }
  }
};

// The fade position whose eased value is `eased`.
float fade_for(float eased) {
  float lo = 0;
  float hi = 1;
  for (int i = 0; i < 60; ++i) {
    const float mid = (lo + hi) / 2;
    (smootherstep(mid) < eased ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

TEST(SetupWindow, FadesOutOverItsBackdropAndFollowsTheScreensWidth) {
  struct Fade {
    float eased;
    float opacity;
  };
  for (const Fade f : {Fade{0.0F, 1.0F}, Fade{0.25F, 0.5F}, Fade{0.5F, 0.0F}}) {
    SCOPED_TRACE(f.eased);
    SetupFrames s;
    s.hold_fade(fade_for(f.eased));
    // The backdrop covers the screen whatever the opacity.
    EXPECT_EQ(s.ui.bounds(BACKDROP), (std::array<float, 4>{0, 0, 1280, 720}));
    if (f.opacity == 0.0F) {
      EXPECT_EQ(s.window(), nullptr);
      EXPECT_FALSE(s.ui.bounds(kit::visible(look::CREAM, 0.5F)).has_value());
      EXPECT_TRUE(s.actions.empty());
    } else {
      ASSERT_NE(s.window(), nullptr);
      EXPECT_TRUE(s.ui.bounds(kit::visible(look::CREAM, f.opacity)).has_value());
      // Input only when nearly opaque.
      EXPECT_EQ((s.window()->Flags & ImGuiWindowFlags_NoInputs) != 0, f.opacity < 0.95F);
    }
  }

  struct Width {
    float screen;
    float window;
  };
  for (const Width w : {Width{300, 280}, Width{500, 468}, Width{1280, 560}}) {
    SetupFrames s;
    s.ui.display = ImVec2(w.screen, 720);
    s.frame();
    s.frame();
    ASSERT_NE(s.window(), nullptr);
    EXPECT_FLOAT_EQ(s.window()->Size.x, w.window) << w.screen;
    EXPECT_FLOAT_EQ(s.window()->Pos.x + s.window()->Size.x / 2, w.screen / 2) << w.screen;
  }
}

TEST(SetupWindow, TheBusyFormShowsTheClampedBarAndNoButtons) {
  for (const float fraction : {-1.0F, 2.0F}) {
    SCOPED_TRACE(fraction);
    SetupFrames s;
    s.inputs.status = SetupBusy{.stage = "Compiling Native Code Cache...",
                                .fraction = fraction,
                                .detail = "Compiling ARMv6K & VFPv2 functions (5 / 10)..."};
    s.frame();
    s.frame();
    const kit::LoggedItem* bar = s.ui.item("progress");
    ASSERT_NE(bar, nullptr);
    // The bar's red fill within its frame: none, or all of it but the border.
    std::optional<std::array<float, 4>> fill;
    for (const velmor::testing::DrawnTriangle& tri : s.ui.triangles(look::RED)) {
      for (const ImVec2& p : tri.points) {
        if (p.x < bar->rect[0] || p.x > bar->rect[2] || p.y < bar->rect[1] || p.y > bar->rect[3])
          continue;
        if (!fill) fill = std::array<float, 4>{p.x, p.y, p.x, p.y};
        (*fill)[0] = std::min((*fill)[0], p.x);
        (*fill)[2] = std::max((*fill)[2], p.x);
      }
    }
    if (fraction < 0) {
      EXPECT_FALSE(fill.has_value());
    } else {
      ASSERT_TRUE(fill.has_value());
      EXPECT_GE((*fill)[2] - (*fill)[0], bar->rect[2] - bar->rect[0] - 3);
    }
    EXPECT_EQ(s.ui.item(CHOOSE), nullptr);
    EXPECT_EQ(s.ui.item("Settings"), nullptr);
    EXPECT_EQ(s.ui.item("Quit"), nullptr);
    EXPECT_EQ(s.ui.item("portable"), nullptr);
    EXPECT_GE(s.redraws, 2);  // every frame
  }
}

TEST(SetupWindow, AnEmptyParagraphIsAFourPointGap) {
  const auto box_height = [](std::vector<std::string> paragraphs) {
    SetupFrames s;
    const qel::RomProblem problem{.title = "That file isn't the game", .paragraphs = paragraphs};
    s.inputs.status = SetupIdle{.problem = &problem};
    s.frame();
    s.frame();
    const auto box = s.ui.bounds(PROBLEM_FILL);
    EXPECT_TRUE(box.has_value());
    return box ? (*box)[3] - (*box)[1] : 0.0F;
  };
  EXPECT_FLOAT_EQ(box_height({"a", "", "b"}) - box_height({"a", "b"}), 4.0F);
}

TEST(SetupWindow, TheStorageCardFollowsTheMode) {
  using storage::StorageMode;
  // The check mark: ink (dimmed when disabled) inside the box's square, off its border.
  const auto checked = [](const SetupFrames& s, bool disabled) {
    const kit::LoggedItem* box = s.ui.item("portable");
    const float side = box->rect[3] - box->rect[1];
    const ImU32 ink =
        disabled ? kit::visible(look::INK, ImGui::GetStyle().DisabledAlpha) : look::INK;
    for (const velmor::testing::DrawnTriangle& tri : s.ui.triangles(ink)) {
      bool inside = true;
      for (const ImVec2& p : tri.points) {
        inside = inside && p.x > box->rect[0] + 2.5F && p.x < box->rect[0] + side - 2.5F &&
                 p.y > box->rect[1] + 2.5F && p.y < box->rect[3] - 2.5F;
      }
      if (inside) return true;
    }
    return false;
  };
  struct Case {
    const char* name;
    StorageMode mode;
    bool forced;
    bool enabled;
    bool checked;
    const char* note;
  };
  const Case cases[] = {
      {"standard", StorageMode::Standard, false, true, false, nullptr},
      {"custom", StorageMode::Custom, false, false, false, "Storage folder set via --data."},
      {"forced portable", StorageMode::Portable, true, false, true,
       "Portable / Local mode enabled via --portable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupFrames s;
    s.inputs.storage_mode = c.mode;
    s.inputs.portable_forced = c.forced;
    s.frame();
    s.frame();
    const kit::LoggedItem* box = s.ui.item("portable");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->enabled, c.enabled);
    ImGui::SetCurrentContext(s.ui.context());
    EXPECT_EQ(checked(s, !c.enabled), c.checked);
    for (const char* note :
         {"Storage folder set via --data.", "Portable / Local mode enabled via --portable."}) {
      EXPECT_EQ(s.ui.item(note) != nullptr, c.note != nullptr && std::string(note) == c.note)
          << note;
    }
    s.click("portable");
    if (c.enabled) {
      EXPECT_EQ(s.actions, app::seams::UiActions{action::SetPortable{true}});
    } else {
      EXPECT_TRUE(s.actions.empty());
    }
  }
}

TEST(SetupWindow, EachButtonAndTheDropHint) {
  {
    SetupFrames s;
    s.frame();
    s.frame();
    s.click(CHOOSE);
    s.click("Quit");
    EXPECT_EQ(s.actions, (app::seams::UiActions{action::ChooseRom{}, action::Quit{}}));
    EXPECT_FALSE(s.ui.bounds(DROP_FILL).has_value());
  }
  {
    // Settings opens the settings page, and in console style the window fades away.
    SetupFrames s;
    s.frame();
    s.frame();
    s.click("Settings");
    EXPECT_TRUE(s.state.settings_open);
    EXPECT_TRUE(s.actions.empty());
    for (int i = 0; i < 20; ++i) s.frame();
    EXPECT_EQ(s.window(), nullptr);
    EXPECT_TRUE(s.ui.bounds(BACKDROP).has_value());
  }
  {
    SetupFrames s;
    s.inputs.status = SetupIdle{.file_hovering = true};
    s.frame();
    s.frame();
    EXPECT_TRUE(s.ui.bounds(DROP_FILL).has_value());
  }
}

TEST(Notices, BothCornersInOneFrame) {
  UiHarness ui(ImVec2(800, 600));
  int redraws = 0;
  for (int i = 0; i < 2; ++i) {
    ui.now += 0.02;
    ui.frame([&] {
      show_warmup_notice(100, [&] { ++redraws; });
      show_hide_hint();
    });
  }
  EXPECT_EQ(redraws, 2);
  ImGui::SetCurrentContext(ui.context());
  const ImGuiWindow* warming = ImGui::FindWindowByName("warming");
  const ImGuiWindow* hint = ImGui::FindWindowByName("pause_hide_hint");
  ASSERT_NE(warming, nullptr);
  ASSERT_NE(hint, nullptr);
  EXPECT_FLOAT_EQ(warming->Pos.x, 8.0F);
  EXPECT_FLOAT_EQ(warming->Pos.y + warming->Size.y, 592.0F);
  EXPECT_FLOAT_EQ(hint->Pos.x + hint->Size.x, 788.0F);
  EXPECT_FLOAT_EQ(hint->Pos.y + hint->Size.y, 590.0F);
  const float text = ImGui::CalcTextSize("Loading the game into memory, 100%").x;
  EXPECT_FLOAT_EQ(warming->ContentSize.x, text);
  // The hint's text is cream, inside its area.
  const auto cream = ui.bounds(look::CREAM);
  ASSERT_TRUE(cream.has_value());
  EXPECT_GE((*cream)[0], hint->Pos.x);
  EXPECT_LE((*cream)[2], hint->Pos.x + hint->Size.x);
}

}  // namespace
}  // namespace velmor::menus
