// Re-pointing the application to a new data folder over scratch folders, with the empty
// System of the test pattern running as the session.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/log_file.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/pipeline_folder.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using storage::StorageLocation;
using storage::StorageMode;
using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// Applies new locations to an App and checks which state follows and which stays behind. The
// fixture begins in Standard mode on the "old" folder with a session whose dump lies below it; the
// tests then call apply_location, mostly with a location under "new", and inspect the process-wide
// cells, the library, the session and the leftover state. Every call made through the fixture is
// an in-place switch; the migration flag is set only in the log test, which works in child
// processes. The relative path below is joined to either data folder, so one name serves for the
// original dump and its copy.
constexpr const char* DUMP = "game/cinderwing_vigilant.3ds";

// The other folders are derived from the parent of `data`: for dir/new they are dir/bin/portable
// and dir/share/velmor. Locations for "old" and "new" therefore differ only in data folder,
// settings path and whatever the mode changes.
StorageLocation location_at(const fs::path& data, StorageMode mode) {
  StorageLocation location;
  location.data_dir = data;
  location.settings_path = data / "settings.toml";
  location.exe_dir = data.parent_path() / "bin";
  location.portable_dir = data.parent_path() / "bin" / "portable";
  location.portable_marker = data.parent_path() / "bin" / "portable.txt";
  location.appdata_dir = data.parent_path() / "share" / "velmor";
  location.system_dir = location.appdata_dir;
  location.forced = mode == StorageMode::Custom;
  location.mode = mode;
  return location;
}

// The process-wide storage and pipeline cells are put back after each test.
class ApplyingALocation : public ::testing::Test {
 protected:
  ApplyingALocation() {
    app.location = location_at(old_data, StorageMode::Standard);
    app.session.emplace(core::System::create({}), old_data / DUMP, std::string("test pattern"),
                        SessionStart{});
  }
  // The body runs before any member is destroyed, so the saved values are still there to be put
  // back.
  ~ApplyingALocation() override {
    storage::set_settings_path(saved_settings_path);
    storage::set_active_mode(saved_mode);
    gpu::set_pipeline_folder(saved_pipelines);
  }

  // Dereferences the session unchecked, so a test that ends the session must not call this
  // afterwards.
  [[nodiscard]] core::System& system() const { return *app.session->system; }

  // Members are initialized in declaration order. The three saved values must stay above
  // `test_app`, so that they are read before the App is built and before a test changes the cells.
  storage::OptionalPath saved_settings_path = storage::settings_path();
  StorageMode saved_mode = storage::active_mode();
  std::optional<fs::path> saved_pipelines = gpu::pipeline_folder();
  // Declared before `test_app`, so the App is destroyed first and its folder outlives it.
  ScratchFolder dir;
  fs::path old_data = dir / "old";
  fs::path new_data = dir / "new";
  testing::TestApp test_app{old_data};
  App& app = *test_app.app;
};

