// The settings page's Graphics and Audio & Window rows over headless frames: widths, which
// rows are greyed, every combo box's list, the value texts and the window-mode row.
#include "velmor/src/qel_options/show_page.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/look/light_panel.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/value_lists.hpp"
#include "velmor/src/qel_options/window_mode_row.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {
namespace {

using settings::Settings;
using velmor::testing::UiHarness;

// Runs the settings page in a headless ImGui context and checks it through the items it logs, the
// settings it edits and the actions it appends. PageRig holds that state and draws one window a
// frame; click and choose steer it through the harness's pointer, one step a frame, because ImGui
// sees a click as a press in one frame and a release in a later one. Tests change settings between
// frames and read rectangles from the last one. Functions that only compute a width or a text are
// called directly.
constexpr ImGuiWindowFlags PAGE_WINDOW =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings;

// The page in a test window at (10, 10), in the light panel's theme, driven by the pointer.
struct PageRig {
  // Larger than the test window, which ends at (870, 1390), so that a point such as (890, 1395)
  // lies beside the window.
  UiHarness ui{ImVec2(900, 1400)};
  app::UiState state;
  Settings s;
  app::seams::UiActions actions;
  float row_width = 600;
  float offset = 0;
  std::function<void()> body;  // in place of the page when set

  void frame() {
    // ImGui needs time to pass between frames, so the clock moves on before each one.
    ui.now += 0.02;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(860, 1380));
      ImGui::Begin("test page", nullptr, PAGE_WINDOW);
      {
        // The inner block ends the panel's life before ImGui::End closes the window it was opened
        // in.
        const menus::look::LightPanel panel(1.0F, menus::look::PanelKind::settings);
        if (body) {
          body();
        } else {
          // The null stands for the pads. The system view keeps its default of null too, so in
          // these tests the Backend row shows the stored renderer.
          show_page({state, s, actions, nullptr, row_width, offset});
        }
      }
      ImGui::End();
    });
  }
  [[nodiscard]] const menus::kit::LoggedItem& item(const std::string& label) const {
    const menus::kit::LoggedItem* found = ui.item(label);
    // A missing label ends the test with its name instead of a null dereference.
    if (found == nullptr) throw std::runtime_error("no item " + label);
    return *found;
  }
  // Over the item, pressed, released; the last frame is the click's.
  void click(const std::string& label) {
    // Grids fit their columns over the first frames.
    frame();
    frame();
    const auto& r = item(label).rect;
    ui.mouse = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    // One frame with the pointer at rest on the item, so that it is hovered before the button goes
    // down.
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
  }
  // Opens the combo box and chooses the entry: the last item of the label logged before the
  // box, whose list is drawn before the box is logged.
  void choose(const std::string& combo, const std::string& entry) {
    click(combo);
    // The click's last frame opens the list; one more makes sure its entries are drawn and logged.
    frame();
    const auto& log = ui.items();
    std::size_t box = 0;
    while (box < log.size() && log[box].label != combo) ++box;
    // Walks back from the box and stops one past the nearest match: with the entry at index 6, i
    // ends at 7. So 0 means that nothing matched, and the step down to the entry itself comes
    // after that check.
    std::size_t i = box;
    while (i > 0 && log[i - 1].label != entry) --i;
    if (i == 0) throw std::runtime_error("no entry " + entry);
    --i;
    const auto r = log[i].rect;
    ui.mouse = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
    // ImGui reads this position as no pointer at all, so nothing stays hovered in the frames that
    // follow.
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
  }
  // The labels logged in the last frame before `box` that are among `of`, in drawing order.
  [[nodiscard]] std::vector<std::string> drawn(const std::vector<std::string>& of,
                                               const std::string& box) const {
    std::vector<std::string> out;
    // The result follows the log's order and not that of `of`, so comparing it with the expected
    // list checks the display order and shows repeated entries too.
    for (const auto& logged : ui.items()) {
      if (logged.label == box) break;
      if (std::find(of.begin(), of.end(), logged.label) != of.end()) out.push_back(logged.label);
    }
    return out;
  }
};

