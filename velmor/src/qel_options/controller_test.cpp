// The Controller category over headless frames: presets, the action rows in each label style,
// the closing note and the gyro calibration.
#include "velmor/src/qel_options/controller.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/qel_options/show_page.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {
namespace {

using gamepad::PadStyle;

struct ControllerRig {
  velmor::testing::UiHarness ui{ImVec2(900, 1700)};
  app::UiState state;
  settings::Settings s;
  app::seams::UiActions actions;
  std::optional<gamepad::ConnectedPads> pads;

  ControllerRig() { state.menu_page = 3; }

  void frame() {
    ui.now += 0.02;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(860, 1680));
      ImGui::Begin("controller page", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      {
        const menus::look::LightPanel panel(1.0F, menus::look::PanelKind::settings);
        show_page({state, s, actions, pads ? &*pads : nullptr, 600, 0});
      }
      ImGui::End();
    });
  }
  [[nodiscard]] std::array<float, 4> rect(const std::string& label) const {
    const menus::kit::LoggedItem* found = ui.item(label);
    if (found == nullptr) throw std::runtime_error("no item " + label);
    return found->rect;
  }
  void click(const std::string& label) {
    frame();
    frame();
    const auto r = rect(label);
    ui.mouse = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
  }
  // A primary flat button's red face lies in its rectangle.
  [[nodiscard]] bool primary(const std::string& label) const {
    const auto r = rect(label);
    for (const auto& t : ui.triangles(menus::look::RED)) {
      const ImVec2 p = t.points[0];
      if (p.x >= r[0] && p.x <= r[2] && p.y >= r[1] && p.y <= r[3]) return true;
    }
    return false;
  }
  // The text drawn on the cell logged under `id`: the flat button logs it just before.
  [[nodiscard]] std::string text_of(const std::string& id) const {
    const auto& items = ui.items();
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (items[i].label == id) return items[i - 1].label;
    }
    return {};
  }
};

TEST(ControllerCategory, APresetIsPrimaryWhileThePadEqualsItAndAClickWritesIt) {
  const auto presets = pad_presets();
  ASSERT_EQ(presets.size(), 3U);
  EXPECT_EQ(presets[0].pad, settings::PadButtons{});
  ControllerRig rig;
  rig.s.pad = presets[1].pad;
  rig.frame();
  rig.frame();
  EXPECT_FALSE(rig.primary("Default (All Fire)"));
  EXPECT_TRUE(rig.primary("Swap RB / RT"));
  EXPECT_FALSE(rig.primary("No ZL / ZR"));
  rig.s.pad.y = 3;
  rig.frame();
  for (const PadPreset& p : presets) EXPECT_FALSE(rig.primary(std::string(p.name))) << p.name;

  rig.click(pad_cell_id(12));
  ASSERT_EQ(rig.state.pad_rebind, 12U);
  rig.click("No ZL / ZR");
  EXPECT_FALSE(rig.state.pad_rebind);
  EXPECT_EQ(rig.s.pad, presets[2].pad);
  EXPECT_EQ(rig.s.pad.zl, 0);
  EXPECT_TRUE(rig.primary("No ZL / ZR"));
}

