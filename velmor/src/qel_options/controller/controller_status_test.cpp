// The controller status line and the stick previews over headless frames: texts, dots, the
// dead-zone ring and where the stick dot lands.
#include "velmor/src/qel_options/controller/controller_status.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/menus/ui_meshes.hpp"
#include "velmor/src/qel_options/controller/pad_label_style.hpp"

namespace velmor::qel_options {
namespace {

using velmor::testing::UiHarness;

constexpr ImU32 DOT_GREEN = IM_COL32(0x2C, 0x8E, 0x4A, 0xFF);
constexpr ImU32 DOT_GREY = IM_COL32(0x9A, 0x8E, 0x82, 0xFF);
constexpr ImU32 DOT_RED = IM_COL32(0xDE, 0x20, 0x24, 0xFF);
constexpr ImU32 DOT_INK = IM_COL32(0x1A, 0x14, 0x12, 0xFF);
constexpr ImU32 RING_COLOUR = IM_COL32(226, 29, 39, 26);

struct StatusRig {
  UiHarness ui{ImVec2(800, 400)};
  std::function<void()> body;
  void frame() {
    ui.now += 0.02;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 400));
      ImGui::Begin("status", nullptr, ImGuiWindowFlags_NoDecoration);
      body();
      ImGui::End();
    });
  }
};

TEST(ControllerStatusRows, TheLineNamesThePadsOrTheMotionDeviceOrNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::optional<std::string> motion;
    const char* text;
    ImU32 dot;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt, "No controller detected", DOT_GREY},
      {"one pad", {"Pad One"}, std::nullopt, "Pad One", DOT_GREEN},
      {"three pads", {"A", "B", "C"}, "Joy-Con", "A (+2 more)", DOT_GREEN},
      {"only the HID device", {}, "Joy-Con", "Joy-Con (HID)", DOT_GREEN},
  };
  StatusRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gamepad::ConnectedPads pads;
    pads.names = c.names;
    pads.motion_device_name = c.motion;
    const ControllerStatus status = controller_status(&pads);
    EXPECT_EQ(controller_status_text(status), c.text);
    rig.body = [&] { controller_status_block(status); };
    rig.frame();
    const auto dot = rig.ui.bounds(c.dot);
    ASSERT_TRUE(dot);
    EXPECT_FALSE(rig.ui.bounds(c.dot == DOT_GREEN ? DOT_GREY : DOT_GREEN));
    // A 4.2 dot in the middle of the 10 x 14 space at the window's cursor (8, 8).
    EXPECT_NEAR(((*dot)[0] + (*dot)[2]) / 2, 8 + 5, 0.3);
    EXPECT_NEAR(((*dot)[1] + (*dot)[3]) / 2, 8 + 7, 0.3);
    EXPECT_NEAR((*dot)[2] - (*dot)[0], 2 * 4.2, 1.2);
  }
  EXPECT_EQ(controller_status_text(controller_status(nullptr)), "No controller detected");
}

