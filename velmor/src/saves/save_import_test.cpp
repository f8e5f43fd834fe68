// Import and export over real folders: the backup with the old record, names upper-cased, the
// files that are no saves left alone, a failed copy that leaves the live folder as it was, and
// the format record the file-system service reads back.
#include "velmor/src/saves/save_import.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "velmor-core/src/services/host_archive/format_info.hpp"
#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor/src/platform/platform.hpp"
#include "velmor/src/saves/save_files.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::saves {
namespace {

namespace fs = std::filesystem;
using core::services::host_archive::FormatInfo;
using core::services::host_archive::HostArchive;
using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// Runs import_saves and export_saves on real files in a scratch folder and compares whole folders
// as maps of name to content. SaveFixture only works out paths and contents; a test fills the live
// folder and the picks itself before the call, through write_live and write_pick or with files of
// its own. The clock is fixed, so the name of the backup folder is known in advance. The import
// failure cases check both the error text and that the live folder still holds what it held
// before.
class FixedClock final : public platform::Clock {
 public:
  explicit FixedClock(std::int64_t seconds) : seconds_(seconds) {}
  [[nodiscard]] std::chrono::steady_clock::time_point now() const override { return {}; }
  [[nodiscard]] std::chrono::system_clock::time_point system_now() const override {
    // The extra 750 ms must be cut off when the time is turned into whole seconds: the backup is
    // named 1700000000, where rounding would give 1700000001.
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_)) +
           std::chrono::milliseconds(750);
  }

 private:
  std::int64_t seconds_;
};

// The expected folder names below spell this number out, so the two have to change together.
constexpr std::int64_t NOW = 1'700'000'000;

// The files of a folder (not below it) by name and content.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // A folder that does not exist counts as empty; the directory iterator would throw on it.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // A subfolder shows up under its name with a fixed text, so a comparison notices that it came
    // or went but not what is inside it.
    files[entry.path().filename().string()] =
        entry.is_directory() ? "folder" : read_file(entry.path());
  }
  return files;
}

std::string record_bytes(const FormatInfo& info) {
  const auto record = core::services::host_archive::encode_format_record(info);
  // The length is passed along because the record holds zero bytes, at which a plain C string
  // would end.
  return {reinterpret_cast<const char*>(record.data()), record.size()};
}

// A data folder whose live save folder holds an earlier save, a stray text file and a save
// file too big to be one, and a folder of new saves to import.
struct SaveFixture {
  // Members are initialised in the order they are declared, so the scratch folder has to stay
  // ahead of the paths built from it.
  ScratchFolder scratch;
  fs::path data = scratch / "data";
  fs::path live = save_dir(data);
  fs::path pick = scratch / "pick";
  // These values differ from the 262144, 1, 4, true that an import writes, so a test can tell the
  // old record from a new one.
  std::string old_record = record_bytes({1, 2, 3, false});
  // 1 << 20 is 1,048,576 bytes, four times the 262,144 that a save may have.
  std::string big = std::string(1 << 20, 'B');

  void write_live() {
    // Lower case on purpose: its copies in a backup or an export are expected as 00.SAV.
    write_file(live / "00.sav", "old headers");
    write_file(live / "01.SAV", "old slot 1");
    write_file(live / "notes.txt", "notes");
    write_file(live / "big.SAV", big);
    write_file(format_header_path(data), old_record);
  }
  void write_pick() {
    // Three different spellings of the extension, which all have to arrive as .SAV.
    write_file(pick / "00.SAV", "new headers");
    write_file(pick / "01.sav", "new slot 1");
    write_file(pick / "02.Sav", "new slot 2");
  }
  [[nodiscard]] std::vector<fs::path> collected() const {
    const std::vector<fs::path> selection = {pick};
    auto files = collect_import_files(data, selection);
    EXPECT_TRUE(files.has_value()) << files.error();
    // A failed collection is reported by the expectation above, and the test then goes on with an
    // empty list instead of reading a missing value.
    return files.value_or(std::vector<fs::path>{});
  }
};