TEST_F(ApplyingALocation, EveryProcessCellAndTheStorageScreenFollowTheMode) {
  // `data` says whether the location has a data folder; `pipelines` is the folder expected in the
  // pipeline cell afterwards.
  struct Case {
    StorageMode mode;
    bool data;
    std::optional<fs::path> pipelines;
  };
  // A pipeline folder needs both a mode other than Standard and a data folder. The fourth case has
  // the mode but no folder, so the cell must be empty.
  const Case cases[] = {
      {StorageMode::Standard, true, std::nullopt},
      {StorageMode::Portable, true, new_data / "cache" / "pipelines"},
      {StorageMode::Custom, true, new_data / "cache" / "pipelines"},
      {StorageMode::Portable, false, std::nullopt},
      {StorageMode::Standard, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string label = fmt::format("{} {}", storage::label(c.mode), c.data);
    // Without this planted value, a cell left untouched could pass for one that was cleared.
    gpu::set_pipeline_folder(dir / "stale");
    StorageLocation location = location_at(new_data, c.mode);
    // Only the data folder is dropped; the settings path stays set and must still reach its cell.
    if (!c.data) location.data_dir.reset();
    app.apply_location(location, false);
    EXPECT_EQ(gpu::pipeline_folder(), c.pipelines) << label;
    EXPECT_EQ(storage::active_mode(), c.mode) << label;
    EXPECT_EQ(storage::settings_path(), location.settings_path) << label;
    EXPECT_EQ(app.location, location) << label;
    EXPECT_EQ(app.data_dir, location.data_dir) << label;

    const StorageOptions& shown = app.ui.storage;
    EXPECT_EQ(shown.data_dir, location.data_dir) << label;
    EXPECT_EQ(shown.settings_path, location.settings_path) << label;
    EXPECT_EQ(shown.portable_dir, location.portable_dir) << label;
    EXPECT_EQ(shown.appdata_dir, location.appdata_dir) << label;
    EXPECT_EQ(shown.system_dir, location.system_dir) << label;
    EXPECT_EQ(shown.forced, location.forced) << label;
    EXPECT_EQ(shown.mode, c.mode) << label;
  }
}

TEST(StorageScreen, StartsWithTheLocationOfTheRecord) {
  const ScratchFolder dir;
  const StorageLocation location = location_at(dir / "data", StorageMode::Portable);
  // No apply_location call here: the constructor itself has to hand the location to the storage
  // screen.
  const App app(AppStart{.location = location, .data_dir = location.data_dir},
                platform::host_platform());
  EXPECT_EQ(app.ui.storage.portable_dir, location.portable_dir);
  EXPECT_EQ(app.ui.storage.appdata_dir, location.appdata_dir);
  EXPECT_EQ(app.ui.storage.mode, StorageMode::Portable);
}

TEST_F(ApplyingALocation, TheLibraryStartsEmptyOverTheNewFolderWithTheSameScanner) {
  // The scan answers with the data folder it was handed.
  app.library =
      LibraryState(old_data, [](const fs::path& /*games*/, const std::optional<fs::path>& data) {
        seams::LibraryScan scan;
        // The entry's path is the data folder the scanner received, so the library's content later
        // shows which folder was scanned.
        scan.entries.emplace_back().path = data.value_or("none");
        return scan;
      });
  // Old entries, skipped files and the changed flag are planted so that each can be seen to
  // vanish.
  app.library.entries.emplace_back().path = "/games/old.3ds";
  app.library.skipped = {{"/games/old.cia", "no game", 3}};
  app.library.changed = true;
  // This scan is left unread over the old folder. Replacing the library drops its receiver, so its
  // answer cannot appear among the new entries.
  app.library.start_scan(dir / "games");

  app.apply_location(location_at(new_data, StorageMode::Custom), false);
  EXPECT_FALSE(app.library.scan.has_value());
  EXPECT_TRUE(app.library.entries.empty());
  EXPECT_TRUE(app.library.skipped.empty());
  EXPECT_FALSE(app.library.changed);
  EXPECT_EQ(app.library.data_dir, new_data);

  // The next scan runs the same scanner, over the new folder.
  app.library.start_scan(dir / "games");
  // Polls for about 10 seconds at most (1000 times 10 ms) and stops as soon as `scan` is empty.
  for (int i = 0; i < 1000 && app.library.scan; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app.library.poll();
  }
  // Exactly one entry, since a leftover entry or a late answer from the old scan would add to the
  // count or show the old path.
  ASSERT_EQ(app.library.entries.size(), 1U);
  EXPECT_EQ(app.library.entries[0].path, new_data);
}

TEST_F(ApplyingALocation, TheSessionTakesTheNewFolderAndFollowsItsDumpOnlyIntoACopiedFile) {
  const std::string dump = DUMP;
  struct Case {
    const char* name;
    fs::path session_dump;
    std::vector<std::string> files;    // made in the new folder
    std::vector<std::string> folders;  // made in the new folder
    fs::path expected;
  };
  // The cases that must keep their path come with decoys. For "oldish", cutting the text "old" off
  // the front would leave "ish/" and the dump, and that file does exist in the new folder, so a
  // plain prefix match would wrongly move the path. In the dotted case, "game/../game" normalizes
  // to "game" and the dump is found. For the old folder itself nothing remains below it, so the
  // path stays.
  const Case cases[] = {
      {"copied by a migration", old_data / dump, {dump}, {}, new_data / dump},
      {"not in the new folder", old_data / dump, {"game/other.3ds"}, {}, old_data / dump},
      {"a folder of that name", old_data / dump, {}, {dump}, old_data / dump},
      {"outside the old folder",
       dir / "elsewhere" / dump,
       {dump, "elsewhere/" + dump},
       {},
       dir / "elsewhere" / dump},
      // "old" begins the text "oldish" but is not one of its components.
      {"a folder that only begins alike",
       dir / "oldish" / dump,
       {"ish/" + dump},
       {},
       dir / "oldish" / dump},
      {"written with dots", old_data / "game" / ".." / dump, {dump}, {}, new_data / dump},
      {"the old folder itself", old_data, {}, {}, old_data},
  };
  for (const Case& c : cases) {
    // Files from the previous case would otherwise let a later dump be followed by mistake.
    fs::remove_all(new_data);
    fs::create_directories(new_data);
    for (const std::string& file : c.files) write_file(new_data / file, "dump");
    for (const std::string& folder : c.folders) fs::create_directories(new_data / folder);
    // The previous round moved the App to the new folder. Unless this is set back, the new folder
    // would be taken as the old one and no dump would lie below it.
    app.data_dir = old_data;
    app.session->path = c.session_dump;
    system().config.data_dir = old_data;

    // The call is not a migration, yet the first case is still followed: what decides is that the
    // file exists in the new folder, not the flag.
    app.apply_location(location_at(new_data, StorageMode::Custom), false);
    EXPECT_EQ(app.session->path, c.expected) << c.name;
    EXPECT_EQ(system().config.data_dir, new_data) << c.name;
    EXPECT_EQ(system().service_states.fs.storage_root, new_data / "user") << c.name;
  }
}

TEST_F(ApplyingALocation, AnInPlaceSwitchLeavesTheOpenArchivesWhereTheyWere) {
  core::services::Fs& fs = system().service_states.fs;
  const fs::path save = old_data / "user" / "savedata" / "00040000000F7E00";
  fs.storage_root = old_data / "user";
  // An open archive and an open file, both in the old save folder, stand for what a running title
  // holds.
  fs.archives.emplace(
      1, core::services::fs::Archive{.host_folder = save, .binary_path = std::nullopt, .id = 4});
  (void)fs.register_file("/00.SAV", core::services::fs::HostFile{{save, {"00.SAV"}}});
  // With the flag false only the storage root is assigned. Moving the open archives too would let
  // the title write its held data over saves in the new folder.
  app.apply_location(location_at(new_data, StorageMode::Custom), false);
  EXPECT_EQ(fs.storage_root, new_data / "user");
  EXPECT_EQ(fs.archives.at(1).host_folder, save);
  // `next_file_id` still names the file registered above, so it serves as the key.
  EXPECT_EQ(std::get<core::services::fs::HostFile>(fs.files.at(fs.next_file_id).kind).path.folder,
            save);
}

TEST_F(ApplyingALocation, WithoutADataFolderTheSessionKeepsItsFolders) {
  // The dump exists in the new folder, so a path that stays put shows that the session was not
  // re-pointed, not that the copy was absent.
  write_file(new_data / DUMP, "dump");
  system().config.data_dir = old_data;
  system().service_states.fs.storage_root = old_data / "user";
  StorageLocation location = location_at(new_data, StorageMode::Standard);
  // With no data folder apply_location skips the session entirely; its path, config and storage
  // root keep their old values.
  location.data_dir.reset();
  app.apply_location(location, false);
  EXPECT_EQ(app.data_dir, std::nullopt);
  EXPECT_EQ(app.session->path, old_data / DUMP);
  EXPECT_EQ(system().config.data_dir, old_data);
  EXPECT_EQ(system().service_states.fs.storage_root, old_data / "user");
}

TEST_F(ApplyingALocation, PortableModeMeasuresLeftoversAndTheOthersForgetThem) {
  // The leftover folder dir/share/velmor is not the data folder dir/new, so the scan has something
  // to measure and starts.
  app.apply_location(location_at(new_data, StorageMode::Portable), false);
  EXPECT_TRUE(app.leftover_scan.has_value());
  EXPECT_TRUE(app.ui.leftover_scan_running);
  EXPECT_TRUE(app.ui.leftover_offer);

  // A planted result: leaving Portable mode must overwrite it with a default measure, not merely
  // stop the scan.
  app.ui.leftover_result = storage::LeftoverMeasure{.found = true, .bytes = 5};
  app.apply_location(location_at(old_data, StorageMode::Standard), false);
  EXPECT_FALSE(app.leftover_scan.has_value());
  EXPECT_FALSE(app.ui.leftover_scan_running);
  EXPECT_FALSE(app.ui.leftover_offer);
  EXPECT_EQ(app.ui.leftover_result, storage::LeftoverMeasure{});
}

// In forked children: the log file is the process's.
TEST(ApplyingALocationLog, AMigrationMovesTheLogAndAnInPlaceSwitchKeepsIt) {
  // The fast style forks without starting the test again, so the child works in the very scratch
  // folders that the parent reads afterwards.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    // Serves both as the migration flag and as the answer to which log must hold the marker: true
    // for the new one, false for the old.
    bool reopen_log;
    const char* marker;
  };
  const Case cases[] = {{true, "after the migration"}, {false, "after the in-place switch"}};
  for (const Case& c : cases) {
    const ScratchFolder dir;
    const fs::path old_data = dir / "old";
    const fs::path new_data = dir / "new";
    fs::create_directories(new_data);
    // The child's App is out of the parent's reach, so its flags come back as the exit code.
    // `data_dir_pending` starts true and may drop only in a migration; there `log_file_open`
    // starts false, so finding it true shows that apply_location set it.
    EXPECT_EXIT(
        {
          log::open_log_file(old_data);
          testing::TestApp t{old_data};
          t.app->log_file_open = c.reopen_log ? false : true;
          t.app->data_dir_pending = true;
          t.app->apply_location(location_at(new_data, StorageMode::Custom), c.reopen_log);
          log::logger("velmor").error("{}", c.marker);
          const bool flags = c.reopen_log ? t.app->log_file_open && !t.app->data_dir_pending
                                          : t.app->data_dir_pending;
          // No exit handlers: the child has none of the parent's worker threads to stop.
          ::_exit(flags ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string old_log = read_file(old_data / "velmor.log");
    const std::string new_log = read_file(new_data / "velmor.log");
    // The marker is logged after the switch, so it must be in exactly one file: the new log after
    // a migration, the old one after an in-place switch.
    EXPECT_EQ(new_log.find(c.marker) != std::string::npos, c.reopen_log) << new_log;
    EXPECT_EQ(old_log.find(c.marker) != std::string::npos, !c.reopen_log) << old_log;
  }
}

}  // namespace
}  // namespace velmor::app
