// The desktop Settings window over headless frames: when it draws, the one change it hands the
// application, the rows' enabling within a frame, the captures and the path rows.
#include "velmor/src/qel_options/window/settings_window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/qel_options/bindings/binding_rows.hpp"
#include "velmor/src/qel_options/window/picker_rows.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {
namespace {

using velmor::testing::UiHarness;

// Tall enough that every row lies on the screen.
struct SettingsWindowFrames {
  // With a screen 2400 high the window comes out 2384 high, its usual 16 less.
  SettingsWindowFrames() : ui(ImVec2(1280, 2400)) { state.settings_open = true; }
  UiHarness ui;
  app::UiState state;
  settings::Settings s;
  bool console_style = false;
  // Holds the latest frame's actions only; a caller that spans several frames has to gather them.
  app::seams::UiActions last;

  // Draws one frame with the clock moved on by 0.02 and replaces `last`.
  void frame() {
    ui.now += 0.02;
    ui.frame([&] { last = show_settings_window(state, console_style, s); });
  }
  // Throws instead of returning null, so a mistyped or undrawn label ends the test with its name
  // in the message.
  [[nodiscard]] const menus::kit::LoggedItem& item(const std::string& label) const {
    const menus::kit::LoggedItem* at = ui.item(label);
    if (at == nullptr) throw std::runtime_error("no item " + label);
    return *at;
  }
  [[nodiscard]] bool has(const std::string& label) const { return ui.item(label) != nullptr; }
  [[nodiscard]] bool enabled(const std::string& label) const { return item(label).enabled; }
  void gather(app::seams::UiActions& all) const { all.insert(all.end(), last.begin(), last.end()); }
  // Over, down, up at a point; the actions of every frame gathered; the last frame is the one
  // the click took effect in.
  app::seams::UiActions click_at(ImVec2 at) {
    app::seams::UiActions all;
    // The first frame only hovers, the second presses and the third releases, which is when an
    // ImGui button reports its click.
    ui.mouse = at;
    frame();
    gather(all);
    ui.mouse_down = true;
    frame();
    gather(all);
    ui.mouse_down = false;
    frame();
    gather(all);
    // Takes the pointer off the window, so later frames hover nothing.
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    return all;
  }
  // Draws a frame first so that the rectangle belongs to the current layout; that frame's actions
  // are not gathered. A rectangle from (100, 20) to (180, 40) is clicked at (140, 30).
  app::seams::UiActions click(const std::string& label) {
    frame();
    const auto& r = item(label).rect;
    return click_at(ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2));
  }
  // Opens the combo box, then takes the entry.
  app::seams::UiActions choose(const std::string& combo, const std::string& entry) {
    app::seams::UiActions all = click(combo);
    // The frame this click begins with draws the open list, which is where the entry's rectangle
    // comes from.
    const app::seams::UiActions more = click(entry);
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
};

// Counts over all gathered frames, so a second apply raised a frame later would show up as 2.
std::size_t apply_count(const app::seams::UiActions& actions) {
  std::size_t n = 0;
  for (const auto& a : actions) n += std::holds_alternative<app::action::ApplySettings>(a) ? 1 : 0;
  return n;
}

// Goes through the three states in turn: console style, desktop style with the flag set, and
// desktop style with the flag cleared. An empty item log stands for nothing drawn.
TEST(SettingsWindow, DrawsOnlyOutsideTheConsoleStyleAndYieldsNothingWithoutAnEdit) {
  SettingsWindowFrames w;
  w.console_style = true;
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_TRUE(w.last.empty());
  EXPECT_TRUE(w.ui.items().empty());
  // The console style must leave the flag alone, or the window would not be there after switching
  // back.
  EXPECT_TRUE(w.state.settings_open);

  w.console_style = false;
  for (int i = 0; i < 3; ++i) {
    w.frame();
    EXPECT_TRUE(w.last.empty());
  }
  // FindWindowByName looks in ImGui's current context, so the harness's own has to be made current
  // first.
  ImGui::SetCurrentContext(w.ui.context());
  const ImGuiWindow* window = ImGui::FindWindowByName(SETTINGS_WINDOW_NAME);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->Active);
  EXPECT_FLOAT_EQ(window->Size.x, 460);
  EXPECT_FLOAT_EQ(window->Size.y, 2400 - 16);
  EXPECT_TRUE(w.has("Mute"));
  EXPECT_TRUE(w.has(pad_cell_id(15)));