TEST(ImportSaves, BacksUpTheLiveSavesAndReplacesThem) {
  SaveFixture f;
  f.write_live();
  f.write_pick();
  const FixedClock clock(NOW);

  const auto report = import_saves(f.data, f.collected(), clock);
  ASSERT_TRUE(report.has_value()) << report.error();
  const fs::path backup = f.data / "save_backups" / "backup_1700000000";
  EXPECT_EQ(*report, (ImportReport{{"00.SAV", "01.SAV", "02.SAV"}, backup}));
  // The text file and the oversized file are missing here because only listed save files are
  // backed up; the old format record is copied along with them.
  EXPECT_EQ(files_in(backup), (std::map<std::string, std::string>{
                                  {"00.SAV", "old headers"},
                                  {"01.SAV", "old slot 1"},
                                  {"00040000000F7E00.format", f.old_record},
                              }));
  // Only files with a copy in the backup are moved out, so the two that are no saves stay beside
  // the new ones.
  EXPECT_EQ(files_in(f.live), (std::map<std::string, std::string>{
                                  {"00.SAV", "new headers"},
                                  {"01.SAV", "new slot 1"},
                                  {"02.SAV", "new slot 2"},
                                  {"notes.txt", "notes"},
                                  {"big.SAV", f.big},
                              }));
  // Four 32-bit numbers, lowest byte first: 00 00 04 00 is 0x40000, or 262144, followed by 1, 4
  // and 1 for true. The explicit 16 keeps the zero bytes in the string.
  EXPECT_EQ(read_file(format_header_path(f.data)),
            std::string("\x00\x00\x04\x00\x01\x00\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00", 16));
  EXPECT_EQ(HostArchive::read_format_info(f.live), (FormatInfo{262'144, 1, 4, true}));
  // Staging happens beside the live folder, so a leftover would be a third entry here.
  EXPECT_EQ(files_in(f.live.parent_path()).size(), 2U) << "the staging folder is gone";

  // A second import within the same second keeps the first backup.
  const auto again = import_saves(f.data, f.collected(), clock);
  ASSERT_TRUE(again.has_value()) << again.error();
  // The plain name is taken by the first import, and the search for a free one starts at suffix 1.
  EXPECT_EQ(again->backup, f.data / "save_backups" / "backup_1700000000_1");
  EXPECT_EQ(read_file(backup / "00.SAV"), "old headers");
  // The second backup holds what the first import had put in place.
  EXPECT_EQ(read_file(*again->backup / "00.SAV"), "new headers");
}

TEST(ImportSaves, CaseTwinsInTheLiveFolderAreBothBackedUpBeforeTheyGo) {
  SaveFixture f;
  // The twins are separate files only on a file system that tells case apart.
  write_file(f.live / "00.SAV", "upper headers");
  write_file(f.live / "00.sav", "lower headers");
  write_file(f.live / "01.Sav", "mixed slot 1");
  write_file(f.live / "01.sav", "lower slot 1");
  f.write_pick();

  const auto report = import_saves(f.data, f.collected(), FixedClock(NOW));
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(report->backup.has_value());
  // Names are handed out in sorted order, capitals first. 00.SAV takes its own name and 00.sav,
  // finding it taken, keeps its spelling; 01.Sav becomes 01.SAV, so 01.sav stays as it is.
  EXPECT_EQ(files_in(*report->backup), (std::map<std::string, std::string>{
                                           {"00.SAV", "upper headers"},
                                           {"00.sav", "lower headers"},
                                           {"01.SAV", "mixed slot 1"},
                                           {"01.sav", "lower slot 1"},
                                       }));
  EXPECT_EQ(files_in(f.live), (std::map<std::string, std::string>{
                                  {"00.SAV", "new headers"},
                                  {"01.SAV", "new slot 1"},
                                  {"02.SAV", "new slot 2"},
                              }));
}

TEST(ImportSaves, AnEmptyLiveFolderGetsNoBackup) {
  SaveFixture f;
  f.write_pick();
  const auto report = import_saves(f.data, f.collected(), FixedClock(NOW));
  ASSERT_TRUE(report.has_value()) << report.error();
  // With no live saves make_backup is not called, so the report has no path and the backup root is
  // not created either.
  EXPECT_EQ(report->backup, std::nullopt);
  EXPECT_EQ(files_in(f.live).size(), 3U);
  EXPECT_FALSE(fs::exists(f.data / "save_backups"));
}

TEST(ImportSaves, AFailedCopyLeavesTheLiveFolderAsItWas) {
  SaveFixture f;
  f.write_live();
  f.write_pick();
  const std::vector<fs::path> files = f.collected();
  // Removed only after the list was collected, so the import is given a path that no longer
  // exists. 00.SAV is staged before the copy of this one fails.
  fs::remove(f.pick / "01.sav");
  const auto before = files_in(f.live);

  const auto report = import_saves(f.data, files, FixedClock(NOW));
  ASSERT_FALSE(report.has_value());
  // The message names the target in upper case, not the picked file 01.sav.
  EXPECT_EQ(report.error(), "Could not copy 01.SAV: No such file or directory");
  EXPECT_EQ(files_in(f.live), before);
  EXPECT_EQ(read_file(format_header_path(f.data)), f.old_record);
  EXPECT_EQ(files_in(f.live.parent_path()).size(), 2U) << "the staging folder is gone";
}

// Two picked saves that would take one name: refused with both paths before anything is
// backed up or replaced.
TEST(ImportSaves, TwoPickedSavesOfOneNameAreRefused) {
  SaveFixture f;
  f.write_live();
  write_file(f.pick / "a/00.sav", "first headers");
  write_file(f.pick / "b/00.SAV", "second headers");
  // The list is written by hand, so the import's own check for equal names is what is tested here.
  const std::vector<fs::path> files = {f.pick / "a/00.sav", f.pick / "b/00.SAV"};
  const auto before = files_in(f.live);

  const auto report = import_saves(f.data, files, FixedClock(NOW));
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), fmt::format("{} and {} would both be imported as 00.SAV; pick only "
                                        "one of them.",
                                        files[0].string(), files[1].string()));
  EXPECT_EQ(files_in(f.live), before);
  // The names are compared before make_backup runs, so not even the backup root may exist.
  EXPECT_FALSE(fs::exists(f.data / "save_backups"));
  EXPECT_EQ(read_file(format_header_path(f.data)), f.old_record);
}

// A new file that cannot be renamed in (a folder holds its name) after an earlier one went in:
// the new ones come out again and the old saves, case twins included, are back under their own
// names.
TEST(ImportSaves, ARenameThatFailsPartWayPutsTheOldSavesBack) {
  SaveFixture f;
  f.write_live();
  // Together with the 00.sav from write_live this makes a pair of case twins.
  write_file(f.live / "00.SAV", "upper headers");
  // A file cannot be renamed onto a folder. 00.SAV and 01.SAV are already in when this one fails,
  // so the undo has to remove two new files and bring three old ones back.
  write_file(f.live / "02.SAV/inside", "a folder where the new file goes");
  f.write_pick();
  const auto before = files_in(f.live);

  const auto report = import_saves(f.data, f.collected(), FixedClock(NOW));
  ASSERT_FALSE(report.has_value());
  // Only the two ends are compared, as the system's own text stands between them.
  EXPECT_TRUE(report.error().starts_with("Could not copy 02.SAV: ")) << report.error();
  EXPECT_TRUE(report.error().ends_with(" The earlier saves were put back.")) << report.error();
  EXPECT_EQ(files_in(f.live), before);
  EXPECT_EQ(read_file(f.live / "00.sav"), "old headers");
  // The record is written after the last rename, so a failure before that leaves the old one.
  EXPECT_EQ(read_file(format_header_path(f.data)), f.old_record);
  EXPECT_EQ(files_in(f.live.parent_path()).size(), 2U) << "the staging folder is gone";
  // The backup stays.
  EXPECT_EQ(read_file(f.data / "save_backups" / "backup_1700000000" / "01.SAV"), "old slot 1");
}

TEST(ImportSaves, ABackupNameThatIsTakenIsNeverReused) {
  SaveFixture f;
  f.write_live();
  f.write_pick();
  const fs::path root = f.data / "save_backups";
  write_file(root / "backup_1700000000" / "00.SAV", "first backup");
  // With the plain name and all 999 suffixes taken, the search finds nothing and mkdir is tried on
  // the plain name, which fails because it exists.
  for (int n = 1; n <= 999; ++n)
    fs::create_directories(root / ("backup_1700000000_" + std::to_string(n)));
  const auto before = files_in(f.live);

  const auto report = import_saves(f.data, f.collected(), FixedClock(NOW));
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), "Could not create backup folder: File exists");
  EXPECT_EQ(read_file(root / "backup_1700000000" / "00.SAV"), "first backup");
  EXPECT_EQ(files_in(f.live), before);
}

