// Unpacking ZIP archives made by python3's zipfile and by zip: unsafe names refused before
// anything is written, litter and links left out, the throttled reports, damaged data.
#include "velmor/src/mod_manager/zip_extract.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor/src/mod_manager/mod_files.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// These tests build small archives in a scratch folder with real tools, unpack them and compare
// the resulting tree, the progress reports, the log lines and the error texts. An archive comes
// from a python body or from zip, and patch_zip may then change its bytes. Unpacking runs the
// extraction into a staging folder and keeps what it reports, while tree_below turns that folder
// into a sorted list that can be compared whole. Both python3 and zip must be installed, or the
// archives are not made.
constexpr std::uint64_t ZIP_MIB = 1024 * 1024;

// Runs a tool to its end; false when it could not start or failed.
bool run_zip_tool(const std::string& program, const std::vector<std::string>& arguments,
                  const fs::path& folder = {}) {
  auto child =
      base::ChildProcess::start(program, arguments, {.folder = folder, .discard_output = true});
  if (!child) return false;
  // The tool gets 60 seconds. A wait that ends without an exit status counts as a failure, just
  // like a nonzero code.
  const auto exit = child->wait_for(std::chrono::seconds(60));
  return exit && exit->code == 0;
}

// The archive that a python body writes through `z`, a zipfile.ZipFile open for writing.
fs::path python_zip(const fs::path& archive, const std::string& body) {
  // With -c, sys.argv[1] is the first argument after the script, here the archive's path. The body
  // lands inside the with block, so its statements must be indented by four spaces. Mode 'w'
  // replaces an existing file, which lets a loop reuse one path.
  const std::string script =
      "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', "
      "zipfile.ZIP_DEFLATED) as z:\n" +
      body;
  // gtest's ASSERT macros need a function returning void, so a failed tool is only recorded here
  // and the caller goes on with the path.
  EXPECT_TRUE(run_zip_tool("python3", {"-c", script, archive.string()})) << body;
  return archive;
}

std::vector<std::string> tree_below(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders end in "/" so that an empty folder and an empty file of the same name differ in the
    // list.
    names.push_back(e.path().lexically_relative(root).string() + (e.is_directory() ? "/" : ""));
  }
  // The iterator's order is unspecified; sorting makes the list comparable with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

// One extraction's inputs and findings. Reports add up over runs of the same object, so a test
// that checks them takes a fresh one. The cancel flag also keeps its value from run to run.
struct Unpacking {
  std::vector<ModProgress> reports;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  base::Status<std::string> run(const fs::path& archive, const fs::path& staging) {
    // Made here so that tree_below can walk the folder even after a refused archive; its iterator
    // throws on a missing root.
    fs::create_directories(staging);
    return extract_zip_archive(
        archive, staging, [this](ModProgress p) { reports.push_back(std::move(p)); }, cancel);
  }
};

TEST(ZipNames, EnclosedNames) {
  using namespace std::string_literals;
  // Stored name and expected path; nullopt means refused. Each ".." takes back one component, so
  // "a/../b" gives "b", while "a/../../x" would step above the root. An empty path is still a
  // value, not a refusal. The NUL case needs the s suffix: a plain literal would end at the NUL
  // and test the name "a".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"romfs/a.bin", "romfs/a.bin"},
      {"romfs\\sub\\a.bin", "romfs/sub/a.bin"},
      {"./a//b/./c", "a/b/c"},
      {"a/../b", "b"},
      {"a\\b\\..\\..\\c", "c"},
      {"dir/", "dir"},
      {"a/..", ""},
      {"", ""},
      {"1:x", "1:x"},  // no drive letter
      {"a/C:x", "a/C:x"},
      {"../evil.txt", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"..", std::nullopt},
      {"/abs.txt", std::nullopt},
      {"\\abs.txt", std::nullopt},
      {"\\\\server\\share\\x.txt", std::nullopt},
      {"//server/share/x.txt", std::nullopt},
      {"C:x.txt", std::nullopt},
      {"c:/x.txt", std::nullopt},
      {"z:\\x.txt", std::nullopt},
      {"a\0b.txt"s, std::nullopt},
  };
  for (const auto& [stored, enclosed] : cases) {
    const auto got = enclosed_zip_name(stored);
    // Stops at a mismatch, since *enclosed below may only be read when it holds a value.
    ASSERT_EQ(got.has_value(), enclosed.has_value()) << stored;
    if (got) {
      EXPECT_EQ(got->string(), *enclosed) << stored;
    }
  }
  // One litter component anywhere in the path is enough, be it a folder, the file itself or the
  // first part.
  for (const char* junk : {"__MACOSX/a", "romfs/.DS_Store", "romfs/._x.bin", "._romfs"}) {
    EXPECT_TRUE(has_junk_component(junk)) << junk;
  }
  // The match is case-sensitive, and "._" counts only at the start of a component, so "x._bin"
  // stays.
  for (const char* kept : {"romfs/__macosx/a", "romfs/.ds_store", "romfs/x._bin", "a_/b"}) {
    EXPECT_FALSE(has_junk_component(kept)) << kept;
  }
}

