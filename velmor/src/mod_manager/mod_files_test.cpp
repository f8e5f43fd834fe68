// Moving, copying and counting mod files: renames and their copy fall-back, the throttled
// "Copying" reports, cancellation inside a file, links in the user's folder, sizes as text.
#include "velmor/src/mod_manager/mod_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// Runs the move, copy and count functions on real files in scratch folders and compares what is
// left on disk, the exact error texts, the collected reports and the log lines. The copy tests go
// through a CopyRun, whose counters carry over from call to call, so a case that depends on exact
// numbers takes a new run or resets them. Moves take only a sink and a cancel flag. The stages of
// a longer test share one folder, and some of them reuse files that an earlier stage left behind.
constexpr std::uint64_t MIB = 1024 * 1024;

// Sorted because directory iteration has no fixed order. Folders are left out, so an empty list
// means no files remain, not that no folders do. A missing root makes the iterator throw, so a
// check for an empty list also proves that the root folder still exists.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) names.push_back(e.path().lexically_relative(root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What one copy call needs, with its reports kept for comparison. The buffer has the real size,
// 65536 bytes, of which 32 make exactly 2 MiB, so byte reports fall on round numbers.
struct CopyRun {
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(COPY_BUFFER_SIZE);
  CopyCounters counters;
  std::vector<ModProgress> reports;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  ProgressSink sink() {
    // The sink holds a pointer to this object, so the run must stay in place for as long as the
    // sink is in use.
    return [this](ModProgress p) { reports.push_back(std::move(p)); };
  }
};

TEST(ModFileMoves, RenamesMergesSkipsAndReplaces) {
  ScratchFolder dir;
  const CancelFlag never = std::make_shared<std::atomic<bool>>(false);

  // Into a missing destination the folder goes whole, its macOS litter removed first.
  write_file(dir / "whole/romfs/a.bin", "a");
  write_file(dir / "whole/__MACOSX/._a.bin", "x");
  // The parent "lib" does not exist yet either, so the move has to create it before it can rename.
  ASSERT_TRUE(move_tree(dir / "whole", dir / "lib/one", false, ignore_progress, never));
  EXPECT_FALSE(fs::exists(dir / "whole"));
  EXPECT_EQ(files_below(dir / "lib/one"), (std::vector<std::string>{"romfs/a.bin"}));

  // With the skip, top-level code files stay; a nested one travels.
  write_file(dir / "skip/code.bin", "c");
  write_file(dir / "skip/ExHeader.BIN", "e");
  // A folder with the name of a code file must not be held back: the skip is for files at the top
  // only. ExHeader.BIN above shows that the names match in any letter case.
  write_file(dir / "skip/code.ips/inner.txt", "folder of that name");
  write_file(dir / "skip/romfs/code.bin", "nested");
  ASSERT_TRUE(move_tree(dir / "skip", dir / "lib/two", true, ignore_progress, never));
  // Upper case sorts before lower case in byte order, so ExHeader.BIN comes first.
  EXPECT_EQ(files_below(dir / "skip"), (std::vector<std::string>{"ExHeader.BIN", "code.bin"}));
  EXPECT_EQ(files_below(dir / "lib/two"),
            (std::vector<std::string>{"code.ips/inner.txt", "romfs/code.bin"}));

  // Into an existing destination folders merge and files are replaced.
  write_file(dir / "lib/three/a/x.png", "x");
  write_file(dir / "lib/three/b.txt", "old");
  write_file(dir / "merge/a/y.png", "y");
  write_file(dir / "merge/b.txt", "new");
  ASSERT_TRUE(move_tree(dir / "merge", dir / "lib/three", false, ignore_progress, never));
  EXPECT_EQ(files_below(dir / "lib/three"),
            (std::vector<std::string>{"a/x.png", "a/y.png", "b.txt"}));
  EXPECT_EQ(read_file(dir / "lib/three/b.txt"), "new");
  // The emptied source folder itself is still there after a merge; only a whole-folder rename
  // takes it away.
  EXPECT_TRUE(files_below(dir / "merge").empty());

  write_file(dir / "file/new.bin", "new");
  write_file(dir / "lib/four/exefs/code.bin", "old");
  ASSERT_TRUE(move_file(dir / "file/new.bin", dir / "lib/four/exefs/code.bin"));
  EXPECT_EQ(read_file(dir / "lib/four/exefs/code.bin"), "new");
  EXPECT_FALSE(fs::exists(dir / "file/new.bin"));
  // Neither "five" nor "deeper" exists, so a single-file move must create the missing parents too.
  ASSERT_TRUE(move_file(dir / "lib/four/exefs/code.bin", dir / "lib/five/deeper/code.bin"));
  EXPECT_EQ(read_file(dir / "lib/five/deeper/code.bin"), "new");

  const auto missing = move_file(dir / "nothing.bin", dir / "lib/nothing.bin");
  ASSERT_FALSE(missing);
  // A missing source is reported with the text of the copy, not of the rename that comes first.
  EXPECT_EQ(missing.error(),
            fmt::format("Could not copy {} to {}: No such file or directory",
                        (dir / "nothing.bin").string(), (dir / "lib/nothing.bin").string()));
  // A plain file stands where the destination's parent should be, so the error names that parent
  // and not the destination.
  write_file(dir / "plain", "a file where a folder should be");
  const auto blocked =
      move_tree(dir / "lib/three", dir / "plain/inside", false, ignore_progress, never);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            fmt::format("Could not create {}: Not a directory", (dir / "plain").string()));
}