TEST(SettingsPageGeometry, WidthsFollowTheRowWidthAndTheOffset) {
  struct Case {
    float row_width, offset, width;
  };
  // 600 less 14 is 586 for either sign of the offset, while 230 less 14 is 216 and is raised to
  // 220.
  for (const Case& c :
       {Case{200, 0, 220}, Case{600, -14, 586}, Case{600, 14, 586}, Case{230, -14, 220}}) {
    EXPECT_EQ(page_width(c.row_width, c.offset), c.width) << c.row_width << " " << c.offset;
  }
  struct Columns {
    float available, label, control;
  };
  // For 450 no bound applies: 0.36 x 450 = 162, and 450 - 162 - 24 = 264. For 624 the label's
  // 224.64 is held to 195 and the remaining 405 to 320. For 220 both are raised, 79.2 to 116 and
  // 80 to 150.
  for (const Columns& c : {Columns{624, 195, 320}, Columns{300, 116, 160}, Columns{220, 116, 150},
                           Columns{450, 162, 264}}) {
    EXPECT_FLOAT_EQ(label_width(c.available), c.label) << c.available;
    EXPECT_FLOAT_EQ(control_width(c.available), c.control) << c.available;
  }
  // Drawn: the controls are C wide, the grids w wide.
  PageRig rig;
  rig.row_width = 600;
  rig.offset = -14;
  rig.frame();
  rig.frame();
  const auto& renderer = rig.item("qel_renderer").rect;
  // At 586 both upper bounds apply: the label's 210.96 is held to 195, and the 367 left for the
  // control to 320.
  EXPECT_FLOAT_EQ(renderer[2] - renderer[0], control_width(586));
  const auto& scale = rig.item("HUD scale").rect;
  EXPECT_FLOAT_EQ(scale[2] - scale[0], control_width(586));
  // The label column at least L: every control starts at least L + 16 right of the page.
  EXPECT_GE(renderer[0] - 18, label_width(586) + 16 - 0.5F);
}

