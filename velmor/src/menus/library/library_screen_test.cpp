// The library screen over headless frames: the bar's row and its buttons, the four states of
// the game panel in their order, the icons let go when the lists change, and the picture's
// cover fit and alpha.
#include "velmor/src/menus/library/library_screen.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <string>
#include <string_view>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/ui_action.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"

namespace velmor::menus::library {
namespace {

namespace action = app::action;
using velmor::testing::UiHarness;

// Runs the library screen through headless 1280 by 720 frames and checks what it drew, which
// actions it returned and which textures it let go. A test sets state straight on the app, runs a
// frame and looks items up by label; a click plays a press and release over several frames and
// hands back the actions of the release. Every frame overwrites the stored actions and freed keys,
// so a test has to read them before it runs another. The last test needs no frames and calls the
// cover fit and alpha functions directly.
struct ScreenFrames {
  UiHarness ui{ImVec2(1280, 720), false};
  app::App app{app::AppStart{}, platform::host_platform()};
  kit::TextureStore textures;
  app::seams::UiActions actions;
  std::vector<std::uint64_t> frees;
  double t = 0;

  void frame() {
    // The clock moves on before the frame is drawn: the first frame runs at 0.02 s, the second at
    // 0.04 s, and no two share a time.
    ui.now = t += 0.02;
    ui.frame([&] { actions = show_library_bar(app, textures, {}); });
    std::vector<velmor::present::OverlayTextureUpdate> updates;
    // Emptied before the take, so keys freed in earlier frames cannot linger: the icon test
    // compares this list with exactly the keys one frame let go. The uploads are dropped, as no
    // test reads them.
    frees.clear();
    textures.take(updates, frees);
  }
  [[nodiscard]] bool shows(std::string_view label) const { return ui.item(label) != nullptr; }
  // The first frame gives the item's current place; the pointer then rests on its centre for one
  // frame, is down for the next and up for the one after. A label that was not drawn fails the
  // test and gives an empty list, so the caller carries on.
  app::seams::UiActions click(std::string_view label) {
    frame();
    const kit::LoggedItem* item = ui.item(label);
    EXPECT_NE(item, nullptr) << label;
    if (item == nullptr) return {};
    ui.mouse = ImVec2((item->rect[0] + item->rect[2]) / 2, (item->rect[1] + item->rect[3]) / 2);
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
    // Copied on the release frame, because the frame that takes the pointer away again overwrites
    // the member.
    app::seams::UiActions clicked = actions;
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
    return clicked;
  }
};

// Title and title id are the same for every entry made here, so the path alone tells two of them
// apart.
app::seams::LibraryEntry entry(std::string path) {
  app::seams::LibraryEntry e;
  e.path = std::move(path);
  e.title_id = 0x40;
  e.title = "A game";
  return e;
}

TEST(LibraryScreen, WithoutAFolderTheBarSaysSoAndRefreshIsInert) {
  ScreenFrames f;
  f.app.library.entries = {entry("/games/a.3ds")};
  f.app.library.scan = base::channel<app::seams::LibraryScan>().receiver;  // a scan runs
  f.frame();
  for (const char* label : {"Velmor", "bar separator", "no games folder yet"}) {
    EXPECT_TRUE(f.shows(label)) << label;
  }
  EXPECT_LT(f.ui.item("Velmor")->rect[2], f.ui.item("bar separator")->rect[0] + 1);
  EXPECT_LT(f.ui.item("bar separator")->rect[2], f.ui.item("no games folder yet")->rect[0]);
  // Right to left: Settings at the edge, "Choose folder…" furthest in.
  EXPECT_GT(f.ui.item("Settings")->rect[0], f.ui.item("Multiplayer")->rect[0]);
  EXPECT_GT(f.ui.item("Multiplayer")->rect[0], f.ui.item("Refresh")->rect[0]);
  EXPECT_GT(f.ui.item("Refresh")->rect[0], f.ui.item("Choose folder\u2026")->rect[0]);
  EXPECT_NEAR(f.ui.item("Settings")->rect[2], 1280 - ImGui::GetStyle().WindowPadding.x, 1);
  EXPECT_FALSE(f.ui.item("Refresh")->enabled);
  EXPECT_TRUE(f.click("Refresh").empty());
  // The no-folder state, whatever the library holds.
  EXPECT_TRUE(f.shows("Pick the folder your games are in to see them here."));
  // Entries and a scan are both set above, so the absence of their items shows that the missing
  // folder is tested ahead of them.
  EXPECT_FALSE(f.shows("Looking for games\u2026"));
  EXPECT_FALSE(f.shows("card 0"));
  EXPECT_EQ(f.click("panel choose folder"), app::seams::UiActions{action::ChooseGamesFolder{}});
  EXPECT_EQ(f.click("Choose folder\u2026"), app::seams::UiActions{action::ChooseGamesFolder{}});
}

TEST(LibraryScreen, TheBarsButtonsSetTheirFlagsOrAskForAScan) {
  ScreenFrames f;
  // The setting alone enables Refresh; the folder need not exist, since a click merely returns the
  // rescan action.
  f.app.settings.games = "/nowhere/that/exists";
  f.frame();
  EXPECT_TRUE(f.shows("games folder"));
  EXPECT_TRUE(f.ui.item("Refresh")->enabled);
  EXPECT_EQ(f.click("Refresh"), app::seams::UiActions{action::RescanLibrary{}});
  EXPECT_TRUE(f.click("Settings").empty());
  EXPECT_TRUE(f.app.ui.settings_open);
  // A second click must leave the flag set: the button opens the settings and does not toggle
  // them. Both clicks return no action, as the flag is changed on the app itself.
  EXPECT_TRUE(f.click("Settings").empty());
  EXPECT_TRUE(f.app.ui.settings_open);
  EXPECT_TRUE(f.click("Multiplayer").empty());
  EXPECT_TRUE(f.app.ui.room_open);
}

TEST(LibraryScreen, ThePanelShowsTheFirstStateThatApplies) {
  ScreenFrames f;
  f.app.settings.games = "/games";
  // Nothing found.
  f.frame();
  EXPECT_TRUE(f.shows("No .3ds, .cci, .cxi or .cia files in that folder."));
  // A scan runs: the old entries stay hidden.
  f.app.library.entries = {entry("/games/a.3ds"), entry("/games/b.3ds")};
  auto scan = base::channel<app::seams::LibraryScan>();
  f.app.library.scan = std::move(scan.receiver);
  f.frame();
  EXPECT_TRUE(f.shows("Looking for games\u2026"));
  EXPECT_TRUE(f.shows("spinner"));
  EXPECT_FALSE(f.shows("card 0"));
  // The list: a card per entry, top to bottom.
  f.app.library.scan.reset();
  f.frame();
  EXPECT_FALSE(f.shows("Looking for games\u2026"));
  // An assertion that stops the test, because the lines below dereference the item, which is null
  // when the card was not drawn.
  ASSERT_TRUE(f.shows("card 1"));
  EXPECT_LT(f.ui.item("card 0")->rect[3], f.ui.item("card 1")->rect[1] + 1);
  // The panel begins under the bar.
  EXPECT_GT(f.ui.item("card 0")->rect[1], f.ui.item("Settings")->rect[3]);
  // The expected path is the second entry's, so the button found under this label is the one on
  // card 1.
  EXPECT_EQ(f.click("\u25B6 Play"), app::seams::UiActions{action::BootPath{"/games/b.3ds"}});
}

TEST(LibraryScreen, NewListsLetEveryOldIconGo) {
  ScreenFrames f;
  f.app.settings.games = "/games";
  auto with_icon = entry("/games/a.3ds");
  with_icon.icon = std::vector<std::uint8_t>(48 * 48 * 4, 0x40);
  auto other = entry("/games/b.3ds");
  // Equal pixels on purpose: two entries must still get two textures, one per path.
  other.icon = with_icon.icon;
  f.app.library.entries = {with_icon, other};
  f.frame();
  ASSERT_EQ(f.app.library_icons.size(), 2U);
  std::vector<std::uint64_t> keys;
  for (const auto& [path, texture] : f.app.library_icons) keys.push_back(texture.key());
  // With unchanged lists a further frame frees nothing, so the icons are kept from frame to frame.
  f.frame();
  EXPECT_TRUE(f.frees.empty());
  // The same dumps again: their icons are made anew all the same.
  f.app.library.changed = true;
  f.frame();
  // Both lists are sorted since the order of release does not matter; equality then means that
  // each old key was freed exactly once and nothing else was.
  std::sort(f.frees.begin(), f.frees.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(f.frees, keys);
  ASSERT_EQ(f.app.library_icons.size(), 2U);
  for (const auto& [path, texture] : f.app.library_icons) {
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), texture.key()) == keys.end());
  }
}

