// The per-redraw UI pass with the real GUI context on a window in the shared Xvfb: the
// navigation additions, the meshes in window pixels, the windows' order and the hint areas.
#include "velmor/src/app/ui_frame.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "testing/fixtures/truetype_writer.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/menu_ui.hpp"
#include "velmor/src/menus/ui_meshes.hpp"
#include "velmor/src/platform/sdl/window.hpp"
#include "velmor/testing/menus/font_folder_test_support.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::app {
namespace {

// Drives App::run_ui_frame with a real window and GUI context, while RecordingWindows stands in
// for the menu windows, logs each call and returns numbered actions. The fixture's run() clears
// the log and the actions and draws one frame, so expectations on them see the last frame only.
// Focus and pending events live in the GUI and carry over, which is why tests count frames
// exactly. Widgets are drawn by setting settings_window_contents. Plain tests beside these check
// clips, texture keys and the list helpers without a window.
constexpr int UI_WIDTH = 640;
constexpr int UI_HEIGHT = 480;

template <std::size_t... I>
seams::UiAction numbered_action(std::size_t kind, std::index_sequence<I...> /*all*/) {
  seams::UiAction action;
  ((kind == I ? (void)action.emplace<I>() : (void)0), ...);
  return action;
}

// The action whose variant number is `kind`.
seams::UiAction numbered_action(std::size_t kind) {
  return numbered_action(kind, std::make_index_sequence<std::variant_size_v<seams::UiAction>>{});
}

// Windows that record which of them were asked for, and draw what a test gives them.
class RecordingWindows final : public seams::MenuWindows {
 public:
  std::vector<std::string> calls;
  std::vector<ScreenRect> controls_screens;
  // Called from show_settings_window, so it runs inside an open GUI frame, where ImGui calls are
  // allowed. Left empty, the window draws nothing.
  std::function<void()> settings_window_contents;
  seams::UiActions keyboard_actions;

  seams::UiActions show_controls_page(std::span<const ScreenRect> screens,
                                      MenuFrameInputs& /*frame*/) override {
    // Copies the rectangles, because the span views a vector local to App::draw_ui that is gone
    // when the test looks.
    controls_screens.assign(screens.begin(), screens.end());
    return note("controls_page", 1);
  }
  seams::UiActions show_setup_window(MenuFrameInputs& /*frame*/) override {
    return note("setup_window", 2);
  }
  seams::UiActions show_library_bar(MenuFrameInputs& /*frame*/) override {
    return note("library_bar", 3);
  }
  seams::UiActions show_overlays(MenuFrameInputs& /*frame*/) override {
    return note("overlays", 4);
  }
  seams::UiActions show_settings_page(MenuFrameInputs& /*frame*/) override {
    return note("settings_page", 5);
  }
  seams::UiActions show_settings_window(MenuFrameInputs& /*frame*/) override {
    if (settings_window_contents) settings_window_contents();
    return note("settings_window", 6);
  }
  seams::UiActions show_multiplayer_window(MenuFrameInputs& /*frame*/) override {
    return note("multiplayer_window", 7);
  }
  seams::UiActions show_cheats_window(MenuFrameInputs& /*frame*/) override {
    return note("cheats_window", 8);
  }
  // Does not go through note(), so a test can return several actions and see how many are taken.
  seams::UiActions show_keyboard_window(MenuFrameInputs& /*frame*/) override {
    calls.emplace_back("keyboard_window");
    return keyboard_actions;
  }
  // Returns an empty list, which exercises the case where a window limited to one action has none.
  seams::UiActions show_recompile_window(MenuFrameInputs& /*frame*/) override {
    calls.emplace_back("recompile_window");
    return {};
  }
  void show_message_window(MenuFrameInputs& /*frame*/) override {
    calls.emplace_back("message_window");
  }

