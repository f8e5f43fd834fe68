// Moves of the data folder over real folders: the refusals, the copy with its skips, settings,
// marker, log, clean-up and backup, a source that changes while it is copied, the progress seen
// from another thread, and the switch in place.
#include "velmor/src/storage/migration.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor/src/storage/format_size.hpp"
#include "velmor/src/storage/migration_files.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"
#include "velmor/testing/storage/undeletable_testing.hpp"

namespace velmor::storage {
namespace {

namespace fs = std::filesystem;
using settings::Settings;
using testing::read_file;
using testing::ScratchFolder;
using testing::Undeletable;
using testing::UnwritableFolder;
using testing::write_file;

// Runs migrations and mode switches on real files inside a scratch folder and compares whole
// folder trees before and after. Machine lays out an app folder and a data home and resolves a
// location from them, request_for turns that into a request, and snapshot records a tree as a map
// that can be compared. The tests write their files and marker first and resolve afterwards,
// because the resolved mode depends on what is on the disk. Two tests use threads: one changes a
// source during the copy, the other polls the progress until the result arrives.
constexpr std::string_view PORTABLE_LABEL = "Portable / Local (next to app)";
constexpr std::string_view STANDARD_LABEL = "Standard (AppData / System)";

// Every entry below a folder, links not followed: files by content, folders and links marked.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // A missing root gives an empty map, the same as an empty folder, so tests that care about the
  // difference check existence separately.
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Keys are relative to the root, so trees in different places can be compared with each other.
    const std::string key = it->path().lexically_relative(root).string();
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[key] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[key] = "folder";
    } else if (fs::is_regular_file(status)) {
      tree[key] = read_file(it->path());
    } else {
      // A FIFO lands here and is not opened, since reading one without a writer would block the
      // test.
      tree[key] = "other";
    }
  }
  return tree;
}

// An executable's folder and a user data folder inside one scratch folder.
struct Machine {
  // Must stay the first member: the paths below are built from it in order of declaration.
  ScratchFolder scratch;
  fs::path app = scratch / "app";
  fs::path data_home = scratch / "data";
  fs::path standard = data_home / "velmor";
  fs::path portable = app / "portable";
  fs::path marker = app / "portable.txt";

  // Only the app folder is made. The data home, the portable folder and the marker appear when a
  // test or the code under test creates them.
  Machine() { fs::create_directories(app); }

  // Looks at the disk at the time of the call, so a marker written later needs a new call to show
  // in the mode.
  [[nodiscard]] StorageLocation resolve(bool force_portable = false,
                                        const OptionalPath& data = std::nullopt) const {
    const fs::path home = data_home;
    const Environment env = [home](std::string_view name) -> std::optional<std::string> {
      // Only this variable has a value, so the real user's environment cannot steer a test towards
      // real data.
      if (name == "XDG_DATA_HOME") return home.string();
      return std::nullopt;
    };
    return resolve_location(data, force_portable, app / "velmor", env);
  }
};

MigrationRequest request_for(const StorageLocation& location, StorageMode target, bool copy_data,
                             bool remove_old) {
  return MigrationRequest{Settings{}, location, copy_data, remove_old, target};
}

