// Guarded deletion over real folders: the name, root and overlap rules, links that are never
// entered (also while a folder is swapped for one), files that cannot go, and the measures.
#include "velmor/src/storage/removal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmor/testing/storage/scratch_folder_testing.hpp"
#include "velmor/testing/storage/undeletable_testing.hpp"

namespace velmor::storage {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchFolder;
using testing::Undeletable;
using testing::write_file;

// The tests compare whole refusal texts, so a case passes only when the expected guard refused,
// not just when some guard did.
const std::string NAME_REFUSAL = "only exact Velmor or portable storage folders may be cleaned up.";
const std::string ROOT_REFUSAL = "folder is outside allowed Velmor storage roots.";
const std::string OVERLAP_REFUSAL = "source and destination folders overlap.";
const std::string NO_NAME_REFUSAL = "path has no valid folder name.";

// Built like refusal() in removal.cpp: the folder appears as the caller spelled it, not
// normalised, so a trailing slash or ".." stays in the expected text.
std::string refusal_of(const fs::path& folder, const std::string& reason) {
  return "Refusing to delete '" + folder.string() + "': " + reason;
}

// A folder outside every tree under test, whose files must survive.
struct Sentinel {
  explicit Sentinel(fs::path folder) : dir(std::move(folder)) {
    for (int i = 0; i < 10; ++i) write_file(dir / ("s" + std::to_string(i)), "sentinel");
  }
  [[nodiscard]] bool intact() const {
    // Compares contents and not mere existence, so a file that was deleted, truncated or rewritten
    // counts as damage. Extra files in the folder go unnoticed.
    for (int i = 0; i < 10; ++i) {
      if (read_file(dir / ("s" + std::to_string(i))) != "sentinel") return false;
    }
    return true;
  }
  fs::path dir;
};

TEST(CheckRemovable, NamesRootsAndOverlap) {
  const ScratchFolder scratch;
  const fs::path active = scratch / "active";
  fs::create_directories(active);
  struct Case {
    fs::path folder;
    // An empty optional, written {} in the table, stands for a list holding just the folder. An
    // empty list of roots is a different case and has to be spelled out as
    // std::vector<fs::path>{}.
    std::optional<std::vector<fs::path>> roots;  // default: the folder itself
    fs::path destination;
    std::string refusal;  // empty: allowed
  };
  // The capital letter matters: the name rule folds ASCII case, while the root and overlap rules
  // compare names exactly.
  const fs::path velmor = scratch / "Velmor";
  // A trailing slash still leaves "velmor" as the last named component, but "/" and a path ending
  // in ".." have none. In the overlap group the destination is the folder itself, below it, or its
  // parent; "velmorX" is only a sibling, as paths are compared by whole components.
  const std::vector<Case> cases = {
      // Names.
      {velmor, {}, active, ""},
      {scratch / "PORTABLE", {}, active, ""},
      {scratch / "velmor" / "", {}, active, ""},
      {scratch / "velmor2", {}, active, NAME_REFUSAL},
      {scratch / "portable_backup", {}, active, NAME_REFUSAL},
      {"/", {}, active, NO_NAME_REFUSAL},
      {scratch / "velmor" / "..", {}, active, NO_NAME_REFUSAL},
      {scratch / "\xff\xfe", {}, active, NO_NAME_REFUSAL},
      // The first failing rule wins: a wrong name outside the roots is refused for its name.
      {scratch / "velmor2", std::vector<fs::path>{}, active, NAME_REFUSAL},
      // Roots.
      {velmor, std::vector<fs::path>{}, active, ROOT_REFUSAL},
      {velmor, std::vector<fs::path>{scratch / "portable", velmor}, active, ""},
      {velmor, std::vector<fs::path>{scratch / "portable"}, active, ROOT_REFUSAL},
      {velmor, std::vector<fs::path>{scratch / "." / "Velmor" / ""}, active, ""},
      // Overlap.
      {velmor, {}, velmor, OVERLAP_REFUSAL},
      {velmor, {}, velmor / "inner", OVERLAP_REFUSAL},
      {scratch / "outer" / "velmor", {}, scratch / "outer", OVERLAP_REFUSAL},
      {scratch / "velmor", {}, scratch / "velmorX", ""},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Errors are ignored on purpose: a file system may reject the name that is not UTF-8, and that
    // case must still reach the guard, which needs no existing folder to refuse it.
    fs::create_directories(c.folder, ec);
    const std::vector<fs::path> roots = c.roots.value_or(std::vector<fs::path>{c.folder});
    const auto allowed = check_removable(c.folder, c.destination, roots);
    if (c.refusal.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // from a result that holds no error.
      EXPECT_TRUE(allowed.has_value()) << c.folder << ": " << allowed.error();
    } else {
      // ASSERT leaves the test here, because error() on the next line is valid only for a refusal.
      ASSERT_FALSE(allowed.has_value()) << c.folder;
      EXPECT_EQ(allowed.error(), refusal_of(c.folder, c.refusal));
    }
  }
}

TEST(RemoveStorageFolder, DeletesLinksButNeverWhatTheyPointTo) {
  const ScratchFolder scratch;
  const Sentinel sentinel(scratch / "sentinel");
  const fs::path folder = scratch / "velmor";
  // The three regular files add up to 10 + 20 + 5 = 35 bytes. The two links below must add
  // nothing, neither their own size nor that of their targets.
  write_file(folder / "a.bin", std::string(10, 'a'));
  write_file(folder / "sub" / "b.bin", std::string(20, 'b'));
  write_file(folder / "sub" / "deeper" / "c.bin", std::string(5, 'c'));
  fs::create_directory_symlink(sentinel.dir, folder / "sub" / "to_sentinel");
  fs::create_symlink(sentinel.dir / "s0", folder / "to_file");
  const std::vector<fs::path> roots = {folder};

  // Measured before the deletion, so that the measure and the freed count of the report can be
  // held against the same 35 bytes.
  EXPECT_EQ(tree_size(folder), 35U);
  const CleanupResult removed = remove_storage_folder(folder, scratch / "portable", roots);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, (CleanupReport{{}, 35}));
  // symlink_status does not follow links, so a link left at this path would still be seen even if
  // its target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(sentinel.intact());

