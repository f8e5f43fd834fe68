// Binding texts, the desktop grids' captures and the page's binding and clear buttons over
// headless frames.
#include "velmor/src/qel_options/bindings/binding_rows.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/qel_options/bindings/binding_label.hpp"
#include "velmor/src/qel_options/bindings/sprint_mode_options.hpp"
#include "velmor/src/settings/bindings.hpp"

namespace velmor::qel_options {
namespace {

using settings::Binding;
using settings::BindingKind;
using settings::KeyCode;
using velmor::testing::UiHarness;

// Checks both text functions against tables, covering each kind of binding and the pad codes up to
// the first one without a glyph name.
TEST(BindingLabels, KeysLoseTheirLeadMiceAreNamedAndTheRestIsUnbound) {
  struct Case {
    Binding binding;
    const char* label;
  };
  const Case cases[] = {
      {Binding::mouse_other(7), "Mouse 7"},
      {Binding::key(KeyCode::Space), "Space"},
      {Binding::key(KeyCode::Digit0), "0"},
      {Binding::key(KeyCode::KeyW), "W"},
      {Binding::key(KeyCode::ArrowUp), "Up"},
      {Binding::key(KeyCode::ShiftLeft), "ShiftLeft"},
      {Binding::key(KeyCode::Numpad0), "Numpad0"},
      {Binding::key(KeyCode::F2), "F2"},
      {Binding::of(BindingKind::MouseLeft), "Left Click"},
      {Binding::of(BindingKind::MouseRight), "Right Click"},
      {Binding::of(BindingKind::MouseMiddle), "Middle Click"},
      {Binding::of(BindingKind::MouseBack), "Mouse 4"},
      {Binding::of(BindingKind::MouseForward), "Mouse 5"},
      {Binding::of(BindingKind::MouseWheelUp), "Scroll Up"},
      {Binding::of(BindingKind::MouseWheelDown), "Scroll Down"},
      {Binding::unbound(), "Unbound"},
      {Binding::mouse(12, 0), "Unbound"},
  };
  // The label is streamed into the message so that a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(binding_label(c.binding), c.label) << c.label;

  const char* const names[] = {"Unbound",
                               "Bottom face",
                               "Right face",
                               "C",
                               "Top face",
                               "Left face",
                               "Z",
                               "LB / L1",
                               "RB / R1",
                               "LT / L2",
                               "RT / R2",
                               "Back / Select",
                               "Start",
                               "Home",
                               "L3 (Click Stick)",
                               "R3 (Click Stick)",
                               "D-pad up",
                               "D-pad down",
                               "D-pad left",
                               "D-pad right",
                               "Button 20"};
  // The loop runs through 20 to cover both sides of the limit: 19 is still "D-pad right", 20 is
  // the first numbered text.
  for (std::uint16_t code = 0; code <= 20; ++code) EXPECT_EQ(pad_button_name(code), names[code]);
}

// Rows in a test window, clicked with the pointer.
struct RowsRig {
  // The captures live here and the rows get references to them, so a click in one frame is seen by
  // the rows in the next.
  UiHarness ui{ImVec2(1200, 900)};
  std::optional<std::size_t> key;
  std::optional<std::size_t> pad;
  BindingRequests requests;
  std::function<void()> body;

  void frame() {
    // Moves the harness clock on by 20 ms, so successive frames have different times.
    ui.now += 0.02;
    // Requests belong to one frame. Clearing them first means a test sees only what the last frame
    // raised.
    requests.clear();
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(1180, 880));
      ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration);
      {
        // The inner braces end the panel's life before ImGui::End, so whatever it sets up is
        // undone while the window is still open.
        const menus::look::LightPanel panel(1.0F, menus::look::PanelKind::settings);
        body();
      }
      ImGui::End();
    });
  }
  [[nodiscard]] const menus::kit::LoggedItem& item(const std::string& label) const {
    const menus::kit::LoggedItem* found = ui.item(label);
    // Throwing ends the test with the missing name instead of following a null pointer.
    if (found == nullptr) throw std::runtime_error("no item " + label);
    return *found;
  }
  // Press and release over the item: the last frame is the release's.
  void click(const std::string& label) {
    // Lays out the rows once so that the item's rectangle matches the present state before the
    // pointer is aimed at it.
    frame();
    const auto& r = item(label).rect;
    // The rectangle is left, top, right, bottom, so this is its centre: 10, 10, 178, 36 gives 94,
    // 23.
    ui.mouse = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    // A frame with the pointer over the item and the button still up, so that the press in the
    // next frame starts on a hovered item.
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
  }
};