 private:
  // The number ties an action to its window, so a test can check the order of frame.actions as
  // well as the order of calls. Only the index matters; the payload keeps its defaults.
  seams::UiActions note(const char* name, std::uint32_t kind) {
    calls.emplace_back(name);
    return {numbered_action(kind)};
  }
};

class UiFrameTest : public ::testing::Test {
 protected:
  // A failed assertion here is fatal, so the test body does not run with a missing window. Video
  // must be running before SDL can create one, and the GUI is built last, on the finished window.
  void SetUp() override {
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
    SDL_Window* sdl =
        SDL_CreateWindow("ui frame test", 40, 40, UI_WIDTH, UI_HEIGHT, SDL_WINDOW_SHOWN);
    ASSERT_NE(sdl, nullptr) << SDL_GetError();
    // The window gets the fixture's own flag; tests clear it and read it back to see whether
    // another frame was asked for.
    window = std::make_unique<platform::sdl::Window>(sdl, redraw);
    fonts = std::make_unique<menus::testing::FontFolder>();
    ui = menus::build_menu_ui(*window);
    frame.windows = &windows;
  }
  void TearDown() override {
    // The GUI goes first, as it was built on the window.
    ui.reset();
    window.reset();
  }

  UiFrame run() {
    // run_ui_frame only appends, so actions of the frame before would otherwise be counted again.
    // Other fields of frame stay as the test set them.
    frame.actions.clear();
    windows.calls.clear();
    return App::run_ui_frame(*ui, *window, frame);
  }

  // A window with a text field, the first thing Tab can focus; records the Tab key's state.
  void draw_text_field() {
    windows.settings_window_contents = [this] {
      // Sampled once a frame, so the length of tab_states is also the number of frames drawn with
      // this content.
      tab_states.push_back(ImGui::GetIO().KeysDown[SDL_SCANCODE_TAB]);
      // A fixed position on every frame keeps ImGui from placing the window itself.
      ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
      ImGui::Begin("field");
      ImGui::InputText("name", text.data(), text.size());
      ImGui::End();
    };
  }

