// The menus' GUI context on a window in the shared Xvfb: fonts merged from writer-made host
// fonts, event input answering consumed, navigation reset and the clipboard.
#include "velmor/src/menus/menu_ui.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures/truetype_writer.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/ui_frame.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/system_fonts.hpp"
#include "velmor/src/platform/sdl/sdl_event.hpp"
#include "velmor/testing/menus/font_folder_test_support.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::menus {
namespace {

using testing::HAN;
using testing::HANGUL;
using testing::KANA;

// Drives a real MenuUi on a real SDL window and checks its fonts, its answers to events and the
// input that reaches the widgets. Each test sets up a FontFolder before it calls build_menu_ui,
// since the fonts are looked up during the build. Frames then go through the app's own
// run_ui_frame, with small MenuWindows subclasses drawing the widgets under test. Input is either
// queued on the UI or handed over as native events between frames, and the effect is read some
// frames later, because transitions are spread over frames.
class MenuUiTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body but still run TearDown, which copes
  // because resetting an empty unique_ptr does nothing.
  void SetUp() override {
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
    SDL_Window* sdl = SDL_CreateWindow("menu ui test", 60, 60, 480, 320, SDL_WINDOW_SHOWN);
    ASSERT_NE(sdl, nullptr) << SDL_GetError();
    window = std::make_unique<platform::sdl::Window>(sdl, redraw);
  }
  // The UI goes first: it keeps a plain pointer to the window, which must outlive it.
  void TearDown() override {
    ui.reset();
    window.reset();
  }

  // True only if the code has a glyph of its own in the first font and that font is the default.
  // An empty atlas also answers false, so an expected miss says more beside an expected hit.
  [[nodiscard]] bool atlas_has(char32_t code) const {
    // GetIO reads whichever context is current, so the UI's own must be selected before the atlas
    // is looked up.
    ImGui::SetCurrentContext(ui->context());
    // The regular face at the small size, which the CJK fonts are merged into.
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // FindGlyph would hand back the fallback glyph for a code the font lacks, and every code would
    // then seem present; the NoFallback form returns null instead.
    return !atlas.Fonts.empty() && ImGui::GetIO().FontDefault == atlas.Fonts[0] &&
           atlas.Fonts[0]->FindGlyphNoFallback(static_cast<ImWchar>(code)) != nullptr;
  }

  // Runs the app's whole frame instead of calling begin_frame and end_frame directly, so the
  // windows in `frame`, the focus tracking and the texture updates take part as they do in the
  // app.
  app::UiFrame run_frame(app::MenuFrameInputs& frame) {
    return app::App::run_ui_frame(*ui, *window, frame);
  }

  // The window is built on this flag and raises it to ask for another frame. It is declared ahead
  // of the window so that it is destroyed after it.
  bool redraw = false;
  std::unique_ptr<platform::sdl::Window> window;
  std::unique_ptr<MenuUi> ui;
};