TEST(ControllerStatusRows, ThePreviewsRingFollowsTheDeadZoneAndTheDotTheStick) {
  struct Ring {
    float dead_zone, radius;
  };
  StatusRig rig;
  for (const Ring& r : {Ring{0, 2}, Ring{0.1F, 2.1F}, Ring{0.9F, 9.45F}, Ring{0.3F, 6.3F}}) {
    EXPECT_FLOAT_EQ(dead_zone_ring_radius(r.dead_zone), r.radius) << r.dead_zone;
    rig.body = [&] { draw_stick_preview('R', 0, 0, r.dead_zone); };
    rig.frame();
    const auto ring = rig.ui.bounds(RING_COLOUR);
    ASSERT_TRUE(ring) << r.dead_zone;
    // Filled inside its anti-aliased fringe.
    EXPECT_NEAR(((*ring)[2] - (*ring)[0]) / 2, r.radius, 0.75) << r.dead_zone;
  }

  struct Dot {
    const char* what;
    float x, y, dead_zone;
    ImU32 colour;
    float dx, dy;
  };
  const float diagonal = 17.5F / std::sqrt(2.0F);
  const Dot dots[] = {
      {"full up-right", 1, 1, 0.1F, DOT_RED, diagonal, -diagonal},
      {"at the dead zone", 0.1F, 0, 0.1F, DOT_INK, 1.75F, 0},
      {"just past it", 0, -0.2F, 0.1F, DOT_RED, 0, 3.5F},
  };
  for (const Dot& d : dots) {
    SCOPED_TRACE(d.what);
    rig.body = [&] { draw_stick_preview('L', d.x, d.y, d.dead_zone); };
    rig.frame();
    // The preview at the window's cursor (8, 8): its centre at (31, 31). A dark dot shares the
    // outline's ink: it shows as no red.
    if (d.colour == DOT_RED) {
      const auto dot = rig.ui.bounds(DOT_RED);
      ASSERT_TRUE(dot);
      EXPECT_NEAR(((*dot)[0] + (*dot)[2]) / 2, 31 + d.dx, 0.3);
      EXPECT_NEAR(((*dot)[1] + (*dot)[3]) / 2, 31 + d.dy, 0.3);
    } else {
      EXPECT_FALSE(rig.ui.bounds(DOT_RED));
    }
  }
}

TEST(ControllerStatusRows, TheRingIsPaintedStraightAndReachesTheFramePremultiplied) {
  StatusRig rig;
  rig.body = [&] {
    stick_previews_row({.names = {},
                        .motion_device_name = {},
                        .left_x = 0,
                        .left_y = 0,
                        .right_x = 0.5F,
                        .right_y = 0},
                       0.1F);
  };
  rig.frame();
  const ImDrawData& drawn = rig.ui.frame(rig.body);
  EXPECT_FALSE(rig.ui.triangles(RING_COLOUR).empty());
  bool found = false;
  for (const auto& mesh : menus::ui_meshes(drawn, 1.0F, 800, 400)) {
    for (const auto& v : mesh.vertices) {
      found = found || v.colour == std::array<std::uint8_t, 4>{0x17, 0x03, 0x04, 0x1A};
    }
  }
  EXPECT_TRUE(found);
  // Two previews 6 apart: two rings, the right stick's first.
  const auto rings = rig.ui.bounds(RING_COLOUR);
  ASSERT_TRUE(rings);
  EXPECT_NEAR((*rings)[2] - (*rings)[0], 46 + 6 + 2.1 * 2, 1.5);
}

TEST(PadLabelStyles, EntriesAndTheClosedTextOfAuto) {
  EXPECT_EQ(entry_text(settings::PadLabels::Auto), "Auto (detect controller)");
  EXPECT_EQ(entry_text(settings::PadLabels::Xbox), "Xbox / Steam Deck");
  EXPECT_EQ(entry_text(settings::PadLabels::PlayStation), "PlayStation");
  EXPECT_EQ(entry_text(settings::PadLabels::Nintendo), "Nintendo Switch");
  EXPECT_EQ(entry_text(settings::PadLabels::Generic), "Generic / Positional");
  using gamepad::PadStyle;
  struct Case {
    std::optional<PadStyle> kind;
    const char* text;
  };
  for (const Case& c :
       {Case{std::nullopt, "Auto (Generic)"}, Case{PadStyle::Generic, "Auto (Generic)"},
        Case{PadStyle::Xbox, "Auto (Xbox / Deck)"},
        Case{PadStyle::PlayStation, "Auto (PlayStation)"},
        Case{PadStyle::Nintendo, "Auto (Nintendo)"}}) {
    EXPECT_EQ(pad_label_style_text(settings::PadLabels::Auto, c.kind), c.text);
    EXPECT_EQ(label_style(settings::PadLabels::Auto, c.kind), c.kind.value_or(PadStyle::Generic));
  }
  EXPECT_EQ(pad_label_style_text(settings::PadLabels::PlayStation, PadStyle::Xbox), "PlayStation");
  EXPECT_EQ(label_style(settings::PadLabels::Nintendo, PadStyle::Xbox), PadStyle::Nintendo);
}

}  // namespace
}  // namespace velmor::qel_options