TEST(ExportSaves, NeedsLiveFilesAndCopiesOnlyThem) {
  SaveFixture f;
  const fs::path out = f.scratch / "out" / "saves";
  // The check for live files comes before the destination is created, so a refused export leaves
  // no empty folder behind.
  const auto early = export_saves(f.data, out);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(),
            "No live save files found yet \u2014 start the game once to create a save.");
  EXPECT_FALSE(fs::exists(f.scratch / "out"));

  f.write_live();
  const auto exported = export_saves(f.data, out);
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(*exported, (std::vector<std::string>{"00.SAV", "01.SAV"}));
  EXPECT_EQ(files_in(out), (std::map<std::string, std::string>{{"00.SAV", "old headers"},
                                                               {"01.SAV", "old slot 1"}}));
}

TEST(ExportSaves, CaseTwinsInTheLiveFolderAreBothExported) {
  SaveFixture f;
  write_file(f.live / "00.SAV", "upper headers");
  write_file(f.live / "00.sav", "lower headers");
  const fs::path out = f.scratch / "out";
  const auto exported = export_saves(f.data, out);
  ASSERT_TRUE(exported.has_value()) << exported.error();
  // The upper-case name sorts first and takes 00.SAV; its twin is written under its own spelling.
  EXPECT_EQ(*exported, (std::vector<std::string>{"00.SAV", "00.sav"}));
  EXPECT_EQ(files_in(out), (std::map<std::string, std::string>{{"00.SAV", "upper headers"},
                                                               {"00.sav", "lower headers"}}));
}

}  // namespace
}  // namespace velmor::saves