TEST(ControllerCategory, ActionRowsInTheirOrderNamedInTheLabelStyleWithClearsOnBoundOptionals) {
  const std::vector<std::size_t> order = {14, 4, 12, 13, 5, 15, 0, 1, 2, 3, 10, 11, 9, 8, 6, 7};
  const auto actions = pad_actions();
  for (std::size_t i = 0; i < actions.size(); ++i) EXPECT_EQ(actions[i].slot, order[i]);
  EXPECT_EQ(actions[0].label, "Sprint / Dodge");
  EXPECT_EQ(actions[4].label, "Z-Target / Recenter (R)");
  EXPECT_EQ(actions[15].label, "Select");

  ControllerRig rig;
  rig.s.pad.free_camera = 0;
  rig.s.pad.zr = 0;
  rig.frame();
  rig.frame();
  std::vector<std::size_t> drawn;
  for (const auto& item : rig.ui.items()) {
    for (std::size_t slot = 0; slot < 16; ++slot) {
      if (item.label == pad_cell_id(slot)) drawn.push_back(slot);
    }
  }
  EXPECT_EQ(drawn, order);
  for (std::size_t slot = 0; slot < 16; ++slot) {
    const bool clearable = slot == 14 || slot == 12;  // 13 and 15 are unbound
    EXPECT_EQ(rig.ui.item(pad_clear_id(slot)) != nullptr, clearable) << slot;
    const auto r = rig.rect(pad_cell_id(slot));
    EXPECT_FLOAT_EQ(r[2] - r[0], 138.0F);
    EXPECT_FLOAT_EQ(r[3] - r[1], 26.0F);
  }

  struct Style {
    settings::PadLabels labels;
    std::optional<PadStyle> kind;
    PadStyle style;
  };
  for (const Style& c :
       {Style{settings::PadLabels::Xbox, std::nullopt, PadStyle::Xbox},
        Style{settings::PadLabels::PlayStation, std::nullopt, PadStyle::PlayStation},
        Style{settings::PadLabels::Nintendo, PadStyle::Xbox, PadStyle::Nintendo},
        Style{settings::PadLabels::Generic, std::nullopt, PadStyle::Generic},
        Style{settings::PadLabels::Auto, PadStyle::PlayStation, PadStyle::PlayStation},
        Style{settings::PadLabels::Auto, std::nullopt, PadStyle::Generic}}) {
    rig.s.pad_labels = c.labels;
    if (c.kind) {
      rig.pads = gamepad::ConnectedPads{};
      rig.pads->names = {"Pad"};
      rig.pads->kind = c.kind;
    } else {
      rig.pads.reset();
    }
    rig.frame();
    for (const std::size_t slot : {0, 4, 14, 13}) {
      EXPECT_EQ(rig.text_of(pad_cell_id(slot)),
                gamepad::button_glyph_names(rig.s.pad.slot(slot), c.style))
          << slot << " " << static_cast<int>(c.labels);
    }
  }
  EXPECT_EQ(rig.text_of(pad_cell_id(13)), "Unbound");

  // A cell starts a pad capture and ends a key one; "×" unbinds its row.
  rig.state.key_rebind = 3;
  rig.click(pad_cell_id(14));
  EXPECT_EQ(rig.state.pad_rebind, 14U);
  EXPECT_FALSE(rig.state.key_rebind);
  EXPECT_EQ(rig.text_of(pad_cell_id(14)), "Press button...");
  EXPECT_TRUE(rig.primary(pad_cell_id(14)));
  rig.click(pad_clear_id(12));
  EXPECT_EQ(rig.s.pad.zl, 0);
  rig.frame();
  EXPECT_EQ(rig.ui.item(pad_clear_id(12)), nullptr);
}

TEST(ControllerCategory, TheNoteNamesL3AsSprintOnlyWhileADedicatedModeHasIt) {
  settings::Settings s;
  const std::string sprint = "L3 (Click) = Sprint / Dodge (On Foot)";
  const std::string centre = "L3 (Click) = Center camera";
  EXPECT_NE(std::string(controller_note(s)).find(centre), std::string::npos);  // Classic
  s.pad_sprint_mode = settings::SprintMode::HoldButton;
  EXPECT_NE(std::string(controller_note(s)).find(sprint), std::string::npos);
  s.pad.set_binding(14, 8);
  EXPECT_NE(std::string(controller_note(s)).find(centre), std::string::npos);
  s.pad_sprint_mode = settings::SprintMode::ToggleButton;
  s.pad.sprint = 14;
  EXPECT_NE(std::string(controller_note(s)).find(sprint), std::string::npos);
}

TEST(ControllerCategory, CalibrateGyroAsksForTheCalibrationAndNothingElseChanges) {
  ControllerRig rig;
  const settings::Settings before = rig.s;
  rig.click("Calibrate Gyro");
  ASSERT_EQ(rig.actions.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<app::action::CalibrateGyro>(rig.actions[0]));
  EXPECT_EQ(rig.s, before);
}

}  // namespace
}  // namespace velmor::qel_options
