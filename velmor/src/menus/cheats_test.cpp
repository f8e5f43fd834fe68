// The cheats window over headless frames: its blocks for empty, enhancement-only and mixed
// views, the indices its boxes report, the add form with blank codes and names, the notes'
// hover and the code field's hint.
#include "velmor/src/menus/cheats.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/ui_frame.hpp"

namespace velmor::menus {
namespace {

namespace action = app::action;

// Runs the window frame by frame without a display. Tests set state and rows, call frame() or
// click(), then read the logged items and the actions.
struct CheatFrames {
  velmor::testing::UiHarness ui{ImVec2(1280, 720), false};
  app::UiState state;
  std::vector<app::CheatRow> rows;
  app::seams::UiActions actions;
  double t = 0;

  CheatFrames() { state.cheats_open = true; }

  void frame() {
    // Advances t first and then hands it to the harness, so each frame lasts 0.02 s.
    ui.now = t += 0.02;
    // Overwritten on every frame: actions holds what the latest frame returned and nothing older.
    ui.frame([&] { actions = show_cheats_window(state, rows); });
  }
  [[nodiscard]] bool logged(std::string_view label) const { return ui.item(label) != nullptr; }
  [[nodiscard]] ImVec2 centre(std::string_view label) const {
    const kit::LoggedItem* item = ui.item(label);
    EXPECT_NE(item, nullptr) << label;
    // EXPECT_NE records the failure but carries on, so a missing item must return here before it
    // is dereferenced.
    if (item == nullptr) return {};
    return {(item->rect[0] + item->rect[2]) / 2, (item->rect[1] + item->rect[3]) / 2};
  }
  // Takes the frames ImGui needs for a click: one to lay the item out, one to hover, one to press
  // and one to release.
  app::seams::UiActions click(std::string_view label) {
    frame();
    ui.mouse = centre(label);
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
    // Copied right after the release, the frame in which buttons and boxes report; the next frame
    // would overwrite it.
    app::seams::UiActions clicked = actions;
    // ImGui's value for "no mouse", so nothing stays hovered.
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
    // A second's pause is longer than ImGui's default double-click time, so a following click
    // counts as a new one.
    t += 1.0;
    return clicked;
  }
  [[nodiscard]] bool tooltip_shown() const {
    // Called between frames, so the harness's context is made current before the lookup.
    ImGui::SetCurrentContext(ui.context());
    // ImGui's internal name for the first tooltip window. The window outlives its tooltip, so
    // Active is what tells whether it was submitted in the last frame.
    const ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    return w != nullptr && w->Active;
  }
};

app::CheatRow enhancement_row(std::string name, std::string notes = "") {
  return {.name = std::move(name), .code = "", .enhancement = true, .notes = std::move(notes)};
}
app::CheatRow user_row(std::string name, std::string notes = "") {
  return {.name = std::move(name), .code = "", .notes = std::move(notes)};
}

TEST(CheatsWindow, EachViewShowsItsBlocks) {
  struct Case {
    const char* name;
    std::vector<app::CheatRow> rows;
    bool enhancements;
    bool none_yet;
  };
  // "Enhancements only" still expects the "no cheats" text, since that text is about the user's
  // own cheats.
  const std::vector<Case> cases = {
      {"empty", {}, false, true},
      {"enhancements only", {enhancement_row("Wide view", "Shows more")}, true, true},
      {"both", {enhancement_row("Wide view"), user_row("Moon jump")}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheatFrames f;
    f.rows = c.rows;
    f.frame();
    // A second frame, because the cheat list takes its height from what the frame before measured.
    f.frame();
    EXPECT_EQ(f.logged("enhancements"), c.enhancements);
    EXPECT_EQ(f.logged("no cheats"), c.none_yet);
    EXPECT_TRUE(f.logged("cheat list"));
    EXPECT_TRUE(f.logged("cheat name"));
    EXPECT_TRUE(f.logged("Add"));
    EXPECT_EQ(f.click("Reload"), app::seams::UiActions{action::ReloadCheats{}});
    EXPECT_EQ(f.click("Open the cheats folder"), app::seams::UiActions{action::OpenCheatsFolder{}});
  }
}

TEST(CheatsWindow, BoxesReportTheirIndexAmongAllRowsFromTheViewsState) {
  CheatFrames f;
  f.rows = {enhancement_row("Wide view"), enhancement_row("Sharp text"), user_row("Moon jump"),
            user_row("Coins")};
  // Starts ticked, so clicking it must report false where the others report true.
  f.rows[3].enabled = true;
  // Moon jump is the first user cheat but the third row, so its box reports 2.
  EXPECT_EQ(f.click("cheat 2"), app::seams::UiActions{(action::SetCheatEnabled{2, true})});
  // The view, not the click, holds the state: the box stays as the view says.
  EXPECT_EQ(f.click("cheat 2"), app::seams::UiActions{(action::SetCheatEnabled{2, true})});
  EXPECT_EQ(f.click("cheat 3"), app::seams::UiActions{(action::SetCheatEnabled{3, false})});
  EXPECT_EQ(f.click("cheat 0"), app::seams::UiActions{(action::SetCheatEnabled{0, true})});
}

TEST(CheatsWindow, AddMovesANonBlankCodeOutAndKeepsABlankOne) {
  CheatFrames f;
  f.state.new_cheat_name = "Moon jump";
  // Nothing but whitespace: Add must send nothing and leave both fields as typed.
  f.state.new_cheat_code = "  \n\t ";
  EXPECT_TRUE(f.click("Add").empty());
  EXPECT_EQ(f.state.new_cheat_name, "Moon jump");
  EXPECT_EQ(f.state.new_cheat_code, "  \n\t ");

  f.state.new_cheat_name.clear();
  f.state.new_cheat_code = "00000000 00000000\n";
  // A name may be empty, and the code keeps its final newline: trimming serves the blank test
  // alone.
  EXPECT_EQ(f.click("Add"), app::seams::UiActions{(action::AddCheat{"", "00000000 00000000\n"})});
  EXPECT_TRUE(f.state.new_cheat_name.empty());
  EXPECT_TRUE(f.state.new_cheat_code.empty());
}

TEST(CheatsWindow, NotesShowOnHoverOnlyWhenThereAreAny) {
  CheatFrames f;
  f.rows = {user_row("Plain"), user_row("Noted", "Hold L and R.")};
  for (const auto& [label, shown] : {std::pair{"cheat 0", false}, std::pair{"cheat 1", true}}) {
    SCOPED_TRACE(label);
    f.frame();
    f.ui.mouse = f.centre(label);
    // Sixty frames hold the mouse still for 1.2 s of harness time.
    for (int i = 0; i < 60; ++i) f.frame();
    EXPECT_EQ(f.tooltip_shown(), shown);
    // Takes the mouse away so that the next label starts without a hover.
    f.ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    f.frame();
  }
}

TEST(CheatsWindow, TheCodeHintShowsOnlyOverAnEmptyFieldNotBeingEdited) {
  CheatFrames f;
  f.frame();
  EXPECT_TRUE(f.logged("cheat code hint"));
  (void)f.click("cheat code");
  EXPECT_FALSE(f.logged("cheat code hint"));  // active
  // Goes into the code field, which the click above left active.
  f.ui.typed = "0";
  f.frame();
  (void)f.click("cheat name");
  // The click on the name field ended the editing, so from here it is the text alone that keeps
  // the hint away.
  EXPECT_EQ(f.state.new_cheat_code, "0");
  EXPECT_FALSE(f.logged("cheat code hint"));
}

}  // namespace
}  // namespace velmor::menus