TEST(LibraryScreen, ThePictureCoversThePanelWithItsAspectKept) {
  struct Case {
    std::uint32_t width, height;
    float rect_width, rect_height;
    CoverUv uv;
  };
  // A 2000x1000 picture on a square shows half its width, so (1 - 0.5) / 2 = 0.25 is cut on either
  // side. A picture of no size gives the full range. A height of 0 counts as 1: 1 / 400 = 0.0025
  // of the picture stays, 0.00125 on each side of the middle.
  for (const Case& c :
       {Case{2000, 1000, 1000, 1000, {0.25F, 0, 0.75F, 1}},
        Case{1000, 2000, 1000, 1000, {0, 0.25F, 1, 0.75F}},
        Case{1600, 900, 1280, 720, {0, 0, 1, 1}}, Case{0, 0, 1000, 1000, {0, 0, 1, 1}},
        Case{10, 10, 400, 0, {0, 0.49875F, 1, 0.50125F}}}) {
    const CoverUv uv = background_uv(c.width, c.height, c.rect_width, c.rect_height);
    EXPECT_NEAR(uv.u0, c.uv.u0, 1e-6) << c.width << "x" << c.height;
    EXPECT_NEAR(uv.v0, c.uv.v0, 1e-6) << c.width << "x" << c.height;
    EXPECT_NEAR(uv.u1, c.uv.u1, 1e-6) << c.width << "x" << c.height;
    EXPECT_NEAR(uv.v1, c.uv.v1, 1e-6) << c.width << "x" << c.height;
  }
  // 0.5 gives 127.5 and rounds up to 128, 0.35 gives 89.25 and rounds down to 89; values outside
  // 0..1 are clamped first.
  for (const auto& [opacity, alpha] : std::vector<std::pair<float, std::uint8_t>>{
           {-1.0F, 0}, {0.0F, 0}, {0.5F, 128}, {2.0F, 255}, {0.35F, 89}}) {
    EXPECT_EQ(background_alpha(opacity), alpha) << opacity;
  }
}

}  // namespace
}  // namespace velmor::menus::library