TEST(SettingsPageRows, RowsNeedTheRasterizerVulkanAFrameRateAndStereoAsTheRowsAboveLeftThem) {
  using settings::FpsLimit;
  using settings::Renderer;
  using settings::StereoSetting;
  // A combination of settings and, for it, which of the dependent rows should be live.
  struct Case {
    const char* what;
    bool rasterizer;
    Renderer renderer;
    FpsLimit fps;
    StereoSetting stereo;
    bool resolution, af, interpolation, stereo_rows;
  };
  // Resolution follows the rasterizer alone. Anisotropy needs Vulkan besides, and interpolation
  // needs both and 60 rather than 30 FPS. The 3D rows follow the stereo mode and nothing else, so
  // they stay live with the rasterizer off.
  const Case cases[] = {
      {"all on", true, Renderer::Vulkan, FpsLimit::Fps60, StereoSetting::Anaglyph, true, true, true,
       true},
      {"rasterizer off", false, Renderer::Vulkan, FpsLimit::Fps60, StereoSetting::Anaglyph, false,
       false, false, true},
      {"OpenGL", true, Renderer::Opengl, FpsLimit::Fps60, StereoSetting::Anaglyph, true, false,
       false, true},
      {"30 FPS", true, Renderer::Vulkan, FpsLimit::Fps30, StereoSetting::Anaglyph, true, true,
       false, true},
      {"stereo off", true, Renderer::Vulkan, FpsLimit::Fps60, StereoSetting::Off, true, true, true,
       false},
      {"everything off", false, Renderer::Opengl, FpsLimit::Fps30, StereoSetting::Off, false, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageRig rig;
    rig.s.hardware_rasterizer = c.rasterizer;
    rig.s.renderer = c.renderer;
    rig.s.fps_limit = c.fps;
    rig.s.stereo = c.stereo;
    rig.frame();
    EXPECT_EQ(rig.item("Internal resolution").enabled, c.resolution);
    EXPECT_EQ(rig.item("qel_af").enabled, c.af);
    EXPECT_EQ(rig.item("Frame interpolation").enabled, c.interpolation);
    EXPECT_EQ(rig.item("3D depth").enabled, c.stereo_rows);
    EXPECT_EQ(rig.item("Swap eyes").enabled, c.stereo_rows);
    EXPECT_TRUE(rig.item("VSync").enabled);
    // A greyed control takes no click.
    if (!c.interpolation) {
      // The whole of the settings is compared, so a greyed row that changed some other field would
      // be noticed as well.
      const Settings before = rig.s;
      rig.click("Frame interpolation");
      EXPECT_EQ(rig.s, before);
    }
  }
  // The rasterizer's click greys its rows in the frame of the click.
  PageRig rig;
  // The default settings have the rasterizer on, so this first click turns it off.
  rig.click("Hardware 3D rasterizer");
  EXPECT_FALSE(rig.s.hardware_rasterizer);
  EXPECT_FALSE(rig.item("Internal resolution").enabled);
  EXPECT_FALSE(rig.item("qel_af").enabled);
  EXPECT_FALSE(rig.item("Frame interpolation").enabled);
  // These rows edit the settings in place and ask nothing of the application.
  EXPECT_TRUE(rig.actions.empty());
}

// The Backend row names the presenter the run uses (a --renderer run, or OpenGL where Vulkan
// did not start) until the row is changed; then the choice for the next launch.
TEST(SettingsPageLists, TheBackendRowShowsTheRunsPresenterUntilItIsChanged) {
  using settings::Renderer;
  // The stored setting, the one the run started with, the presenter in use, and the renderer the
  // row should name.
  struct Case {
    Renderer setting;
    std::optional<Renderer> at_start;
    std::optional<Renderer> presenting;
    Renderer shown;
  };
  // The presenter is named while the setting equals the one at the start, as in the first case,
  // where Vulkan is stored and OpenGL is shown. In the fourth and fifth the setting has moved away
  // from the start, so it is shown itself. Without a presenter the setting stands.
  const Case cases[] = {
      {Renderer::Vulkan, Renderer::Vulkan, Renderer::Opengl, Renderer::Opengl},
      {Renderer::Opengl, Renderer::Opengl, Renderer::Vulkan, Renderer::Vulkan},
      {Renderer::Vulkan, Renderer::Vulkan, Renderer::Vulkan, Renderer::Vulkan},
      {Renderer::Opengl, Renderer::Vulkan, Renderer::Vulkan, Renderer::Opengl},
      {Renderer::Vulkan, Renderer::Opengl, Renderer::Opengl, Renderer::Vulkan},
      {Renderer::Opengl, std::nullopt, std::nullopt, Renderer::Opengl},
      {Renderer::Opengl, Renderer::Opengl, std::nullopt, Renderer::Opengl},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backend_shown(c.setting, c.at_start, c.presenting), c.shown)
        << entry_text(c.setting) << " " << (c.presenting ? entry_text(*c.presenting) : "none");
  }
}