// A folder on another file system (tmpfs): the renames fail with EXDEV and everything is copied.
TEST(ModFileMoves, AcrossFileSystemsCopiesThenRemoves) {
  // mkdtemp writes the chosen name over the six X in place, so the string must be writable and is
  // the real path afterwards.
  std::string other = "/dev/shm/velmor-test-XXXXXX";
  if (::mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  // Works as a scope guard: its deleter removes the folder on every way out of the test, the skip
  // and failed asserts included. It is declared after the string it points to and so runs before
  // that string is gone. The error code keeps remove_all from throwing during destruction.
  const std::unique_ptr<std::string, void (*)(std::string*)> cleanup(&other, [](std::string* p) {
    std::error_code ec;
    fs::remove_all(*p, ec);
  });
  ScratchFolder dir;
  struct stat a{};
  struct stat b{};
  ASSERT_EQ(::stat(other.c_str(), &a), 0);
  ASSERT_EQ(::stat(dir.path().c_str(), &b), 0);
  // On one device the renames would succeed and the copying fall-back would go untested.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";

  const fs::path source = fs::path(other) / "staging";
  write_file(source / "romfs/a.bin", "a");
  write_file(source / "romfs/sub/b.bin", "bb");
  write_file(source / "code.bin", "c");
  // An existing entry makes the move merge, and old.bin must survive it.
  write_file(dir / "lib/entry/romfs/old.bin", "o");
  std::vector<ModProgress> reports;
  const CancelFlag never = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(move_tree(
      source, dir / "lib/entry", false, [&](ModProgress p) { reports.push_back(std::move(p)); },
      never));
  EXPECT_EQ(
      files_below(dir / "lib/entry"),
      (std::vector<std::string>{"code.bin", "romfs/a.bin", "romfs/old.bin", "romfs/sub/b.bin"}));
  EXPECT_EQ(read_file(dir / "lib/entry/romfs/sub/b.bin"), "bb");
  // The copied files and the emptied subfolder are removed, while the top of the source stays, and
  // the next stage writes into it again.
  EXPECT_TRUE(files_below(source).empty());
  EXPECT_FALSE(fs::exists(source / "romfs"));

  // A missing destination takes the same way once the whole-folder rename fails.
  write_file(source / "again.bin", "g");
  ASSERT_TRUE(move_tree(source, dir / "lib/fresh", false, ignore_progress, never));
  EXPECT_EQ(read_file(dir / "lib/fresh/again.bin"), "g");
  EXPECT_TRUE(reports.empty());  // three small files: no report is due
}

TEST(ModFileCopies, ReportsEveryFiftyFilesAndEveryTwoMebibytes) {
  ScratchFolder dir;
  // Files of one byte each make the byte sum equal the file count, so the expected texts hold in
  // whatever order the files are listed.
  for (int i = 0; i < 120; ++i) write_file(dir / fmt::format("many/{:03}.bin", i), "x");
  CopyRun many;
  many.counters.files_total = 120;
  many.counters.bytes_known = true;
  many.counters.bytes_total = 120;
  ASSERT_TRUE(copy_tree_with_progress(dir / "many", dir / "out/many", false, many.buffer,
                                      many.counters, many.sink(), many.cancel));
  // A report is due when more than 49 files were done since the last one, so at 50 and at 100. The
  // remaining 20 bring no closing report.
  ASSERT_EQ(many.reports.size(), 2U);
  EXPECT_EQ(many.reports[0], (ModProgress{.expected_bytes = 120,
                                          .title = "Copying",
                                          .detail = "Copied 50/120 files (50 B / 120 B)",
                                          .fraction = 50.0F / 120.0F,
                                          .bytes_done = 50}));
  EXPECT_EQ(many.reports[1].detail, "Copied 100/120 files (100 B / 120 B)");
  EXPECT_EQ(files_below(dir / "out/many").size(), 120U);
  EXPECT_EQ(many.counters.files_done, 120U);

  // 5 MiB give reports at 2 and 4 MiB, and the last 1 MiB stays below the step.
  write_file(dir / "big/data.bin", std::string(5 * MIB, 'd'));
  CopyRun big;
  big.counters.files_total = 1;
  big.counters.bytes_known = true;
  big.counters.bytes_total = 5 * MIB;
  ASSERT_TRUE(copy_tree_with_progress(dir / "big", dir / "out/big", false, big.buffer, big.counters,
                                      big.sink(), big.cancel));
  ASSERT_EQ(big.reports.size(), 2U);
  EXPECT_EQ(big.reports[0].bytes_done, 2 * MIB);
  // A file counts as done only when it is complete, so the text says 0/1 while the fraction, taken
  // from the bytes, is already 2/5 = 0.4.
  EXPECT_EQ(big.reports[0].detail, "Copied 0/1 files (2.0 MB / 5.0 MB)");
  EXPECT_EQ(big.reports[0].fraction, 0.4F);
  EXPECT_EQ(big.reports[1].bytes_done, 4 * MIB);
  EXPECT_EQ(fs::file_size(dir / "out/big/data.bin"), 5 * MIB);
}

TEST(ModFileCopies, ReportTexts) {
  // The byte total counts only when it is known and not zero; otherwise the expected size is
  // empty, the text leaves out the bytes and the fraction comes from the files, 2/4 = 0.5. 1536
  // bytes are 1.5 KB, which rounds half to even to 2 KB. With 300 of 200 bytes the fraction is
  // capped at 1.0, but the text keeps the raw numbers. Without any total there is no fraction.
  const struct {
    std::uint64_t files_done, files_total, bytes_done;
    bool known;
    std::uint64_t bytes_total;
    std::optional<std::uint64_t> expected;
    const char* detail;
    std::optional<float> fraction;
  } cases[] = {
      {3, 4, 1536, true, 2048, 2048, "Copied 3/4 files (2 KB / 2 KB)", 0.75F},
      {2, 4, 9, true, 0, std::nullopt, "Copied 2/4 files", 0.5F},  // no bytes counted
      {2, 4, 9, false, 100, std::nullopt, "Copied 2/4 files", 0.5F},
      {5, 4, 300, true, 200, 200, "Copied 5/4 files (300 B / 200 B)", 1.0F},             // capped
      {7, 0, 3 * MIB, false, 0, std::nullopt, "Copied 7 files (3.0 MB)", std::nullopt},  // a move
  };
  for (const auto& c : cases) {
    std::vector<ModProgress> got;
    report_copy_progress([&](ModProgress p) { got.push_back(std::move(p)); }, c.files_done,
                         c.files_total, c.bytes_done, c.known, c.bytes_total);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0], (ModProgress{.expected_bytes = c.expected,
                                   .title = "Copying",
                                   .detail = c.detail,
                                   .fraction = c.fraction,
                                   .bytes_done = c.bytes_done}))
        << c.detail;
  }
  report_copy_progress(nullptr, 1, 1, 1, true, 1);  // an empty sink is no crash
}

