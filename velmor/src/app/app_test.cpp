// The application record's storage scans: which mode starts which scan, and that a new scan's
// receiver replaces the old one.
#include "velmor/src/app/app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using storage::LeftoverMeasure;
using storage::StorageMode;
using storage::testing::write_file;

// Starts size and leftover scans on an App over scratch folders and reads each result straight
// from the scan's receiver. Files of known, differing lengths make the byte count tell which
// folders were measured. The tests also plant old results and flags in `ui` before a spawn, so
// that clearing, keeping and setting them can be told apart.
App app_at(const storage::StorageLocation& location) {
  return App(AppStart{.location = location}, platform::host_platform());
}

TEST(AppStorageScans, OfTwoSizeScansOnlyTheSecondLands) {
  const storage::testing::ScratchFolder scratch;
  write_file(scratch / "first" / "a", std::string(3, 'a'));
  write_file(scratch / "second" / "b", std::string(40, 'b'));
  storage::StorageLocation location;
  location.mode = StorageMode::Custom;
  location.data_dir = scratch / "first";
  App app = app_at(location);
  // A planted old result: the spawn must clear it at once, not when the new scan ends.
  app.ui.size_scan_result = LeftoverMeasure{true, 1};

  app.spawn_storage_size_scan();
  EXPECT_TRUE(app.ui.size_scan_running);
  EXPECT_EQ(app.ui.size_scan_result, std::nullopt);
  app.location.data_dir = scratch / "second";
  // Spawning again replaces the receiver in `size_scan`, so the first scan's 3 bytes have nowhere
  // to arrive.
  app.spawn_storage_size_scan();
  ASSERT_TRUE(app.size_scan.has_value());
  EXPECT_EQ(app.size_scan->receive(), (LeftoverMeasure{true, 40}));
  // One scan delivers one result; a second value here could only be the first scan's.
  EXPECT_EQ(app.size_scan->receive(), std::nullopt);
}

TEST(AppStorageScans, SettingsFolderCountsOnlyInStandardMode) {
  const storage::testing::ScratchFolder scratch;
  write_file(scratch / "data" / "a", std::string(3, 'a'));
  write_file(scratch / "config" / "settings.toml", std::string(5, 's'));
  storage::StorageLocation location;
  location.data_dir = scratch / "data";
  location.system_dir = scratch / "config";
  // Standard adds both folders, 3 + 5 = 8 bytes; Portable counts the data folder alone, 3 bytes.
  for (const auto& [mode, bytes] :
       {std::pair{StorageMode::Standard, 8U}, std::pair{StorageMode::Portable, 3U}}) {
    location.mode = mode;
    App app = app_at(location);
    app.spawn_storage_size_scan();
    EXPECT_EQ(app.size_scan->receive(), (LeftoverMeasure{true, bytes}));
  }
}

TEST(AppStorageScans, TheLeftoverScanRunsOnlyInPortableModeAwayFromTheDataFolder) {
  const storage::testing::ScratchFolder scratch;
  write_file(scratch / "share" / "velmor" / "save.bin", std::string(6, 'x'));
  storage::StorageLocation location;
  // Both names point at one folder, and the 6 bytes expected below mean its file is counted once,
  // not twice.
  location.appdata_dir = location.system_dir = scratch / "share" / "velmor";
  location.data_dir = scratch / "app" / "portable";

  location.mode = StorageMode::Standard;
  App standard = app_at(location);
  standard.ui.leftover_result = LeftoverMeasure{true, 1};
  standard.spawn_leftover_scan();
  EXPECT_FALSE(standard.leftover_scan.has_value());
  EXPECT_FALSE(standard.ui.leftover_scan_running);
  // A refused mode leaves the old result alone, unlike the same-folder case at the end, which
  // clears it.
  EXPECT_EQ(standard.ui.leftover_result, (LeftoverMeasure{true, 1}));

  location.mode = StorageMode::Portable;
  App portable = app_at(location);
  portable.spawn_leftover_scan();
  EXPECT_TRUE(portable.ui.leftover_scan_running);
  ASSERT_TRUE(portable.leftover_scan.has_value());
  EXPECT_EQ(portable.leftover_scan->receive(), (LeftoverMeasure{true, 6}));

  // The data folder is the Standard one: the old result is cleared and nothing starts.
  portable.leftover_scan.reset();
  portable.ui.leftover_scan_running = false;
  portable.ui.leftover_result = LeftoverMeasure{true, 6};
  // The "." makes the path differ as text from `appdata_dir`, so only a comparison of normalized
  // or real paths finds them equal.
  portable.location.data_dir = scratch / "share" / "." / "velmor";
  portable.spawn_leftover_scan();
  EXPECT_EQ(portable.ui.leftover_result, std::nullopt);
  EXPECT_FALSE(portable.leftover_scan.has_value());
  EXPECT_FALSE(portable.ui.leftover_scan_running);
}

}  // namespace
}  // namespace velmor::app