// Each list: its entries in display order, and the value each stores once chosen.
TEST(SettingsPageLists, EveryListShowsItsEntriesInOrderAndStoresTheirValues) {
  // A combo box, the category it is on, its entries with the number each stores at the same index,
  // and a reader for the stored field.
  struct List {
    const char* combo;
    std::uint8_t category;
    std::vector<std::string> entries;
    std::vector<std::uint32_t> values;
    std::function<std::uint32_t(const Settings&)> field;
  };
  // The stored number is not always the place in the list: "qel_screens" begins with 5, and
  // anisotropy stores the factor itself, with 1 for "Off".
  const List lists[] = {
      {"qel_renderer",
       0,
       {"Vulkan", "OpenGL"},
       {0, 1},
       [](const Settings& s) { return static_cast<std::uint32_t>(s.renderer); }},
      {"qel_fps_limit",
       0,
       {"30 FPS", "60 FPS", "90 FPS", "120 FPS", "144 FPS", "165 FPS", "240 FPS", "Uncapped"},
       {0, 1, 2, 3, 4, 5, 6, 7},
       [](const Settings& s) { return static_cast<std::uint32_t>(s.fps_limit); }},
      {"qel_af",
       0,
       {"Off", "2x", "4x", "8x", "16x"},
       {1, 2, 4, 8, 16},
       [](const Settings& s) { return s.anisotropy; }},
      {"qel_window_mode",
       0,
       {"Windowed", "Windowed Borderless", "Fullscreen"},
       {0, 1, 2},
       [](const Settings& s) { return static_cast<std::uint32_t>(s.window_mode); }},
      {"qel_audio_window_mode",
       1,
       {"Windowed", "Windowed Borderless", "Fullscreen"},
       {0, 1, 2},
       [](const Settings& s) { return static_cast<std::uint32_t>(s.window_mode); }},
      {"qel_top_shape",
       0,
       {"5:3 (Original 3DS)", "16:10 (Steam Deck / Widescreen)", "16:9 Widescreen",
        "21:9 Ultrawide"},
       {0, 1, 2, 3},
       [](const Settings& s) { return static_cast<std::uint32_t>(s.top_shape); }},
      {"qel_screens",
       0,
       {"Automatic 16:9 single-screen (QEL)", "Top screen only", "Big top screen, small bottom one",
        "Screens side by side", "Top over bottom", "Bottom screen only"},
       {5, 2, 4, 1, 0, 3},
       [](const Settings& s) { return static_cast<std::uint32_t>(s.layout); }},
      {"qel_filter",
       0,
       {"Smooth", "Sharp", "Pixels"},
       {0, 1, 2},
       [](const Settings& s) { return static_cast<std::uint32_t>(s.filter); }},
      {"qel_3d",
       0,
       {"Off", "Red and cyan glasses", "Side by side", "Side by side, half width",
        "Alternate rows"},
       {0, 1, 2, 3, 4},
       [](const Settings& s) { return static_cast<std::uint32_t>(s.stereo); }},
  };
  for (const List& list : lists) {
    SCOPED_TRACE(list.combo);
    PageRig rig;
    // Set before the first frame, as the window-mode list appears in two categories under two ids.
    rig.state.menu_page = list.category;
    rig.click(list.combo);
    rig.frame();
    EXPECT_EQ(rig.drawn(list.entries, list.combo), list.entries);
    rig.ui.mouse = ImVec2(890, 1395);  // a click beside the list closes it
    rig.frame();
    rig.ui.mouse_down = true;
    rig.frame();
    rig.ui.mouse_down = false;
    rig.frame();
    // Chosen in reverse, so that each choice is of another value than the current one.
    for (std::size_t i = list.entries.size(); i-- > 0;) {
      SCOPED_TRACE(list.entries[i]);
      rig.choose(list.combo, list.entries[i]);
      EXPECT_EQ(list.field(rig.s), list.values[i]);
    }
    // The current entry again: nothing but the full-screen flag changes.
    Settings before = rig.s;
    // The loop ended on the first entry, so for the window-mode lists the flag is now false and
    // the flip gives "Windowed" something to clear. For the other lists the flipped flag must
    // survive the choice.
    before.fullscreen = !before.fullscreen;
    rig.s.fullscreen = before.fullscreen;
    rig.choose(list.combo, list.entries[0]);
    // The search matches both window-mode boxes, "qel_window_mode" and "qel_audio_window_mode".
    if (std::string(list.combo).find("window_mode") != std::string::npos) {
      EXPECT_FALSE(rig.s.fullscreen);  // "Windowed" clears it
      before.fullscreen = false;
    }
    EXPECT_EQ(rig.s, before);
  }
}