TEST(ZipExtraction, RefusesUnsafeNamesBeforeWritingAnything) {
  // The absolute name aims at a decoy of the scratch folder, not at the machine's root.
  ScratchFolder dir;
  const std::string absolute = (dir / "abs.txt").string();
  for (const std::string& name : {std::string("../evil.txt"), absolute, std::string("C:x.txt"),
                                  std::string("a\\..\\..\\x")}) {
    SCOPED_TRACE(name);
    std::string quoted = name;
    // Doubles each backslash for the python literal, where a lone \x would be an invalid escape.
    // Stepping by 2 passes the inserted one and the original: in a\..\..\x the first is found at 1
    // and the search goes on from 3.
    for (std::size_t at = 0; (at = quoted.find('\\', at)) != std::string::npos; at += 2) {
      quoted.insert(at, 1, '\\');
    }
    // The harmless entry comes first: an extractor that checked names while writing would leave
    // first.txt in the staging folder.
    const fs::path archive = python_zip(dir / "unsafe.zip",
                                        "    z.writestr('first.txt', 'ok')\n"
                                        "    z.writestr('" +
                                            quoted + "', 'bad')\n");
    Unpacking unpack;
    const auto result = unpack.run(archive, dir / "staging");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Archive contains unsafe path traversal entry: " + name);
    EXPECT_TRUE(unpack.reports.empty());
    EXPECT_TRUE(tree_below(dir / "staging").empty());
    // The places the names would reach if followed: "../evil.txt" leads beside the staging folder,
    // and so does a\..\..\x once its backslashes are read as separators.
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "abs.txt"));
    EXPECT_FALSE(fs::exists(dir / "x"));
  }
}

TEST(ZipExtraction, LeavesOutLitterAndLinks) {
  // The first take drops whatever was kept earlier, so the exact comparisons below see only the
  // lines of this test.
  testing::keep_log_lines("velmor::mod_manager");
  (void)testing::take_log_lines("velmor::mod_manager");
  ScratchFolder dir;
  // The link's target is a decoy of the scratch folder.
  write_file(dir / "etc" / "passwd", "decoy");
  // The raw literal passes both backslashes of each pair on to python, which stores
  // romfs\win\a.bin. For the link, system 3 is Unix and the upper 16 bits of external_attr are the
  // file mode: 0o120777 is a symlink with all permissions. Its data is the target's path.
  const fs::path made_by_python = python_zip(dir / "litter.zip", R"(
    z.writestr('__MACOSX/._romfs', 'x')
    z.writestr('romfs/.DS_Store', 'x')
    z.writestr('romfs/._x.bin', 'x')
    z.writestr('romfs/__macosx/kept.bin', 'kept')
    z.writestr('romfs\\win\\a.bin', 'win')
    link = zipfile.ZipInfo('romfs/link')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, ')" + (dir / "etc" / "passwd").string() + "')\n");
  Unpacking python;
  ASSERT_TRUE(python.run(made_by_python, dir / "python"));
  EXPECT_EQ(tree_below(dir / "python"),
            (std::vector<std::string>{"romfs/", "romfs/__macosx/", "romfs/__macosx/kept.bin",
                                      "romfs/win/", "romfs/win/a.bin"}));
  ASSERT_FALSE(python.reports.empty());
  // Only kept.bin and a.bin count. Litter and the link are left out of the totals as well as the
  // tree, so the bytes are 4 + 3 = 7.
  EXPECT_EQ(python.reports.front().detail, "Extracting 2 files...");
  EXPECT_EQ(python.reports.back().detail, "2/2 files (7 B / 7 B)");
  EXPECT_EQ(testing::take_log_lines("velmor::mod_manager"),
            std::vector<std::string>{"mod_manager: skipping symlink in ZIP: romfs/link"});

  // zip stores a real link as a link (-y), made on Unix.
  write_file(dir / "tree/romfs/a.bin", "a");
  write_file(dir / "tree/romfs/._a.bin", "resource fork");
  // The target is stored as given and is relative to the link's own folder.
  std::filesystem::create_symlink("a.bin", dir / "tree/romfs/alias.bin");
  // Without -y zip would follow the link and store a second regular file. Running in tree makes
  // the stored names begin with romfs/.
  ASSERT_TRUE(
      run_zip_tool("zip", {"-q", "-r", "-y", (dir / "tool.zip").string(), "romfs"}, dir / "tree"));
  Unpacking tool;
  ASSERT_TRUE(tool.run(dir / "tool.zip", dir / "tool"));
  EXPECT_EQ(tree_below(dir / "tool"), (std::vector<std::string>{"romfs/", "romfs/a.bin"}));
  // With -r zip also stores an entry for the romfs folder; a count of 1 shows that folders are not
  // counted as files.
  EXPECT_EQ(tool.reports.front().detail, "Extracting 1 files...");
  EXPECT_EQ(testing::take_log_lines("velmor::mod_manager"),
            std::vector<std::string>{"mod_manager: skipping symlink in ZIP: romfs/alias.bin"});
}