  w.state.settings_open = false;
  w.frame();
  EXPECT_TRUE(w.ui.items().empty());
}

// Holds the slider and moves it frame by frame, comparing the volume before and after each one. A
// frame that leaves the value alone must not ask the application to apply anything.
TEST(SettingsWindow, ADraggedSliderYieldsOneApplyInEachFrameItsValueChanged) {
  SettingsWindowFrames w;
  w.frame();
  const auto r = w.item("Volume").rect;
  const float y = (r[1] + r[3]) / 2;
  // The slider's bar is the item's left part, the label beside it.
  w.ui.mouse = ImVec2(r[0] + 10, y);
  w.frame();
  w.ui.mouse_down = true;
  std::vector<float> values;
  // The stop at 60 comes twice on purpose: the second time the mouse is held but does not move, so
  // the value stays and no apply may follow.
  for (const float x : {r[0] + 10, r[0] + 60, r[0] + 60, r[0] + 120}) {
    w.ui.mouse = ImVec2(x, y);
    const float before = w.s.volume;
    w.frame();
    values.push_back(w.s.volume);
    // The expected count is taken from the value itself, since the press at the first stop may or
    // may not change it.
    EXPECT_EQ(apply_count(w.last), w.s.volume != before ? 1u : 0u) << x;
    if (!w.last.empty()) {
      EXPECT_TRUE(std::holds_alternative<app::action::ApplySettings>(w.last.back()));
    }
  }
  w.ui.mouse_down = false;
  EXPECT_LT(values[0], values[1]);
  EXPECT_EQ(values[1], values[2]);
  EXPECT_LT(values[2], values[3]);
}