  bool redraw = false;
  std::unique_ptr<platform::sdl::Window> window;
  std::unique_ptr<menus::testing::FontFolder> fonts;
  std::unique_ptr<menus::MenuUi> ui;
  RecordingWindows windows;
  MenuFrameInputs frame;
  std::vector<bool> tab_states;
  std::array<char, 32> text{};
};

// The toolkit's Tab reaches text fields only: the pad's focus starts on the front window's
// first item through the navigation, and no Tab key goes down.
TEST_F(UiFrameTest, PadNavigationStartsOnTheFrontWindowUntilAWidgetHasFocus) {
  draw_text_field();
  (void)run();  // the field's window appears and takes the window focus
  // Set after the first frame, when the window already has focus but no widget does; the next line
  // checks that starting point.
  ui->pad_navigation_active = true;
  ASSERT_FALSE(ui->has_keyboard_focus());

  (void)run();
  (void)run();
  // Two frames were needed: the first asks for the navigation to start, the second has its result.
  EXPECT_TRUE(ui->has_keyboard_focus());
  (void)run();
  (void)run();
  EXPECT_TRUE(ui->has_keyboard_focus());
  // Five frames ran since draw_text_field(), hence five samples, none with Tab down.
  EXPECT_EQ(tab_states, (std::vector<bool>{false, false, false, false, false}));
  EXPECT_TRUE(ui->pending_events.empty());

  ui->reset_navigation();
  EXPECT_FALSE(ui->has_keyboard_focus());
  EXPECT_FALSE(ui->pad_navigation_active);
}

TEST_F(UiFrameTest, FocusWantedIsClearedOnceAWidgetHasFocus) {
  draw_text_field();
  (void)run();
  // Cleared so that the later check can only be met by the request focus_top_layer() makes.
  redraw = false;
  ui->focus_top_layer();
  EXPECT_TRUE(ui->pad_navigation_active);
  EXPECT_TRUE(ui->focus_wanted);
  EXPECT_TRUE(redraw);
  // Switched off by hand, so that focus can arrive only through focus_wanted and not because the
  // pad is in use.
  ui->pad_navigation_active = false;
  (void)run();
  EXPECT_FALSE(ui->has_keyboard_focus());
  EXPECT_TRUE(ui->focus_wanted);  // the navigation's start lands in the next frame
  (void)run();
  EXPECT_TRUE(ui->has_keyboard_focus());
  EXPECT_FALSE(ui->focus_wanted);
}

// A pad key becomes the toolkit's navigation input for one frame; one transition a frame, and
// no refocus while events wait.
TEST_F(UiFrameTest, PendingEventsBecomeNavigationInputsOneTransitionAFrame) {
  draw_text_field();
  (void)run();
  ui->pad_navigation_active = true;
  // Shift is queued as a key of its own: with Tab it means up, while Tab alone means down. The
  // last Tab and Escape have no release, which shows that an input ends after its frame even
  // without one.
  ui->pending_events = {{SDL_SCANCODE_DOWN, true},   {SDL_SCANCODE_DOWN, false},
                        {SDL_SCANCODE_RETURN, true}, {SDL_SCANCODE_RETURN, false},
                        {SDL_SCANCODE_LSHIFT, true}, {SDL_SCANCODE_TAB, true},
                        {SDL_SCANCODE_TAB, false},   {SDL_SCANCODE_LSHIFT, false},
                        {SDL_SCANCODE_TAB, true},    {SDL_SCANCODE_ESCAPE, true}};
  std::vector<std::array<float, 4>> nav;
  std::vector<bool> keys;
  windows.settings_window_contents = [&] {
    const ImGuiIO& io = ImGui::GetIO();
    // Each row is one frame, in the order up, down, activate, cancel.
    nav.push_back({io.NavInputs[ImGuiNavInput_DpadUp], io.NavInputs[ImGuiNavInput_DpadDown],
                   io.NavInputs[ImGuiNavInput_Activate], io.NavInputs[ImGuiNavInput_Cancel]});
    // Collects the raw key states beside the navigation inputs, since the pad's keys must reach
    // ImGui as navigation only.
    keys.push_back(io.KeysDown[SDL_SCANCODE_TAB] || io.KeysDown[SDL_SCANCODE_DOWN] ||
                   io.KeysDown[SDL_SCANCODE_RETURN] || io.KeysDown[SDL_SCANCODE_ESCAPE]);
  };
  (void)run();
  EXPECT_EQ(ui->pending_events.size(), 9U);
  // Nine frames in all. The ten events take eight of them, as the two Shift transitions cost no
  // frame of their own; the ninth shows that nothing is left over.
  for (int i = 0; i < 8; ++i) (void)run();
  EXPECT_TRUE(ui->pending_events.empty());
  EXPECT_EQ(nav, (std::vector<std::array<float, 4>>{{0, 1, 0, 0},
                                                    {0, 0, 0, 0},
                                                    {0, 0, 1, 0},
                                                    {0, 0, 0, 0},
                                                    {1, 0, 0, 0},
                                                    {0, 0, 0, 0},
                                                    {0, 1, 0, 0},
                                                    {0, 0, 0, 1},
                                                    {0, 0, 0, 0}}));
  EXPECT_EQ(keys, std::vector<bool>(9, false));
}

// Down steps through a column of buttons, confirm clicks the focused one, and in a field being
// edited confirm ends the editing and clicks nothing.
TEST_F(UiFrameTest, PadKeysMoveAmongButtonsClickThemAndEndEditing) {
  std::vector<std::string> clicked;
  // Read and cleared in one step by std::exchange in the drawing code, so the keyboard focus is
  // requested in one frame and not again in the next.
  bool start_editing = false;
  windows.settings_window_contents = [&] {
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
    ImGui::Begin("column");
    for (const char* label : {"First", "Second", "Third"}) {
      if (ImGui::Button(label)) clicked.emplace_back(label);
    }
    // Editing starts as a click or a Tab would start it.
    if (std::exchange(start_editing, false)) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("name", text.data(), text.size());
    ImGui::End();
  };
  // Finds the focused widget by hashing each label as its window would and comparing the result
  // with ImGui's NavId. The window must have been drawn once before, or there is none to look up.
  // An empty string means none of the four has focus.
  const auto focused_label = [&]() -> std::string {
    ImGui::SetCurrentContext(ui->context());
    for (const char* label : {"First", "Second", "Third", "name"}) {
      if (ImGui::FindWindowByName("column")->GetID(label) == ui->context()->NavId) return label;
    }
    return "";
  };
  // Two frames, because only one transition is handled in each: the press in the first, the
  // release in the second.
  const auto press = [&](SDL_Scancode key) {
    ui->pending_events = {{key, true}, {key, false}};
    (void)run();
    (void)run();
  };
  (void)run();
  // Gives the navigation its starting point; without a focused item there would be nothing for Tab
  // to step from.
  ui->focus_top_layer();
  (void)run();
  (void)run();
  EXPECT_EQ(focused_label(), "First");
  press(SDL_SCANCODE_TAB);
  (void)run();
  EXPECT_EQ(focused_label(), "Second");
  // The one click recorded must be the focused button's, which shows that confirm follows the
  // navigation and not the mouse.
  press(SDL_SCANCODE_RETURN);
  EXPECT_EQ(clicked, (std::vector<std::string>{"Second"}));

  // Two steps down the column: from Second to Third, then from Third to the text field.
  press(SDL_SCANCODE_TAB);
  press(SDL_SCANCODE_TAB);
  (void)run();
  ASSERT_EQ(focused_label(), "name");
  start_editing = true;
  (void)run();
  (void)run();
  // The field is being edited only when ImGui's text state belongs to the active item; the nonzero
  // test rules out both being 0 while nothing is active.
  ASSERT_TRUE(ui->context()->InputTextState.ID == ui->context()->ActiveId &&
              ui->context()->ActiveId != 0);
  press(SDL_SCANCODE_RETURN);
  (void)run();
  // No active item means the editing ended. The click list still has its single entry, so the same
  // confirm did not press a button as well.
  EXPECT_EQ(ui->context()->ActiveId, 0U);
  EXPECT_EQ(clicked, (std::vector<std::string>{"Second"}));
}

// Edges are multiplied by the scale, rounded to whole pixels and held within the 640 by 480
// window.
TEST(UiClip, EdgesScaledRoundedAndLimitedToTheWindow) {
  struct Case {
    std::array<float, 4> points;
    float ppp;
    velmor::present::OverlayClip pixels;
  };
  // In the first case 10.2 x 1.5 is 15.3, which rounds to 15, and 20 x 1.5 is 30. In the fourth,
  // 10.3 goes down to 10, the half 10.5 goes up to 11 and 479.6 becomes 480. Edges that are
  // negative or not a number end at 0, and infinity ends at the window's edge.
  const Case cases[] = {
      {{10.2F, 10.2F, 20.0F, 20.0F}, 1.5F, {15, 15, 30, 30}},
      {{0, 0, 1000, 900}, 1.0F, {0, 0, UI_WIDTH, UI_HEIGHT}},
      {{-5, -3, 10, 10}, 1.0F, {0, 0, 10, 10}},
      {{10.3F, 10.5F, 10.7F, 479.6F}, 1.0F, {10, 11, 11, UI_HEIGHT}},
      {{NAN, 2, 3, INFINITY}, 1.0F, {0, 2, 3, UI_HEIGHT}},
  };
  for (const Case& c : cases) {
    const velmor::present::OverlayClip clip = menus::ui_clip(c.points, c.ppp, UI_WIDTH, UI_HEIGHT);
    EXPECT_EQ(std::tie(clip.x0, clip.y0, clip.x1, clip.y1),
              std::tie(c.pixels.x0, c.pixels.y0, c.pixels.x1, c.pixels.y1))
        << c.points[0] << " " << c.points[1] << " " << c.points[2] << " " << c.points[3];
  }
}

TEST_F(UiFrameTest, MeshesAreInPixelsWithTheirClipAndPremultipliedColours) {
  // A scale other than 1 makes points and pixels differ, so a mesh left in points would fail.
  ui->pixels_per_point = 1.5F;
  windows.settings_window_contents = [] {
    // The foreground list belongs to no window, so no Begin or End is needed and no window's clip
    // interferes.
    ImDrawList& list = *ImGui::GetForegroundDrawList();
    list.PushClipRect(ImVec2(10.2F, 10.2F), ImVec2(20.0F, 20.0F));
    list.AddRectFilled(ImVec2(12, 12), ImVec2(16, 18), IM_COL32(200, 100, 50, 128));
    list.PopClipRect();
    // Past the window on every side.
    list.PushClipRect(ImVec2(-10, -20), ImVec2(2000, 2000));
    list.AddRectFilled(ImVec2(30, 30), ImVec2(40, 40), IM_COL32_WHITE);
    list.PopClipRect();
  };
  const UiFrame out = run();
  // The second rectangle's clip reaches past the window on all sides and must come back as exactly
  // the window, 0 to 640 and 0 to 480.
  EXPECT_TRUE(std::ranges::any_of(out.meshes, [](const UiMesh& m) {
    return m.clip.x0 == 0 && m.clip.y0 == 0 && m.clip.x1 == UI_WIDTH && m.clip.y1 == UI_HEIGHT &&
           m.vertices.size() == 4;
  }));
  // Found by its clip corner: 10.2 points at 1.5 is pixel 15. The font atlas and its white pixel
  // serve plain shapes too, hence texture 0.
  const auto mesh = std::ranges::find_if(
      out.meshes, [](const UiMesh& m) { return m.clip.x0 == 15 && m.clip.y0 == 15; });
  ASSERT_NE(mesh, out.meshes.end());
  EXPECT_EQ(mesh->clip.x1, 30U);
  EXPECT_EQ(mesh->clip.y1, 30U);
  EXPECT_EQ(mesh->texture_id, 0U);
  ASSERT_EQ(mesh->vertices.size(), 4U);
  // Corner 0 is the top left, 12 x 1.5 = 18; corner 2 is the bottom right, 18 x 1.5 = 27.
  EXPECT_FLOAT_EQ(mesh->vertices[0].position[0], 18.0F);
  EXPECT_FLOAT_EQ(mesh->vertices[2].position[1], 27.0F);
  // Each channel is multiplied by alpha 128 of 255: 200 gives 100.4, 100 gives 50.2 and 50 gives
  // 25.1, stored as 100, 50 and 25.
  EXPECT_EQ(mesh->vertices[0].colour, (std::array<std::uint8_t, 4>{100, 50, 25, 128}));
  EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST_F(UiFrameTest, MoreThanSixteenBitsOfVerticesKeepTheirTriangles) {
  constexpr int RECTS = 20000;  // 80,000 vertices in one draw list
  constexpr int ACROSS = 200;
  windows.settings_window_contents = [] {
    ImDrawList& list = *ImGui::GetForegroundDrawList();
    for (int i = 0; i < RECTS; ++i) {
      // Rectangles 2 wide stand 3 apart, so dividing a corner by 3 gives the same cell for its
      // whole rectangle: column 5 covers 15 to 17, and both ends give 5. The grid ends at 599 by
      // 299, inside the window.
      const auto x = static_cast<float>(i % ACROSS * 3);
      const auto y = static_cast<float>(i / ACROSS * 3);
      list.AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + 2), IM_COL32_WHITE);
    }
  };
  const UiFrame out = run();
  std::size_t triangles = 0;
  std::size_t vertices = 0;
  for (const UiMesh& mesh : out.meshes) {
    vertices += mesh.vertices.size();
    ASSERT_EQ(mesh.indices.size() % 3, 0U);
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
      // An index cut to 16 bits would point at a vertex 65,536 places earlier, in another
      // rectangle, and the corners' cells would no longer agree.
      std::array<std::pair<int, int>, 3> cells{};
      for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_LT(mesh.indices[t + k], mesh.vertices.size());
        const auto& p = mesh.vertices[mesh.indices[t + k]].position;
        cells[k] = {static_cast<int>(p[0]) / 3, static_cast<int>(p[1]) / 3};
      }
      // Each triangle's corners belong to one rectangle.
      EXPECT_EQ(cells[0], cells[1]);
      EXPECT_EQ(cells[0], cells[2]);
      ++triangles;
    }
  }
  // Makes sure the scene really passed the 16-bit range; with fewer vertices the triangle checks
  // would prove nothing.
  EXPECT_GT(vertices, 65536U);
  EXPECT_EQ(triangles, static_cast<std::size_t>(RECTS) * 2);
}

