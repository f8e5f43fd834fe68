// Save files imported from the menus over real folders, with and without a running game: the
// texts, the game stopped and booted again, and what a failed check or copy leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/saves/save_files.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;
using storage::testing::ScratchFolder;
using testing::TestApp;
using testing::VelmorLines;

// Drives import_saves_from_ui over real files in a scratch folder and checks the status text, the
// log lines and the session afterwards. The fixture writes a bootable title and three picked
// files, and counts boots through a hook on the App. That count, together with the address of the
// session's System, tells a game that kept running from one that was stopped and booted again.
void write_bytes(const stdfs::path& path, std::size_t size, char fill) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A data folder, picked save files beside it and the test title, booted interpreted so the
// reloads stay quick.
class SaveImport : public ::testing::Test {
 protected:
  void SetUp() override {
    const base::Bytes code = velmor::testing::guest::title_program_image();
    const velmor::testing::NcchImage title =
        velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end()));
    stdfs::create_directories(title_path().parent_path());
    // The temporary stream closes at the end of the statement, so the title is complete on disk
    // before a test boots it.
    std::ofstream(title_path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(title.bytes.data()),
               static_cast<std::streamsize>(title.bytes.size()));
    // Two saves with the extension in different case and one file that is no save, so picking the
    // folder should yield two.
    write_bytes(picked() / "00.SAV", 64, 'a');
    write_bytes(picked() / "01.sav", 64, 'b');
    write_bytes(picked() / "notes.txt", 8, 'c');
    app().settings.rurodiriro = false;
    // Each title boot adds one, the first boot and a reload alike; the test pattern's session does
    // not count.
    app().before_system_boot = [this](const App& /*app*/) { ++boots_; };
  }

  // The imported copy, which the setup boots at once.
  [[nodiscard]] stdfs::path title_path() const {
    return scratch_ / "data" / "game" / "cinderwing_vigilant.cxi";
  }
  [[nodiscard]] stdfs::path data() const { return scratch_ / "data"; }
  [[nodiscard]] stdfs::path picked() const { return scratch_ / "picked"; }
  App& app() { return *t_.app; }
  // The pointer is only for comparing or checking against null; the session keeps ownership, and a
  // reload leaves it dangling.
  const core::System* boot() {
    EXPECT_TRUE(app().boot_path(title_path()));
    return app().session ? app().session->system.get() : nullptr;
  }

  // Declared before t_, whose initialiser uses its path; members are destroyed in reverse, so the
  // App goes before its folder.
  ScratchFolder scratch_;
  TestApp t_{scratch_ / "data"};
  int boots_ = 0;
};

TEST_F(SaveImport, OneFileWithoutAGameUsesTheSingularAndStartsNothing) {
  // Created before the import so that it can collect the lines the import logs.
  const VelmorLines lines;
  const std::vector<stdfs::path> paths = {picked() / "00.SAV"};
  app().import_saves_from_ui(paths);
  ASSERT_TRUE(app().ui.saves_status);
  EXPECT_FALSE(app().ui.saves_status->is_error);
  EXPECT_EQ(app().ui.saves_status->text, "Imported 1 save file (00.SAV).");
  // The log prints names in debug form, quoted and in brackets, while the status text shows them
  // bare.
  EXPECT_TRUE(has_line(lines.take(), "qel: imported 1 save file ([\"00.SAV\"]), backup=None"));
  EXPECT_TRUE(stdfs::is_regular_file(saves::save_dir(data()) / "00.SAV"));
  EXPECT_FALSE(app().session);
  EXPECT_FALSE(app().ui.toast);
  // With no session there is no path to reload, so prepare_title is not called and the setup stays
  // idle.
  EXPECT_TRUE(app().setup.is<SetupState::Idle>());
}