// Only stores the body. It captures by reference, so the rig, keys and pad must outlive each frame
// that runs it.
void desktop_grids(RowsRig& rig, const settings::Keys& keys, const settings::PadButtons& pad) {
  rig.body = [&] {
    if (ImGui::BeginTable("controls", 4)) {
      keyboard_binding_grid(keys, {rig.key, rig.pad}, rig.requests);
      ImGui::EndTable();
    }
    if (ImGui::BeginTable("controller", 4)) {
      pad_binding_grid(pad, {rig.key, rig.pad});
      ImGui::EndTable();
    }
  };
}

TEST(DesktopBindingGrids, ClicksStartEndAndHandOverCaptures) {
  const settings::Keys keys;
  settings::PadButtons pad;
  // Leaves one pad slot unbound, so the grid also draws a cell for code 0.
  pad.free_camera = 0;
  RowsRig rig;
  desktop_grids(rig, keys, pad);

  // Starts with a pad slot waiting, to show that the first key click takes the capture over.
  rig.pad = 3;
  rig.click(key_cell_id(16));
  EXPECT_EQ(rig.key, 16U);
  EXPECT_FALSE(rig.pad);
  EXPECT_FALSE(rig.requests.left_click_request);
  // Its second click asks for the left button and ends the capture.
  rig.click(key_cell_id(16));
  // Readable after the click because its final frame is the release frame, the one that raised the
  // request.
  EXPECT_EQ(rig.requests.left_click_request, 16U);
  EXPECT_FALSE(rig.key);

  // A waiting pad slot stays waiting; a key click ends it, and a pad click a key capture.
  rig.click(pad_cell_id(5));
  EXPECT_EQ(rig.pad, 5U);
  rig.click(pad_cell_id(5));
  // The second click on the same pad cell must neither end the capture nor ask for the left
  // button.
  EXPECT_EQ(rig.pad, 5U);
  EXPECT_FALSE(rig.requests.left_click_request);
  rig.click(key_cell_id(2));
  EXPECT_EQ(rig.key, 2U);
  EXPECT_FALSE(rig.pad);
  rig.click(pad_cell_id(15));
  EXPECT_EQ(rig.pad, 15U);
  EXPECT_FALSE(rig.key);

  // Two slots a row, cells at least 110 x 20.
  std::map<float, int> key_rows;
  for (std::size_t i = 0; i < settings::Keys::SLOT_COUNT; ++i) {
    const auto& r = rig.item(key_cell_id(i)).rect;
    // Cells of one row share their top edge, so counting by it gives the number of cells in each
    // row.
    ++key_rows[r[1]];
    EXPECT_GE(r[2] - r[0], 110.0F);
    EXPECT_GE(r[3] - r[1], 20.0F);
  }
  // 26 key slots at two a row make 13 rows.
  EXPECT_EQ(key_rows.size(), 13U);
  for (const auto& [y, n] : key_rows) EXPECT_EQ(n, 2) << y;
  std::map<float, int> pad_rows;
  for (std::size_t i = 0; i < settings::PadButtons::SLOT_COUNT; ++i)
    ++pad_rows[rig.item(pad_cell_id(i)).rect[1]];
  // 16 pad slots at two a row make 8 rows.
  EXPECT_EQ(pad_rows.size(), 8U);
}