TEST_F(UiFrameTest, TheFontAtlasIsSentWholeOnTheFirstFrameOnly) {
  const UiFrame first = run();
  ASSERT_EQ(first.texture_updates.size(), 1U);
  const auto& atlas = first.texture_updates[0];
  EXPECT_EQ(atlas.texture_id, ui_texture_key(0, false));
  // No position means the update is the whole texture and not a patch of an existing one.
  EXPECT_FALSE(atlas.position.has_value());
  EXPECT_EQ(atlas.pixels.size(), std::size_t{atlas.width} * atlas.height * 4);
  EXPECT_LE(atlas.width, menus::MenuUi::MAX_TEXTURE_SIDE);
  EXPECT_LE(atlas.height, menus::MenuUi::MAX_TEXTURE_SIDE);
  // Steps through the pixels four bytes at a time. A channel multiplied by its alpha cannot be
  // larger than that alpha.
  for (std::size_t i = 0; i < atlas.pixels.size(); i += 4) {
    ASSERT_LE(atlas.pixels[i], atlas.pixels[i + 3]) << "not premultiplied at " << i / 4;
  }
  EXPECT_TRUE(first.texture_frees.empty());
  EXPECT_TRUE(run().texture_updates.empty());
}

TEST(UiTextureKey, NumberTwiceAndOneForAUserTexture) {
  EXPECT_EQ(ui_texture_key(7, true), 15U);
  EXPECT_EQ(ui_texture_key(7, false), 14U);
  EXPECT_EQ(ui_texture_key(0, false), 0U);
  // The largest number whose key still fits: doubled plus one, it fills all 64 bits. With the top
  // bit set, the doubling would drop it and two textures could share a key.
  EXPECT_EQ(ui_texture_key(0x7FFF'FFFF'FFFF'FFFFULL, true), 0xFFFF'FFFF'FFFF'FFFFULL);
}

TEST_F(UiFrameTest, WindowsAreDrawnInTheirOrderAsTheFrameAsks) {
  struct Case {
    const char* what;
    std::function<void(MenuFrameInputs&)> set;
    std::vector<std::string> calls;
    // Holds the numbers given out by note(), in order. The recompile and message windows add none,
    // so they appear in calls only.
    std::vector<std::uint32_t> actions;
  };
  const std::vector<std::string> tail = {"settings_page", "settings_window", "recompile_window",
                                         "message_window"};
  // Builds the expected calls around the four windows that are drawn in every frame: head comes
  // before them, and middle goes between the first two and the last two, where the optional
  // windows belong.
  const auto with = [&](std::vector<std::string> head, std::vector<std::string> middle = {}) {
    std::vector<std::string> calls = std::move(head);
    calls.insert(calls.end(), tail.begin(), tail.begin() + 2);
    calls.insert(calls.end(), middle.begin(), middle.end());
    calls.insert(calls.end(), tail.begin() + 2, tail.end());
    return calls;
  };
  const std::vector<Case> cases = {
      {"no session, setup done", [](MenuFrameInputs&) {}, with({"library_bar"}), {3, 5, 6}},
      {"no session, setup needed",
       [](MenuFrameInputs& f) { f.setup_needed = true; },
       with({"setup_window"}),
       {2, 5, 6}},
      {"a session",
       [](MenuFrameInputs& f) { f.in_game = InGameView{}; },
       with({"overlays"}),
       {4, 5, 6}},
      {"screens shown",
       [](MenuFrameInputs& f) { f.screens = {{0, 0, 400, 240}}; },
       with({"controls_page", "library_bar"}),
       {1, 3, 5, 6}},
      {"screens, overlay suppressed",
       [](MenuFrameInputs& f) {
         f.screens = {{0, 0, 400, 240}};
         f.controls_overlay_suppressed = true;
       },
       with({"library_bar"}),
       {3, 5, 6}},
      {"every optional window",
       [](MenuFrameInputs& f) {
         f.multiplayer_open = true;
         // Present but empty, which is enough for the cheats window to be shown.
         f.cheat_rows = std::vector<CheatRow>{};
         f.keyboard_request = true;
       },
       with({"library_bar"}, {"multiplayer_window", "cheats_window", "keyboard_window"}),
       {3, 5, 6, 7, 8, 9}},
  };
  // The expected list of the last case ends with 9, so a 10 in the result would show that the
  // second action got through.
  windows.keyboard_actions = {numbered_action(9), numbered_action(10)};  // at most one is taken
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh frame keeps one case's settings out of the next, but it also drops the windows
    // pointer, which must be set again before drawing.
    frame = MenuFrameInputs{};
    frame.windows = &windows;
    c.set(frame);
    (void)run();
    EXPECT_EQ(windows.calls, c.calls);
    std::vector<std::uint32_t> kinds;
    for (const seams::UiAction& action : frame.actions) {
      kinds.push_back(static_cast<std::uint32_t>(action.index()));
    }
    EXPECT_EQ(kinds, c.actions);
  }
}