TEST_F(MenuUiTest, HostFontsAreMergedIntoTheDefaultFontInGroupOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::vector<char32_t>>> files;
    std::vector<std::string> names;
    std::vector<char32_t> drawn;
    std::vector<char32_t> missing;
  };
  // 'A' is expected even with no font file, so it comes from the GUI's own font and merging must
  // not lose it. The names are numbered by merge, not by file: a lone Korean font is "system 0"
  // just as a lone Japanese one is.
  const std::vector<Case> cases = {
      {"a Japanese font", {{"ja.ttf", {KANA}}}, {"system 0"}, {KANA, U'A'}, {HANGUL, HAN}},
      {"only a Korean font", {{"ko.ttf", {HANGUL}}}, {"system 0"}, {HANGUL}, {KANA, HAN}},
      {"all three groups",
       {{"zh.ttf", {HAN}}, {"ko.ttf", {HANGUL}}, {"ja.ttf", {KANA}}},
       {"system 0", "system 1", "system 2"},
       {KANA, HANGUL, HAN},
       {}},
      {"no font at all", {}, {}, {U'A'}, {KANA, HANGUL, HAN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FontFolder folder;
    for (const auto& [name, codes] : c.files) {
      // The files have to be in the folder before the UI is built, as the fonts are merged during
      // the build.
      folder.write(name, velmor::testing::write_truetype({name, codes}));
    }
    ui = build_menu_ui(*window);
    EXPECT_EQ(ui->font_names(), c.names);
    for (const char32_t code : c.drawn)
      EXPECT_TRUE(atlas_has(code)) << std::hex << static_cast<std::uint32_t>(code);
    for (const char32_t code : c.missing)
      EXPECT_FALSE(atlas_has(code)) << std::hex << static_cast<std::uint32_t>(code);

    // The UI draws with whatever fonts it has; an auto-sized area shows from its second frame.
    app::MenuFrameInputs frame;
    frame.warm_up = {.shown = true, .percent = 5};
    // The first frame after a build carries the whole atlas as its single texture update; the
    // warm-up area is there to give the next frame something to draw.
    EXPECT_EQ(run_frame(frame).texture_updates.size(), 1U);
    EXPECT_FALSE(run_frame(frame).meshes.empty());
    // Assigning a new UI would build it while the old one still lived; resetting here keeps one UI
    // at a time on the window and drops it before its font folder.
    ui.reset();
  }
}

TEST_F(MenuUiTest, TheTextFacesComeByFamilyAndStyleOrTheGuiFontStandsIn) {
  {
    testing::FontFolder folder({"/usr/share/fonts/truetype/dejavu"});
    const std::vector<MenuFace> faces = find_menu_faces();
    std::vector<TextFace> found;
    for (const MenuFace& face : faces) found.push_back(face.face);
    EXPECT_EQ(found, (std::vector<TextFace>{TextFace::regular, TextFace::bold, TextFace::oblique,
                                            TextFace::mono}));
    ui = build_menu_ui(*window);
    ImGui::SetCurrentContext(ui->context());
    const kit::KitContext* kit = kit::kit_context();
    ASSERT_NE(kit, nullptr);
    // Four faces at two sizes, each its own font.
    std::vector<ImFont*> fonts;
    for (const auto& sized : kit->fonts.fonts)
      fonts.insert(fonts.end(), sized.begin(), sized.end());
    // unique only drops neighbours that are equal, so the pointers are sorted first; it then
    // returns an empty tail exactly when no font appears twice.
    std::ranges::sort(fonts);
    EXPECT_EQ(std::ranges::unique(fonts).begin(), fonts.end());
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 8);
    // The punctuation the menus draw.
    for (const char32_t code :
         {U'\u00B7', U'\u00BB', U'\u00D7', U'\u2013', U'\u2014', U'\u2026', U'\u2190', U'\u25B6'}) {
      EXPECT_TRUE(atlas_has(code)) << std::hex << static_cast<std::uint32_t>(code);
    }
    ui.reset();
  }
  {
    testing::FontFolder folder;  // no DejaVu at all
    EXPECT_TRUE(find_menu_faces().empty());
    ui = build_menu_ui(*window);
    ImGui::SetCurrentContext(ui->context());
    const kit::KitContext* kit = kit::kit_context();
    ASSERT_NE(kit, nullptr);
    // With no face found, each slot still points at the default font, so menu code can use a slot
    // without checking it for null.
    for (const auto& sized : kit->fonts.fonts) {
      for (const ImFont* font : sized) EXPECT_EQ(font, ImGui::GetIO().Fonts->Fonts[0]);
    }
    app::MenuFrameInputs frame;
    frame.warm_up = {.shown = true, .percent = 5};
    (void)run_frame(frame);
    EXPECT_FALSE(run_frame(frame).meshes.empty());
  }
}

TEST_F(MenuUiTest, ARealCjkCollectionServesEveryGroupWithinTheLargestTexture) {
  testing::FontFolder folder({"/usr/share/fonts/truetype/wqy", "/usr/share/fonts/truetype/dejavu"});
  ui = build_menu_ui(*window);
  ImGui::SetCurrentContext(ui->context());
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 8);  // every face baked beside the CJK fonts
  // Three merges are named while the atlas still holds 8 fonts: a merge adds glyphs to an existing
  // font and makes no new entry.
  EXPECT_EQ(ui->font_names(), (std::vector<std::string>{"system 0", "system 1", "system 2"}));
  for (const char32_t code : {KANA, HANGUL, HAN, U'\u4E2D', U'A'}) {
    EXPECT_TRUE(atlas_has(code)) << std::hex << static_cast<std::uint32_t>(code);
  }
  app::MenuFrameInputs frame;
  const app::UiFrame out = run_frame(frame);
  ASSERT_EQ(out.texture_updates.size(), 1U);
  // The CJK glyphs make this a large atlas, and a side above 8192 is more than the presenters are
  // asked to make.
  EXPECT_LE(out.texture_updates[0].width, MenuUi::MAX_TEXTURE_SIDE);
  EXPECT_LE(out.texture_updates[0].height, MenuUi::MAX_TEXTURE_SIDE);

  // A CJK string draws glyphs of the merged face, not the fallback box.
  struct Han final : app::seams::MenuWindows {
    app::seams::UiActions show_library_bar(app::MenuFrameInputs& /*frame*/) override {
      ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
      const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(HAN));
      // A missing code would yield the fallback glyph, which is not null either, so the pointer is
      // compared with the fallback as well.
      drawn_from_face = glyph != nullptr && glyph != font->FallbackGlyph;
      ImGui::Begin("han");
      ImGui::TextUnformatted("\u6C49\u5B57");
      ImGui::End();
      return {};
    }
    bool drawn_from_face = false;
  } han;
  frame.windows = &han;
  (void)run_frame(frame);  // an auto-sized window shows from its second frame
  EXPECT_FALSE(run_frame(frame).meshes.empty());
  EXPECT_TRUE(han.drawn_from_face);
}