  // A folder that is already gone is an empty report; a refused one is left alone.
  EXPECT_EQ(remove_storage_folder(folder, scratch / "portable", roots), CleanupReport{});
  write_file(folder / "kept", "x");
  // The destination lies inside the folder, so the overlap guard refuses before anything is
  // touched.
  EXPECT_FALSE(remove_storage_folder(folder, folder / "inside", roots).has_value());
  EXPECT_EQ(read_file(folder / "kept"), "x");
}

TEST(RemoveStorageFolder, TheFolderItselfAsALinkGoesAloneAndCountsNothing) {
  const ScratchFolder scratch;
  const Sentinel sentinel(scratch / "sentinel");
  // The name rule looks at the link's own name, "velmor", while the root rule compares resolved
  // paths, and both sides resolve to the sentinel's folder. The guards therefore let it pass, and
  // it is the walk that must stop at the link.
  const fs::path link = scratch / "velmor";
  fs::create_directory_symlink(sentinel.dir, link);
  const std::vector<fs::path> roots = {link};
  const CleanupResult removed = remove_storage_folder(link, scratch / "portable", roots);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  // Deleting a link adds nothing to freed, and no file was skipped, so the report equals an empty
  // one.
  EXPECT_EQ(*removed, CleanupReport{});
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(sentinel.intact());
}

TEST(RemoveStorageFolder, AFileThatCannotGoIsTheOnlySkippedEntry) {
  const ScratchFolder scratch;
  const fs::path folder = scratch / "portable";
  write_file(folder / "a.bin", std::string(7, 'a'));
  write_file(folder / "nested" / "b.bin", std::string(9, 'b'));
  write_file(folder / "held" / "locked.bin", std::string(100, 'l'));
  const Undeletable held(folder / "held" / "locked.bin");
  if (!held.works()) GTEST_SKIP() << "no way to make a file undeletable here";

  const std::vector<fs::path> roots = {folder};
  const CleanupResult removed = remove_storage_folder(folder, scratch / "velmor", roots);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  // Only the file is named, without its path. The folder "held" cannot be removed either while the
  // file is inside, but the walk does not report folders.
  EXPECT_EQ(removed->skipped, std::vector<std::string>{"locked.bin"});
  // 7 + 9 = 16: the 100 bytes of the locked file are not counted, as freed grows only after a
  // successful unlinkat.
  EXPECT_EQ(removed->freed, 16U);
  EXPECT_EQ(read_file(folder / "held" / "locked.bin"), std::string(100, 'l'));
  EXPECT_FALSE(fs::exists(folder / "a.bin"));
  // One failure does not end the walk; the other entries are still deleted, in whatever order they
  // are listed.
  EXPECT_FALSE(fs::exists(folder / "nested"));
}