TEST_F(UiFrameTest, TheControlsOverlayGetsTheScreensInPoints) {
  // At two pixels a point every edge is halved: the second screen's 80, 480, 720, 960 becomes 40,
  // 240, 360, 480.
  ui->pixels_per_point = 2.0F;
  frame.screens = {{0, 0, 800, 480}, {80, 480, 720, 960}};
  (void)run();
  EXPECT_EQ(windows.controls_screens,
            (std::vector<ScreenRect>{{0, 0, 400, 240}, {40, 240, 360, 480}}));
}

TEST_F(UiFrameTest, HintAreasSitAtTheirCornersAndWarmUpAsksForAnotherFrame) {
  frame.warm_up = {.shown = true, .percent = 42};
  frame.bottom_screen_hint = true;
  redraw = false;
  (void)run();
  EXPECT_TRUE(redraw);
  (void)run();  // auto-sized areas take their size in the frame after they appear
  // Window lookups go through ImGui's current context, so the one belonging to this GUI is
  // selected first.
  ImGui::SetCurrentContext(ui->context());
  const ImGuiWindow* warming = ImGui::FindWindowByName("warming");
  const ImGuiWindow* hint = ImGui::FindWindowByName("pause_hide_hint");
  ASSERT_NE(warming, nullptr);
  ASSERT_NE(hint, nullptr);
  EXPECT_FLOAT_EQ(warming->Pos.x, 8.0F);
  // The areas size themselves to their text, so the far edge is checked as position plus size: 8
  // points from the bottom here, 12 from the right and 10 from the bottom for the hint.
  EXPECT_FLOAT_EQ(warming->Pos.y + warming->Size.y, UI_HEIGHT - 8.0F);
  EXPECT_FLOAT_EQ(hint->Pos.x + hint->Size.x, UI_WIDTH - 12.0F);
  EXPECT_FLOAT_EQ(hint->Pos.y + hint->Size.y, UI_HEIGHT - 10.0F);
  EXPECT_GT(warming->Size.x, hint->Size.x);  // "Loading the game into memory, 42%" is longer

  // The hint stays on, so the unset flag afterwards shows that the warm-up notice alone kept
  // asking for frames.
  frame.warm_up.shown = false;
  redraw = false;
  (void)run();
  EXPECT_FALSE(redraw);
}