// Each case spoils one thing in a setup that otherwise has data to move, and asks for both copying
// and removal, so a refusal that came too late would show up as a changed tree.
TEST(Migrate, RefusalsLeaveBothSidesAsTheyWere) {
  for (const std::string name :
       {"custom", "forced", "same mode", "nested", "unwritable app folder"}) {
    SCOPED_TRACE(name);
    Machine m;
    write_file(m.standard / "saves" / "a.bin", "standard data");
    write_file(m.app / "velmor.bin", "program");
    // Declared after the machine, so it is destroyed first, while the scratch folder still exists.
    std::optional<UnwritableFolder> locked;
    StorageLocation location = m.resolve();
    StorageMode target = StorageMode::Portable;
    std::string expected;
    std::string expected_suffix;
    if (name == "custom") {
      location = m.resolve(false, m.scratch / "custom");
      expected = "Storage mode cannot be switched while --data is active.";
    } else if (name == "forced") {
      location = m.resolve(true);
      target = StorageMode::Standard;
      expected = "Portable / Local mode was forced via --portable for this launch.";
    } else if (name == "same mode") {
      // Nothing marks the machine as portable, so the location is already Standard and asking for
      // Standard again is the refusal.
      target = StorageMode::Standard;
      expected = "Storage mode is already set to the requested target.";
    } else if (name == "nested") {
      // A Standard folder that lies inside the portable one.
      const fs::path inner = m.portable / "inner" / "velmor";
      write_file(inner / "b.bin", "inner");
      // All three paths are pointed at the inner folder so that it is the source of the move,
      // while the destination is the portable folder around it.
      location.data_dir = location.appdata_dir = location.system_dir = inner;
      expected =
          fmt::format("Source ('{}') and destination ('{}') folders overlap; aborting migration.",
                      inner.string(), m.portable.string());
    } else {
      locked.emplace(m.app);
      // Where the lock has no effect the refusal cannot be provoked, so the case is passed over.
      if (!locked->works()) continue;
      expected = fmt::format("Cannot write to '{}' (", m.app.string());
      expected_suffix =
          "). If the app is in a protected folder like /usr or /opt, move it to a writable folder "
          "(e.g. Desktop, Documents, or a USB drive).";
    }
    // Taken after the case's own setup, so only what migrate does can make a difference.
    const auto before = snapshot(m.scratch.path());
    const MigrationResult result = migrate(request_for(location, target, true, true));
    ASSERT_FALSE(result.has_value());
    // The unwritable case has the system's error text in the middle, so only the two ends of its
    // message are compared; the others must match in full.
    if (expected_suffix.empty()) {
      EXPECT_EQ(result.error(), expected);
    } else {
      EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
      EXPECT_TRUE(result.error().ends_with(expected_suffix)) << result.error();
    }
    EXPECT_EQ(snapshot(m.scratch.path()), before);
  }
}

// Covers what is copied, what is left out and what the outcome reports. The same file names occur
// at the top and in a nested folder because only the top-level settings and log are skipped.
TEST(Migrate, StandardToPortableCopiesTheDataAndMovesTheLog) {
  Machine m;
  const fs::path& source = m.standard;
  write_file(source / "settings.toml", "room_port = 1\n");
  write_file(source / "velmor.log", "old log\n");
  write_file(source / "velmor.previous.log", "older log\n");
  write_file(source / "settings.toml.bad", "bad");
  write_file(source / "user" / "savedata" / "00.SAV", std::string(1000, 's'));
  write_file(source / "nested" / "settings.toml", "nested settings");
  write_file(source / "nested" / "velmor.log", "nested log");
  write_file(m.scratch / "outside.bin", "outside");
  // Both links lead out of the data folder: followed, they would bring in outside.bin or the whole
  // scratch folder, which contains the source itself.
  fs::create_symlink(m.scratch / "outside.bin", source / "link.bin");
  fs::create_directory_symlink(m.scratch.path(), source / "folder_link");
  // A FIFO opened for reading would normally wait for a writer, so a copy that failed to skip it
  // could hang.
  ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
  const auto source_before = snapshot(source);

  MigrationRequest request = request_for(m.resolve(), StorageMode::Portable, true, false);
  // Lies below the old folder but is not created: the path must be moved along even though no such
  // file exists.
  request.settings.rom_path = source / "game" / "dump.3ds";
  request.settings.room_port = 4321;
  MigrationProgress progress;
  const MigrationResult result = migrate(request, &progress);
  ASSERT_TRUE(result.has_value()) << result.error();

  // In order: velmor.previous.log, settings.toml.bad, 00.SAV, nested/settings.toml and
  // nested/velmor.log, 1038 bytes together. The two top-level files skipped by the scan do not
  // count.
  const std::uint64_t copied = 10 + 3 + 1000 + 15 + 10;
  EXPECT_EQ(result->copied, copied);
  EXPECT_EQ(result->message,
            fmt::format("Switched to {}. Copied {}.", PORTABLE_LABEL, format_size(copied)));
  // Done and total both end at the copied sum, so the skipped files were not in the total either.
  EXPECT_EQ(progress.status_text(), (MigrationStatus{"Finalizing switch...", copied, copied}));

  Settings expected = request.settings;
  expected.rom_path = m.portable / "game" / "dump.3ds";
  EXPECT_EQ(result->settings, expected);
  EXPECT_EQ(Settings::load_from(m.portable / "settings.toml"), expected);

  auto copy = snapshot(m.portable);
  // These two are written by the move itself rather than copied, so they are checked on their own
  // and taken out before the comparison.
  copy.erase("settings.toml");
  copy.erase("velmor.log");
  // The links and the pipe are absent here, so the exact comparison also proves that they were
  // left out.
  const std::map<std::string, std::string> wanted = {
      {"velmor.previous.log", "older log\n"},
      {"settings.toml.bad", "bad"},
      {"user", "folder"},
      {"user/savedata", "folder"},
      {"user/savedata/00.SAV", std::string(1000, 's')},
      {"nested", "folder"},
      {"nested/settings.toml", "nested settings"},
      {"nested/velmor.log", "nested log"},
  };
  EXPECT_EQ(copy, wanted);
  EXPECT_EQ(read_file(m.marker), PORTABLE_MARKER_TEXT);
  // Pins the length as a number, so an accidental edit of the constant is noticed although the
  // line above would still pass.
  EXPECT_EQ(read_file(m.marker).size(), 273U);
  // Without removal the source stays exactly as it was, including its own log and settings.
  EXPECT_EQ(snapshot(source), source_before);
  EXPECT_FALSE(result->backup.has_value());

  // Only the data folder, the settings path and the mode may differ from the location in the
  // request.
  StorageLocation location = request.location;
  location.data_dir = m.portable;
  location.settings_path = m.portable / "settings.toml";
  location.mode = StorageMode::Portable;
  EXPECT_EQ(result->location, location);

  log::logger("velmor::storage").warn("a line after the move");
  // A line logged after the move must end up in the new folder's file, which shows that the logger
  // really switched over.
  EXPECT_NE(read_file(m.portable / "velmor.log").find("a line after the move"), std::string::npos);
}

