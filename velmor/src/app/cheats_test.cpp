// The cheats window's actions over a real data folder and settings file: what the session's
// list becomes, what reaches the cheat file and what reaches the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "velmor/src/app/folder_opener.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using core::cheats::Cheat;
using core::cheats::CheatList;
using storage::testing::ScratchFolder;
using testing::PORT_TITLE;
using testing::TestApp;

// Calls the cheat methods of App over a real scratch folder, then compares three places: the
// session's list, the cheat file and the settings file read back from disk. Several tests replace
// the session's list with a known mix of plain cheats and enhancements first. Failures are
// provoked by putting a file where a folder belongs, or a folder where a file belongs. Notices,
// log lines and the processes the app asked to start are checked as well.
constexpr const char* MIXED_CODE = "20000000 0000000F\r\n  not a code \n\n D2000000 00000000\n";
// Has to match the notice in add_cheat word for word.
constexpr const char* NOT_CODES =
    "Some of those lines aren't codes like 00000000 00000000, the cheat skips them.";

// The flag is what sends a cheat's switch to the settings rather than the cheat file.
// Cheat::create isn't told about it, so it is set afterwards.
Cheat built_in_enhancement(const char* name) {
  Cheat cheat = Cheat::create(name, {"10000000 00000000"}, {});
  cheat.enhancement = true;
  return cheat;
}

std::vector<std::string> cheat_names(const std::vector<Cheat>& cheats) {
  std::vector<std::string> out;
  for (const Cheat& cheat : cheats) out.push_back(cheat.name);
  return out;
}

// Members are built in the order they are declared: each path is made from one above it, and the
// app needs the data path, so reordering them would use a path before it is built. SetUp runs
// after that and sends the settings to the scratch file.
class Cheats : public ::testing::Test {
 protected:
  void SetUp() override { storage::set_settings_path(settings_file); }
  void TearDown() override { storage::set_settings_path(std::nullopt); }

  ScratchFolder dir;
  fs::path data = dir / "data";
  fs::path settings_file = dir / "settings.toml";
  fs::path cheat_file = data / "cheats" / "00040000000F7E00.txt";
  TestApp t{data};
  App& app = *t.app;

  // Call start_session first, since the session is dereferenced here.
  std::vector<Cheat>& list() { return app.session->system->cheats.cheats; }
  // Loads the file afresh instead of asking the app, so it shows what was really written. A
  // missing key gives an empty list.
  std::vector<std::string> stored(const std::string& key) const {
    const auto all = settings::Settings::load_from(settings_file).enhancements;
    const auto found = all.find(key);
    return found == all.end() ? std::vector<std::string>{} : found->second;
  }
};

TEST_F(Cheats, TheCheatFileIsTheTitlesInTheDataFolder) {
  EXPECT_EQ(app.cheats_path(), std::nullopt);
  // This session has no title ID, which leaves no file to name.
  t.start_session(std::nullopt);
  EXPECT_EQ(app.cheats_path(), std::nullopt);
  t.start_session(PORT_TITLE);
  EXPECT_EQ(app.cheats_path(), cheat_file);
  app.data_dir.reset();
  EXPECT_EQ(app.cheats_path(), std::nullopt);
}

TEST_F(Cheats, AddedCheatsAreOnNamedAndWritten) {
  t.start_session(PORT_TITLE);
  list() = {Cheat::create("A", {}, {}), built_in_enhancement("wide_hud"),
            Cheat::create("B", {}, {})};

  // Three entries are there already, so the unnamed cheats become Cheat 4 and Cheat 5; a name of
  // blanks counts as none.
  app.add_cheat("", "20000000 0000000F");
  app.add_cheat(" \t", "");
  app.add_cheat("  Mine ", MIXED_CODE);
  EXPECT_EQ(cheat_names(list()),
            (std::vector<std::string>{"A", "wide_hud", "B", "Cheat 4", "Cheat 5", "Mine"}));
  EXPECT_EQ(app.ui.notice, NOT_CODES);
  for (std::size_t i = 3; i < list().size(); ++i) {
    EXPECT_TRUE(list()[i].enabled) << i;
    EXPECT_FALSE(list()[i].enhancement) << i;
  }
  EXPECT_TRUE(list()[4].lines.empty());
  EXPECT_EQ(list()[5].lines,
            (std::vector<std::string>{"20000000 0000000F", "not a code", "D2000000 00000000"}));
  // wide_hud is missing from the file, and A and B have no enabled mark because they were never
  // switched on.
  EXPECT_EQ(storage::testing::read_file(cheat_file),
            "[A]\n\n[B]\n\n[Cheat 4]\n*viviz_enabled\n20000000 0000000F\n\n"
            "[Cheat 5]\n*viviz_enabled\n\n"
            "[Mine]\n*viviz_enabled\n20000000 0000000F\nnot a code\nD2000000 00000000\n\n");

  // The file gives back every cheat written, those without code too.
  std::vector<Cheat> written = list();
  // Enhancements aren't written, so they are taken out of the copy that the reloaded list is
  // compared with.
  std::erase_if(written, [](const Cheat& cheat) { return cheat.enhancement; });
  app.reload_cheats();
  ASSERT_FALSE(list().empty());
  EXPECT_EQ(list().back().name, "wide_hud");  // kept after the file's cheats
  list().pop_back();
  EXPECT_EQ(list(), written);
}

TEST_F(Cheats, OnlyALineThatIsNoCodeWarns) {
  t.start_session(PORT_TITLE);
  // Blank lines are dropped before the check, and lower-case digits are accepted. A notice would
  // stay from one round to the next, so one wrong warning fails the later rounds too.
  for (const char* code : {"", "\n  \r\n", "20000000 0000000F\nd2000000 00000000"}) {
    app.add_cheat("x", code);
    EXPECT_EQ(app.ui.notice, std::nullopt) << code;
  }
  EXPECT_EQ(list().size(), 3U);
}