TEST(CheatRows, CodeLinesJoinedWithLineFeeds) {
  // Covers none, one and two lines: no lines give an empty string, one line gets no separator, and
  // two get a single line feed between them with none at the end.
  std::vector<core::cheats::Cheat> records(3);
  records[0].name = "Empty";
  records[1].name = "One";
  records[1].lines = {"00000000 00000001"};
  records[1].enabled = true;
  records[2].name = "Two";
  records[2].lines = {"00000000 00000001", "D0000000 00000000"};
  records[2].enhancement = true;
  EXPECT_EQ(build_overlay_rows(records),
            (std::vector<CheatRow>{{"Empty", "", false, false},
                                   {"One", "00000000 00000001", true, false},
                                   {"Two", "00000000 00000001\nD0000000 00000000", false, true}}));
}

TEST(PresentEntries, AbsentEntriesAreSkippedInOrder) {
  // Gaps stand before and between the present entries, so both skipping and order are tested.
  const std::vector<std::optional<ScreenRect>> entries = {
      std::nullopt, ScreenRect{0, 0, 400, 240}, std::nullopt, ScreenRect{40, 240, 360, 480}};
  EXPECT_EQ(collect_present_entries(entries),
            (std::vector<ScreenRect>{{0, 0, 400, 240}, {40, 240, 360, 480}}));
  EXPECT_TRUE(collect_present_entries({}).empty());
}

}  // namespace
}  // namespace velmor::app
