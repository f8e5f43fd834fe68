// The console-style look over headless frames: byte counts, the flat button in each state, the
// drawn title, the flourishes and the light panel at two visibilities.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/format_size.hpp"
#include "velmor/src/menus/look/hover_text.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/menus/look/ornaments.hpp"
#include "velmor/src/menus/look/palette.hpp"

namespace velmor::menus::look {
namespace {

using velmor::testing::DrawnTriangle;
using velmor::testing::UiHarness;

constexpr ImGuiWindowFlags BARE = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings;

void in_window(const std::function<void()>& body) {
  ImGui::SetNextWindowPos(ImVec2(20, 20));
  ImGui::SetNextWindowSize(ImVec2(500, 400));
  ImGui::Begin("look", nullptr, BARE);
  body();
  ImGui::End();
}

TEST(MenuFormatSize, UnitsByPowersOf1024WithTiesToEven) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {1'048'575, "1024 KB"},
      {1'048'576, "1.0 MB"},
      {1'073'741'824, "1.00 GB"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

// The straight-colour triangles of one kind: glyphs (textured) or shapes.
std::vector<DrawnTriangle> of_kind(const UiHarness& ui, ImU32 colour, bool textured) {
  std::vector<DrawnTriangle> kept;
  for (const DrawnTriangle& t : ui.triangles(colour)) {
    if (t.textured == textured) kept.push_back(t);
  }
  return kept;
}

std::array<float, 4> box_of(const std::vector<DrawnTriangle>& triangles) {
  std::array<float, 4> box = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const DrawnTriangle& t : triangles) {
    for (const ImVec2& p : t.points) {
      box[0] = std::min(box[0], p.x);
      box[1] = std::min(box[1], p.y);
      box[2] = std::max(box[2], p.x);
      box[3] = std::max(box[3], p.y);
    }
  }
  return box;
}

TEST(FlatButton, EachKindAndStatePaintsItsFillOutlineAndText) {
  enum class State : std::uint8_t { idle, hovered, pressed, pressed_hovered };
  struct Case {
    bool primary;
    State state;
    ImU32 fill;
    ImU32 outline;
    float width;
    ImU32 text;
  };
  const std::vector<Case> cases = {
      {false, State::idle, PAPER, INK, 1.4F, INK},
      {false, State::hovered, PAPER_HOVER, RED, 1.6F, INK},
      {false, State::pressed, PARCHMENT, RED, 1.6F, INK},
      {false, State::pressed_hovered, PARCHMENT, RED, 1.6F, INK},
      {true, State::idle, RED, INK, 1.5F, WHITE},
      {true, State::hovered, RED_HOVER, GOLD, 2.0F, WHITE},
      {true, State::pressed, RED_PRESSED, GOLD, 2.0F, WHITE},
      {true, State::pressed_hovered, RED_PRESSED, GOLD, 2.0F, WHITE},
  };
  constexpr float W = 120;
  constexpr float H = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "primary " << c.primary << " state " << static_cast<int>(c.state));
    UiHarness ui;
    ImVec2 at;
    ButtonResponse response;
    const auto frame = [&](int n) {
      ui.now = n / 60.0;
      ui.frame([&] {
        in_window([&] {
          at = ImGui::GetCursorScreenPos();
          response = flat_button("Go", W, H, c.primary);
        });
      });
    };
    const ImVec2 on(at.x + 40, at.y + 15);
    frame(0);
    const ImVec2 inside(at.x + W / 2, at.y + H / 2);
    const ImVec2 outside(at.x + W + 60, at.y + H + 60);
    const bool pressed = c.state == State::pressed || c.state == State::pressed_hovered;
    const bool hovered = c.state == State::hovered || c.state == State::pressed_hovered;
    ui.mouse = pressed || hovered ? inside : outside;
    frame(1);
    if (pressed) {
      ui.mouse_down = true;
      frame(2);
      if (!hovered) ui.mouse = outside;  // held down on it, then moved off
    }
    frame(3);
    frame(4);
    (void)on;
    EXPECT_EQ(response.pressed, pressed);
    EXPECT_EQ(response.hovered, hovered);
    const float drop = pressed ? 1.5F : 0.0F;