TEST_F(SaveImport, ARunningGameStopsForTheFilesAndBootsAgain) {
  write_bytes(saves::save_dir(data()) / "00.SAV", 64, 'z');  // replaced, so backed up
  ASSERT_NE(boot(), nullptr);
  // import_saves_from_ui resets options_open and paused itself; settings_open is cleared by the
  // calls it makes to stop and prepare the game.
  app().ui.options_open = app().ui.paused = app().ui.settings_open = true;
  const VelmorLines lines;
  // Passes the folder rather than files, so the import has to find the saves inside it.
  const std::vector<stdfs::path> paths = {picked()};
  app().import_saves_from_ui(paths);
  EXPECT_FALSE(app().ui.settings_open);

  ASSERT_TRUE(app().ui.saves_status);
  EXPECT_FALSE(app().ui.saves_status->is_error);
  EXPECT_EQ(app().ui.saves_status->text,
            "Imported 2 save files (previous save backed up) and reloaded game.");
  EXPECT_EQ(app().ui.toast, "Imported 2 save files (00.SAV, 01.SAV) \u2014 reloading!");
  // Comparing with a fresh reading works only while the test clock stands still.
  EXPECT_EQ(app().ui.toast_at, t_.app->platform.clock->now());
  EXPECT_FALSE(app().ui.options_open);
  EXPECT_FALSE(app().ui.paused);
  ASSERT_TRUE(app().session);
  // One boot from boot() and one from the reload.
  EXPECT_EQ(boots_, 2);
  EXPECT_EQ(app().session->path, title_path());
  EXPECT_TRUE(app().setup.is<SetupState::Done>());
  const std::vector<std::string> logged = lines.take();
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& l) {
    // Only the start is compared, because the backup's path changes with the scratch folder.
    return l.starts_with("qel: imported 2 save files ([\"00.SAV\", \"01.SAV\"]), backup=Some(\"");
  }));
}

// The test pattern's session holds no dump: it stays, and nothing is prepared.
TEST_F(SaveImport, TheTestPatternStaysAndNothingIsPrepared) {
  app().args.test_pattern = true;
  app().boot_initial();
  ASSERT_TRUE(app().session);
  // Kept to show below that the very same System is still running after the import.
  const core::System* pattern = app().session->system.get();
  const std::vector<stdfs::path> paths = {picked() / "00.SAV"};
  app().import_saves_from_ui(paths);
  ASSERT_TRUE(app().ui.saves_status);
  // The text for an import without a reload, although a session exists: its empty path is what
  // decides.
  EXPECT_EQ(app().ui.saves_status->text, "Imported 1 save file (00.SAV).");
  EXPECT_FALSE(app().setup.is<SetupState::Problem>());
  ASSERT_TRUE(app().session);
  EXPECT_EQ(app().session->system.get(), pattern);
  EXPECT_EQ(boots_, 0);
}

TEST_F(SaveImport, AFailedCheckLeavesTheGameRunning) {
  const core::System* before = boot();
  const VelmorLines lines;
  // The only pick is no save, so the check fails before the session is touched.
  const std::vector<stdfs::path> paths = {picked() / "notes.txt"};
  app().import_saves_from_ui(paths);
  ASSERT_TRUE(app().ui.saves_status);
  EXPECT_TRUE(app().ui.saves_status->is_error);
  EXPECT_TRUE(app().ui.saves_status->text.starts_with("No valid .SAV files found"));
  EXPECT_TRUE(
      has_line(lines.take(), "qel: save import validation failed: " + app().ui.saves_status->text));
  ASSERT_TRUE(app().session);
  // The same address and a single boot show that the game was not stopped.
  EXPECT_EQ(app().session->system.get(), before);
  EXPECT_EQ(boots_, 1);
}

TEST_F(SaveImport, AFailedCopyStillPreparesTheGameAgain) {
  // A save of the same name already in place makes the import need a backup, which the next step
  // blocks.
  write_bytes(saves::save_dir(data()) / "00.SAV", 64, 'z');
  // The backups' folder taken by a file: the backup cannot be made.
  write_bytes(data() / "save_backups", 1, 'x');
  ASSERT_NE(boot(), nullptr);
  const VelmorLines lines;
  const std::vector<stdfs::path> paths = {picked() / "00.SAV"};
  app().import_saves_from_ui(paths);
  ASSERT_TRUE(app().ui.saves_status);
  EXPECT_TRUE(app().ui.saves_status->is_error);
  EXPECT_TRUE(app().ui.saves_status->text.starts_with("Could not create backup folder: "))
      << app().ui.saves_status->text;
  EXPECT_TRUE(has_line(lines.take(), "qel: save import failed: " + app().ui.saves_status->text));
  // The toast announces a reload after a successful import, so a failed one sets none.
  EXPECT_FALSE(app().ui.toast);
  EXPECT_TRUE(app().session);
  // The second boot is the reload on the failure path.
  EXPECT_EQ(boots_, 2);
}

TEST(SaveImportWithoutData, AskForAFolderFirst) {
  TestApp t(std::nullopt);
  // The file need not exist: the missing data folder is reported before the paths are looked at.
  const std::vector<stdfs::path> paths = {"/nowhere/00.SAV"};
  t.app->import_saves_from_ui(paths);
  ASSERT_TRUE(t.app->ui.saves_status);
  EXPECT_TRUE(t.app->ui.saves_status->is_error);
  EXPECT_EQ(t.app->ui.saves_status->text, "No data directory configured.");
}

}  // namespace
}  // namespace velmor::app