TEST(RemoveTreeRace, AFolderSwappedForALinkNeverLeadsIntoTheSentinel) {
  const ScratchFolder scratch;
  const Sentinel sentinel(scratch / "sentinel");
  const fs::path tree = scratch / "velmor";
  const fs::path sub = tree / "sub";
  const fs::path away = scratch / "away";
  // Whether a swap falls between the walk's look at "sub" and its opening is up to the scheduler,
  // so the race is run many times, each round on a freshly written tree.
  for (int round = 0; round < 200; ++round) {
    // The sub-folder's files carry the sentinel's names, so a walk by path that passes
    // through the swapped-in link deletes the sentinel's files.
    for (int i = 0; i < 10; ++i) {
      write_file(sub / ("s" + std::to_string(i)), "tree");
      // A second level keeps the walk busy below "sub", so that swaps can also happen while it
      // already holds the open folder.
      write_file(sub / "inner" / ("g" + std::to_string(i)), "tree");
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        // Fails once the walk has deleted "sub", or while "away" could not be moved back. The
        // thread then only yields and tries again until it is stopped.
        if (::rename(sub.c_str(), away.c_str()) != 0) {
          sched_yield();
          continue;
        }
        ::symlink(sentinel.dir.c_str(), sub.c_str());
        // Gives the walk a chance to run while the link stands in the folder's place, before the
        // real folder is moved back.
        sched_yield();
        ::unlink(sub.c_str());
        ::rename(away.c_str(), sub.c_str());
      }
    });
    CleanupReport report;
    remove_tree(tree, report);
    // The swapper must be stopped and joined before the checks and the clean-up, or it could still
    // be moving folders and creating links under them.
    stop = true;
    swapper.join();
    ASSERT_TRUE(sentinel.intact()) << "round " << round;
    // A walk reports only files that are neither links nor folders. "sub" is at each moment a
    // folder, a link or absent, so losing the race over it leaves no entry here.
    EXPECT_TRUE(report.skipped.empty());
    std::error_code ec;
    // The walk may leave the tree behind when "sub" was away or a link at the wrong moment, and
    // "away" may hold the moved folder. Both go before the next round; remove_all does not follow
    // links.
    fs::remove_all(tree, ec);
    fs::remove_all(away, ec);
  }
}

TEST(CleanSettingsFolder, OnlyTheSettingsFilesGoAndTheFolderWhenEmpty) {
  const ScratchFolder scratch;
  const Sentinel sentinel(scratch / "sentinel");
  const fs::path folder = scratch / "velmor";
  const fs::path destination = scratch / "portable";
  const std::vector<fs::path> roots = {folder};
  // The three entries cover the three outcomes: a regular settings file that counts its 12 bytes,
  // a settings name that is a link, and a foreign file that has to stay.
  write_file(folder / "settings.toml", std::string(12, 's'));
  fs::create_symlink(sentinel.dir / "s1", folder / "settings.toml.bad");
  write_file(folder / "other.txt", "stays");

  // The active settings folder is refused and nothing goes.
  const CleanupResult refused = clean_settings_folder(folder, destination, folder / ".", roots);
  // The active folder was passed with a trailing "."; it still matches because both paths are
  // normalised before they are compared.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Refusing to clean up active settings folder.");
  EXPECT_TRUE(fs::exists(folder / "settings.toml"));

  // The link is deleted itself and counts nothing; the folder stays for its other file.
  const CleanupResult cleaned = clean_settings_folder(folder, destination, std::nullopt, roots);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error();
  EXPECT_EQ(*cleaned, (CleanupReport{{}, 12}));
  EXPECT_EQ(read_file(folder / "other.txt"), "stays");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "settings.toml.bad")));
  EXPECT_TRUE(sentinel.intact());

  // A settings name that is a folder cannot go as a file and is reported.
  fs::remove(folder / "other.txt");
  // unlink fails on a folder even when it is empty, which makes this a skipped entry that needs no
  // special file rights.
  fs::create_directories(folder / "settings.toml.bad");
  write_file(folder / "settings.toml", "abc");
  const CleanupResult again = clean_settings_folder(folder, destination, scratch / "else", roots);
  ASSERT_TRUE(again.has_value());
  // The failed name does not keep the other from being deleted: "abc" gives the 3 bytes. The
  // folder itself stays, since it still holds "settings.toml.bad".
  EXPECT_EQ(*again, (CleanupReport{{"settings.toml.bad"}, 3}));
  // Takes away the entry that the clean-up could not delete, so that the next run can find the
  // folder empty.
  fs::remove(folder / "settings.toml.bad");

  // Once only settings files were there, the folder goes too; then a missing folder is empty.
  write_file(folder / "settings.toml", "abcd");
  EXPECT_EQ(clean_settings_folder(folder, destination, std::nullopt, roots),
            (CleanupReport{{}, 4}));
  EXPECT_FALSE(fs::exists(folder));
  // The guards accept a folder that no longer exists, as they judge only paths; the existence test
  // after them then gives the empty report.
  EXPECT_EQ(clean_settings_folder(folder, destination, std::nullopt, roots), CleanupReport{});
  // The guards come first.
  EXPECT_EQ(clean_settings_folder(folder, folder, std::nullopt, roots).error(),
            refusal_of(folder, OVERLAP_REFUSAL));
}