    const auto fill = of_kind(ui, c.fill, false);
    ASSERT_FALSE(fill.empty());
    const auto fill_box = box_of(fill);
    EXPECT_NEAR(fill_box[1], at.y + drop + 0.5F, 0.01);
    EXPECT_NEAR(fill_box[3], at.y + H + drop - 0.5F, 0.01);

    // The outline's left side, away from the corners. The painter strokes on a path half a
    // pixel in from the rectangle it is given (the toolkit's own alignment); inset by half the
    // width, its outer edge and fringe end on the face's edge. Its solid core is width - 1
    // wide; a whole-number width is drawn from a texture over width + 2.
    std::vector<DrawnTriangle> left_edge;
    for (const DrawnTriangle& t : ui.triangles(c.outline)) {
      float low = FLT_MAX;
      float high = -FLT_MAX;
      bool left = true;
      for (const ImVec2& p : t.points) {
        left = left && p.x < at.x + 4;
        low = std::min(low, p.y);
        high = std::max(high, p.y);
      }
      if (left && high - low > 10) left_edge.push_back(t);  // the straight side only
    }
    ASSERT_FALSE(left_edge.empty());
    const auto edge = box_of(left_edge);
    const bool textured = c.width == std::floor(c.width);
    EXPECT_NEAR((edge[0] + edge[2]) / 2, at.x + 0.5F + c.width / 2, 0.01);
    EXPECT_NEAR(edge[2] - edge[0], textured ? c.width + 2 : c.width - 1, 0.01);

    const ImU32 shadow = c.primary ? RED_SHADOW : PARCHMENT;
    std::vector<DrawnTriangle> below;  // shadow shapes reaching below the face
    for (const DrawnTriangle& t : of_kind(ui, shadow, false)) {
      for (const ImVec2& p : t.points) {
        if (p.y > at.y + H + drop + 0.6F) {
          below.push_back(t);
          break;
        }
      }
    }
    EXPECT_EQ(below.empty(), pressed);

    // Two glyphs, two triangles each: drawn once, or twice for a primary button.
    const auto glyphs = of_kind(ui, c.text, true);
    EXPECT_EQ(glyphs.size(), c.primary ? 8U : 4U);
  }
}

