// The storage actions over a scratch executable folder and Standard data folder: the portable
// switch there and back with the settings found at each place, and a migration started with
// copies of the location and the settings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor-gpu/src/pipeline_folder.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/dispatch.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::app::storage_actions_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::StorageLocation;
using storage::StorageMode;
using storage::testing::ScratchFolder;

// The value of a receiver's one message; none when the worker gave none in time.
template <class T>
std::optional<T> await(base::Receiver<T>& receiver) {
  // A steady clock keeps the limit independent of changes to the wall clock, and the limit keeps a
  // stuck worker from hanging the test run.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = receiver.try_receive();
    if (got) return std::move(*got);
    // A closed channel can bring no message any more, so waiting ends at once. Otherwise the
    // message is just not there yet and the loop tries again.
    if (got.error() == base::TryReceiveError::Closed) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

class StorageActions : public ::testing::Test {
 protected:
  // Builds a Standard location whose folders all lie inside the scratch folder. Only `bin` is
  // created; the portable folder and the marker are left for the switch to make.
  StorageActions() {
    fs::create_directories(bin);
    app.location = StorageLocation{.data_dir = standard,
                                   .settings_path = standard / "settings.toml",
                                   .exe_dir = bin,
                                   .portable_dir = bin / "portable",
                                   .portable_marker = bin / "portable.txt",
                                   .appdata_dir = standard,
                                   .system_dir = standard,
                                   .forced = false,
                                   .mode = StorageMode::Standard};
    // The settings path and the active mode are shared by the whole process, outside the
    // application record, so they are set to match the location by hand.
    storage::set_settings_path(app.location.settings_path);
    storage::set_active_mode(StorageMode::Standard);
  }
  ~StorageActions() override {
    // The leftover scan of Portable mode reads the folders: it ends before they go.
    if (app.leftover_scan) (void)await(*app.leftover_scan);
    // Puts the process-wide values back, so later tests in the same program do not inherit paths
    // into a deleted scratch folder.
    storage::set_settings_path(saved_settings_path);
    storage::set_active_mode(saved_mode);
    gpu::set_pipeline_folder(saved_pipelines);
  }

  // These initialisers run before the constructor body, so they capture the values from before the
  // fixture replaces them.
  storage::OptionalPath saved_settings_path = storage::settings_path();
  StorageMode saved_mode = storage::active_mode();
  std::optional<fs::path> saved_pipelines = gpu::pipeline_folder();
  ScratchFolder dir;
  fs::path bin = dir / "bin";
  fs::path standard = dir / "share" / "velmor";
  testing::TestApp t{dir / "share" / "velmor"};
  App& app = *t.app;
};

TEST_F(StorageActions, PortableAndBackWritesThenRemovesTheMarker) {
  app.settings.room_name = "Live";
  app.ui.storage_status = UiStatus{.is_error = true, .text = "old"};
  app.ui.portable_error = "old";
  settings::Settings kept;
  // The stored name differs from the live one, so the room name shows at each step whether a
  // settings file was read.
  kept.room_name = "Kept in Standard";
  ASSERT_TRUE(kept.write_to(standard / "settings.toml"));

  app.dispatch_action(action::SetPortable{true});
  EXPECT_TRUE(fs::exists(bin / "portable.txt"));
  EXPECT_EQ(app.location.mode, StorageMode::Portable);
  // The switch has to bring several records into line: the application's data folder, its
  // location, the process-wide path and mode, and the copy shown in the interface.
  EXPECT_EQ(app.data_dir, bin / "portable");
  EXPECT_EQ(app.location.data_dir, bin / "portable");
  EXPECT_EQ(storage::settings_path(), bin / "portable" / "settings.toml");
  EXPECT_EQ(storage::active_mode(), StorageMode::Portable);
  EXPECT_EQ(app.ui.storage.mode, StorageMode::Portable);
  EXPECT_FALSE(app.ui.portable_error.has_value());
  EXPECT_FALSE(app.ui.storage_status.has_value());
  // No settings file in the portable folder: the live settings stay.
  EXPECT_EQ(app.settings.room_name, "Live");
  // The scan started by the switch reads these folders, so it finishes before the next switch
  // changes them.
  if (app.leftover_scan) (void)await(*app.leftover_scan);

  app.dispatch_action(action::SetPortable{false});
  // The marker file is what selects Portable mode, so leaving the mode must remove it.
  EXPECT_FALSE(fs::exists(bin / "portable.txt"));
  EXPECT_EQ(app.location.mode, StorageMode::Standard);
  EXPECT_EQ(app.data_dir, standard);
  EXPECT_EQ(storage::settings_path(), standard / "settings.toml");
  // The Standard folder's settings file is adopted.
  EXPECT_EQ(app.settings.room_name, "Kept in Standard");
  EXPECT_FALSE(app.ui.portable_error.has_value());
}

TEST_F(StorageActions, ASwitchBackOverAFullPortableFolderKeepsTheLocation) {
  app.dispatch_action(action::SetPortable{true});
  ASSERT_EQ(app.location.mode, StorageMode::Portable);
  if (app.leftover_scan) (void)await(*app.leftover_scan);
  // One file in the portable folder is enough for the switch back to be refused.
  storage::testing::write_file(bin / "portable" / "saves.bin", "x");
  const StorageLocation before = app.location;

  app.dispatch_action(action::SetPortable{false});
  ASSERT_TRUE(app.ui.portable_error.has_value());
  EXPECT_NE(app.ui.portable_error->find("already contains files"), std::string::npos);
  // `set_portable` returns on the error before it applies a location, so the whole record compares
  // equal to the copy taken earlier.
  EXPECT_EQ(app.location, before);
  EXPECT_EQ(app.data_dir, bin / "portable");
}

TEST_F(StorageActions, AMigrationStartsWithCopiesOfTheLocationAndSettings) {
  app.settings.room_name = "Moved along";
  storage::testing::write_file(standard / "user" / "save.bin", "save");
  app.ui.storage_status = UiStatus{.is_error = true, .text = "old"};

  // Asks for the files to be copied and the old folder to be kept.
  app.dispatch_action(action::SwitchStorage{true, false});
  ASSERT_TRUE(app.migration.has_value());
  EXPECT_TRUE(app.ui.migration_progress.has_value());
  EXPECT_TRUE(app.ui.migration_running);
  EXPECT_FALSE(app.ui.storage_status.has_value());
  // The running one is not replaced.
  const auto* progress = app.migration->progress.get();
  app.dispatch_action(action::SwitchStorage{false, false});
  EXPECT_EQ(app.migration->progress.get(), progress);

  // Takes the message straight from the worker instead of through `poll_storage_workers`, so the
  // application does not adopt the result and stays in Standard mode below.
  const auto result = await(app.migration->result);
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error();
  EXPECT_EQ((*result)->location.mode, StorageMode::Portable);
  // The settings travelled in the request as a copy and come back with the result.
  EXPECT_EQ((*result)->settings.room_name, "Moved along");
  EXPECT_EQ(storage::testing::read_file(bin / "portable" / "user" / "save.bin"), "save");
  // The application itself follows only when the update takes the result.
  EXPECT_EQ(app.location.mode, StorageMode::Standard);
}

TEST_F(StorageActions, ARunningSessionsOpenSaveFollowsAMoveThatDeletesTheOldFolder) {
  namespace host = core::services::host_archive;
  // Relative, so the same tail can be joined to the old data folder and to the new one.
  const std::string save_folder = "user/savedata/00040000000F7E00";
  storage::testing::write_file(standard / save_folder / "00.SAV", "before the move");
  core::System& system = t.start_session(testing::PORT_TITLE);
  core::services::Fs& fs = system.service_states.fs;
  // The running title holds full paths in three places: the storage root, the archive's host
  // folder and the open file. Each would point into a deleted folder if the move did not update
  // it.
  fs.storage_root = standard / "user";
  fs.archives.emplace(
      1, core::services::fs::Archive{
             .host_folder = standard / save_folder, .binary_path = std::nullopt, .id = 4});
  auto opened = host::HostArchive::open_file(standard / save_folder, "/00.SAV", false);
  ASSERT_TRUE(opened.has_value());
  // The file table keeps its own copy of the opened file, and that entry is the one read after the
  // move, not `opened`.
  const std::uint32_t file = fs.register_file("/00.SAV", core::services::fs::HostFile{*opened});

  app.dispatch_action(action::SwitchStorage{true, true});
  ASSERT_TRUE(app.migration.has_value());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (app.migration && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
    // Polling takes the worker's result and applies it to the application and the running session.
    // The loop ends when that empties `migration`; the check after it catches a timeout.
    app.poll_storage_workers();
  }
  ASSERT_FALSE(app.migration.has_value());
  ASSERT_TRUE(app.ui.storage_status.has_value());
  ASSERT_FALSE(app.ui.storage_status->is_error) << app.ui.storage_status->text;
  // `fs::` still means the filesystem namespace here although a local variable is also called
  // `fs`, because a name before `::` is looked up only among namespaces and types.
  EXPECT_FALSE(fs::exists(standard));

  // What the title writes after the move lands in the new folder.
  const fs::path moved = bin / "portable" / save_folder;
  const auto& kept = std::get<core::services::fs::HostFile>(fs.files.at(file).kind);
  // Fifteen characters, the same as "before the move", so a write at offset 0 replaces the old
  // content exactly and leaves no tail.
  const std::string_view late = "after the move!";
  EXPECT_EQ(host::HostArchive::write_at(
                kept.path, 0, {reinterpret_cast<const std::uint8_t*>(late.data()), late.size()}),
            late.size());
  EXPECT_EQ(storage::testing::read_file(moved / "00.SAV"), late);
  // Creates a file through the archive's folder, which shows that the archive was moved along as
  // well as the open file.
  EXPECT_TRUE(host::HostArchive::create_file(*fs.archives.at(1).host_folder, "/01.SAV", 4));
  EXPECT_TRUE(fs::exists(moved / "01.SAV"));
  // Checked again because a write through an outdated path could have brought the old folder back.
  EXPECT_FALSE(fs::exists(standard));
}

}  // namespace
}  // namespace velmor::app::storage_actions_test
