// The message, keyboard and recompile windows over headless frames: which buttons show, what a
// click or a key gives, the field's limit in UTF-16 units and the edit kept across Escape.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor-core/src/services/keyboard/keyboard.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/dialogs/keyboard_window.hpp"
#include "velmor/src/menus/dialogs/message_window.hpp"
#include "velmor/src/menus/dialogs/recompile_window.hpp"

namespace velmor::menus {
namespace {

using core::services::Request;
using core::services::ValidInput;
using velmor::testing::UiHarness;
namespace action = app::action;

// Headless frames of one window's body, with clicks on the items the kit logged.
struct DialogFrames {
  UiHarness ui{ImVec2(1280, 720), false};
  // Called inside each frame. The tests capture their state by reference, so that state has to be
  // declared before the frames that use it.
  std::function<void()> body;
  // Simulated seconds: each frame adds 0.02, and a click adds 1.0 more after its last frame.
  double t = 0;

  void frame() {
    ui.now = t += 0.02;
    ui.frame(body);
  }
  [[nodiscard]] bool shown(const char* name) const {
    // FindWindowByName searches the current context, so the harness's context has to be selected
    // first.
    ImGui::SetCurrentContext(ui.context());
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    // ImGui keeps a window after its last use, so finding it isn't enough: Active is false once a
    // frame has passed without the window being begun.
    return w != nullptr && w->Active;
  }
  [[nodiscard]] ImVec2 centre(std::string_view label) const {
    const kit::LoggedItem* item = ui.item(label);
    // EXPECT_NE records the failure and goes on, so the null item still needs the return below
    // before it is dereferenced.
    EXPECT_NE(item, nullptr) << label;
    if (item == nullptr) return {};
    // The rect holds the left, top, right and bottom edges: {100, 40, 180, 60} has its centre at
    // (140, 50).
    return {(item->rect[0] + item->rect[2]) / 2, (item->rect[1] + item->rect[3]) / 2};
  }
  // A frame for the places, then over, down, up: the release frame is the click's, and
  // `on_release` adds to it. Far apart in time, so that no two clicks make a double click.
  void click(std::string_view label, const std::function<void()>& on_release = {}) {
    frame();
    ui.mouse = centre(label);
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    if (on_release) on_release();
    frame();
    // ImGui reads -FLT_MAX as no mouse position, so no item stays hovered in the next step.
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    t += 1.0;
  }
};

TEST(MessageWindow, ShowsTheReportCopyOnlyForItsOwnMessageAndOkClearsBoth) {
  const struct {
    const char* name;
    // The message the report belongs to, then the text to copy. The copy button needs the first to
    // equal the notice, so a report for "The game stopped." gives none while the longer fault text
    // is shown.
    std::optional<std::pair<std::string, std::string>> report;
    bool copy;
  } cases[] = {
      {"without a report", std::nullopt, false},
      {"with another text's report", std::pair<std::string, std::string>("The game stopped.", "r"),
       false},
      {"with its own report",
       std::pair<std::string, std::string>("The game stopped on a fault. a\nb", "report text"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::UiState state;
    std::vector<std::string> copied;
    const CopyText copy = [&](std::string_view text) { copied.emplace_back(text); };
    DialogFrames f;
    f.body = [&] { show_message_window(state, copy); };
    f.frame();
    EXPECT_FALSE(f.shown("Velmor"));  // no notice, no window

    state.notice = "The game stopped on a fault. a\nb";
    state.fault_report = c.report;
    f.frame();
    ASSERT_TRUE(f.shown("Velmor"));
    ASSERT_NE(f.ui.item("OK"), nullptr);
    EXPECT_EQ(f.ui.item("Copy info for a report") != nullptr, c.copy);
    if (c.copy) {
      // Copying has to leave the window open and the button usable, so a second click must add a
      // second copy.
      f.click("Copy info for a report");
      f.click("Copy info for a report");
      EXPECT_EQ(copied, (std::vector<std::string>{"report text", "report text"}));
      EXPECT_TRUE(f.shown("Velmor"));
      EXPECT_TRUE(state.notice && state.fault_report);
    }
    f.click("OK");
    EXPECT_FALSE(state.notice);
    EXPECT_FALSE(state.fault_report);
    // The window was still begun in the frame that took the click, so it takes one more frame for
    // it to stop being active.
    f.frame();
    EXPECT_FALSE(f.shown("Velmor"));
    if (!c.copy) {
      EXPECT_TRUE(copied.empty());
    }
  }
}

// The keyboard window over one request at a time, its answers collected; an answer ends the
// request, as the title's keyboard does.
struct KeyboardFrames : DialogFrames {
  app::UiState state;
  Request request;
  // Cleared by an answer, after which `body` no longer calls the window. Setting it again poses
  // the request once more.
  bool pending = true;
  std::vector<action::KeyboardAnswer> answers;

  explicit KeyboardFrames(Request r) : request(std::move(r)) {
    // The lambda holds `this`, so a copied KeyboardFrames would go on drawing the original's
    // state. The tests construct each one in place.
    body = [this] {
      if (!pending) return;
      if (auto answer = show_keyboard_window(state, request)) {
        // The window returns a general action; std::get throws if it holds anything but a keyboard
        // answer, which fails the test.
        answers.push_back(std::get<action::KeyboardAnswer>(std::move(*answer)));
        pending = false;
      }
    };
    frame();  // asks for the focus
    frame();  // has it, the text selected
  }
  // "-" means that no edit is held, which an empty string could not tell from an empty text.
  [[nodiscard]] std::string text() const { return state.keyboard ? state.keyboard->text : "-"; }
  [[nodiscard]] bool field_active() const {
    ImGui::SetCurrentContext(ui.context());
    // InputTextState keeps the ID of the last edited field after the focus is gone, so it has to
    // match the active item. The test against 0 rules out a match when nothing is active and no
    // field was ever edited.
    return GImGui->ActiveId != 0 && GImGui->ActiveId == GImGui->InputTextState.ID;
  }
  void type(std::string text) {
    ui.typed = std::move(text);
    frame();
  }
  void press(bool UiHarness::* key) {
    ui.*key = true;
    frame();
    frame();  // let go
  }
};

Request two_buttons(std::string text, ValidInput valid = ValidInput::Anything,
                    std::uint64_t max_length = 20) {
  // Cancel is button 0 and OK is button 1, the numbers that the expected answers carry.
  return Request{.hint = "Your name?",
                 .text = std::move(text),
                 .max_length = max_length,
                 .buttons = {"Cancel", "OK"},
                 .valid = valid};
}

TEST(KeyboardWindow, ButtonsAndKeysAnswerAsTheRequestAllows) {
  // U+1D11E in its four UTF-8 bytes. In UTF-16 it is a surrogate pair, so each one takes two units
  // of max_length.
  const std::string clef = "\xF0\x9D\x84\x9E";
  using Answers = std::vector<action::KeyboardAnswer>;
  const struct {
    const char* name;
    Request request;
    std::function<void(KeyboardFrames&)> steps;
    // Compared as a whole list, so a second answer fails a case just as a missing one does.
    Answers answers;
  } cases[] = {
      {"not empty, empty: the last button off, Enter nothing, Escape button 0",
       two_buttons("", ValidInput::NotEmpty),
       [](KeyboardFrames& k) {
         EXPECT_TRUE(k.shown("Keyboard"));
         EXPECT_TRUE(k.field_active());
         EXPECT_TRUE(k.ui.item("Cancel")->enabled);
         EXPECT_FALSE(k.ui.item("OK")->enabled);
         k.press(&UiHarness::enter);
         EXPECT_TRUE(k.answers.empty());
         EXPECT_FALSE(k.field_active());
         // Enter gave no answer but did end the editing, so the field needs a click before it
         // takes typing again.
         k.click("keyboard_text");
         k.type("a");
         EXPECT_TRUE(k.ui.item("OK")->enabled);
         k.click("OK");  // the field loses the focus on the press: its text is kept
         EXPECT_EQ(k.answers, (Answers{{"a", 1}}));
       },
       {{"a", 1}}},
      {"not empty, empty: Escape answers button 0 with the empty text",
       two_buttons("", ValidInput::NotEmpty),
       [](KeyboardFrames& k) { k.press(&UiHarness::escape); },
       {{"", 0}}},
      {"one button: Escape nothing, Enter with acceptable text button 0",
       Request{.hint = "h", .text = "ok", .max_length = 8, .buttons = {"OK"}},
       [](KeyboardFrames& k) {
         k.press(&UiHarness::escape);
         EXPECT_TRUE(k.answers.empty());
         // Escape took the focus from the field without answering, so the click brings it back
         // before Enter.
         k.click("keyboard_text");
         EXPECT_TRUE(k.field_active());
         k.press(&UiHarness::enter);
       },
       {{"ok", 0}}},
      {"Enter answers the last button",
       two_buttons("hi"),
       [](KeyboardFrames& k) { k.press(&UiHarness::enter); },
       {{"hi", 1}}},
      {"max_length 8: the ninth character refused",
       two_buttons("", ValidInput::Anything, 8),
       [](KeyboardFrames& k) {
         // All nine arrive in one frame. The first eight are kept and only the ninth is dropped,
         // not the whole input.
         k.type("abcdefghi");
         EXPECT_EQ(k.text(), "abcdefgh");
         k.type("j");
         EXPECT_EQ(k.text(), "abcdefgh");
         k.press(&UiHarness::backspace);
         // Backspace left "abcdefg" and room for one unit, so the k goes in and the l is refused.
         k.type("kl");
         EXPECT_EQ(k.text(), "abcdefgk");
       },
       {}},
      {"at the limit, a character typed over the selected text takes its place",
       two_buttons("abcdefgh", ValidInput::Anything, 8),
       [](KeyboardFrames& k) {
         k.type("x");  // over the text, selected by the focus
         EXPECT_EQ(k.text(), "x");
         k.press(&UiHarness::enter);
       },
       {{"x", 1}}},
      {"max_length 8 in UTF-16 units: four U+1D11E leave no room",
       two_buttons(clef + clef + clef + clef, ValidInput::Anything, 8),
       [clef](KeyboardFrames& k) {
         k.click("keyboard_text");  // the cursor after the text, nothing selected
         // The text has 4 code points but 8 UTF-16 units, so a limit counted in code points would
         // let the x in.
         k.type("x");
         EXPECT_EQ(k.text(), clef + clef + clef + clef);
         k.press(&UiHarness::enter);
       },
       {{"\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E", 1}}},
      {"\"abc\" edited to \"xy\", then Escape: the edit, not the field's revert",
       two_buttons("abc"),
       [](KeyboardFrames& k) {
         k.type("x");  // over the text, selected by the focus
         EXPECT_EQ(k.text(), "x");
         k.press(&UiHarness::backspace);
         k.type("xy");
         EXPECT_EQ(k.text(), "xy");
         // On Escape an ImGui text field goes back to the text it had when it was activated, here
         // "abc". The answer has to carry "xy" all the same.
         k.press(&UiHarness::escape);
       },
       {{"xy", 0}}},
      {"Enter with the press of a click on \"Cancel\": the Enter answer only",
       two_buttons("hi"),
       [](KeyboardFrames& k) {
         k.ui.mouse = k.centre("Cancel");
         k.frame();
         k.ui.mouse_down = true;
         // Enter answers in the frame of the mouse press, while a button's click comes with the
         // release. By then `pending` is false and the window is no longer drawn, so Cancel can't
         // add {"hi", 0}.
         k.ui.enter = true;
         k.frame();
         k.ui.mouse_down = false;
         k.frame();
       },
       {{"hi", 1}}},
      {"a click and Escape in one frame: the key's answer",
       two_buttons("hi"),
       [](KeyboardFrames& k) { k.click("OK", [&k] { k.ui.escape = true; }); },
       {{"hi", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardFrames k(c.request);
    c.steps(k);
    EXPECT_EQ(k.answers, c.answers);
    // A case without answers leaves its request open, so its edit may still be held and isn't
    // checked.
    if (!c.answers.empty()) {
      EXPECT_FALSE(k.state.keyboard.has_value());
      // One answer each: later frames add none.
      k.frame();
      EXPECT_EQ(k.answers.size(), c.answers.size());
    }
  }
}

TEST(KeyboardWindow, ANewRequestStartsFromItsOwnText) {
  KeyboardFrames k(two_buttons("abc"));
  k.type("d");
  EXPECT_EQ(k.text(), "d");
  // Another hint: the edit restarts from the request's text, the field focused again (its text
  // selected, so typing replaces it).
  k.request.hint = "Your town?";
  k.request.text = "zz";
  k.frame();
  EXPECT_EQ(k.text(), "zz");
  // The focus asked for in the previous frame arrives in this one, as in the KeyboardFrames
  // constructor, and only then does typing reach the field.
  k.frame();
  EXPECT_TRUE(k.field_active());
  k.type("y");
  EXPECT_EQ(k.text(), "y");
  k.press(&UiHarness::enter);
  ASSERT_EQ(k.answers.size(), 1U);
  EXPECT_EQ(k.answers[0], (action::KeyboardAnswer{"y", 1}));
  EXPECT_FALSE(k.state.keyboard.has_value());
  // The same request once more: its own text, not the one typed for the answered one.
  k.pending = true;
  k.frame();
  EXPECT_EQ(k.text(), "zz");
  k.frame();
  // Each field of the request counts.
  const std::vector<std::function<void(Request&)>> changes = {
      [](Request& r) { r.text = "other"; },
      [](Request& r) { r.max_length = 21; },
      [](Request& r) { r.buttons = {"Cancel", "OK", "More"}; },
      [](Request& r) { r.buttons = {"Cancel", "Yes"}; },
      [](Request& r) { r.valid = ValidInput::NotBlank; },
  };
  // The changes add up in one request, so its text is "other" from the first one on. Typing "q"
  // first makes the edit differ from the request's text, so that a restart shows.
  for (const auto& change : changes) {
    k.type("q");
    ASSERT_EQ(k.text(), "q");
    change(k.request);
    k.frame();
    EXPECT_EQ(k.text(), k.request.text);
    // Gives the field the focus with its text selected, so that the next "q" replaces the text and
    // isn't added to it.
    k.frame();
  }
}

TEST(RecompileWindow, AsksUntilAnsweredAndDownloadsForTheLibrarysEntry) {
  EXPECT_EQ(recompile_prompt_text(),
            "Recompiling needs a C compiler, and Velmor didn't find one on this computer. It can "
            "download Zig, a compiler that needs no installing, into its own folder, 100 MB to "
            "download and around 400 MB once unpacked.");
  std::vector<app::seams::LibraryEntry> entries(3);
  entries[0].title_id = 0x0004000000000100;
  entries[1].title_id = 0x0004000000000200;
  entries[2].title_id = 0x0004000000000300;
  const struct {
    const char* name;
    std::uint64_t title_id;
    const char* button;
    // RecompileWithDownload carries the index of the entry with the prompt's title:
    // 0x0004000000000200 is entries[1], hence 1. A title found in no entry gives no action, though
    // the button still closes the prompt.
    std::vector<app::UiAction> actions;
  } cases[] = {
      {"download",
       0x0004000000000200,
       "Download it and recompile",
       {action::RecompileWithDownload{1}}},
      {"not now", 0x0004000000000200, "Not now", {}},
      {"a title the library no longer holds", 0x0004000000000400, "Download it and recompile", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the question while it is open. Either button empties it, and without it the window
    // isn't begun.
    std::optional<app::seams::RecompileRequest> prompt;
    std::vector<app::UiAction> actions;
    DialogFrames f;
    f.body = [&] {
      if (auto got = show_recompile_window(prompt, entries)) actions.push_back(std::move(*got));
    };
    f.frame();
    EXPECT_FALSE(f.shown("Recompile"));
    EXPECT_TRUE(actions.empty());
    prompt = app::seams::RecompileRequest{.name = "Game", .title_id = c.title_id};
    // Several frames without input, to show that the window neither closes nor answers on its own.
    for (int i = 0; i < 3; ++i) f.frame();  // stays until answered
    ASSERT_TRUE(f.shown("Recompile"));
    EXPECT_TRUE(actions.empty());
    f.click(c.button);
    EXPECT_FALSE(prompt.has_value());
    f.frame();
    EXPECT_FALSE(f.shown("Recompile"));
    // Compared after the extra frame, so an action repeated once the prompt is gone would show up
    // too.
    EXPECT_EQ(actions, c.actions);
  }
}

}  // namespace
}  // namespace velmor::menus