TEST(PageBindingButtons, TheClearButtonShowsOnBoundOptionalSlotsAndBothRaiseTheRowActivity) {
  settings::Keys keys;
  RowsRig rig;
  rig.body = [&] {
    for (std::size_t i = 0; i < settings::Keys::SLOT_COUNT; ++i) {
      // The button takes the waiting flag from its caller, so the body derives it from the capture
      // in each frame as a screen would.
      const bool waiting = rig.key == i;
      binding_button_with_clear(waiting ? PAGE_KEY_WAITING : binding_label(keys.slot(i)), waiting,
                                i, keys.slot(i), {rig.key, rig.pad}, rig.requests);
    }
  };
  // The unbound pass runs second, so it also shows that clear buttons from the bound pass
  // disappear.
  for (const bool bound : {true, false}) {
    for (std::size_t i = 0; i < settings::Keys::SLOT_COUNT; ++i)
      keys.slot(i) = bound ? Binding::key(static_cast<KeyCode>(i)) : Binding::unbound();
    rig.frame();
    for (std::size_t i = 0; i < settings::Keys::SLOT_COUNT; ++i) {
      // These indices mirror the optional flags in the key slot table and must change together
      // with them.
      const bool optional = i == 16 || i == 17 || i == 23 || i == 24 || i == 25;
      EXPECT_EQ(rig.ui.item(key_clear_id(i)) != nullptr, bound && optional) << i << " " << bound;
      const auto& r = rig.item(key_cell_id(i)).rect;
      EXPECT_FLOAT_EQ(r[2] - r[0], 168.0F);
      EXPECT_FLOAT_EQ(r[3] - r[1], 26.0F);
    }
  }
  // Back to the default bindings after the unbound pass. Slots 23 and 24 must be bound by default,
  // or their clear buttons would not be found below.
  keys = settings::Keys{};
  rig.frame();
  const auto& cell = rig.item(key_cell_id(23)).rect;
  const auto& clear = rig.item(key_clear_id(23)).rect;
  // The gap is the item spacing pushed around the two buttons.
  EXPECT_FLOAT_EQ(clear[0] - cell[2], 6.0F);
  EXPECT_FLOAT_EQ(clear[2] - clear[0], 28.0F);

  // The binding button: a capture, the row activity, the pad capture ended.
  rig.pad = 4;
  rig.click(key_cell_id(23));
  EXPECT_EQ(rig.key, 23U);
  EXPECT_FALSE(rig.pad);
  EXPECT_TRUE(rig.requests.row_activity);
  EXPECT_FALSE(rig.requests.clear_request);
  // Clearing the waiting slot ends its capture; clearing another leaves the capture alone.
  rig.click(key_clear_id(24));
  // Slot 23 is still waiting here, so this shows that only a clear of the waiting slot touches the
  // capture.
  EXPECT_EQ(rig.requests.clear_request, 24U);
  EXPECT_TRUE(rig.requests.row_activity);
  EXPECT_EQ(rig.key, 23U);
  rig.click(key_clear_id(23));
  EXPECT_EQ(rig.requests.clear_request, 23U);
  EXPECT_FALSE(rig.key);
  // The waiting button's click asks for the left button.
  rig.click(key_cell_id(0));
  // The first click starts the capture on slot 0, and this one lands on the waiting button.
  rig.click(key_cell_id(0));
  EXPECT_EQ(rig.requests.left_click_request, 0U);
  EXPECT_TRUE(rig.requests.row_activity);
  EXPECT_FALSE(rig.key);
}

TEST(SprintModeOptions, EntriesInValueOrderAndAChoiceMarksTheChange) {
  EXPECT_EQ(entry_text(settings::SprintMode::Classic), "Classic (Stick Flick)");
  EXPECT_EQ(entry_text(settings::SprintMode::HoldButton), "Dedicated Button (Hold)");
  EXPECT_EQ(entry_text(settings::SprintMode::ToggleButton), "Dedicated Button (Toggle)");
  settings::SprintMode mode = settings::SprintMode::Classic;
  bool changed = false;
  RowsRig rig;
  // The call stands before the "||" so that the entries are drawn in each frame. A change from an
  // earlier frame of the click is still kept.
  rig.body = [&] { changed = sprint_mode_options(mode) || changed; };
  rig.click("Dedicated Button (Toggle)");
  EXPECT_TRUE(changed);
  EXPECT_EQ(mode, settings::SprintMode::ToggleButton);
  changed = false;
  // Choosing the entry that is already set must not count as a change.
  rig.click("Dedicated Button (Toggle)");
  EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace velmor::qel_options
