// The CONTROLS card: its groups from the bindings, the split into columns, the choice of area
// and scale, and what a headless frame paints on the background layer.
#include "velmor/src/menus/controls_card/controls_card.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/settings/bindings.hpp"

namespace velmor::menus::controls_card {
namespace {

using settings::Binding;
using settings::BindingKind;
using settings::KeyCode;
using velmor::testing::DrawnTriangle;
using velmor::testing::UiHarness;

// The colours of the ruled lines and the drop shadows. Shapes are looked up by exact colour, so
// these must equal what the card paints.
constexpr ImU32 RULE = IM_COL32(0xEA, 0xE0, 0xCF, 0xFF);
constexpr ImU32 SHADOW = IM_COL32(0, 0, 0, 110);

// One string for each column, such as "MOVE,ATTACK", so a split can be compared as a plain list.
std::vector<std::string> titles(const std::vector<ControlsColumn>& columns) {
  std::vector<std::string> out;
  for (const ControlsColumn& c : columns) {
    std::string joined;
    for (const ControlsGroup& g : c) joined += (joined.empty() ? "" : ",") + g.title;
    out.push_back(joined);
  }
  return out;
}

// Returns a reference into groups, which must outlive its use. A row out of range throws through
// at(), and an unknown title throws below, so a wrong name fails the test with a message.
const ControlsRow& row_of(const std::vector<ControlsGroup>& groups, const std::string& title,
                          std::size_t row = 0) {
  for (const ControlsGroup& g : groups) {
    if (g.title == title) return g.rows.at(row);
  }
  throw std::runtime_error("no group " + title);
}

TEST(ControlsCard, TheGroupsSplitByTheirWeightWithARunningSum) {
  const std::vector<ControlsGroup> groups = controls_groups(settings::Keys{});
  std::vector<std::size_t> weights;
  for (const ControlsGroup& g : groups) weights.push_back(g.rows.size() + 1);
  // The rows of each group plus one for its title, 22 in all; the cuts expected below follow from
  // these.
  EXPECT_EQ(weights, (std::vector<std::size_t>{6, 2, 3, 5, 6}));
  struct Case {
    int n;
    std::vector<std::string> columns;
  };
  // For three columns the marks are 22 / 3 = 7 and 44 / 3 = 14 in whole numbers. The running sums
  // are 6, 8, 11, 16 and 22, so the cuts fall after ATTACK at 8 and after AIM at 16.
  for (const Case& c :
       {Case{1, {"MOVE,ATTACK,POWERS,AIM,MENUS"}}, Case{2, {"MOVE,ATTACK,POWERS", "AIM,MENUS"}},
        Case{3, {"MOVE,ATTACK", "POWERS,AIM", "MENUS"}}}) {
    EXPECT_EQ(titles(split_groups_into_columns(groups, c.n)), c.columns) << c.n;
  }
  // More columns than groups: every group its own, never an empty column.
  EXPECT_EQ(titles(split_groups_into_columns(std::span(groups).first(2), 3)),
            (std::vector<std::string>{"MOVE", "ATTACK"}));
  EXPECT_TRUE(split_groups_into_columns({}, 2).empty());
}

TEST(ControlsCard, ChipsFollowTheBindings) {
  const Binding mouse_left = Binding::of(BindingKind::MouseLeft);
  struct Case {
    const char* name;
    std::function<void(settings::Keys&)> bind;
    std::vector<std::string> attack;
  };
  // The chips are l's name, then zl's unless it is the same. "Left Click" is the name of a
  // binding; "Left click" is an extra chip, expected last whenever neither binding is the left
  // mouse button.
  const std::vector<Case> cases = {
      {"defaults", [](settings::Keys&) {}, {"Left Click", "Space"}},
      {"zl = l, a key",
       [](settings::Keys& k) { k.l = k.zl = Binding::key(KeyCode::KeyK); },
       {"K", "Left click"}},
      {"zl = l = left mouse", [&](settings::Keys& k) { k.l = k.zl = mouse_left; }, {"Left Click"}},
      {"zl the left mouse",
       [&](settings::Keys& k) {
         k.l = Binding::key(KeyCode::KeyK);
         k.zl = mouse_left;
       },
       {"K", "Left Click"}},
      {"zl unbound",
       [](settings::Keys& k) {
         k.l = Binding::key(KeyCode::KeyK);
         k.zl = Binding::unbound();
       },
       {"K", "Unbound", "Left click"}},
      {"both unbound",
       [](settings::Keys& k) { k.l = k.zl = Binding::unbound(); },
       {"Unbound", "Left click"}},
      {"other buttons 4 and 5",
       [](settings::Keys& k) {
         k.l = Binding::mouse_other(4);
         k.zl = Binding::mouse_other(5);
       },
       {"Mouse 4", "Mouse 5", "Left click"}},
  };
  for (const Case& c : cases) {
    // Fresh default keys for each case, so no binding carries over from the one before.
    settings::Keys keys;
    c.bind(keys);
    // The temporary groups live to the end of this statement, so the reference from row_of is
    // still valid when compared.
    EXPECT_EQ(row_of(controls_groups(keys), "ATTACK").chips, c.attack) << c.name;
  }
  // Two rebindings on otherwise default keys: each must show in its own row, while the last MENUS
  // row keeps its default.
  settings::Keys keys;
  keys.circle_up = Binding::key(KeyCode::KeyQ);
  keys.toggle_bottom = Binding::unbound();
  const std::vector<ControlsGroup> groups = controls_groups(keys);
  EXPECT_EQ(row_of(groups, "MOVE").chips, (std::vector<std::string>{"Q", "A", "S", "D"}));
  EXPECT_EQ(row_of(groups, "AIM", 2).chips, (std::vector<std::string>{"Unbound"}));
  EXPECT_EQ(row_of(groups, "MENUS", 4).chips, (std::vector<std::string>{"Esc"}));
}

// The card's size at scale m as its parts add up, from the GUI's text sizes.
ImVec2 card_size(const std::vector<ControlsColumn>& columns, float m) {
  // The sums are written out again here and don't use controls_page_layout, so a wrong length
  // there shows as a difference.
  const auto text = [](float size, std::string_view s) {
    return kit::text_size({TextFace::regular, size}, s);
  };
  const float ph = 4 * m + text(10 * m, "MOVE").y;
  // 22m between neighbouring columns. At least one column is needed, as the unsigned subtraction
  // would wrap on none.
  float cw = 22 * m * static_cast<float>(columns.size() - 1);
  float tallest = 0;
  for (const ControlsColumn& column : columns) {
    float width = 0;
    float height = 10 * m * static_cast<float>(column.size() - 1);
    for (const ControlsGroup& g : column) {
      width = std::max(width, text(10 * m, g.title).x + 18 * m);
      // Each group adds its pill, 5m below it and 24m for each row: a group of five rows at scale
      // 1 adds the pill plus 125.
      height += ph + 5 * m + 24 * m * static_cast<float>(g.rows.size());
      for (const ControlsRow& r : g.rows) {
        float w = 6 * m + text(12 * m, r.description).x;
        for (const std::string& chip : r.chips) w += text(11 * m, chip).x + 18 * m;
        width = std::max(width, w);
      }
    }
    // Widths add up across the columns, while for the height just the tallest column counts.
    cw += width;
    tallest = std::max(tallest, height);
  }
  const ImVec2 title = text(19 * m, "CONTROLS");
  // The inner width is the largest of three: the columns, the title with 100m beside it, and the
  // footer text with 16m.
  const float iw =
      std::max({cw, title.x + 100 * m, text(11 * m, "The aim in use is lit in red").x + 16 * m});
  // Adds 28m across. Down the card, the fixed parts come to 17 + 14 + 10 + 20 = 61m on top of the
  // title and the tallest column.
  return {iw + 28 * m, 17 * m + title.y + 14 * m + tallest + 10 * m + 20 * m};
}

using Box = std::array<float, 4>;

// The shapes of one colour as boxes of touching triangles, in draw order of their first.
std::vector<Box> blobs(const std::vector<DrawnTriangle>& triangles) {
  std::vector<Box> boxes;
  for (const DrawnTriangle& t : triangles) {
    // Textured triangles are text, which would join shapes that don't touch.
    if (t.textured) continue;
    // Starts inside out, so the first point sets all four sides.
    Box b = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const ImVec2& p : t.points) {
      b = {std::min(b[0], p.x), std::min(b[1], p.y), std::max(b[2], p.x), std::max(b[3], p.y)};
    }
    boxes.push_back(b);
  }
  // Starts over after every merge, because a grown box may now touch one that was passed before.
  // With spans 0-1, 2-3 and 1-2, the first joins the third to make 0-2, and only the next round
  // joins 2-3.
  bool merged = true;
  while (merged) {
    merged = false;
    for (std::size_t i = 0; i < boxes.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < boxes.size() && !merged; ++j) {
        const Box& a = boxes[i];
        const Box& b = boxes[j];
        // Boxes overlap when they do so on both axes; the 0.01 lets shapes that share an edge
        // count despite rounding.
        if (a[0] <= b[2] + 0.01F && b[0] <= a[2] + 0.01F && a[1] <= b[3] + 0.01F &&
            b[1] <= a[3] + 0.01F) {
          // The result stays at the lower index, which keeps the boxes in draw order of their
          // first triangle.
          boxes[i] = {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]),
                      std::max(a[3], b[3])};
          // Erasing shifts the boxes that a and b refer to, so both loops end through merged and
          // neither reference is used again.
          boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  return boxes;
}

// The radius of a filled rounded rectangle: how far its top edge starts from its left side.
float top_left_radius(const std::vector<DrawnTriangle>& triangles, const Box& box) {
  // Stays at FLT_MAX when no point lies on the top edge, which gives a radius no check accepts.
  float start = FLT_MAX;
  for (const DrawnTriangle& t : triangles) {
    for (const ImVec2& p : t.points) {
      // Looks at points on the box's top edge and within its width. For a box starting at 100.75
      // whose top edge starts at 108.25, the result is 7.5 + 0.5 = 8.
      if (std::abs(p.y - box[1]) < 0.01F && p.x >= box[0] - 0.01F && p.x <= box[2] + 0.01F)
        start = std::min(start, p.x);
    }
  }
  return start - box[0] + 0.5F;  // the fill's edge lies half a point inside
}

// Tells whether an untextured triangle of the list contains p.
bool covers(const std::vector<DrawnTriangle>& triangles, ImVec2 p) {
  // The cross product of a-b and a-c: its sign tells on which side of the line through a and b the
  // point c lies.
  const auto side = [](ImVec2 a, ImVec2 b, ImVec2 c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  };
  for (const DrawnTriangle& t : triangles) {
    if (t.textured) continue;
    const float d0 = side(t.points[0], t.points[1], p);
    const float d1 = side(t.points[1], t.points[2], p);
    const float d2 = side(t.points[2], t.points[0], p);
    // Inside when p is on the same side of all three edges. Both signs are accepted because
    // triangles may wind either way, and a point on an edge counts as inside.
    if ((d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0)) return true;
  }
  return false;
}

TEST(ControlsCard, APaintedCardsShapesAtFullAndAtSixtyPercent) {
  UiHarness ui(ImVec2(1600, 900));
  const std::vector<ControlsGroup> groups = controls_groups(settings::Keys{});
  const std::vector<ControlsColumn> columns = split_groups_into_columns(groups, 2);
  struct Case {
    float m;
    float corner;
    float chip;
  };
  // Radii are whole numbers: 8 * 0.6 = 4.8 is expected as 5, and 10 * 0.6 as 6.
  for (const Case& c : {Case{1.0F, 8, 10}, Case{0.6F, 5, 6}}) {
    SCOPED_TRACE(c.m);
    const float x = 100.25F;
    const float y = 50.5F;
    ImVec2 measured;
    ImVec2 painted;
    ImVec2 want;
    ui.now += 0.02;
    ui.frame([&] {
      ImDrawList& list = *ImGui::GetBackgroundDrawList();
      // Measured first, while the frame's background list is still empty, so the vertex count
      // below shows whether measuring drew anything.
      measured = draw_controls_card(list, columns, c.m, MeasureCard{}, "x");
      EXPECT_EQ(list.VtxBuffer.Size, 0) << "measuring paints nothing";
      painted = draw_controls_card(list, columns, c.m, PaintCard{x, y}, "x");
      // Worked out inside the frame like the two sizes it is compared with; the checks follow once
      // the frame is done.
      want = card_size(columns, c.m);
    });
    EXPECT_NEAR(measured.x, want.x, 1e-3);
    EXPECT_NEAR(measured.y, want.y, 1e-3);
    EXPECT_EQ(painted.x, measured.x);
    EXPECT_EQ(painted.y, measured.y);

    // The panel and its shadow, the fills half a point inside their edges.
    const auto panel = ui.bounds(look::CREAM);
    ASSERT_TRUE(panel);
    // Left, top, right, bottom, the same order as the bounds, so the loop adds half a point to the
    // first two and takes it from the last two.
    const Box card = {x, y, x + want.x, y + want.y};
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR((*panel)[i], card[i] + (i < 2 ? 0.5F : -0.5F), 0.01) << i;
    const auto shadow = ui.bounds(SHADOW);
    ASSERT_TRUE(shadow);
    // The shadow is the card's shape moved 3m right and 4m down, with the same half point inside
    // its edge.
    EXPECT_NEAR((*shadow)[0], x + 3 * c.m + 0.5F, 0.01);
    EXPECT_NEAR((*shadow)[3], y + 4 * c.m + want.y - 0.5F, 0.01);
    EXPECT_NEAR(top_left_radius(ui.triangles(look::CREAM), *panel), c.corner, 0.25);

    // Every chip's shadow, the first one's radius.
    const auto chip_triangles = ui.triangles(look::PARCHMENT);
    const std::vector<Box> chips = blobs(chip_triangles);
    std::size_t chip_count = 0;
    for (const ControlsGroup& g : groups) {
      for (const ControlsRow& r : g.rows) chip_count += r.chips.size();
    }
    // Chips of one row touch through their 4-point gaps only when that gap is under the
    // fringe: every chip stands apart.
    EXPECT_EQ(chips.size(), chip_count);
    // The topmost chip, and the leftmost among those equally high.
    const Box first = *std::min_element(chips.begin(), chips.end(), [](const Box& a, const Box& b) {
      return std::tie(a[1], a[0]) < std::tie(b[1], b[0]);
    });
    // 19m high less half a point at each end: 18 at full size, 10.4 at 0.6. The cap below then
    // gives radii of 8.5 and 4.7, under the nominal 10 and 6.
    EXPECT_NEAR(first[3] - first[1], 19 * c.m - 1, 0.01);
    // The GUI caps a radius at half the height less one: the chips' ends are round.
    EXPECT_NEAR(top_left_radius(chip_triangles, first), std::min(c.chip, 19 * c.m / 2 - 1), 0.25);

    // Ruled lines 5m apart from 8m below the top while above the footer band, counted by
    // their triangles against one such line's (last, in a frame of its own).
    int want_lines = 0;
    // Adds up in the same steps as the lines should, and stops before one that would reach the
    // footer's 20m band.
    for (float ly = y + 8 * c.m; ly < y + painted.y - 20 * c.m; ly += 5 * c.m) ++want_lines;
    // Kept now, because the single-line frame at the end replaces the harness's triangles.
    const std::size_t rule_triangles = ui.triangles(RULE).size();
    float first_rule = FLT_MAX;
    for (const DrawnTriangle& t : ui.triangles(RULE)) {
      for (const ImVec2& p : t.points) first_rule = std::min(first_rule, p.y);
    }
    EXPECT_NEAR(first_rule, y + 8 * c.m, 2 * c.m);

    // The pills: ATTACK red with a gold outline, MOVE ink; with nothing lit the only red below
    // the title is ATTACK's.
    const float ph = 4 * c.m + kit::text_size({TextFace::regular, 10 * c.m}, "MOVE").y;
    // 14m above the title, the title's own height and 7m below it; the heart is sought around this
    // height.
    const float underline =
        y + 14 * c.m + kit::text_size({TextFace::regular, 19 * c.m}, "CONTROLS").y + 7 * c.m;
    std::vector<Box> reds = blobs(ui.triangles(look::RED));
    std::erase_if(reds, [&](const Box& b) { return b[1] < underline + 6 * c.m; });  // the heart
    // Must hold before reds[0] is read. A second shape would mean that a chip is lit although the
    // aim text "x" names none.
    ASSERT_EQ(reds.size(), 1U);
    const Box pill = reds[0];
    EXPECT_NEAR(pill[3] - pill[1], ph - 1, 0.05);
    EXPECT_NEAR(pill[2] - pill[0],
                kit::text_size({TextFace::regular, 10 * c.m}, "ATTACK").x + 18 * c.m - 1, 1.0);
    const auto gold = ui.bounds(look::GOLD);
    ASSERT_TRUE(gold);
    // The outline runs around the pill, so gold must reach further left and further down than the
    // red fill.
    EXPECT_LT((*gold)[0], pill[0]);
    EXPECT_GT((*gold)[3], pill[3]);
    // MOVE's pill lies right over ATTACK's, its first group's rows between.
    const float move_top = pill[1] - 0.5F - (10 + 5 + 5 * 24) * c.m - ph;
    // A point near the pill's left end at half its height must lie on ink and, by the next check,
    // not on red.
    EXPECT_TRUE(covers(ui.triangles(look::INK), ImVec2(pill[0] + 4 * c.m, move_top + ph / 2)));
    EXPECT_FALSE(covers(ui.triangles(look::RED), ImVec2(pill[0] + 4 * c.m, move_top + ph / 2)));

    ui.now += 0.02;
    ui.frame([&] {
      ImGui::GetBackgroundDrawList()->AddLine(ImVec2(x + 2 * c.m, y + 8 * c.m),
                                              ImVec2(x + painted.x - 2 * c.m, y + 8 * c.m), RULE,
                                              c.m);
    });
    // What one ruled line costs in triangles at this scale, taken from a line of the same width
    // and ends drawn alone.
    const std::size_t per_line = ui.triangles(RULE).size();
    ASSERT_GT(per_line, 0U);
    // A remainder would mean that something other than whole ruled lines was drawn in this colour.
    EXPECT_EQ(rule_triangles % per_line, 0U);
    EXPECT_EQ(rule_triangles / per_line, static_cast<std::size_t>(want_lines));
  }
}

TEST(ControlsCard, OnlyTheAimGroupsChipOfTheAimTextIsLit) {
  UiHarness ui(ImVec2(1600, 900));
  // The lit chips' red bodies: the red shapes but the heart and the ATTACK pill.
  const auto lit = [&](const settings::Keys& keys, std::string_view aim) {
    const std::vector<ControlsGroup> groups = controls_groups(keys);
    ui.now += 0.02;
    ui.frame([&] {
      (void)draw_controls_card(*ImGui::GetBackgroundDrawList(),
                               split_groups_into_columns(groups, 1), 1.0F, PaintCard{10, 10}, aim);
    });
    // One column puts the groups under each other, so the red shapes come in a fixed order.
    std::vector<Box> reds = blobs(ui.triangles(look::RED));
    // The heart under the title, then the ATTACK pill, come first.
    reds.erase(reds.begin(), reds.begin() + std::min<std::ptrdiff_t>(2, std::ssize(reds)));
    return reds;
  };
  settings::Keys keys;
  // Neither a text that no chip carries nor an empty one may light anything.
  EXPECT_TRUE(lit(keys, "x").empty());
  EXPECT_TRUE(lit(keys, "").empty());
  const std::vector<Box> one = lit(keys, "1");
  ASSERT_EQ(one.size(), 1U);
  // Now two groups have a chip reading "2", so a single lit shape below shows that the group
  // counts as well as the text.
  keys.a = Binding::key(KeyCode::Digit2);  // MENUS' first chip reads "2" too
  const std::vector<Box> two = lit(keys, "2");
  ASSERT_EQ(two.size(), 1U);
  // The second chip of the same row.
  EXPECT_NEAR(two[0][1], one[0][1], 0.01);
  // One chip further right: the width of "1" plus 18 at full size, the same step the column
  // measure uses for a chip.
  EXPECT_NEAR(two[0][0] - one[0][0], kit::text_size({TextFace::regular, 11}, "1").x + 18, 0.01);
  // The lit chip's text is white on its red body.
  bool white_text = false;
  // The harness still holds the last frame, the one drawn for "2", so its box is the one to
  // search.
  for (const DrawnTriangle& t : ui.triangles(look::WHITE)) {
    white_text =
        white_text || (t.textured && t.points[0].x > two[0][0] && t.points[0].x < two[0][2] &&
                       t.points[0].y > two[0][1] && t.points[0].y < two[0][3]);
  }
  EXPECT_TRUE(white_text);
}

TEST(ControlsCard, TheChoiceTakesTheLargestFitUpToFullSizeAndTheLaterPairOnATie) {
  UiHarness ui(ImVec2(1600, 900));
  const std::vector<ControlsGroup> groups = controls_groups(settings::Keys{});
  constexpr float INF = std::numeric_limits<float>::infinity();
  struct Want {
    std::size_t area;
    int columns;
    float scale;
    bool painted = true;  // an area of no number has no centre to paint at
  };
  // The areas come from a function because they depend on the card's natural sizes, which are
  // measured inside the frame.
  struct Case {
    const char* name;
    std::function<std::vector<CardArea>(const std::array<ImVec2, 3>&)> areas;
    std::optional<Want> want;
  };
  // The three-column card is the widest and least tall: an area of its shape at scale s fits
  // it at s and the others at less.
  const auto shaped = [](float s) {
    // s is captured by value, since the returned function is called long after shaped has ended.
    return [s](const std::array<ImVec2, 3>& n) {
      // The extra 8 points in each direction are margin and don't count towards the fit; that is
      // also why the 8 x 8 area has no room at all.
      return std::vector<CardArea>{{0, 0, s * n[2].x + 8, s * n[2].y + 8}};
    };
  };
  // The 1e-5 keeps the 0.6 case from falling under the limit by rounding. In the huge areas all
  // column counts reach the cap of 1, so the last one, 3, wins; of two such areas the second wins.
  // A later area that fits less well doesn't.
  const std::vector<Case> cases = {
      {"none", [](const auto&) { return std::vector<CardArea>{}; }, std::nullopt},
      {"8 x 8", [](const auto&) { return std::vector<CardArea>{{0, 0, 8, 8}}; }, std::nullopt},
      {"fit 0.59", shaped(0.59F), std::nullopt},
      {"fit 0.6", shaped(0.6F + 1e-5F), Want{0, 3, 0.6F}},
      {"huge", [](const auto&) { return std::vector<CardArea>{{-50, 20, 4000, 3000}}; },
       Want{0, 3, 1.0F}},
      {"two huge",
       [](const auto&) { return std::vector<CardArea>{{0, 0, 4000, 3000}, {5000, 0, 9000, 3000}}; },
       Want{1, 3, 1.0F}},
      {"a large one before a smaller",
       [](const auto&) { return std::vector<CardArea>{{0, 0, 4000, 3000}, {0, 0, 300, 300}}; },
       Want{0, 3, 1.0F}},
      {"a height that is no number",
       [](const auto&) { return std::vector<CardArea>{{0, INF, 4000, INF}}; },
       Want{0, 3, 1.0F, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CardChoice> got;
    std::vector<CardArea> areas;
    ui.now += 0.02;
    ui.frame([&] {
      ImDrawList& list = *ImGui::GetBackgroundDrawList();
      std::array<ImVec2, 3> natural;
      for (int n = 1; n <= 3; ++n) {
        // Sizes at scale 1 for one, two and three columns, stored at n - 1.
        natural[static_cast<std::size_t>(n - 1)] =
            draw_controls_card(list, split_groups_into_columns(groups, n), 1.0F, MeasureCard{}, "");
      }
      areas = c.areas(natural);
      // The choice just measures, so a panel found after the frame was painted by
      // show_controls_page on the next line.
      got = choose_controls_card(list, areas, groups);
      show_controls_page(list, areas, settings::Keys{}, "1");
    });
    // Stops here on a mismatch, because got is dereferenced below whenever a choice is wanted.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    const auto panel = ui.bounds(look::CREAM);
    // No panel may appear without a choice. The area with infinite top and bottom still yields
    // one, but its centre is no number and nothing is painted.
    EXPECT_EQ(panel.has_value(), c.want && c.want->painted);
    if (!c.want) continue;
    EXPECT_EQ(got->area, c.want->area);
    EXPECT_EQ(got->columns, c.want->columns);
    EXPECT_NEAR(got->scale, c.want->scale, 1e-4);
    const CardArea& a = areas[got->area];
    if (c.want->painted) {
      // The card's centre lies on the area's: in an area from 0 to 4000, a card 600 wide starts at
      // 1700.
      EXPECT_FLOAT_EQ(got->top_left.x, (a.min_x + a.max_x) / 2 - got->size.x / 2);
      EXPECT_FLOAT_EQ(got->top_left.y, (a.min_y + a.max_y) / 2 - got->size.y / 2);
      ASSERT_TRUE(panel);
      // The painted panel must sit where the choice said, half a point inside as with any filled
      // shape here.
      EXPECT_NEAR((*panel)[0], got->top_left.x + 0.5F, 0.01);
      EXPECT_NEAR((*panel)[3], got->top_left.y + got->size.y - 0.5F, 0.01);
    }
  }
}

}  // namespace
}  // namespace velmor::menus::controls_card