TEST(StorageMeasures, SizesLeftoversAndRefusals) {
  const ScratchFolder scratch;
  const Sentinel sentinel(scratch / "sentinel");
  const fs::path tree = scratch / "tree";
  // The regular files hold 3 + 4 = 7 bytes, the figure expected of this tree throughout the test;
  // its two links add 0.
  write_file(tree / "a", std::string(3, 'a'));
  write_file(tree / "d" / "b", std::string(4, 'b'));
  fs::create_directory_symlink(sentinel.dir, tree / "d" / "link");
  fs::create_symlink(sentinel.dir / "s0", tree / "file_link");
  // A data folder that is a link to the real one, and a link to a file in a folder's place.
  const fs::path tree_link = scratch / "tree_link";
  fs::create_directory_symlink(tree, tree_link);
  const fs::path file_link = scratch / "file_link";
  fs::create_symlink(tree / "a", file_link);
  const fs::path empty = scratch / "empty";
  fs::create_directories(empty);
  const fs::path settings = scratch / "settings";
  write_file(settings / "settings.toml", std::string(6, 's'));
  write_file(settings / "settings.toml.bad", std::string(2, 'x'));
  const fs::path folder_settings = scratch / "folder_settings";
  // Neither settings name is a regular file here: one is a folder with a file in it, the other a
  // link to a file. Both must be left out of the measure.
  fs::create_directories(folder_settings / "settings.toml");
  write_file(folder_settings / "settings.toml" / "inner", "not a settings file");
  fs::create_symlink(sentinel.dir / "s0", folder_settings / "settings.toml.bad");

  struct SizeCase {
    fs::path path;
    std::uint64_t bytes;
  };
  // tree_size also takes a single file and gives its size. A link and a missing path both give 0,
  // so 0 does not tell them from an empty folder.
  for (const SizeCase& c : std::vector<SizeCase>{{tree, 7},
                                                 {tree / "a", 3},
                                                 {tree / "d" / "link", 0},
                                                 {empty, 0},
                                                 {scratch / "missing", 0}}) {
    EXPECT_EQ(tree_size(c.path), c.bytes) << c.path;
  }

  struct MeasureCase {
    OptionalPath folder;
    OptionalPath settings_dir;
    LeftoverMeasure expected;
  };
  // The settings files hold 6 + 2 = 8 bytes, so the tree with separate settings gives 7 + 8 = 15.
  // Unlike tree_size, the measure follows a link given as the folder itself, so "tree_link" counts
  // 7, while "file_link" leads to a file and is not found.
  const std::vector<MeasureCase> measures = {
      {empty, std::nullopt, {false, 0}},
      {empty, empty, {false, 0}},
      {scratch / "missing", std::nullopt, {false, 0}},
      {tree, std::nullopt, {true, 7}},
      {tree, settings, {true, 15}},
      {tree_link, std::nullopt, {true, 7}},
      {tree_link, settings, {true, 15}},
      {file_link, std::nullopt, {false, 0}},
      {std::nullopt, settings, {true, 8}},
      // The folder's own settings files are counted once, by the tree.
      {settings, settings, {true, 8}},
      // Only regular settings files count.
      {empty, folder_settings, {false, 0}},
  };
  for (const MeasureCase& c : measures) {
    EXPECT_EQ(measure_leftover(c.folder, c.settings_dir), c.expected)
        << c.folder.value_or("none") << " " << c.settings_dir.value_or("none");
  }

  EXPECT_TRUE(dir_is_empty(empty));
  EXPECT_FALSE(dir_is_empty(tree));
  EXPECT_FALSE(dir_is_empty(scratch / "missing"));
  // A path that cannot be listed as a folder counts as not empty, which keeps
  // clean_settings_folder from trying to remove it.
  EXPECT_FALSE(dir_is_empty(tree / "a"));

  // Clean-ups outside Portable mode, or without a Portable folder, delete nothing.
  StorageLocation location;
  location.mode = StorageMode::Standard;
  // All three locations name the tree, so a deletion through any of them would show in the size
  // check at the end.
  location.appdata_dir = location.system_dir = location.data_dir = tree;
  EXPECT_EQ(cleanup_leftover(location).error(),
            "Leftover AppData cleanup is only available while Portable / Local mode is active.");
  location.mode = StorageMode::Portable;
  // Without a data folder there is no destination to check for overlap, so the clean-up is refused
  // before it looks at the leftovers.
  location.data_dir.reset();
  EXPECT_EQ(cleanup_leftover(location).error(), "Active Portable folder is unknown.");
  EXPECT_EQ(tree_size(tree), 7U);
  EXPECT_TRUE(sentinel.intact());
}