TEST(ModFileCopies, CancelStopsWithinOnePiece) {
  ScratchFolder dir;
  write_file(dir / "src/data.bin", std::string(5 * MIB, 'd'));
  CopyRun run;
  run.counters.bytes_known = true;
  run.counters.bytes_total = 5 * MIB;
  const auto result = copy_file_with_progress(
      dir / "src/data.bin", dir / "out/data.bin", run.buffer, run.counters,
      [&](ModProgress) { run.cancel->store(true); }, run.cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cancelled");
  // The part already written stays on disk after a cancel; a caller that wants it gone has to
  // remove it.
  EXPECT_EQ(fs::file_size(dir / "out/data.bin"), 2 * MIB);

  // Only the counters are reset. The flag is still set, so the tree copy must stop before it
  // creates its first file.
  run.counters = {};
  const auto tree = copy_tree_with_progress(dir / "src", dir / "out2", false, run.buffer,
                                            run.counters, ignore_progress, run.cancel);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), "Cancelled");
  EXPECT_FALSE(fs::exists(dir / "out2/data.bin"));
}

TEST(ModFileCopies, TakesOnlyLinksToFilesInsideTheSource) {
  testing::keep_log_lines("velmor::mod_manager");
  (void)testing::take_log_lines("velmor::mod_manager");
  ScratchFolder dir;
  write_file(dir / "outside.txt", "secret");
  write_file(dir / "src/real/tex.png", "png");
  fs::create_directory_symlink("/", dir / "src/root");
  // This link leads from src/real back to src, so a copy that followed it would go round in a
  // circle.
  fs::create_directory_symlink("..", dir / "src/real/parent");
  // The target is relative to the link's own folder and resolves inside the source, which makes
  // this the one link that is copied.
  fs::create_symlink("real/tex.png", dir / "src/alias.png");
  fs::create_symlink(dir / "outside.txt", dir / "src/real/leak.txt");
  // Opening a pipe for reading waits for a writer, so the copy must recognise it by its type
  // before opening it, or the test would hang.
  ASSERT_EQ(::mkfifo((dir / "src/pipe").c_str(), 0600), 0);
  CopyRun run;
  ASSERT_TRUE(copy_tree_with_progress(dir / "src", dir / "out", false, run.buffer, run.counters,
                                      run.sink(), run.cancel));
  EXPECT_EQ(files_below(dir / "out"), (std::vector<std::string>{"alias.png", "real/tex.png"}));
  // The copy holds the bytes of the target, so it does not depend on the source still being there.
  EXPECT_FALSE(fs::is_symlink(dir / "out/alias.png"));
  EXPECT_EQ(read_file(dir / "out/alias.png"), "png");
  EXPECT_EQ(run.counters.files_done, 2U);
  auto lines = testing::take_log_lines("velmor::mod_manager");
  // The warnings come in directory order, which is not fixed.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "mod_manager: skipping link " + (dir / "src/real/leak.txt").string(),
                       "mod_manager: skipping link " + (dir / "src/real/parent").string(),
                       "mod_manager: skipping link " + (dir / "src/root").string(),
                       "mod_manager: skipping special file " + (dir / "src/pipe").string()}));
}