// A file that cannot be deleted does not fail the move: it is reported and left behind while the
// rest of the old folder goes.
TEST(Migrate, RemovingTheOldFolderReportsAFileThatCannotGo) {
  Machine m;
  write_file(m.standard / "a.bin", "aaaa");
  write_file(m.standard / "held" / "locked.bin", "locked");
  write_file(m.standard / "settings.toml", "room_port = 1\n");
  const Undeletable held(m.standard / "held" / "locked.bin");
  if (!held.works()) GTEST_SKIP() << "no way to make a file undeletable here";

  const MigrationResult result =
      migrate(request_for(m.resolve(), StorageMode::Portable, true, true));
  ASSERT_TRUE(result.has_value()) << result.error();
  // The 10 bytes are 4 from a.bin and 6 from locked.bin; settings.toml is not part of the copy.
  EXPECT_EQ(result->message,
            fmt::format("Switched to {}. Copied 10 B. Cleaned up old folder (1 in-use file(s) "
                        "skipped: locked.bin).",
                        PORTABLE_LABEL));
  // The report gives the bare file name, not held/locked.bin.
  EXPECT_EQ(result->skipped, std::vector<std::string>{"locked.bin"});
  // The folder stays only because it still holds the file; a.bin and settings.toml are gone.
  EXPECT_EQ(snapshot(m.standard), (std::map<std::string, std::string>{
                                      {"held", "folder"}, {"held/locked.bin", "locked"}}));
  EXPECT_EQ(read_file(m.portable / "held" / "locked.bin"), "locked");
}

// Going back to Standard without removal renames the old folder instead of leaving it, because a
// portable folder beside the app could make the next start portable again.
TEST(Migrate, PortableToStandardKeepsTheOldFolderUnderAFreeBackupName) {
  Machine m;
  write_file(m.portable / "saves" / "a.bin", "portable data");
  write_file(m.marker, "marker");
  // Takes the first backup name, so the move must use portable_backup_2 and leave this folder's
  // content alone.
  write_file(m.app / "portable_backup" / "old.bin", "first backup");
  const StorageLocation location = m.resolve();
  ASSERT_EQ(location.mode, StorageMode::Portable);

  const MigrationResult result = migrate(request_for(location, StorageMode::Standard, true, false));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message,
            fmt::format("Switched to {}. Copied 13 B. Old portable folder kept safely as "
                        "portable_backup_2/ so Standard mode stays active on restart.",
                        STANDARD_LABEL));
  EXPECT_EQ(result->backup, m.app / "portable_backup_2");
  EXPECT_EQ(read_file(m.app / "portable_backup_2" / "saves" / "a.bin"), "portable data");
  EXPECT_EQ(read_file(m.app / "portable_backup" / "old.bin"), "first backup");
  // The data now exists twice, in the Standard folder and in the backup.
  EXPECT_EQ(read_file(m.standard / "saves" / "a.bin"), "portable data");
  EXPECT_FALSE(fs::exists(m.portable));
  EXPECT_FALSE(fs::exists(m.marker));
  // The next start finds neither marker nor folder.
  EXPECT_EQ(m.resolve().mode, StorageMode::Standard);
}