// A Portable installation with leftovers in the Standard folders.
StorageLocation portable_location(const fs::path& root) {
  StorageLocation location;
  location.mode = StorageMode::Portable;
  location.exe_dir = root / "app";
  location.portable_dir = location.data_dir = root / "app" / "portable";
  location.settings_path = root / "app" / "portable" / "settings.toml";
  // Data and settings share one folder, so cleanup_leftover removes it whole and skips the
  // separate settings step. Tests that need that step give system_dir another path.
  location.appdata_dir = location.system_dir = root / "share" / "velmor";
  return location;
}

TEST(CleanupLeftover, RemovesTheStandardFolderAndSparesThePortableOne) {
  const ScratchFolder scratch;
  StorageLocation location = portable_location(scratch.path());
  write_file(*location.appdata_dir / "settings.toml", std::string(5, 's'));
  write_file(*location.appdata_dir / "user" / "save.bin", std::string(11, 'u'));
  write_file(*location.data_dir / "settings.toml", "portable");

  const CleanupResult cleaned = cleanup_leftover(location);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error();
  // 5 + 11 = 16: the settings file is counted as part of the data folder's tree, and only once.
  EXPECT_EQ(*cleaned, (CleanupReport{{}, 16}));
  EXPECT_FALSE(fs::exists(*location.appdata_dir));
  EXPECT_EQ(read_file(*location.data_dir / "settings.toml"), "portable");

  // A separate settings folder that is the active one is refused after the data folder went,
  // and the report of that deletion is dropped with the refusal.
  location.system_dir = scratch / "config" / "velmor";
  location.settings_path = *location.system_dir / "settings.toml";
  // The previous clean-up deleted this folder, so it is filled again to show that it goes even
  // though the call ends in a refusal.
  write_file(*location.appdata_dir / "x.bin", "xx");
  write_file(*location.settings_path, "active");
  const CleanupResult refused = cleanup_leftover(location);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Refusing to clean up active settings folder.");
  EXPECT_FALSE(fs::exists(*location.appdata_dir));
  EXPECT_EQ(read_file(*location.settings_path), "active");

  // The same separate folder, not active: its settings files go and the reports add up.
  location.settings_path = *location.data_dir / "settings.toml";
  write_file(*location.appdata_dir / "x.bin", "xx");
  const CleanupResult both = cleanup_leftover(location);
  ASSERT_TRUE(both.has_value()) << both.error();
  // "xx" from the data folder and "active" from the settings folder: 2 + 6 = 8 bytes.
  EXPECT_EQ(*both, (CleanupReport{{}, 8}));
  EXPECT_FALSE(fs::exists(*location.system_dir));
}

TEST(StorageWorkers, TheCleanupThreadSendsItsOneResult) {
  const ScratchFolder scratch;
  const StorageLocation location = portable_location(scratch.path());
  write_file(*location.appdata_dir / "old.bin", std::string(9, 'o'));
  base::Receiver<CleanupResult> receiver = spawn_cleanup(location);
  const std::optional<CleanupResult> result = receiver.receive();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, CleanupResult(CleanupReport{{}, 9}));
  // The worker sends once and then ends, so a second receive gives nothing.
  EXPECT_FALSE(receiver.receive().has_value());
  // Can be checked without waiting for the thread to end, because the result is sent only after
  // the deletion is done.
  EXPECT_FALSE(fs::exists(*location.appdata_dir));
}

}  // namespace
}  // namespace velmor::storage