TEST_F(Cheats, WithoutASessionNothingIsKept) {
  app.add_cheat("x", MIXED_CODE);
  EXPECT_EQ(app.ui.notice, NOT_CODES);
  t.start_session(PORT_TITLE);
  EXPECT_TRUE(list().empty());
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(Cheats, EnhancementsGoToTheSettingsOnceAndNeverToTheCheatFile) {
  const testing::VelmorLines lines;
  t.start_session(PORT_TITLE);
  list() = {Cheat::create("A", {"x"}, {}), built_in_enhancement("wide_hud")};

  // Switched on twice on purpose: the settings must still hold the name once, though both calls
  // are logged.
  app.set_cheat_enabled(1, true);
  app.set_cheat_enabled(1, true);
  EXPECT_TRUE(list()[1].enabled);
  EXPECT_EQ(stored("00040000000F7E00"), std::vector<std::string>{"wide_hud"});
  EXPECT_FALSE(fs::exists(cheat_file));

  // Switching off has to remove both copies of the name and leave the other one in place.
  app.settings.enhancements["00040000000F7E00"] = {"wide_hud", "other", "wide_hud"};
  app.set_cheat_enabled(1, false);
  EXPECT_EQ(stored("00040000000F7E00"), std::vector<std::string>{"other"});
  EXPECT_EQ(testing::VelmorLines::take(),
            (std::vector<std::string>{"enhancement wide_hud on", "enhancement wide_hud on",
                                      "enhancement wide_hud off"}));

  // A System without a game image keeps its enhancements under title ID 0.
  t.start_session(std::nullopt);
  list() = {built_in_enhancement("sharper")};
  app.set_cheat_enabled(0, true);
  EXPECT_EQ(stored("0000000000000000"), std::vector<std::string>{"sharper"});
}

TEST_F(Cheats, ASwitchedCheatRewritesTheFile) {
  const testing::VelmorLines lines;
  t.start_session(PORT_TITLE);
  list() = {Cheat::create("Ammo", {"20000000 0000000F"}, {}), built_in_enhancement("wide_hud")};
  app.set_cheat_enabled(0, true);
  EXPECT_EQ(storage::testing::read_file(cheat_file),
            "[Ammo]\n*viviz_enabled\n20000000 0000000F\n\n");
  EXPECT_EQ(testing::VelmorLines::take(), std::vector<std::string>{"cheat Ammo on"});
  EXPECT_FALSE(fs::exists(settings_file));
}

TEST_F(Cheats, AnIndexPastTheListChangesAndWritesNothing) {
  t.start_session(PORT_TITLE);
  list() = {Cheat::create("Ammo", {}, {}), built_in_enhancement("wide_hud")};
  const std::vector<Cheat> before = list();
  // Index 2 is the first one past a list of two.
  app.set_cheat_enabled(2, true);
  EXPECT_EQ(list(), before);
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(settings_file));
}

TEST_F(Cheats, AFailedSaveKeepsTheChangeAndSaysWhy) {
  t.start_session(PORT_TITLE);
  // A file called cheats stands where the folder would go, so the cheat file can't be written.
  storage::testing::write_file(data / "cheats", "a file in the way");
  app.add_cheat("Ammo", "");
  EXPECT_EQ(cheat_names(list()), std::vector<std::string>{"Ammo"});
  ASSERT_TRUE(app.ui.notice);
  EXPECT_TRUE(app.ui.notice->starts_with("The cheats can't be saved: ")) << *app.ui.notice;
}

TEST_F(Cheats, ReloadingPutsTheFilesCheatsBeforeTheEnhancements) {
  t.start_session(PORT_TITLE);
  storage::testing::write_file(cheat_file, "[From file]\n10000000 00000001\n");
  list() = {Cheat::create("Old", {"x"}, {}), built_in_enhancement("one"),
            Cheat::create("Gone", {}, {}), built_in_enhancement("two")};
  // Old and Gone are not in the file and disappear; the enhancements keep their order behind the
  // loaded cheat.
  app.reload_cheats();
  EXPECT_EQ(cheat_names(list()), (std::vector<std::string>{"From file", "one", "two"}));

  fs::remove(cheat_file);
  // With a folder at the file's path nothing can be loaded, yet the enhancements must survive.
  fs::create_directories(cheat_file);  // unreadable
  app.reload_cheats();
  EXPECT_EQ(cheat_names(list()), (std::vector<std::string>{"one", "two"}));
}

TEST_F(Cheats, TheCheatsFolderIsMadeAndShown) {
  app.open_cheats_folder();
  EXPECT_TRUE(t.spawned->empty());

  t.start_session(PORT_TITLE);
  app.open_cheats_folder();
  EXPECT_TRUE(fs::is_directory(data / "cheats"));
  ASSERT_EQ(t.spawned->size(), 1U);
  EXPECT_EQ((*t.spawned)[0].program, FOLDER_OPENER);
  EXPECT_EQ((*t.spawned)[0].arguments, std::vector<std::string>{(data / "cheats").string()});

  fs::remove(data / "cheats");
  storage::testing::write_file(data / "cheats", "a file in the way");
  app.open_cheats_folder();
  ASSERT_TRUE(app.ui.notice);
  EXPECT_TRUE(app.ui.notice->starts_with("The cheats folder can't be made: ")) << *app.ui.notice;
  // Still the one from before: the failed call returns without opening anything.
  EXPECT_EQ(t.spawned->size(), 1U);
}

}  // namespace
}  // namespace velmor::app
