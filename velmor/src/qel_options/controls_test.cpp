// The Controls category over headless frames: its key tables, the requests it applies, the
// captured left click, "Reset Default Keys" and the shortcut line.
#include "velmor/src/qel_options/controls.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/show_page.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {
namespace {

using settings::Binding;
using settings::BindingKind;
using settings::KeyCode;

// The Controls category in a tall test window, driven by the pointer.
struct ControlsRig {
  // The display is larger than the page window drawn in it: 10 + 860 = 870 of 900 across and 10 +
  // 1680 = 1690 of 1700 down.
  velmor::testing::UiHarness ui{ImVec2(900, 1700)};
  app::UiState state;
  settings::Settings s;
  app::seams::UiActions actions;

  ControlsRig() { state.menu_page = 2; }

  void frame() {
    // Time moves on before each frame, so a press and its release never share a timestamp.
    ui.now += 0.02;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(860, 1680));
      ImGui::Begin("controls page", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      {
        // The inner block ends the panel's lifetime before ImGui::End closes the window it was
        // opened in.
        const menus::look::LightPanel panel(1.0F, menus::look::PanelKind::settings);
        show_page({state, s, actions, nullptr, 600, 0});
      }
      ImGui::End();
    });
  }
  // Throws on a missing label, so a test stops with the name of the item instead of clicking at a
  // made-up place.
  [[nodiscard]] std::array<float, 4> rect(const std::string& label) const {
    const menus::kit::LoggedItem* found = ui.item(label);
    if (found == nullptr) throw std::runtime_error("no item " + label);
    return found->rect;
  }
  // Aims at the middle of the rectangle, {10, 20, 110, 40} giving (60, 30), and draws a frame so
  // that the page sees the pointer there before a button goes down.
  void move_to(const std::array<float, 4>& r) {
    ui.mouse = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    frame();
  }
  void press() {
    ui.mouse_down = true;
    frame();
  }
  void release() {
    ui.mouse_down = false;
    frame();
  }
  // Two frames run first so that the rectangle comes from a layout drawn after the last change.
  // With the move, the press and the release a click takes five frames, and the state afterwards
  // is that of the release frame.
  void click(const std::string& label) {
    frame();
    frame();
    move_to(rect(label));
    press();
    release();
  }
  // The slots of the key cells in drawing order.
  [[nodiscard]] std::vector<std::size_t> key_slots() const {
    // Compares each logged label with the cell id of each slot, so other items drop out and the
    // log's order is kept.
    std::vector<std::size_t> out;
    for (const auto& item : ui.items()) {
      for (std::size_t i = 0; i < settings::Keys::SLOT_COUNT; ++i) {
        if (item.label == key_cell_id(i)) out.push_back(i);
      }
    }
    return out;
  }
};

// 21 slots show at first and the extra header adds 17 to 21 at the end, which makes 26: each slot
// from 0 to 25 exactly once.
TEST(ControlsCategory, TheKeyTablesHoldTheirSlotsInOrderAndTheExtraOnesFoldOut) {
  ControlsRig rig;
  rig.frame();
  rig.frame();
  const std::vector<std::size_t> shown = {12, 13, 14, 15, 23, 4, 16, 5, 24, 25, 3,
                                          8,  9,  10, 11, 22, 0, 1,  2, 6,  7};
  EXPECT_EQ(rig.key_slots(), shown);
  rig.click("qel_kb_extra_header");
  rig.frame();
  std::vector<std::size_t> all = shown;
  for (const std::size_t slot : {17, 18, 19, 20, 21}) all.push_back(slot);
  EXPECT_EQ(rig.key_slots(), all);
  // A cell's text is the binding's label, the waiting text while it waits.
  const auto& items = rig.ui.items();
  // Relies on a cell's text being logged directly before its id. The search starts at 1 because
  // the first item has none before it, and an id that was not drawn gives an empty string.
  const auto text_before = [&](const std::string& id) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (items[i].label == id) return items[i - 1].label;
    }
    return std::string();
  };
  EXPECT_EQ(text_before(key_cell_id(12)), "W");
  EXPECT_EQ(text_before(key_cell_id(4)), "Left Click");
  EXPECT_EQ(text_before(key_cell_id(23)), "ShiftLeft");
  // Rows a slot above 25 would name are refused.
  const std::array<KeyRow, 2> rows = {{{26, "Nothing"}, {0, "A"}}};
  std::optional<std::size_t> key;
  std::optional<std::size_t> pad;
  BindingRequests requests;
  rig.ui.frame([&] {
    ImGui::Begin("rows");
    keyboard_rows("rows", page_geometry(600, 0), rows, rig.s.keys, {key, pad}, requests);
    ImGui::End();
  });
  // Slot 26 is the first past the end. The valid row behind it still appears, so a refusal skips
  // its own row and not the rest of the table.
  EXPECT_EQ(rig.ui.item(key_cell_id(26)), nullptr);
  EXPECT_NE(rig.ui.item(key_cell_id(0)), nullptr);
}