TEST(FlatButton, ClicksOnReleaseOverItOrOnNavigationActivate) {
  struct Step {
    ImVec2 mouse;  // relative to the button; negative: far off it
    bool down = false;
    bool activate = false;
  };
  struct Case {
    const char* what;
    bool disabled;
    std::vector<Step> steps;
    int clicks;
  };
  const ImVec2 on(30, 10);
  const ImVec2 off(-200, -200);
  const std::vector<Case> cases = {
      {"released over it", false, {{on}, {on, true}, {on}}, 1},
      {"released off it", false, {{on}, {on, true}, {off, true}, {off}}, 0},
      {"navigation activate", false, {{off}, {off, false, true}, {off}}, 1},
      {"disabled, released over it", true, {{on}, {on, true}, {on}}, 0},
      {"disabled, activated", true, {{off}, {off, false, true}, {off}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UiHarness ui;
    int clicks = 0;
    ImVec2 at(0, 0);
    std::vector<Step> steps = {{off}};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    for (std::size_t i = 0; i < steps.size(); ++i) {
      ui.now = static_cast<double>(i) / 60;
      const Step& step = steps[i];
      ui.mouse =
          step.mouse.x < 0 ? ImVec2(490, 390) : ImVec2(at.x + step.mouse.x, at.y + step.mouse.y);
      ui.mouse_down = step.down;
      if (step.activate) ui.nav[ImGuiNavInput_Activate] = 1;
      ui.frame([&] {
        in_window([&] {
          at = ImGui::GetCursorScreenPos();
          const auto scope = kit::disabled_scope(c.disabled);
          if (flat_button("Go", 100, 30, false).clicked) ++clicks;
          ImGuiContext& g = *ImGui::GetCurrentContext();
          if (step.mouse.x < 0) {  // navigation rests on the button, as the pad's focus puts it
            ImGui::SetFocusID(g.LastItemData.ID, g.CurrentWindow);
            g.NavDisableHighlight = false;
          }
        });
      });
    }
    EXPECT_EQ(clicks, c.clicks);
  }
}

TEST(PaintTitle, UnderlineHeartAndCurlsFollowTheScale) {
  for (const float s : {1.0F, 2.0F}) {
    for (const std::string text : {"", "PAUSED"}) {
      SCOPED_TRACE(::testing::Message() << "scale " << s << " text '" << text << "'");
      UiHarness ui;
      constexpr float CX = 250;
      constexpr float TOP = 100;
      float y = 0;
      float w = 0;
      float h = 0;
      ui.frame([&] {
        in_window([&] {
          const ImVec2 size = kit::text_size({TextFace::regular, 19 * s}, text);
          w = size.x;
          h = size.y;
          y = paint_title(*ImGui::GetWindowDrawList(), text, CX, TOP, s);
        });
      });
      EXPECT_FLOAT_EQ(y, TOP + h + 7 * s);
      EXPECT_EQ(text.empty(), w == 0);
      const auto segments = underline_segments(w, CX, s);
      ASSERT_FALSE(segments.empty());
      EXPECT_NEAR(segments.back().x1 - segments.front().x0, 52 * s + w, 1e-3);
      EXPECT_EQ(segments.front().colour, IM_COL32(229, 65, 197, 255));
      // The heart's gap: no segment's middle within 9 s of the centre.
      for (const UnderlineSegment& segment : segments)
        EXPECT_GT(std::abs((segment.x0 + segment.x1) / 2 - CX), 9 * s);
      EXPECT_LT(segments.size(), 48U);
      // Thin at the ends, thickest in the middle.
      EXPECT_NEAR(segments.front().width, (2.4F / 48 + 0.8F) * s, 1e-4);
      EXPECT_NEAR(segments.back().width, segments.front().width, 1e-4);
      for (std::size_t i = 1; i < segments.size() / 2; ++i)
        EXPECT_GT(segments[i].width, segments[i - 1].width);
      // The first segment is drawn where it belongs.
      const auto first = ui.bounds(segments.front().colour);
      ASSERT_TRUE(first);
      EXPECT_NEAR((*first)[0], CX - 26 * s - w / 2, 0.6);
      EXPECT_NEAR(((*first)[1] + (*first)[3]) / 2, y, 0.6);
      const auto heart = ui.bounds(RED);
      ASSERT_TRUE(heart);
      EXPECT_NEAR(((*heart)[0] + (*heart)[2]) / 2, CX, 0.6);
      // The solid part of the sharp bottom corner ends short of it by the fringe's mitre.
      EXPECT_NEAR((*heart)[3], y + 4.95F * s, 1.0);
      const auto left_curl = ui.bounds(IM_COL32(0xE8, 0x40, 0xC4, 0xFF));
      const auto right_curl = ui.bounds(IM_COL32(0x40, 0xD8, 0xE8, 0xFF));
      ASSERT_TRUE(left_curl && right_curl);
      EXPECT_LT((*left_curl)[0], CX - 26 * s - w / 2);
      EXPECT_GT((*right_curl)[2], CX + 26 * s + w / 2);
      // The ink is drawn twice and the halo eight times.
      if (!text.empty()) {
        EXPECT_EQ(of_kind(ui, INK, true).size(), 2 * 2 * text.size());
        EXPECT_EQ(of_kind(ui, WHITE, true).size(), 8 * 2 * text.size());
      }
    }
  }
}

TEST(Flourish, SpiralsEndAtAQuarterAndStrokesStayInTheirBox) {
  const auto points = spiral_points(0, 1, ImVec2(10, 20), 8);
  ASSERT_EQ(points.size(), 41U);
  EXPECT_NEAR(points.front().x, 18, 1e-4);
  EXPECT_NEAR(std::hypot(points.back().x - 10, points.back().y - 20), 2, 1e-4);

  for (const float d : {1.0F, -1.0F}) {
    SCOPED_TRACE(d);
    UiHarness ui;
    constexpr float S = 40;
    const ImVec2 anchor(250, 100);
    ui.frame(
        [&] { in_window([&] { paint_flourish(*ImGui::GetWindowDrawList(), anchor, d, S); }); });
    // Ink shapes, anti-aliasing fringes aside.
    const auto ink = of_kind(ui, INK, false);
    ASSERT_FALSE(ink.empty());
    const auto box = box_of(ink);
    const float near_x = d > 0 ? box[0] : -box[2];
    const float far_x = d > 0 ? box[2] : -box[0];
    // The box of the ornament: the first spiral reaches 1.21 s across, the second 0.88 s
    // down, the upturned leaf 0.07 s up.
    EXPECT_GE(near_x, d * anchor.x - 0.1F * S);
    EXPECT_LE(far_x, d * anchor.x + 1.25F * S);
    EXPECT_GE(box[1], anchor.y - 0.1F * S);
    EXPECT_LE(box[3], anchor.y + 0.95F * S);
  }
  UiHarness ui;
  ui.frame([&] {
    in_window([&] { paint_flourish(*ImGui::GetWindowDrawList(), ImVec2(250, 100), 1, 0); });
  });
  EXPECT_TRUE(ui.triangles(INK).empty());
}

TEST(LightPanel, FrameShadowBandAndFlourishesAtTheVisibility) {
  struct Case {
    float v;
    std::uint8_t fill_alpha;
    std::uint8_t shadow_alpha;
  };
  for (const Case& c : {Case{1.0F, 255, 110}, Case{0.5F, 128, 55}}) {
    SCOPED_TRACE(c.v);
    UiHarness ui;
    constexpr float W = 390;
    ImRect window_rect;
    ImRect content;
    for (int f = 0; f < 3; ++f) {
      ui.now = f / 60.0;
      ui.frame([&] {
        const PanelWindowStyle frame_style;
        ImGui::SetNextWindowPos(ImVec2(100, 80));
        ImGui::SetNextWindowSizeConstraints(ImVec2(W, 0), ImVec2(W, FLT_MAX));
        ImGui::Begin("panel", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings);
        window_frame(c.v);
        {
          const LightPanel panel(c.v, PanelKind::pause);
          ImGui::Dummy(ImVec2(W - 36, 60));
          menu_divider(PanelKind::pause);
          hint_band("Esc resumes", PanelKind::pause);
          paint_corner_flourishes(PanelKind::pause);
        }
        ImGuiWindow& window = *ImGui::GetCurrentWindow();
        window_rect = window.Rect();
        content = window.ContentRegionRect;
        ImGui::End();
      });
    }
    EXPECT_FLOAT_EQ(window_rect.GetWidth(), W);
    EXPECT_FLOAT_EQ(content.GetWidth(), W - 36);
    const auto with_alpha = [](ImU32 colour, std::uint8_t alpha) {
      return (colour & ~IM_COL32_A_MASK) | (ImU32{alpha} << IM_COL32_A_SHIFT);
    };
    // Filled shapes: their solid part ends half a pixel in, the anti-aliased fringe is the rest.
    constexpr double FRINGE = 0.51;
    const auto fill = ui.bounds(with_alpha(CREAM, c.fill_alpha));
    ASSERT_TRUE(fill);
    EXPECT_NEAR((*fill)[0], window_rect.Min.x, FRINGE);
    const auto shadow = ui.bounds(with_alpha(IM_COL32(0, 0, 0, 255), c.shadow_alpha));
    ASSERT_TRUE(shadow);
    EXPECT_NEAR((*shadow)[2], window_rect.Max.x + 3, FRINGE);
    EXPECT_NEAR((*shadow)[3], window_rect.Max.y + 4, FRINGE);
    // The band: ink shapes across the whole width down to the window's bottom edge.
    std::vector<DrawnTriangle> band;
    for (const DrawnTriangle& t : of_kind(ui, with_alpha(INK, c.fill_alpha), false)) {
      bool low = true;
      for (const ImVec2& p : t.points) low = low && p.y > window_rect.Max.y - 30;
      if (low) band.push_back(t);
    }
    ASSERT_FALSE(band.empty());
    const auto band_box = box_of(band);
    EXPECT_NEAR(band_box[0], window_rect.Min.x, FRINGE);
    EXPECT_NEAR(band_box[2], window_rect.Max.x, FRINGE);
    EXPECT_NEAR(band_box[3], window_rect.Max.y, FRINGE);
    // Flourishes reach left of the content and above it.
    std::vector<DrawnTriangle> ornaments;
    for (const DrawnTriangle& t : of_kind(ui, with_alpha(INK, c.fill_alpha), false)) {
      bool high = true;
      for (const ImVec2& p : t.points) high = high && p.y < content.Min.y + 30;
      if (high) ornaments.push_back(t);
    }
    ASSERT_FALSE(ornaments.empty());
    const auto ornament_box = box_of(ornaments);
    EXPECT_LT(ornament_box[0], content.Min.x);
    EXPECT_GT(ornament_box[2], content.Max.x);
    EXPECT_LT(ornament_box[1], content.Min.y);
  }
}

// A hover text over a light panel is a paper box with ink text, and a long one wraps so the box
// stays inside the display, also where the pointer rests at its right edge.
TEST(HoverText, APaperBoxOfInkTextInsideTheDisplay) {
  struct Case {
    const char* name;
    std::string text;
    ImVec2 pointer;
  };
  const std::string long_text = [] {
    std::string t;
    for (int i = 0; i < 40; ++i) t += "Graphics API used to present frames. ";
    return t;
  }();
  const std::vector<Case> cases = {
      {"short", "Takes effect on next launch.", ImVec2(60, 60)},
      {"long", long_text, ImVec2(60, 60)},
      {"long at the right edge", long_text, ImVec2(630, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiHarness ui(ImVec2(640, 480));
    ui.mouse = c.pointer;
    for (int f = 0; f < 3; ++f) {
      ui.now = f / 60.0;
      ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 480));
        ImGui::Begin("under", nullptr, BARE);
        {
          const LightPanel panel(1.0F, PanelKind::settings);
          ImGui::Dummy(ImVec2(640, 200));
          if (ImGui::IsItemHovered()) hover_text(c.text);
        }
        ImGui::End();
      });
    }
    const auto box = ui.bounds(PAPER);
    ASSERT_TRUE(box) << "no paper box";
    EXPECT_GE((*box)[0], 0.0F);
    EXPECT_GE((*box)[1], 0.0F);
    EXPECT_LE((*box)[2], 640.0F);
    EXPECT_LE((*box)[3], 480.0F);
    // The glyphs and the outline are ink (the outline's smoothed lines sample the atlas too),
    // all around or inside the paper box.
    const auto ink = of_kind(ui, INK, true);
    ASSERT_GT(ink.size(), 40U);
    const auto around = box_of(ink);
    EXPECT_GE(around[0], (*box)[0] - 2);
    EXPECT_GE(around[1], (*box)[1] - 2);
    EXPECT_LE(around[2], (*box)[2] + 2);
    EXPECT_LE(around[3], (*box)[3] + 2);
    // A long text takes several lines rather than running off the display.
    if (c.text.size() > 100) {
      EXPECT_GT((*box)[3] - (*box)[1], 5 * ImGui::GetFontSize());
    }
  }
}

}  // namespace
}  // namespace velmor::menus::look
