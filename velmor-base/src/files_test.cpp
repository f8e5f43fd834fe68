// Whole-file replacement: contents, what is left in the folder, bare names, failures; regular-file
// reads and listings that keep links as links.
#include "velmor-base/src/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmor::base {
namespace {

namespace fsys = std::filesystem;

// Exercises the file helpers against real folders, each made fresh under the test temp dir by
// SetUp() and removed by TearDown(). FilesTest starts empty and covers the writers and private
// folders; its names() shows whether a temporary was left behind. HostFileTest starts with one
// entry of each kind and covers opening, reading and listing.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fsys::path(::testing::TempDir()) / "velmor-files-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl, so dir is taken from it only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fsys::remove_all(dir); }

  static std::string read(const fsys::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The iteration order is unspecified; comparing with a fixed vector works because the tests
  // expect a single name.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
  }

  fsys::path dir;
};

TEST_F(FilesTest, ReplacesTheFileAndLeavesNoTemporary) {
  // The old contents are longer than the new, so a file overwritten in place without truncation
  // would read "new!".
  const std::vector<std::uint8_t> first{'o', 'l', 'd', '!'};
  const std::vector<std::uint8_t> second{'n', 'e', 'w'};
  ASSERT_TRUE(write_file_replacing(dir / "f.bin", first));
  EXPECT_EQ(read(dir / "f.bin"), "old!");
  ASSERT_TRUE(write_file_replacing(dir / "f.bin", second));
  EXPECT_EQ(read(dir / "f.bin"), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"f.bin"});
}

// A bare file name lies in the working folder, which is the folder flushed after the rename.
TEST_F(FilesTest, ABareNameIsWrittenInTheWorkingFolder) {
  const fsys::path before = fsys::current_path();
  fsys::current_path(dir);
  const std::vector<std::uint8_t> bytes{'h', 'e', 'r', 'e'};
  const auto written = write_file_replacing("bare.bin", bytes);
  // The working folder goes back before any assertion, as a failed ASSERT returns at once and
  // TearDown() removes dir.
  fsys::current_path(before);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(read(dir / "bare.bin"), "here");
  EXPECT_EQ(names(), std::vector<std::string>{"bare.bin"});
}

TEST_F(FilesTest, ALinkIsReplacedNotWrittenThrough) {
  {
    std::ofstream(dir / "target") << "keep";
  }
  fsys::create_symlink(dir / "target", dir / "link");
  const std::vector<std::uint8_t> bytes{'x'};
  ASSERT_TRUE(write_file_replacing(dir / "link", bytes));
  EXPECT_FALSE(fsys::is_symlink(dir / "link"));
  EXPECT_EQ(read(dir / "link"), "x");
  EXPECT_EQ(read(dir / "target"), "keep");
}

// Private files keep the owner-only mode; the plain writer gives a fresh file's 0644.
TEST_F(FilesTest, PrivateFilesAreTheOwnersAlone) {
  const std::vector<std::uint8_t> bytes{'s'};
  ASSERT_TRUE(write_private_file_replacing(dir / "private", bytes));
  ASSERT_TRUE(write_file_replacing(dir / "shared", bytes));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "private").c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(read(dir / "private"), "s");
}