TEST(SettingsPageLists, AnisotropyShowsOffForZeroAndOneAndSelectsOnlyItsExactValue) {
  // 0 and 1 read the same, and a value that is not in the list, such as 3, still gets a text.
  EXPECT_EQ(anisotropy_text(0), "Off");
  EXPECT_EQ(anisotropy_text(1), "Off");
  EXPECT_EQ(anisotropy_text(3), "3x");
  EXPECT_EQ(anisotropy_text(16), "16x");
  // The selected entry's fill is the theme's red; the entries' rectangles tell whose it is.
  const auto selected_entry = [](std::uint32_t value) -> std::optional<std::string> {
    PageRig rig;
    rig.s.anisotropy = value;
    rig.click("qel_af");
    rig.frame();
    // Looks for the red that was drawn, then for the entry whose top and bottom enclose the middle
    // of it; no red means that no entry is selected.
    const auto red = rig.ui.bounds(menus::look::RED);
    if (!red) return std::nullopt;
    for (const std::string entry : {"Off", "2x", "4x", "8x", "16x"}) {
      const auto& r = rig.item(entry).rect;
      const float y = ((*red)[1] + (*red)[3]) / 2;
      if (y >= r[1] && y <= r[3]) return entry;
    }
    // Red outside the entries gets an answer of its own, so that it cannot pass for no selection.
    return "elsewhere";
  };
  // 0 reads "Off", but the "Off" entry stores 1, so neither 0 nor 3 selects an entry.
  EXPECT_EQ(selected_entry(0), std::nullopt);
  EXPECT_EQ(selected_entry(3), std::nullopt);
  EXPECT_EQ(selected_entry(16), "16x");
  EXPECT_EQ(selected_entry(1), "Off");
  PageRig rig;
  rig.s.anisotropy = 0;
  rig.choose("qel_af", "Off");
  // The text was "Off" before and after, yet the choice is a real change from 0 to 1.
  EXPECT_EQ(rig.s.anisotropy, 1u);
}

TEST(SettingsPageLists, WindowModesSetTheFullScreenFlagAndNavigationChoosesToo) {
  PageRig rig;
  rig.s.window_mode = settings::WindowMode::Windowed;
  rig.s.fullscreen = false;
  rig.choose("qel_window_mode", "Fullscreen");
  EXPECT_EQ(rig.s.window_mode, settings::WindowMode::Fullscreen);
  EXPECT_TRUE(rig.s.fullscreen);
  rig.choose("qel_window_mode", "Windowed Borderless");
  EXPECT_EQ(rig.s.window_mode, settings::WindowMode::Borderless);
  // Borderless counts as full screen for this flag, so it stays set.
  EXPECT_TRUE(rig.s.fullscreen);

  // The pad's confirm on a focused entry: navigation's Activate.
  settings::FpsLimit limit = settings::FpsLimit::Fps60;
  bool changed = false;
  PageRig list;
  // Step 0 draws the list once, step 1 puts the focus on an entry, and step 2 leaves the focus
  // alone while the input activates it.
  int step = 0;
  list.body = [&] {
    if (step == 1) {
      // The id must be the one the list gives its entry, the label inside PushID(5); 5 is the
      // place of "165 FPS" counted from 0.
      ImGui::PushID(5);
      const ImGuiID id = ImGui::GetID("165 FPS");
      ImGui::PopID();
      ImGui::SetFocusID(id, ImGui::GetCurrentWindow());
      // ImGui acts on Activate only while the navigation highlight is on.
      ImGui::GetCurrentContext()->NavDisableHighlight = false;
    }
    // Gathered over the frames, since the choice is reported in the frame it is made. The call
    // stands on the left of the "or", so the list is still drawn once changed is true.
    changed = fps_limit_options(limit) || changed;
  };
  list.frame();
  step = 1;
  list.frame();
  step = 2;
  list.ui.nav[ImGuiNavInput_Activate] = 1;
  list.frame();
  list.frame();
  EXPECT_TRUE(changed);
  EXPECT_EQ(limit, settings::FpsLimit::Fps165);
}