// Each case checks that the `greyed` rows start enabled, makes one edit, then looks at the log of
// the very frame the edit took effect in. The `live` rows must stay enabled, which shows that the
// edit greys no more than it should.
TEST(SettingsWindow, RowsGreyInTheFrameTheRowAboveThemChanges) {
  struct Case {
    const char* name;
    std::function<void(settings::Settings&)> before;
    std::function<app::seams::UiActions(SettingsWindowFrames&)> act;
    std::vector<std::string> greyed;
    std::vector<std::string> live;
  };
  // The first three cases prepare nothing, so they lean on the defaults: rasterizer on, Vulkan,
  // and a limit other than 30 FPS. Changing one of these defaults breaks the check that the rows
  // start enabled.
  const std::vector<Case> cases = {
      {"rasterizer off",
       [](settings::Settings&) {},
       [](SettingsWindowFrames& w) { return w.click("Draw the 3D on the GPU"); },
       {"Resolution", "Anisotropic filtering", "Texture packs", "Frame interpolation"},
       {"FPS limit", "VSync"}},
      {"OpenGL",
       [](settings::Settings&) {},
       [](SettingsWindowFrames& w) { return w.choose("Presented with", "OpenGL"); },
       {"Anisotropic filtering", "Frame interpolation"},
       {"Resolution", "Texture packs"}},
      {"30 FPS",
       [](settings::Settings&) {},
       [](SettingsWindowFrames& w) { return w.choose("FPS limit", "30 FPS"); },
       {"Frame interpolation"},
       {"Anisotropic filtering", "Texture packs"}},
      {"3D off",
       [](settings::Settings& s) {
         // 3D has to be on beforehand, or "Depth" and "Swap eyes" would be grey from the start.
         s.stereo = settings::StereoSetting::Anaglyph;
         s.depth_3d = 70;
         s.swap_eyes = true;
       },
       [](SettingsWindowFrames& w) { return w.choose("3D", "Off"); },
       {"Depth", "Swap eyes"},
       {}},
      {"Remove",
       [](settings::Settings& s) { s.background = std::filesystem::path("/pics/sky.png"); },
       [](SettingsWindowFrames& w) { return w.click(BACKGROUND_REMOVE_ID); },
       {"Opacity"},
       {"Show the controls beside the screens"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsWindowFrames w;
    c.before(w.s);
    const settings::Settings start = w.s;
    w.frame();
    for (const auto& label : c.greyed) EXPECT_TRUE(w.enabled(label)) << label;
    const app::seams::UiActions actions = c.act(w);
    // One apply in all, although `choose` clicks twice: opening the list changes no setting.
    EXPECT_EQ(apply_count(actions), 1u);
    // No frame is drawn in between. An extra one would hide a row that reacts one frame late.
    for (const auto& label : c.greyed) EXPECT_FALSE(w.enabled(label)) << label;
    for (const auto& label : c.live) EXPECT_TRUE(w.enabled(label)) << label;
    // Greying must only block input; the stored depth and eye order are kept for when 3D is turned
    // on again.
    EXPECT_EQ(w.s.depth_3d, start.depth_3d);
    EXPECT_EQ(w.s.swap_eyes, start.swap_eyes);
  }
  // "Remove" itself is gone from the next frame on.
  SettingsWindowFrames w;
  w.s.background = std::filesystem::path("/pics/sky.png");
  (void)w.click(BACKGROUND_REMOVE_ID);
  EXPECT_FALSE(w.s.background.has_value());
  // Still logged, because the button was drawn before its click cleared the picture.
  EXPECT_TRUE(w.has(BACKGROUND_REMOVE_ID));
  w.frame();
  EXPECT_FALSE(w.has(BACKGROUND_REMOVE_ID));
}

// The row is left out, not greyed, for other sources. It has to come and go in the frame of the
// choice, so no frame is drawn between `choose` and the checks.
TEST(SettingsWindow, TheCameraPictureRowShowsFromTheFrameAPictureIsChosen) {
  SettingsWindowFrames w;
  w.frame();
  EXPECT_FALSE(w.has(CAMERA_CHOOSE_ID));
  (void)w.choose("Cameras", "A picture");
  EXPECT_EQ(w.s.camera, settings::CameraSource::Picture);
  EXPECT_TRUE(w.has(CAMERA_CHOOSE_ID));
  (void)w.choose("Cameras", "Nothing");
  EXPECT_FALSE(w.has(CAMERA_CHOOSE_ID));
}

TEST(SettingsWindow, ClosingEndsBothCapturesAndTheDefaultButtonsEndTheirs) {
  {
    SettingsWindowFrames w;
    // The captures are set by hand, as only their ending matters here, and both kinds are set so
    // that closing has to clear both.
    w.state.key_rebind = 3;
    w.state.pad_rebind = 2;
    w.frame();
    ImGui::SetCurrentContext(w.ui.context());
    const ImGuiWindow* window = ImGui::FindWindowByName(SETTINGS_WINDOW_NAME);
    ASSERT_NE(window, nullptr);
    // The close button is not in the kit's log, so its centre is worked out from the title bar.
    // With a right edge at 520, a padding of 4 and a font size of 14, it lies at 520 - 4 - 7 =
    // 509.
    const ImRect bar = window->TitleBarRect();
    const ImGuiStyle& style = w.ui.context()->Style;
    const float size = w.ui.context()->FontSize;
    (void)w.click_at(
        ImVec2(bar.Max.x - style.FramePadding.x - size / 2, (bar.Min.y + bar.Max.y) / 2));
    EXPECT_FALSE(w.state.settings_open);
    EXPECT_FALSE(w.state.key_rebind.has_value());
    EXPECT_FALSE(w.state.pad_rebind.has_value());
  }
  SettingsWindowFrames w;
  // Gives the default button something to undo; with the keys already at their defaults it would
  // raise no apply.
  w.s.keys.slot(0) = settings::Binding::key(settings::KeyCode::F2);
  (void)w.click(key_cell_id(0));
  // A waiting capture is window state, not a setting, so it is checked in `state`.
  EXPECT_EQ(w.state.key_rebind, 0u);
  EXPECT_EQ(apply_count(w.click("Default controls")), 1u);
  EXPECT_FALSE(w.state.key_rebind.has_value());
  EXPECT_EQ(w.s.keys, settings::Settings{}.keys);

  // The waiting slot clicked again takes the left button.
  (void)w.click(key_cell_id(1));
  EXPECT_EQ(w.state.key_rebind, 1u);
  EXPECT_EQ(apply_count(w.click(key_cell_id(1))), 1u);
  EXPECT_FALSE(w.state.key_rebind.has_value());
  EXPECT_EQ(w.s.keys.slot(1), settings::Binding::of(settings::BindingKind::MouseLeft));

  // Written between frames, so it is already in the copy the next frame compares with and raises
  // no apply by itself.
  w.s.pad.slot(4) = 9;
  (void)w.click(pad_cell_id(4));
  EXPECT_EQ(w.state.pad_rebind, 4u);
  (void)w.click("Default controller");
  EXPECT_FALSE(w.state.pad_rebind.has_value());
  EXPECT_EQ(w.s.pad, settings::Settings{}.pad);
}

TEST(PickerRows, EachRowShowsItsPathAndItsChooseRaisesItsOwnAction) {
  EXPECT_EQ(shown_path("/games/all"), "/games/all");
  EXPECT_EQ(shown_file_name("/pics/sky.png"), "sky.png");
  EXPECT_EQ(shown_file_name("/"), "");
  // The literal is split because "b" is a hex digit: unsplit, it would be read as part of the
  // escape.
  EXPECT_EQ(shown_file_name("/pics/a\xFF"
                            "b.png"),
            "a\uFFFDb.png");

  SettingsWindowFrames w;
  // Without this source the camera picture row is not drawn and its lookups would throw.
  w.s.camera = settings::CameraSource::Picture;
  w.frame();
  // Unset: "none" in the weak colour, one label each.
  ImGui::SetCurrentContext(w.ui.context());
  const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  // True when a textured triangle in the weak colour has its first corner inside the item's
  // rectangle. Glyphs are drawn as textured triangles, so this finds weak text and skips plain
  // fills.
  const auto weak_ink_in = [&](const std::string& label) {
    const auto r = w.item(label).rect;
    for (const auto& t : w.ui.triangles(weak)) {
      if (t.textured && t.points[0].x >= r[0] && t.points[0].x <= r[2] && t.points[0].y >= r[1] &&
          t.points[0].y <= r[3]) {
        return true;
      }
    }
    return false;
  };
  for (const char* label : {"games value", "camera picture value", "background value"}) {
    EXPECT_TRUE(weak_ink_in(label)) << label;
    EXPECT_GT(w.item(label).rect[2] - w.item(label).rect[0], 0) << label;
  }
  EXPECT_FALSE(w.has(BACKGROUND_REMOVE_ID));

  // A root: the games row shows it whole, the picture rows an empty name.
  w.s.games = std::filesystem::path("/");
  // "/" has no last component, so the value is set while its shown name is empty.
  w.s.camera_picture = std::filesystem::path("/");
  w.s.background = std::filesystem::path("/");
  w.frame();
  EXPECT_FALSE(weak_ink_in("games value"));
  EXPECT_GT(w.item("games value").rect[2] - w.item("games value").rect[0], 0);
  for (const char* label : {"camera picture value", "background value"}) {
    EXPECT_FALSE(weak_ink_in(label)) << label;
    // Zero width without weak ink tells a set path with an empty name from an unset one.
    EXPECT_EQ(w.item(label).rect[2] - w.item(label).rect[0], 0) << label;
  }

  // Expects a single action, so a stray apply beside it fails too. For an empty list it returns a
  // default action, as front() on an empty vector is undefined.
  const auto only = [](const app::seams::UiActions& actions) {
    EXPECT_EQ(actions.size(), 1u);
    return actions.empty() ? app::seams::UiAction{} : actions.front();
  };
  EXPECT_TRUE(
      std::holds_alternative<app::action::ChooseGamesFolder>(only(w.click(GAMES_CHOOSE_ID))));
  EXPECT_TRUE(
      std::holds_alternative<app::action::ChooseCameraPicture>(only(w.click(CAMERA_CHOOSE_ID))));
  EXPECT_TRUE(std::holds_alternative<app::action::ChooseLibraryPicture>(
      only(w.click(BACKGROUND_CHOOSE_ID))));
}

}  // namespace
}  // namespace velmor::qel_options