// The file holds 2222 and the request 1111: when nothing is copied, the settings already at the
// destination win and the file is not rewritten.
TEST(Migrate, WithoutCopyingAnExistingDestinationSettingsFileIsAdopted) {
  Machine m;
  write_file(m.portable / "a.bin", "data");
  write_file(m.marker, "marker");
  const std::string existing = "room_port = 2222\n";
  write_file(m.standard / "settings.toml", existing);

  MigrationRequest request = request_for(m.resolve(), StorageMode::Standard, false, false);
  request.settings.room_port = 1111;
  const MigrationResult result = migrate(request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->settings.room_port, 2222);
  EXPECT_EQ(read_file(m.standard / "settings.toml"), existing);
  EXPECT_EQ(result->copied, 0U);
  // With nothing copied the message has no "Copied" part; the old folder is still kept under the
  // first backup name.
  EXPECT_EQ(result->message,
            fmt::format("Switched to {}. Old portable folder kept safely as portable_backup/ so "
                        "Standard mode stays active on restart.",
                        STANDARD_LABEL));
}

// Copying is asked for, but both files are skipped by the scan, so the count stays 0 and the
// message leaves the copy out.
TEST(Migrate, OnlySettingsAndLogMeanNothingToCopy) {
  Machine m;
  write_file(m.standard / "settings.toml", "room_port = 1\n");
  write_file(m.standard / "velmor.log", "log\n");
  MigrationRequest request = request_for(m.resolve(), StorageMode::Portable, true, true);
  request.settings.rom_path = m.standard / "game.3ds";
  const MigrationResult result = migrate(request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->copied, 0U);
  // The path is still moved to the new folder, because the request asked for a copy even though no
  // file was there to take.
  EXPECT_EQ(result->settings.rom_path, m.portable / "game.3ds");
  // 14 bytes of settings and 4 of log make the 18 freed.
  EXPECT_EQ(result->message,
            fmt::format("Switched to {}. Freed 18 B from old folder.", PORTABLE_LABEL));
  EXPECT_FALSE(fs::exists(m.standard));
}

// The counterpart of the test above: here copying is off and the old folder is deleted, so a path
// into it would lead nowhere and is cleared. The other settings are kept.
TEST(Migrate, ADumpInAnOldFolderThatGoesUncopiedIsForgotten) {
  Machine m;
  write_file(m.standard / "game.3ds", "dump");
  MigrationRequest request = request_for(m.resolve(), StorageMode::Portable, false, true);
  request.settings.rom_path = m.standard / "game.3ds";
  request.settings.room_port = 77;
  const MigrationResult result = migrate(request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->settings.rom_path, std::nullopt);
  EXPECT_EQ(Settings::load_from(m.portable / "settings.toml").room_port, 77);
  EXPECT_EQ(result->message,
            fmt::format("Switched to {}. Freed 4 B from old folder.", PORTABLE_LABEL));
  EXPECT_FALSE(fs::exists(m.portable / "game.3ds"));
}

TEST(MigrationProgress, StatusTexts) {
  struct Case {
    MigrationPhase phase;
    std::uint64_t done;
    std::uint64_t total;
    std::string text;
  };
  // 1536 bytes are 1.5 KB in units of 1024. With a total of 0 the copying text drops its figures
  // instead of showing "0 / 0".
  const std::vector<Case> cases = {
      {MigrationPhase::Scanning, 0, 0, "Scanning files..."},
      {MigrationPhase::Copying, 1536, 3 * 1024 * 1024, "Copying files... 1.5 KB / 3.0 MB"},
      {MigrationPhase::Copying, 0, 0, "Copying files..."},
      {MigrationPhase::Finalizing, 5, 5, "Finalizing switch..."},
  };
  for (const Case& c : cases) {
    MigrationProgress progress;
    progress.phase = c.phase;
    progress.done = c.done;
    progress.total = c.total;
    // The raw numbers are returned beside the text, so all three fields are compared.
    EXPECT_EQ(progress.status_text(), (MigrationStatus{c.text, c.done, c.total}));
  }
}