TEST_F(FilesTest, PrivateFoldersAreMadeOrRefused) {
  const fsys::path made = dir / "a" / "b";
  ASSERT_TRUE(make_private_folder(made));
  // Opened up to 0777 so that the next call has something to narrow.
  fsys::permissions(made, fsys::perms::all);
  ASSERT_TRUE(make_private_folder(made));  // an existing folder of ours is narrowed again
  EXPECT_EQ(fsys::status(made).permissions() & fsys::perms::all, fsys::perms::owner_all);
  // The link leads to a folder that was just accepted, so only its being a link can cause the
  // refusal.
  fsys::create_symlink(made, dir / "link");
  const auto linked = make_private_folder(dir / "link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "could not create " + (dir / "link").string() + ", it is not a folder");
  {
    std::ofstream(dir / "file") << "x";
  }
  EXPECT_FALSE(make_private_folder(dir / "file"));
}

TEST_F(FilesTest, FailuresReportTheHostErrorAndKeepTheOldFile) {
  const std::vector<std::uint8_t> bytes{'x'};
  // The temporary would lie in the missing folder, so creating it already fails and nothing is
  // written.
  const auto missing = write_file_replacing(dir / "no-such-folder" / "f", bytes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  // The target is a directory: the rename fails, the directory and the folder stay clean.
  fsys::create_directory(dir / "d");
  // Here the temporary, named from `d`, is created and filled before the rename onto the folder
  // fails; names() then shows that it was removed.
  const auto onto_dir = write_file_replacing(dir / "d", bytes);
  ASSERT_FALSE(onto_dir);
  EXPECT_TRUE(fsys::is_directory(dir / "d"));
  EXPECT_EQ(names(), std::vector<std::string>{"d"});
}

TEST_F(FilesTest, TheTemporaryCanLiveInAnotherFolder) {
  // The file's own folder never shows a temporary, even when the rename fails.
  fsys::create_directory(dir / "listed");
  const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
  // The temporary is named listed.f.bin.tmp. plus six random characters and lies beside the folder
  // `listed`, not in it. Both are on one file system, which rename() needs.
  ASSERT_TRUE(write_file_replacing(dir / "listed" / "f.bin", bytes, dir / "listed.f.bin"));
  EXPECT_EQ(read(dir / "listed" / "f.bin"), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"listed"});

  fsys::create_directory(dir / "listed" / "d");
  ASSERT_FALSE(write_file_replacing(dir / "listed" / "d", bytes, dir / "listed.d"));
  EXPECT_EQ(names(), std::vector<std::string>{"listed"});
  EXPECT_TRUE(fsys::is_directory(dir / "listed" / "d"));
}

// The names sort in an order other than that of creation: `sub` is made first and listed last, so
// a listing left unsorted is likely to show.
class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fsys::path(::testing::TempDir()) / "velmor-host-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    fsys::create_directories(dir / "sub");
    std::ofstream(dir / "b.bin", std::ios::binary) << "0123456789";
    fsys::create_symlink(dir / "b.bin", dir / "a-link");
    ::mkfifo((dir / "c-fifo").c_str(), 0600);
  }
  void TearDown() override { fsys::remove_all(dir); }
  fsys::path dir;
};

TEST_F(HostFileTest, OpensRegularFilesOnlyAndReadsThemWhole) {
  auto file = RegularFile::open(dir / "b.bin");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size(), 10u);
  // Eight bytes wanted from offset 4 of a ten-byte file leaves six to read; the 0xEE filler would
  // show in the text if fewer were filled.
  std::vector<std::uint8_t> buffer(8, 0xEE);
  EXPECT_EQ(file->pread_full(4, buffer), 6u);  // the file ends first
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 6), "456789");

  EXPECT_EQ(RegularFile::open(dir / "a-link").error(), ELOOP);   // links are not followed
  EXPECT_EQ(RegularFile::open(dir / "c-fifo").error(), EINVAL);  // and a FIFO never blocks
  // A folder can be opened read-only; it is the file type check after that which refuses it.
  EXPECT_EQ(RegularFile::open(dir / "sub").error(), EINVAL);
  EXPECT_EQ(RegularFile::open(dir / "none").error(), ENOENT);
}

TEST_F(HostFileTest, ListsByNameWithoutFollowingLinks) {
  const auto entries = list_folder(dir);
  ASSERT_TRUE(entries.has_value());
  std::vector<std::pair<std::string, FolderEntryKind>> seen;
  for (const auto& e : *entries) seen.emplace_back(e.name, e.kind);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, FolderEntryKind>>{
                      {"a-link", FolderEntryKind::Link},
                      {"b.bin", FolderEntryKind::File},
                      {"c-fifo", FolderEntryKind::Other},
                      {"sub", FolderEntryKind::Folder}}));
  // A missing folder is a failure, not an empty list.
  EXPECT_FALSE(list_folder(dir / "none").has_value());
}

}  // namespace
}  // namespace velmor::base