TEST(SettingsPageTexts, SliderTextsAndATypedValueHeldToTheRange) {
  // One step of scale is 240 lines, so 16 gives 3840. A fraction is rounded first, 2.5 to 3 and so
  // 720p; a negative value is raised to 0; and 1e12 is held to the largest 32-bit number, whose
  // product with 240 needs 64 bits.
  EXPECT_EQ(resolution_text(16), "16x (3840p)");
  EXPECT_EQ(resolution_text(2), "2x (480p)");
  EXPECT_EQ(resolution_text(2.5), "3x (720p)");
  EXPECT_EQ(resolution_text(-3), "0x (0p)");
  EXPECT_EQ(resolution_text(1e12), "4294967295x (1030792150800p)");
  EXPECT_EQ(percent_text(0.5F), "50%");
  EXPECT_EQ(percent_text(0.75F), "75%");
  EXPECT_EQ(percent_text(0.0F), "0%");
  EXPECT_EQ(factor_text(1.5F), "1.50x");
  // The doubled sign prints as a single one when a slider uses the text as its format.
  EXPECT_EQ(as_format("50%"), "50%%");

  // Ctrl and a click type into the slider: 20 is held to 16.
  PageRig rig;
  rig.frame();
  rig.frame();
  const auto& r = rig.item("Internal resolution").rect;
  rig.ui.mouse = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
  rig.ui.ctrl = true;
  rig.frame();
  rig.ui.mouse_down = true;
  rig.frame();
  rig.ui.mouse_down = false;
  rig.frame();
  // Ctrl is let go before the keys, so that they are typed and not read as shortcuts.
  rig.ui.ctrl = false;
  // The old text is erased first, so the field holds "20" alone when Enter is pressed.
  rig.ui.backspace = true;
  rig.frame();
  rig.ui.backspace = true;
  rig.frame();
  rig.ui.typed = "20";
  rig.frame();
  rig.ui.enter = true;
  rig.frame();
  rig.frame();
  EXPECT_EQ(rig.s.resolution, 16u);
}

TEST(SettingsPageWindowModeRow, TheButtonFollowsTheModeAndTogglesAndTheComboKeepsItsWidth) {
  PageRig rig;
  rig.state.menu_page = 1;
  rig.s.window_mode = settings::WindowMode::Borderless;
  rig.frame();
  // The button offers the mode to go to, not the current one. The closed box is logged under its
  // id, so its preview text is not mistaken for the button.
  EXPECT_NE(rig.ui.item("Windowed"), nullptr);
  EXPECT_EQ(rig.ui.item("Fullscreen"), nullptr);
  rig.click("Windowed");
  ASSERT_EQ(rig.actions.size(), 1u);
  EXPECT_EQ(rig.actions[0], app::UiAction(app::action::ToggleFullscreen{}));
  // The list's choice changes the button's text in the same frame.
  rig.choose("qel_audio_window_mode", "Windowed");
  // The list has closed again by now, so this item is the button and not the list's entry of the
  // same name.
  EXPECT_NE(rig.ui.item("Fullscreen"), nullptr);

  PageRig narrow;
  settings::WindowMode mode = settings::WindowMode::Windowed;
  bool full = false;
  app::seams::UiActions actions;
  narrow.body = [&] { (void)window_mode_row(100, mode, full, actions); };
  narrow.frame();
  const auto& combo = narrow.item("qel_audio_window_mode").rect;
  // Given just 100, the box is still 130 wide and the button follows it in full, so the row runs
  // to 130 + 8 + 88 = 226.
  EXPECT_FLOAT_EQ(combo[2] - combo[0], 130);
  const auto& button = narrow.item("Fullscreen").rect;
  EXPECT_FLOAT_EQ(button[0] - combo[2], 8);
  EXPECT_FLOAT_EQ(button[2] - button[0], 88);

  // "Mute" leaves the volume.
  PageRig sound;
  sound.state.menu_page = 1;
  // A value to recognise afterwards: muting sets a flag of its own, so unmuting can return to this
  // volume.
  sound.s.volume = 0.4F;
  sound.click("Mute");
  EXPECT_TRUE(sound.s.mute);
  EXPECT_FLOAT_EQ(sound.s.volume, 0.4F);
}

TEST(SettingsPageWindow, TheOptionsWindowsPlaceIsRemembered) {
  UiHarness ui;
  // Nothing has been drawn in this context yet, so there is no window to find.
  EXPECT_FALSE(options_window_state(*ui.context()).has_value());
  ui.frame([] {
    ImGui::SetNextWindowPos(ImVec2(40, 50));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    // Opened through the page's own constant, so the test fails if its id and the name used in the
    // lookup drift apart.
    ImGui::Begin(OPTIONS_WINDOW_NAME, nullptr, PAGE_WINDOW);
    ImGui::End();
  });
  const auto state = options_window_state(*ui.context());
  ASSERT_TRUE(state);
  EXPECT_FLOAT_EQ(state->position.x, 40);
  EXPECT_FLOAT_EQ(state->size.y, 200);
}

}  // namespace
}  // namespace velmor::qel_options