// The first file copies long enough for the test to change the second behind the scan's back.
TEST(Migrate, ASourceThatChangesAfterTheScanFailsTheCopy) {
  // 64 MiB, enough for the copy of the first file to still be running when the second is changed.
  constexpr std::uint64_t BIG = 64ULL << 20;
  for (const std::string change : {"truncated", "folder"}) {
    SCOPED_TRACE(change);
    bool raced = false;
    // The change may come too late on a fast or busy machine. Such a try proves nothing, so it is
    // repeated with a fresh machine, up to 20 times.
    for (int attempt = 0; attempt < 20 && !raced; ++attempt) {
      Machine m;
      write_file(m.standard / "one.bin", "x");
      write_file(m.standard / "two.bin", "x");
      std::vector<CopyEntry> order;
      std::uint64_t total = 0;
      // The order in which a folder is read is not specified, so the scan itself is asked which
      // file comes first. The files are rewritten in place with their real sizes only after that.
      ASSERT_TRUE(collect_files(m.standard, m.standard, m.portable, order, total));
      ASSERT_EQ(order.size(), 2U);
      const fs::path first = order[0].source;
      const fs::path second = order[1].source;
      write_file(first, std::string(BIG, 'a'));
      write_file(second, std::string(1 << 20, 'b'));

      MigrationProgress progress;
      std::optional<MigrationResult> result;
      // Also ends the waiting loop below when migrate returns before it has copied anything;
      // without it that loop would spin for good.
      std::atomic<bool> finished = false;
      std::thread worker([&] {
        result = migrate(request_for(m.resolve(), StorageMode::Portable, true, true), &progress);
        finished = true;
      });
      while (progress.done.load() == 0 && !finished) sched_yield();
      if (change == "truncated") {
        // The scan saw 1048576 bytes and the copy will read 100, so the size check has to refuse
        // it.
        fs::resize_file(second, 100);
      } else {
        fs::remove(second);
        fs::create_directory(second);
      }
      // Still on the first file: the second was not opened before it changed.
      raced = progress.done.load() < BIG;
      // The result is written by the worker without a lock, so it may be read only after the join.
      worker.join();
      if (!raced) continue;
      ASSERT_FALSE(result->has_value());
      const std::string prefix =
          fmt::format("Migration failed while copying '{}': ", second.string());
      EXPECT_TRUE(result->error().starts_with(prefix)) << result->error();
      EXPECT_TRUE(result->error().ends_with(". Your original files were not modified or deleted."))
          << result->error();
      // Opening a folder read-only works; it is the read that fails, and its system text must
      // reach the user.
      if (change == "folder") {
        EXPECT_NE(result->error().find("Is a directory"), std::string::npos) << result->error();
      }
      // Removal was requested, yet the file copied in full is still in the old folder: nothing is
      // deleted unless every copy succeeded.
      EXPECT_EQ(fs::file_size(first), BIG);
      // Marker and settings come after the copies, so a failed copy leaves neither behind and the
      // app does not switch.
      EXPECT_FALSE(fs::exists(m.marker));
      EXPECT_FALSE(fs::exists(m.portable / "settings.toml"));
    }
    EXPECT_TRUE(raced) << "the first file's copy always ended before the change";
  }
}

// Reads the progress from this thread while the worker writes it, then takes the single result
// without blocking.
TEST(MigrationThreads, StatusPolledWhileTheWorkerCopies) {
  Machine m;
  // 4 MiB is 16 rounds of the 262144-byte copy buffer, so the progress moves in several steps.
  write_file(m.standard / "big.bin", std::string(4 << 20, 'z'));
  MigrationJob job =
      spawn_migration_worker(request_for(m.resolve(), StorageMode::Portable, true, false));
  std::vector<std::string> texts;
  std::optional<MigrationResult> result;
  while (!result) {
    // Read before asking for the result, so at least one text is collected even if the worker is
    // already done.
    texts.push_back(job.progress->status_text().text);
    if (auto got = job.result.try_receive()) {
      result = std::move(*got);
    } else {
      // Empty only means not yet. A different error would mean that no result can come, and the
      // loop would never end.
      ASSERT_EQ(got.error(), base::TryReceiveError::Empty);
      sched_yield();
    }
  }
  ASSERT_TRUE(result->has_value()) << result->error();
  // Which texts are seen depends on timing, so none is required. The fields are read one by one,
  // so copying may also appear without figures.
  for (const std::string& text : texts) {
    EXPECT_TRUE(text == "Scanning files..." || text == "Finalizing switch..." ||
                text == "Copying files..." || text.starts_with("Copying files... "))
        << text;
  }
  // Once the result has arrived the worker's last values are visible, so this comparison is exact.
  EXPECT_EQ(job.progress->status_text(),
            (MigrationStatus{"Finalizing switch...", 4 << 20, 4 << 20}));
  EXPECT_EQ(read_file(m.portable / "big.bin").size(), 4U << 20);
}

