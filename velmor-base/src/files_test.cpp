// Host file helpers on a temporary folder: regular files only, full reads, listings that keep
// links as links.
#include "velmor-base/src/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace velmor::base {
namespace {

namespace stdfs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = stdfs::temp_directory_path() / ("velmor-files-" + std::to_string(::getpid()));
    stdfs::remove_all(dir);
    stdfs::create_directories(dir / "sub");
    std::ofstream(dir / "b.bin", std::ios::binary) << "0123456789";
    stdfs::create_symlink(dir / "b.bin", dir / "a-link");
    ::mkfifo((dir / "c-fifo").c_str(), 0600);
  }
  void TearDown() override { stdfs::remove_all(dir); }
  stdfs::path dir;
};

TEST_F(FilesTest, OpensRegularFilesOnlyAndReadsThemWhole) {
  auto file = RegularFile::open(dir / "b.bin");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size(), 10u);
  std::vector<std::uint8_t> buffer(8, 0xEE);
  EXPECT_EQ(file->pread_full(4, buffer), 6u);  // the file ends first
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 6), "456789");

  EXPECT_EQ(RegularFile::open(dir / "a-link").error(), ELOOP);  // links are not followed
  EXPECT_EQ(RegularFile::open(dir / "c-fifo").error(), EINVAL);  // and a FIFO never blocks
  EXPECT_EQ(RegularFile::open(dir / "sub").error(), EINVAL);
  EXPECT_EQ(RegularFile::open(dir / "none").error(), ENOENT);
}

TEST_F(FilesTest, ListsByNameWithoutFollowingLinks) {
  const auto entries = list_folder(dir);
  ASSERT_TRUE(entries.has_value());
  std::vector<std::pair<std::string, FolderEntryKind>> seen;
  for (const auto& e : *entries) seen.emplace_back(e.name, e.kind);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, FolderEntryKind>>{
                      {"a-link", FolderEntryKind::Link},
                      {"b.bin", FolderEntryKind::File},
                      {"c-fifo", FolderEntryKind::Other},
                      {"sub", FolderEntryKind::Folder}}));
  EXPECT_FALSE(list_folder(dir / "none").has_value());
}

}  // namespace
}  // namespace velmor::base