TEST_F(MenuUiTest, KeyEventsAreConsumedWhileATextFieldHasFocus) {
  testing::FontFolder folder;
  ui = build_menu_ui(*window);
  std::array<char, 16> text{};
  app::MenuFrameInputs frame;
  struct Field final : app::seams::MenuWindows {
    std::array<char, 16>* text = nullptr;
    bool start_editing = false;
    app::seams::UiActions show_settings_window(app::MenuFrameInputs& /*frame*/) override {
      ImGui::Begin("field");
      // The call focuses the widget that comes next, so it has to stand before InputText. The
      // exchange makes it a single request; repeated each frame, it would keep taking the focus
      // back after the reset below.
      if (std::exchange(start_editing, false)) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("name", text->data(), text->size());
      ImGui::End();
      return {};
    }
  } field;
  field.text = &text;
  frame.windows = &field;

  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_A;
  key.key.keysym.sym = SDLK_a;
  platform::sdl::WindowEvent event{.kind = platform::sdl::OtherEvent{SDL_KEYDOWN},
                                   .native = platform::sdl::from_sdl_event(key)};
  (void)run_frame(frame);
  (void)run_frame(frame);
  EXPECT_FALSE(ui->handle_event(event));
  EXPECT_FALSE(ui->claims_input());

  ui->pad_navigation_active = true;
  for (int i = 0; i < 4; ++i) (void)run_frame(frame);
  // Fatal on purpose: without the focus, the false expected from claims_input next would prove
  // nothing about a field that is focused but not edited.
  ASSERT_TRUE(ui->has_keyboard_focus());
  // The pad's focus sits on the field; the keys are the menus' once its editing starts.
  EXPECT_FALSE(ui->claims_input());
  field.start_editing = true;
  for (int i = 0; i < 3; ++i) (void)run_frame(frame);
  EXPECT_TRUE(ui->handle_event(event));
  EXPECT_TRUE(ui->claims_input());

  ui->reset_navigation();
  for (int i = 0; i < 2; ++i) (void)run_frame(frame);
  EXPECT_FALSE(ui->has_keyboard_focus());
  EXPECT_FALSE(ui->handle_event(event));
}

