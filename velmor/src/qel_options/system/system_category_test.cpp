// The System category over headless frames: the game-data, camera and emulation rows, the save
// buttons while a picker is pending, the order of the sections and the switch destination.
#include "velmor/src/qel_options/system/system_category.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/system/page_text.hpp"
#include "velmor/testing/qel_options/system/system_test_rig.hpp"

namespace velmor::qel_options {
namespace {

using system_testing::SystemRig;
namespace action = app::action;

// Runs the category over headless frames through SystemRig: a test sets the rig's settings, state
// or view, draws frames or clicks an item by its label, then reads the item log, the drawn
// triangles and the queued actions. Looped cases build a fresh rig, so that settings and actions
// can't carry over from one to the next. Where a rig is used for several clicks, its actions are
// cleared or known to be empty first, because only_action demands a single entry and fails on an
// extra action as well as on a wrong one. The storage test at the end needs no rig.
template <class A>
bool only_action(const app::seams::UiActions& actions) {
  return actions.size() == 1 && std::holds_alternative<A>(actions.front());
}

// Four kinds of path: none, a full one, a bare file name and a root. "/" has no file name, and
// here the cell is expected to fall back to the whole path, unlike the camera picture's cell,
// which shows an empty text for it.
TEST(SystemCategoryGameData, TheRomCellShowsTheNameHoversThePathAndAsksForAnother) {
  struct Case {
    std::optional<std::filesystem::path> rom;
    std::string shown;
    std::string hover;  // empty: none
  };
  for (const Case& c : {Case{std::nullopt, "Not imported yet", ""},
                        Case{"/dumps/game.3ds", "game.3ds", "/dumps/game.3ds"},
                        Case{"game.3ds", "game.3ds", "game.3ds"}, Case{"/", "/", "/"}}) {
    SystemRig rig;
    rig.s.rom_path = c.rom;
    rig.frame();
    rig.frame();
    ASSERT_NE(rig.find(c.shown), nullptr) << c.shown;
    rig.over(c.shown);
    rig.frame();
    rig.frame();
    if (c.hover.empty()) {
      // Only the row's own hover text, which the item log does not hold.
      EXPECT_EQ(rig.count(c.shown), 1u);
    } else {
      // Cell and hover text are logged separately. "/dumps/game.3ds" is found once, next to the
      // cell's "game.3ds"; for "game.3ds" and "/" both texts are the same string, so the count is
      // 2.
      EXPECT_EQ(rig.count(c.hover), c.hover == c.shown ? 2u : 1u) << c.hover;
    }
    rig.away();
    rig.click("Change ROM...");
    EXPECT_TRUE(only_action<action::ChangeRom>(rig.actions)) << c.shown;
    const auto& button = rig.item("Change ROM...").rect;
    // rect holds left, top, right and bottom, so [2] - [0] is the width and [3] - [1] the height.
    EXPECT_FLOAT_EQ(button[2] - button[0], 138);
    EXPECT_FLOAT_EQ(button[3] - button[1], 28);
  }
  // The unimported label is muted.
  SystemRig rig;
  rig.frame();
  EXPECT_FALSE(rig.ui.triangles(menus::look::MUTED).empty());
}

// The path is expected whole here, not cut to its last part as in the ROM cell. "Choose..." names
// a single button as long as the camera source isn't Picture, so the click needs no index.
TEST(SystemCategoryGameData, TheGamesFolderShowsItsWholePathOrNone) {
  for (const bool set : {false, true}) {
    SystemRig rig;
    rig.view.port_mode = false;
    if (set) rig.s.games = "/home/me/games";
    rig.click("Choose...");
    EXPECT_NE(rig.find(set ? "/home/me/games" : "none"), nullptr);
    EXPECT_TRUE(only_action<action::ChooseGamesFolder>(rig.actions));
    const auto& button = rig.item("Choose...").rect;
    EXPECT_FLOAT_EQ(button[2] - button[0], 96);
    EXPECT_FLOAT_EQ(button[3] - button[1], 26);
  }
}

// The number of "Choose..." buttons tells whether the picture row is drawn: 1 for the games folder
// alone, 2 with the row. A picture path is set from the start, so the first count also shows that
// a path alone doesn't bring the row up.
TEST(SystemCategoryEmulation, ThePictureRowFollowsTheCameraSourceInTheFrameOfTheChoice) {
  SystemRig rig;
  rig.s.camera_picture = "/";
  rig.frame();
  EXPECT_EQ(rig.count("Choose..."), 1u);  // the games folder's
  rig.choose("qel_cam", "A picture");
  EXPECT_EQ(rig.s.camera, settings::CameraSource::Picture);
  // Counted with no frame() call after the choice, because the row has to be there in the same
  // frame.
  EXPECT_EQ(rig.count("Choose..."), 2u);
  EXPECT_NE(rig.find(""), nullptr);  // "/" has no file name
  rig.away();
  rig.actions.clear();
  // Index 1 is the second "Choose..." in drawing order, the picture row's; the games folder's
  // comes before it.
  rig.click("Choose...", 1);
  EXPECT_TRUE(only_action<action::ChooseCameraPicture>(rig.actions));
  rig.s.camera_picture = "/pictures/card.png";
  rig.frame();
  EXPECT_NE(rig.find("card.png"), nullptr);
  rig.away();
  rig.choose("qel_cam", "Nothing");
  EXPECT_EQ(rig.s.camera, settings::CameraSource::Nothing);
  EXPECT_EQ(rig.count("Choose..."), 1u);
  // Switching to Nothing must hide the row without dropping the path.
  EXPECT_EQ(rig.s.camera_picture, std::filesystem::path("/pictures/card.png"));
}

TEST(SystemCategoryEmulation, ListsRadiosAndTheNicknamesTenCodePoints) {
  SystemRig rig;
  rig.s.language = settings::Language::English;
  // A copy of the whole settings, so that choosing the language already set is shown to change no
  // field at all.
  const settings::Settings before = rig.s;
  rig.choose("qel_lang", "English");
  EXPECT_EQ(rig.s, before);
  rig.away();
  rig.choose("qel_lang", "Korean");
  EXPECT_EQ(rig.s.language, settings::Language::Korean);
  rig.away();
  rig.frame();
  const auto& lang = rig.item("qel_lang").rect;
  EXPECT_FLOAT_EQ(lang[2] - lang[0], control_width(600));

  rig.click("Interpreter only (debug)");
  // Both radios write the same flag: the interpreter clears it and the compiled code sets it
  // again.
  EXPECT_FALSE(rig.s.rurodiriro);
  rig.click("Native AOT recompiled code");
  EXPECT_TRUE(rig.s.rurodiriro);

  struct Case {
    std::string before, typed, after;
  };
  // The limit counts code points, not bytes: eleven two-byte letters, 22 bytes, must come back as
  // ten, 20 bytes. The second case types into a field that is already full and has to stay as it
  // was.
  for (const Case& c :
       {Case{"", "abcdefghijk", "abcdefghij"}, Case{"abcdefghij", "k", "abcdefghij"},
        Case{"", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
             "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}}) {
    SystemRig field;
    field.s.nickname = c.before;
    field.click("qel_nickname");
    // The click comes first to put the focus in the field; text typed before that would have
    // nowhere to go.
    field.ui.typed = c.typed;
    field.frame();
    field.frame();
    EXPECT_EQ(field.s.nickname, c.after) << c.typed;
  }
}

TEST(SystemCategorySaves, APendingPickerGreysTheImportsAndExportButNotTheSaveFolder) {
  SystemRig rig;
  rig.state.dialog_open = true;
  // A result is set along with the pending dialog, so that the checks at the end show the waiting
  // line taking its place.
  rig.state.saves_status = app::UiStatus{.is_error = false, .text = "Imported 00.SAV."};
  for (const char* greyed : {"Import .SAV Files...", "Import Folder...", "Export Backup..."}) {
    rig.click(greyed);
    // The list stays empty through the whole loop, which lets the click on "Open Save Folder" be
    // checked as the only action without a clear.
    EXPECT_TRUE(rig.actions.empty()) << greyed;
    EXPECT_FALSE(rig.item(greyed).enabled) << greyed;
  }
  rig.click("Open Save Folder");
  EXPECT_TRUE(only_action<action::OpenSaveFolder>(rig.actions));
  EXPECT_NE(rig.find("Waiting for system file picker..."), nullptr);
  EXPECT_EQ(rig.find("Imported 00.SAV."), nullptr);

  struct Case {
    const char* button;
    app::UiAction expected;
  };
  for (const Case& c : {Case{"Import .SAV Files...", action::ChooseSaveFiles{}},
                        Case{"Import Folder...", action::ChooseSaveFolder{}},
                        Case{"Export Backup...", action::ChooseExportFolder{}},
                        Case{"Open Save Folder", action::OpenSaveFolder{}}}) {
    SystemRig idle;
    idle.click(c.button);
    ASSERT_EQ(idle.actions.size(), 1u) << c.button;
    EXPECT_EQ(idle.actions.front(), c.expected) << c.button;
  }
  // The text is the same in both rounds, so only the colour tells an error from a success.
  for (const bool error : {false, true}) {
    SystemRig shown;
    shown.state.saves_status = app::UiStatus{.is_error = error, .text = "Import failed."};
    shown.frame();
    EXPECT_NE(shown.find("Import failed."), nullptr);
    EXPECT_EQ(shown.find("Waiting for system file picker..."), nullptr);
    EXPECT_FALSE(shown.ui.triangles(error ? ERROR_COLOUR : SUCCESS_COLOUR).empty()) << error;
  }
}

TEST(SystemCategoryOrder, PortModeShowsEverySectionInOrderAndTheGeneralModeThree) {
  // Holds the headings of both modes, so that "GAMES" drawn in port mode, or "GAME DATA" outside
  // it, would turn up in the comparison.
  const std::vector<std::string> headings = {"GAME DATA",     "GAMES",   "STORAGE",
                                             "3DS SAVE DATA", "UPDATES", "EMULATION"};
  // Keeps the logged labels that are headings, in the order they were drawn. Comparing the whole
  // list catches a missing, repeated or misplaced section in one go.
  const auto drawn = [&](SystemRig& rig) {
    std::vector<std::string> out;
    for (const auto& logged : rig.ui.items()) {
      if (std::find(headings.begin(), headings.end(), logged.label) != headings.end()) {
        out.push_back(logged.label);
      }
    }
    return out;
  };
  SystemRig port;
  port.frame();
  EXPECT_EQ(drawn(port), (std::vector<std::string>{"GAME DATA", "STORAGE", "3DS SAVE DATA",
                                                   "UPDATES", "EMULATION"}));
  EXPECT_NE(port.find("Not imported yet"), nullptr);
  EXPECT_NE(port.find("Change ROM..."), nullptr);
  EXPECT_NE(port.find("Choose..."), nullptr);
  EXPECT_NE(port.find("Language and CPU mode changes apply on next launch or Reset."), nullptr);
  // 12 px between a section's last row and the next heading, which adds its own spacing.
  const float rom_bottom = port.item("Choose...").rect[3];
  EXPECT_GE(port.item("STORAGE").rect[1] - rom_bottom, 12);

  SystemRig general;
  general.view.port_mode = false;
  general.frame();
  EXPECT_EQ(drawn(general), (std::vector<std::string>{"GAMES", "STORAGE", "EMULATION"}));
  EXPECT_EQ(general.find("Change ROM..."), nullptr);
  EXPECT_EQ(general.find("Import .SAV Files..."), nullptr);
}

// Standard leads to portable_dir, Portable to appdata_dir and Custom nowhere. With both folders
// unknown there must be no destination in either of the two modes that otherwise have one.
TEST(SystemCategoryStorage, TheSwitchDestinationIsTheOtherModesFolder) {
  app::StorageOptions options;
  options.portable_dir = "/opt/velmor/portable";
  options.appdata_dir = "/home/me/.local/share/velmor";
  struct Case {
    storage::StorageMode mode;
    bool known;
    storage::OptionalPath expected;
  };
  for (const Case& c : {Case{storage::StorageMode::Standard, true, options.portable_dir},
                        Case{storage::StorageMode::Portable, true, options.appdata_dir},
                        Case{storage::StorageMode::Custom, true, std::nullopt},
                        Case{storage::StorageMode::Standard, false, std::nullopt},
                        Case{storage::StorageMode::Portable, false, std::nullopt}}) {
    app::StorageOptions o = options;
    o.mode = c.mode;
    if (!c.known) {
      o.portable_dir.reset();
      o.appdata_dir.reset();
    }
    EXPECT_EQ(o.switch_destination(), c.expected) << static_cast<int>(c.mode) << c.known;
  }
}

}  // namespace
}  // namespace velmor::qel_options