TEST(ControlsCategory, TheClickThatStartsACaptureIsNotItsBindingButTheNextClickIs) {
  ControlsRig rig;
  rig.frame();
  rig.frame();
  rig.move_to(rig.rect(key_cell_id(12)));
  rig.press();
  // The capture starts on the release, so the press alone must leave nothing waiting.
  EXPECT_FALSE(rig.state.key_rebind);
  rig.release();
  EXPECT_EQ(rig.state.key_rebind, 12U);
  // An idle frame gives the starting click a chance to be taken by mistake; the slot must still
  // hold W after it.
  rig.frame();
  EXPECT_EQ(rig.s.keys.circle_up, Binding::key(KeyCode::KeyW));
  // Pressed and released away from the rows: bound on the release.
  rig.ui.mouse = ImVec2(700, 30);
  rig.frame();
  rig.press();
  EXPECT_EQ(rig.state.key_rebind, 12U);
  rig.release();
  EXPECT_FALSE(rig.state.key_rebind);
  // Comparing the whole table shows that slot 12 changed and that no other slot did.
  settings::Keys expected;
  expected.set_binding(12, Binding::of(BindingKind::MouseLeft));
  EXPECT_EQ(rig.s.keys, expected);
  EXPECT_EQ(rig.s.keys.circle_up, Binding::of(BindingKind::MouseLeft));

  // A drag is no click.
  rig.click(key_cell_id(13));
  ASSERT_EQ(rig.state.key_rebind, 13U);
  // The button goes down at y 20 and comes up at y 80. Those 60 pixels make it a drag, so slot 13
  // goes on waiting.
  rig.ui.mouse = ImVec2(700, 20);
  rig.press();
  rig.ui.mouse = ImVec2(700, 80);
  rig.frame();
  rig.release();
  EXPECT_EQ(rig.state.key_rebind, 13U);
  // The waiting button's own second click binds the left button too.
  rig.click(key_cell_id(13));
  EXPECT_FALSE(rig.state.key_rebind);
  EXPECT_EQ(rig.s.keys.circle_down, Binding::of(BindingKind::MouseLeft));
}

TEST(ControlsCategory, ClearAndResetChangeTheTablesAsTheSettingsRulesDo) {
  ControlsRig rig;
  rig.click(key_clear_id(23));
  EXPECT_EQ(rig.s.keys.sprint, Binding::unbound());
  // The release frame still drew the button that was clicked, so its absence can be seen only one
  // frame later.
  rig.frame();
  EXPECT_EQ(rig.ui.item(key_clear_id(23)), nullptr);
  EXPECT_FALSE(rig.state.key_rebind);

  // "Reset Default Keys" ends a capture and brings back every default, the mouse ones too.
  rig.s.keys.l = Binding::key(KeyCode::KeyZ);
  rig.s.keys.free_camera = Binding::unbound();
  rig.click(key_cell_id(0));
  ASSERT_EQ(rig.state.key_rebind, 0U);
  rig.click("Reset Default Keys");
  EXPECT_EQ(rig.s.keys, settings::Keys{});
  EXPECT_EQ(rig.s.keys.l, Binding::of(BindingKind::MouseLeft));
  EXPECT_EQ(rig.s.keys.free_camera, Binding::of(BindingKind::MouseRight));
  EXPECT_EQ(rig.s.keys.center_camera, Binding::of(BindingKind::MouseMiddle));
  EXPECT_FALSE(rig.state.key_rebind);
  // Clearing, capturing and resetting all edit the settings directly, so no action is queued for
  // the app.
  EXPECT_TRUE(rig.actions.empty());
}

TEST(ControlsCategory, TheShortcutLineLeadsWithShiftOrTheSprintKey) {
  settings::Keys keys;
  // Only the first shortcut differs between the modes; this tail is the same for all three.
  const std::string rest =
      " \u00B7 H = Hide Pause Bottom \u00B7 1 / 2 / 3 = Aim Mode \u00B7 Tab = Fast Forward \u00B7 "
      "F9 = Cycle Layout \u00B7 F11 = Fullscreen \u00B7 Esc = Menu";
  EXPECT_EQ(shortcut_line(settings::SprintMode::Classic, keys), "Shift = Walk" + rest);
  EXPECT_EQ(shortcut_line(settings::SprintMode::HoldButton, keys),
            "ShiftLeft = Sprint / Dodge (On Foot)" + rest);
  // Outside Classic the line names whatever sprint is bound to, a mouse button as well as a key.
  keys.sprint = Binding::of(BindingKind::MouseBack);
  EXPECT_EQ(shortcut_line(settings::SprintMode::ToggleButton, keys),
            "Mouse 4 = Sprint / Dodge (On Foot)" + rest);
}

}  // namespace
}  // namespace velmor::qel_options