// A frame slower than the click: the button went down and up at the button, and the pointer
// was elsewhere by the time the frame ran. The press and the release are taken in frames of
// their own at the place they happened, and a window asks for the frames that needs.
TEST_F(MenuUiTest, AClickWithinOneSlowFrameLandsWhereItHappened) {
  testing::FontFolder folder;
  ui = build_menu_ui(*window);
  // Parks the real pointer away from the button, and the pump brings SDL's own state up to date. A
  // click taken at the current pointer place would then miss.
  SDL_WarpMouseInWindow(window->sdl_window(), 1, 1);
  SDL_PumpEvents();
  struct Button final : app::seams::MenuWindows {
    int pressed = 0;
    app::seams::UiActions show_settings_window(app::MenuFrameInputs& /*frame*/) override {
      // The window covers x 100 to 320 and y 100 to 220. The click at (200, 150) lies 100 right
      // and 50 down from its corner, inside the 180 by 80 button.
      ImGui::SetNextWindowPos(ImVec2(100, 100));
      ImGui::SetNextWindowSize(ImVec2(220, 120));
      ImGui::Begin("button", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      if (ImGui::Button("Press", ImVec2(180, 80))) ++pressed;
      ImGui::End();
      return {};
    }
  } windows;
  app::MenuFrameInputs frame;
  frame.windows = &windows;
  (void)run_frame(frame);
  (void)run_frame(frame);
  const auto button_event = [&](Uint32 type) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(window->sdl_window());
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = 200;
    e.button.y = 150;
    return platform::sdl::WindowEvent{.kind = platform::sdl::OtherEvent{type},
                                      .native = platform::sdl::from_sdl_event(e)};
  };
  // Cleared once the opening frames are done, so a true seen later stems from the click and the
  // frame that took it.
  redraw = false;
  (void)ui->handle_event(button_event(SDL_MOUSEBUTTONDOWN));
  (void)ui->handle_event(button_event(SDL_MOUSEBUTTONUP));
  (void)run_frame(frame);
  // One frame takes only the press, and an ImGui button counts on release, so nothing is pressed
  // yet; the waiting release is why another frame is asked for.
  EXPECT_EQ(windows.pressed, 0);
  EXPECT_TRUE(redraw);
  for (int i = 0; i < 3; ++i) (void)run_frame(frame);
  EXPECT_EQ(windows.pressed, 1);
}

// Keys likewise: End and Backspace pressed and let go between two frames still edit the field,
// each in its turn, and a Ctrl held around A selects all before the next Backspace clears it.
TEST_F(MenuUiTest, KeysPressedAndLetGoBetweenFramesStillReachTheField) {
  testing::FontFolder folder;
  ui = build_menu_ui(*window);
  std::array<char, 16> text{'a', 'b', 'c'};
  struct Field final : app::seams::MenuWindows {
    std::array<char, 16>* text = nullptr;
    bool focused = false;
    app::seams::UiActions show_settings_window(app::MenuFrameInputs& /*frame*/) override {
      ImGui::Begin("field");
      if (!std::exchange(focused, true)) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("name", text->data(), text->size());
      ImGui::End();
      return {};
    }
  } field;
  field.text = &text;
  app::MenuFrameInputs frame;
  frame.windows = &field;
  for (int i = 0; i < 3; ++i) (void)run_frame(frame);
  const auto key = [&](SDL_Scancode scancode, bool down, Uint16 modifiers = KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(window->sdl_window());
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = modifiers;
    (void)ui->handle_event(
        {.kind = platform::sdl::OtherEvent{e.type}, .native = platform::sdl::from_sdl_event(e)});
  };
  // Focused, the field's text is all selected: End leaves the cursor after it.
  key(SDL_SCANCODE_END, true);
  key(SDL_SCANCODE_END, false);
  key(SDL_SCANCODE_BACKSPACE, true);
  key(SDL_SCANCODE_BACKSPACE, false);
  // A frame stops before a key would change twice: End down; then End up with Backspace down; then
  // Backspace up. Three frames take all four transitions, and the fourth is spare.
  for (int i = 0; i < 4; ++i) (void)run_frame(frame);
  EXPECT_STREQ(text.data(), "ab");
  key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
  key(SDL_SCANCODE_A, true, KMOD_LCTRL);
  key(SDL_SCANCODE_A, false, KMOD_LCTRL);
  key(SDL_SCANCODE_LCTRL, false);
  key(SDL_SCANCODE_BACKSPACE, true);
  key(SDL_SCANCODE_BACKSPACE, false);
  for (int i = 0; i < 4; ++i) (void)run_frame(frame);
  // Without the select-all, this Backspace would remove one character and leave "a"; the empty
  // text shows that A arrived while Ctrl was held.
  EXPECT_STREQ(text.data(), "");
}

TEST_F(MenuUiTest, ResetNavigationDropsPendingEventsAndBothFlags) {
  testing::FontFolder folder;
  ui = build_menu_ui(*window);
  // Raises both flags first, so that finding them false afterwards is the work of the reset.
  ui->focus_top_layer();
  ui->pending_events = {{SDL_SCANCODE_TAB, true}};
  ui->reset_navigation();
  EXPECT_TRUE(ui->pending_events.empty());
  EXPECT_FALSE(ui->pad_navigation_active);
  EXPECT_FALSE(ui->focus_wanted);
}