TEST(ZipExtraction, ReportsFirstEveryFiftyFilesEveryTwoMebibytesAndLast) {
  ScratchFolder dir;
  Unpacking many;
  ASSERT_TRUE(
      many.run(python_zip(dir / "many.zip",
                          "    for i in range(120): z.writestr(f'romfs/{i:03}.bin', 'x')\n"),
               dir / "many"));
  std::vector<std::string> details;
  for (const ModProgress& p : many.reports) {
    EXPECT_EQ(p.title, "Extracting");
    EXPECT_EQ(p.expected_bytes, 120U);
    details.push_back(p.detail);
  }
  // 120 is no multiple of 50, so the closing report is a separate one after those at 50 and 100.
  EXPECT_EQ(details, (std::vector<std::string>{
                         "Extracting 120 files...", "50/120 files (50 B / 120 B)",
                         "100/120 files (100 B / 120 B)", "120/120 files (120 B / 120 B)"}));
  EXPECT_EQ(many.reports.front().fraction, 0.0F);
  EXPECT_EQ(many.reports.back().fraction, 1.0F);
  EXPECT_EQ(read_file(dir / "many/romfs/119.bin"), "x");

  Unpacking big;
  // 256 * 20480 bytes are 5 MiB in a single file, so the file count cannot trigger a report before
  // the end and only the byte steps at 2 and 4 MiB do.
  ASSERT_TRUE(big.run(
      python_zip(dir / "big.zip", "    z.writestr('romfs/big.bin', bytes(range(256)) * 20480)\n"),
      dir / "big"));
  ASSERT_EQ(big.reports.size(), 4U);
  EXPECT_EQ(big.reports[0].expected_bytes, 5 * ZIP_MIB);
  for (const std::uint64_t i : {1U, 2U}) {
    EXPECT_GE(big.reports[i].bytes_done, 2 * i * ZIP_MIB);
    // The step is noticed after a whole buffer has been handled, so a report may overshoot its
    // mark by less than one buffer. The exact count is not fixed, hence only the first 11
    // characters of the detail are compared.
    EXPECT_LT(big.reports[i].bytes_done, 2 * i * ZIP_MIB + COPY_BUFFER_SIZE);
    EXPECT_EQ(big.reports[i].detail.substr(0, 11), "0/1 files (") << big.reports[i].detail;
  }
  EXPECT_EQ(big.reports[3], (ModProgress{.expected_bytes = 5 * ZIP_MIB,
                                         .title = "Extracting",
                                         .detail = "1/1 files (5.0 MB / 5.0 MB)",
                                         .fraction = 1.0F,
                                         .bytes_done = 5 * ZIP_MIB}));
  EXPECT_EQ(fs::file_size(dir / "big/romfs/big.bin"), 5 * ZIP_MIB);

  // With folders alone there is nothing to count: the first and last reports are still sent, and
  // the last has no byte part. Its fraction is left at the default of ModProgress.
  Unpacking folders;
  ASSERT_TRUE(folders.run(python_zip(dir / "folders.zip",
                                     "    z.mkdir('romfs')\n"
                                     "    z.writestr('romfs/sub/', '')\n"),
                          dir / "folders"));
  EXPECT_EQ(tree_below(dir / "folders"), (std::vector<std::string>{"romfs/", "romfs/sub/"}));
  ModProgress first;
  first.title = "Extracting";
  first.detail = "Extracting 0 files...";
  first.fraction = 0.0F;
  ModProgress last;
  last.title = "Extracting";
  last.detail = "0/0 files";
  EXPECT_EQ(folders.reports, (std::vector<ModProgress>{first, last}));
}

