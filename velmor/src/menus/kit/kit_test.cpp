// The menus' kit over headless frames: clicks from the pointer and from navigation, disabled
// scopes, cards, right-to-left cells, visibility and outside text that is never a format.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/menus/kit/card.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"

namespace velmor::menus::kit {
namespace {

using velmor::testing::UiHarness;

constexpr ImGuiWindowFlags BARE = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings;

// One window at (20, 20) holding the body.
void in_window(const std::function<void()>& body) {
  ImGui::SetNextWindowPos(ImVec2(20, 20));
  ImGui::SetNextWindowSize(ImVec2(400, 300));
  ImGui::Begin("kit", nullptr, BARE);
  body();
  ImGui::End();
}

// Every case gets a fresh harness and runs one frame per step. The indices of the frames in which
// the button reported a click are compared with clicked_in, so a missing, doubled or late click
// fails.
TEST(KitClicks, PointerAndNavigationClickOnceAndDisabledScopesNever) {
  struct Step {
    bool mouse_down = false;
    bool on_button = true;
    bool activate = false;
  };
  struct Case {
    const char* what;
    bool disabled;
    std::vector<Step> steps;
    std::vector<int> clicked_in;  // step indices
  };
  // A pointer click is reported in the frame of the release, not of the press: the first case
  // holds the button down in steps 1 and 2, lets go in step 3 and expects {3}. Navigation clicks
  // in the frame of the activation itself, step 1.
  const std::vector<Case> cases = {
      {"press then release over it", false, {{}, {true}, {true}, {false}, {}}, {3}},
      {"released off it", false, {{}, {true}, {true, false}, {false, false}}, {}},
      {"navigation activate", false, {{false, false}, {false, false, true}, {false, false}}, {1}},
      {"disabled, pressed and released", true, {{}, {true}, {false}, {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UiHarness ui;
    std::vector<int> clicked;
    // A first guess for the frame before the button has been logged; after each frame the middle
    // of its logged rectangle takes over.
    ImVec2 centre(60, 40);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      ui.now = static_cast<double>(i) / 60;
      // The window spans (20, 20) to (420, 320), so the other position is still inside it but
      // clear of the 80 by 30 button near its top left corner.
      ui.mouse = step.on_button ? centre : ImVec2(390, 290);
      ui.mouse_down = step.mouse_down;
      if (step.activate) ui.nav[ImGuiNavInput_Activate] = 1;
      ui.frame([&] {
        in_window([&] {
          const auto scope = disabled_scope(c.disabled);
          if (ImGui::Button("Go", ImVec2(80, 30))) clicked.push_back(static_cast<int>(i));
          note_item("Go");
          // Navigation sits on the button, as the pad's focus would put it.
          ImGuiContext& g = *ImGui::GetCurrentContext();
          // Runs after the button because the focus takes the ID of the last item, and only in
          // frame 0 so that the later steps start with the focus in place. The highlight has to be
          // on: the toolkit ignores an activation while it is hidden.
          if (i == 0) {
            ImGui::SetFocusID(g.LastItemData.ID, g.CurrentWindow);
            g.NavDisableHighlight = false;
          }
        });
      });
      const LoggedItem* item = ui.item("Go");
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->enabled, !c.disabled);
      centre = ImVec2((item->rect[0] + item->rect[2]) / 2, (item->rect[1] + item->rect[3]) / 2);
    }
    EXPECT_EQ(clicked, c.clicked_in);
  }
}

// The card is given margins in the order left, right, top, bottom, and its content records where
// the cursor stood. Positions come from that record and the returned rectangle, layering from the
// draw data, where each part is found by its own colour.
TEST(KitCard, ContentSitsAtTheMarginsWithTheFillBehindAndTheStrokeInside) {
  UiHarness ui;
  constexpr ImU32 FILL = IM_COL32(10, 200, 30, 255);
  constexpr ImU32 STROKE = IM_COL32(200, 10, 30, 255);
  constexpr ImU32 CONTENT = IM_COL32(1, 2, 3, 255);
  constexpr ImU32 SHADOW = IM_COL32(0, 0, 0, 110);
  std::pair<ImVec2, ImVec2> rect;
  ImVec2 content_at;
  ImVec2 origin;
  for (int f = 0; f < 2; ++f) {
    ui.now = f / 60.0;
    ui.frame([&] {
      in_window([&] {
        origin = ImGui::GetCursorScreenPos();
        rect = card({.fill = FILL,
                     .stroke = STROKE,
                     .stroke_width = 2,
                     .radius = 0,
                     .margins = {10, 10, 7, 7},
                     .shadow = HardShadow{ImVec2(3, 4), SHADOW}},
                    [&] {
                      content_at = ImGui::GetCursorScreenPos();
                      ImGui::GetWindowDrawList()->AddRectFilled(
                          content_at, ImVec2(content_at.x + 50, content_at.y + 20), CONTENT);
                      ImGui::Dummy(ImVec2(50, 20));
                    });
      });
    });
  }
  EXPECT_FLOAT_EQ(content_at.x, origin.x + 10);
  EXPECT_FLOAT_EQ(content_at.y, origin.y + 7);
  // Content of 50 by 20 plus margins of 10 + 10 across and 7 + 7 down makes 70 by 34. The stroke
  // adds nothing, as it lies inside.
  EXPECT_FLOAT_EQ(rect.second.x - rect.first.x, 70);
  EXPECT_FLOAT_EQ(rect.second.y - rect.first.y, 34);
  const auto fill = ui.first_drawn(FILL);
  const auto content = ui.first_drawn(CONTENT);
  const auto shadow = ui.first_drawn(SHADOW);
  ASSERT_TRUE(fill && content && shadow);
  // The content is submitted before the fill and the shadow, yet must come after them in the draw
  // data. This holds through the card's channel split and merge.
  EXPECT_LT(*shadow, *fill);
  EXPECT_LT(*fill, *content);
  const auto stroke = ui.bounds(STROKE);
  ASSERT_TRUE(stroke);
  // The stroke's outer edge on the card's, within the anti-aliasing fringe.
  EXPECT_NEAR((*stroke)[0], rect.first.x, 0.6);
  EXPECT_NEAR((*stroke)[2], rect.second.x, 0.6);
  EXPECT_NEAR((*stroke)[1], rect.first.y, 0.6);
  EXPECT_NEAR((*stroke)[3], rect.second.y, 0.6);
  const auto shadow_box = ui.bounds(SHADOW);
  ASSERT_TRUE(shadow_box);
  // The shadow is the card's rectangle moved by (3, 4). With a radius of 0 it is drawn as a plain
  // rectangle without an anti-aliasing fringe, so the edges can be compared exactly.
  EXPECT_FLOAT_EQ((*shadow_box)[2], rect.second.x + 3);
  EXPECT_FLOAT_EQ((*shadow_box)[3], rect.second.y + 4);
}

TEST(KitLayout, ARightToLeftCellPlacesItsItemsFromItsRightEdge) {
  UiHarness ui;
  float cell_right = 0;
  ui.frame([&] {
    in_window([&] {
      // Taken before the cell exists, since placing items moves the cursor.
      cell_right = ImGui::GetCursorScreenPos().x + 300;
      auto cell = rtl_cell(300);
      for (const char* label : {"first", "second", "third"}) {
        cell.place(60);
        ImGui::Button(label, ImVec2(60, 24));
        note_item(label);
      }
    });
  });
  const LoggedItem* first = ui.item("first");
  const LoggedItem* second = ui.item("second");
  const LoggedItem* third = ui.item("third");
  ASSERT_TRUE(first && second && third);
  // The first item ends exactly at the cell's right edge. Each later one ends at or before the
  // left edge of its predecessor; the 0.001 only absorbs float rounding. Equal tops then show that
  // the third item is still on the same row.
  EXPECT_FLOAT_EQ(first->rect[2], cell_right);
  EXPECT_LT(second->rect[2], first->rect[0] + 0.001F);
  EXPECT_LT(third->rect[2], second->rect[0] + 0.001F);
  EXPECT_FLOAT_EQ(first->rect[1], third->rect[1]);
}

TEST(KitVisibility, AColourSeenAtHalfHasHalfItsAlphaInTheDrawData) {
  struct Case {
    ImU32 colour;
    float v;
    ImU32 seen;
  };
  // Half of 255 is 127.5, which rounds up to 128, while half of 110 is exactly 55. The colour
  // channels must stay as they were, because the colour is straight and not premultiplied.
  const std::vector<Case> cases = {
      {IM_COL32(243, 235, 221, 255), 0.5F, IM_COL32(243, 235, 221, 128)},
      {IM_COL32(0, 0, 0, 110), 0.5F, IM_COL32(0, 0, 0, 55)},
      {IM_COL32(26, 20, 18, 255), 0.0F, IM_COL32(26, 20, 18, 0)},
      {IM_COL32(26, 20, 18, 255), 1.0F, IM_COL32(26, 20, 18, 255)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible(c.colour, c.v), c.seen);
  }
  UiHarness ui;
  ui.frame([&] {
    in_window([&] {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 40, at.y + 40),
                                                visible(IM_COL32(243, 235, 221, 255), 0.5F));
    });
  });
  // The faded colour has to reach the vertices as computed, with nothing left at full alpha.
  EXPECT_FALSE(ui.triangles(IM_COL32(243, 235, 221, 128)).empty());
  EXPECT_TRUE(ui.triangles(IM_COL32(243, 235, 221, 255)).empty());
}

TEST(KitText, OutsideTextIsDrawnWholeAndNeverReadAsAFormat) {
  UiHarness ui;
  // Read as a format, the percent signs would ask for arguments that are not there. Read as a
  // widget label, everything from ## on would be hidden. The name therefore catches both mistakes.
  const std::string name = "%n%s##x";
  constexpr ImU32 INK = IM_COL32(26, 20, 18, 255);
  ImVec2 measured;
  for (int f = 0; f < 2; ++f) {
    ui.now = f / 60.0;
    ui.frame([&] {
      in_window([&] {
        ImGui::PushStyleColor(ImGuiCol_Text, INK);
        ImGui::PushID(0);
        ImGui::TextUnformatted(name.c_str());
        ImGui::PopID();
        ImGui::PopStyleColor();
        // The same name goes through the kit's own drawing in a second ink, so its triangles can
        // be counted apart from the widget's. The position lies inside the window, as clipped
        // glyphs would add no triangles.
        draw_text(*ImGui::GetWindowDrawList(), BODY, ImVec2(30, 200), IM_COL32(9, 9, 9, 255), name);
        measured = text_size(BODY, name);
      });
    });
  }
  // Seven glyphs, two triangles each, in both.
  EXPECT_EQ(ui.triangles(INK).size(), 14U);
  EXPECT_EQ(ui.triangles(IM_COL32(9, 9, 9, 255)).size(), 14U);
  // The whole name must measure wider than its part before ##, which shows that measuring does not
  // stop there either.
  EXPECT_GT(measured.x, text_size(BODY, "%n%s").x);
}

// A text scope changes the scale stored in the font itself, which other scopes may share. The size
// is therefore read before, inside and after each scope: an inner scope that failed to restore the
// scale would show up in the next reading.
TEST(KitText, NestedScopesOfOneFaceRestoreTheOuterSize) {
  UiHarness ui;
  std::vector<float> sizes;
  ui.frame([&] {
    in_window([&] {
      sizes.push_back(ImGui::GetFontSize());
      {
        const auto outer = text_scope(HEADING);
        sizes.push_back(ImGui::GetFontSize());
        {
          const auto inner = text_scope({TextFace::bold, 14});
          sizes.push_back(ImGui::GetFontSize());
        }
        sizes.push_back(ImGui::GetFontSize());
        {
          const auto small = text_scope(SMALL);
          sizes.push_back(ImGui::GetFontSize());
        }
      }
      sizes.push_back(ImGui::GetFontSize());
    });
  });
  // In order: the default 13, HEADING at 18, the inner 14, 18 again, SMALL at 11, and 13 once all
  // scopes have closed. The comparison allows a small error because each size is a bake multiplied
  // by a rounded quotient.
  const std::vector<float> wanted = {13, 18, 14, 18, 11, 13};
  ASSERT_EQ(sizes.size(), wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) EXPECT_NEAR(sizes[i], wanted[i], 1e-4) << i;
}

}  // namespace
}  // namespace velmor::menus::kit