TEST_F(MenuUiTest, PadEventsQueueBehindThoseWaitingAndPadModeWantsNoFocus) {
  testing::FontFolder folder;
  ui = build_menu_ui(*window);
  ui->pending_events = {{SDL_SCANCODE_TAB, true}};
  // The release of Tab must stay behind the press already waiting, or the GUI would see the key go
  // up before it went down.
  const std::vector<KeyTransition> more = {{SDL_SCANCODE_TAB, false}, {SDL_SCANCODE_RETURN, true}};
  ui->queue_events(more);
  EXPECT_EQ(ui->pending_events,
            (std::vector<KeyTransition>{
                {SDL_SCANCODE_TAB, true}, {SDL_SCANCODE_TAB, false}, {SDL_SCANCODE_RETURN, true}}));
  ui->set_pad_navigation();
  EXPECT_TRUE(ui->pad_navigation_active);
  EXPECT_FALSE(ui->focus_wanted);
}

TEST_F(MenuUiTest, TheClipboardGoesThroughTheWindow) {
  testing::FontFolder folder;
  ui = build_menu_ui(*window);
  // The middle dot takes two bytes in UTF-8, so the round trip covers more than plain ASCII.
  ui->set_clipboard_text("report \u00B7 line");
  EXPECT_EQ(ui->clipboard_text(), "report \u00B7 line");
}

// The pad's confirm is an Enter: on the focused text field it starts the editing, which the next
// Enter ends; on a focused button it presses the button once.
TEST_F(MenuUiTest, ConfirmEditsAFocusedTextFieldAndPressesAFocusedButton) {
  testing::FontFolder folder;
  ui = build_menu_ui(*window);
  std::array<char, 16> text{};
  struct Rows final : app::seams::MenuWindows {
    std::array<char, 16>* text = nullptr;
    int presses = 0;
    app::seams::UiActions show_settings_window(app::MenuFrameInputs& /*frame*/) override {
      ImGui::Begin("rows");
      ImGui::InputText("name", text->data(), text->size());
      if (ImGui::Button("apply")) ++presses;
      ImGui::End();
      return {};
    }
  } rows;
  rows.text = &text;
  app::MenuFrameInputs frame;
  frame.windows = &rows;
  const ImGuiContext& g = *ui->context();
  // With nothing active the id is 0, which could equal an unused text state's id, hence the first
  // test. The second tells a text field being edited from a button being held.
  const auto editing = [&] { return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId; };
  // Press and release are taken one a frame, so two frames use them up and two more let the result
  // settle.
  const auto confirm = [&] {
    const std::vector<KeyTransition> enter = {{SDL_SCANCODE_RETURN, true},
                                              {SDL_SCANCODE_RETURN, false}};
    ui->queue_events(enter);
    for (int i = 0; i < 4; ++i) (void)run_frame(frame);
  };

  ui->pad_navigation_active = true;
  for (int i = 0; i < 4; ++i) (void)run_frame(frame);
  ASSERT_TRUE(ui->has_keyboard_focus());
  ASSERT_FALSE(editing());
  confirm();
  EXPECT_TRUE(editing());
  EXPECT_TRUE(ui->claims_input());
  confirm();
  EXPECT_FALSE(editing());
  // Both Enters went to the field; neither leaked to the button below it.
  EXPECT_EQ(rows.presses, 0);

  // Moves the focus from the field to the button, so the next confirm has a different target.
  const std::vector<KeyTransition> tab = {{SDL_SCANCODE_TAB, true}, {SDL_SCANCODE_TAB, false}};
  ui->queue_events(tab);
  for (int i = 0; i < 4; ++i) (void)run_frame(frame);
  confirm();
  EXPECT_EQ(rows.presses, 1);
  EXPECT_FALSE(editing());
}

TEST_F(MenuUiTest, TrackFocusRunsLastInTheFrame) {
  testing::FontFolder folder;
  ui = build_menu_ui(*window);
  std::vector<std::string> calls;
  struct Windows final : app::seams::MenuWindows {
    std::vector<std::string>* calls = nullptr;
    void show_message_window(app::MenuFrameInputs& /*frame*/) override {
      calls->emplace_back("message");
    }
  } windows;
  windows.calls = &calls;
  // The lambda refers to a local of this test while the UI lives on until TearDown, so no frame
  // may run once the body has returned.
  ui->focus_tracker = [&] { calls.emplace_back("track"); };
  app::MenuFrameInputs frame;
  frame.windows = &windows;
  (void)run_frame(frame);
  EXPECT_EQ(calls, (std::vector<std::string>{"message", "track"}));
}

}  // namespace
}  // namespace velmor::menus