// The archive's bytes with one change.
void patch_zip(const fs::path& archive, const std::function<void(std::string&)>& change) {
  std::string bytes = read_file(archive);
  change(bytes);
  // The temporary stream is closed at the end of this statement, so the changed bytes are in the
  // file before it is unpacked.
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // ZIP fields are little-endian: 10 becomes 0A 00 00 00. The caller must leave four bytes from
  // `at` on.
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(ZipExtraction, DamagedDataAndUnreadableArchives) {
  ScratchFolder dir;
  const std::string body = "    z.writestr('romfs/data.bin', bytes(range(256)) * 4096)\n";

  // One flipped byte inside the Deflate stream, past the 30-byte header and the name.
  const fs::path flipped = python_zip(dir / "flipped.zip", body);
  // "romfs/data.bin" has 14 characters, so index 84 is the 41st byte of the compressed data.
  patch_zip(flipped, [](std::string& b) { b[30 + 14 + 40] ^= 0x10; });
  // The stated size (local header and central directory) below what the stream holds.
  const fs::path lying = python_zip(dir / "lying.zip", body);
  // The uncompressed size sits at offset 22 of the local header and at offset 24 of the central
  // directory record. Both are changed so that the two agree on 10 while the stream still yields 1
  // MiB.
  patch_zip(lying, [](std::string& b) {
    put_u32(b, 22, 10);
    put_u32(b, b.find("PK\x01\x02") + 24, 10);
  });
  for (const fs::path& archive : {flipped, lying}) {
    Unpacking unpack;
    const auto result = unpack.run(archive, dir.path() / archive.stem());
    ASSERT_FALSE(result) << archive;
    // Only the prefix is compared, as the rest depends on how the damage is noticed.
    EXPECT_TRUE(result.error().starts_with("Error decompressing romfs/data.bin: "))
        << result.error();
    // The partly written file stays in the staging folder after a failure, but never grows past
    // the entry's real 1 MiB.
    EXPECT_LE(fs::file_size(dir.path() / archive.stem() / "romfs/data.bin"), 1024U * 1024U);
  }
  Unpacking lied_to;
  EXPECT_EQ(lied_to.run(lying, dir / "again").error(),
            "Error decompressing romfs/data.bin: the entry holds more data than its stated size");
  // The file is created, yet not even the 10 stated bytes are in it: the size is checked before a
  // decompressed piece is written.
  EXPECT_EQ(fs::file_size(dir / "again/romfs/data.bin"), 0U);

  write_file(dir / "text.zip", "not an archive");
  Unpacking unpack;
  EXPECT_EQ(
      unpack.run(dir / "missing.zip", dir / "s").error(),
      fmt::format("Could not open {}: No such file or directory", (dir / "missing.zip").string()));
  EXPECT_EQ(unpack.run(dir / "text.zip", dir / "s").error(),
            "Could not read ZIP archive: Not a zip archive");
  // A regular file now holds the name of the folder that romfs/a.bin needs.
  write_file(dir / "s/romfs", "a file where a folder goes");
  EXPECT_EQ(
      unpack.run(python_zip(dir / "ok.zip", "    z.writestr('romfs/a.bin', 'a')\n"), dir / "s")
          .error(),
      fmt::format("Could not create directory {}: Not a directory", (dir / "s/romfs").string()));

  // The archive is intact and the target new, so the flag alone can stop this run. It stays set in
  // this object.
  unpack.cancel->store(true);
  EXPECT_EQ(unpack.run(dir / "ok.zip", dir / "cancelled").error(), "Cancelled");
  EXPECT_TRUE(tree_below(dir / "cancelled").empty());
}

}  // namespace
}  // namespace velmor::mod_manager