// One fresh machine per row. The row's name selects the setup and the checks, so renaming a row
// means changing the comparisons below as well.
TEST(SwitchModeInPlace, Table) {
  struct Case {
    std::string name;
    bool to_portable;
    std::string error;  // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"custom", true, "Storage folder is set via --data and cannot be toggled here."},
      {"forced", false, "Portable / Local mode was forced via --portable for this launch."},
      {"to portable", true, ""},
      {"to standard, empty folder", false, ""},
      {"to standard, folder with files", false, "already contains files"},
      {"unwritable app folder", true, "Cannot write to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    std::optional<UnwritableFolder> locked;
    StorageLocation location = m.resolve();
    if (c.name == "custom") location = m.resolve(false, m.scratch / "custom");
    if (c.name == "forced") location = m.resolve(true);
    if (c.name.starts_with("to standard")) {
      write_file(m.marker, "marker");
      fs::create_directories(m.portable);
      if (c.name.ends_with("files")) write_file(m.portable / "keep.bin", "keep");
      // Resolved again because the first location was taken before the marker existed and still
      // says Standard.
      location = m.resolve();
    }
    if (c.name == "unwritable app folder") {
      locked.emplace(m.app);
      if (!locked->works()) continue;
    }
    const auto before = snapshot(m.scratch.path());
    const auto result = switch_mode_in_place(location, c.to_portable);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      // The table holds only a fragment, since some messages also carry a path and a system error.
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
    }
    if (c.name == "custom" || c.name == "forced" || c.name == "unwritable app folder") {
      EXPECT_EQ(snapshot(m.scratch.path()), before);
    } else if (c.name == "to portable") {
      EXPECT_EQ(read_file(m.marker), PORTABLE_MARKER_TEXT);
      // Only the marker is written; the switch does not create the portable folder itself.
      EXPECT_FALSE(fs::exists(m.portable));
      EXPECT_EQ(result->mode, StorageMode::Portable);
      EXPECT_EQ(result->data_dir, m.portable);
      EXPECT_EQ(result->settings_path, m.portable / "settings.toml");
    } else if (c.name == "to standard, empty folder") {
      EXPECT_FALSE(fs::exists(m.marker));
      // The empty folder has to go together with the marker, and the returned location points back
      // to the Standard folder.
      EXPECT_FALSE(fs::exists(m.portable));
      EXPECT_EQ(result->mode, StorageMode::Standard);
      EXPECT_EQ(result->data_dir, m.standard);
      EXPECT_EQ(result->settings_path, m.standard / "settings.toml");
    } else {
      EXPECT_EQ(result.error(),
                fmt::format("The portable/ folder at '{}' already contains files. Open Settings "
                            "-> System -> Storage to switch modes and move or clean it up safely.",
                            m.portable.string()));
      // Refused before anything changes: the marker stays, so the next start is still portable.
      EXPECT_EQ(snapshot(m.scratch.path()), before);
      EXPECT_EQ(read_file(m.marker), "marker");
      EXPECT_EQ(read_file(m.portable / "keep.bin"), "keep");
    }
  }
}

// Below means by whole path parts: "older" begins with the letters of "old" but is a different
// folder and stays. Dots are resolved first, so old/./x/../dump.3ds becomes new/dump.3ds, while
// the old folder itself and an unset path are unchanged.
TEST(RebaseRomPath, MovesOnlyPathsBelowTheOldFolder) {
  const ScratchFolder scratch;
  const fs::path old_root = scratch / "old";
  fs::create_directories(old_root);
  struct Case {
    std::optional<fs::path> rom;
    std::optional<fs::path> expected;
  };
  const fs::path new_root = scratch / "new";
  const std::vector<Case> cases = {
      {old_root / "game" / "dump.3ds", new_root / "game" / "dump.3ds"},
      {old_root / "." / "x" / ".." / "dump.3ds", new_root / "dump.3ds"},
      {old_root, old_root},
      {scratch / "older" / "dump.3ds", scratch / "older" / "dump.3ds"},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Settings s;
    s.rom_path = c.rom;
    // The old folder is passed with a trailing slash, which must not change which paths count as
    // below it.
    s.rebase_rom_path(old_root / "", new_root);
    EXPECT_EQ(s.rom_path, c.expected) << (c.rom ? c.rom->string() : "none");
  }
}

}  // namespace
}  // namespace velmor::storage