TEST(ModFileCopies, FailureTexts) {
  ScratchFolder dir;
  write_file(dir / "plain", "x");
  write_file(dir / "src/a.bin", "a");
  fs::create_directories(dir / "src/folder");
  CopyRun run;
  // All four calls run here, in the order written, and the loop only compares their results. When
  // a destination's parent cannot be made the error names the parent, as with plain/a.bin; when
  // the destination itself is a folder it names the destination.
  const auto cases = {
      std::pair{copy_file_with_progress(dir / "src/none.bin", dir / "out.bin", run.buffer,
                                        run.counters, ignore_progress, run.cancel),
                fmt::format("Could not open {}: No such file or directory",
                            (dir / "src/none.bin").string())},
      std::pair{copy_file_with_progress(dir / "src/a.bin", dir / "plain/a.bin", run.buffer,
                                        run.counters, ignore_progress, run.cancel),
                fmt::format("Could not create {}: Not a directory", (dir / "plain").string())},
      std::pair{copy_file_with_progress(dir / "src/a.bin", dir / "src/folder", run.buffer,
                                        run.counters, ignore_progress, run.cancel),
                fmt::format("Could not create {}: Is a directory", (dir / "src/folder").string())},
      std::pair{copy_tree_with_progress(dir / "src", dir / "plain", false, run.buffer, run.counters,
                                        ignore_progress, run.cancel),
                fmt::format("Could not create {}: Not a directory", (dir / "plain").string())},
  };
  for (const auto& [result, text] : cases) {
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), text);
  }
}

TEST(ModFileCounts, OwnFilesOnlyJunkIncluded) {
  ScratchFolder dir;
  write_file(dir / "large/a.bin", std::string(1000, 'a'));
  write_file(dir / "large/b.bin", std::string(1000, 'b'));
  write_file(dir / "mod/romfs/x.bin", "xyz");
  write_file(dir / "mod/.DS_Store", "12");
  write_file(dir / "mod/__MACOSX/._x.bin", "1");
  // Following this link would add 2000 bytes and the next one 1000, so the small sum below proves
  // that neither was followed.
  fs::create_directory_symlink(dir / "large", dir / "mod/romfs/large");
  fs::create_symlink(dir / "large/a.bin", dir / "mod/a.bin");
  // x.bin has 3 bytes, .DS_Store 2 and ._x.bin 1, so 3 files and 6 bytes: the macOS litter is
  // counted, although a move leaves it out.
  EXPECT_EQ(count_tree(dir / "mod"), (TreeCount{.files = 3, .bytes = 6}));
  // A missing folder counts as empty and is not an error.
  EXPECT_EQ(count_tree(dir / "missing"), TreeCount{});
}

TEST(ModFileSizes, TextOfByteCounts) {
  // The unit is chosen before rounding, so 1048575 bytes read 1024 KB and not 1.0 MB. GB is the
  // largest unit: UINT64_MAX is just under 2^64, and 2^64 / 2^30 = 17179869184.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {2560, "2 KB"},  // half to even
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.00 GB"},
      {UINT64_MAX, "17179869184.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace velmor::mod_manager
