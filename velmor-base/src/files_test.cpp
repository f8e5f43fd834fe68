// Whole-file replacement: contents, what is left in the folder, failures.
#include "velmor-base/src/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmor::base {
namespace {

namespace fsys = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fsys::path(::testing::TempDir()) / "velmor-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fsys::remove_all(dir); }

  static std::string read(const fsys::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
  }

  fsys::path dir;
};

TEST_F(FilesTest, ReplacesTheFileAndLeavesNoTemporary) {
  const std::vector<std::uint8_t> first{'o', 'l', 'd', '!'};
  const std::vector<std::uint8_t> second{'n', 'e', 'w'};
  ASSERT_TRUE(write_file_replacing(dir / "f.bin", first));
  EXPECT_EQ(read(dir / "f.bin"), "old!");
  ASSERT_TRUE(write_file_replacing(dir / "f.bin", second));
  EXPECT_EQ(read(dir / "f.bin"), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"f.bin"});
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

TEST_F(FilesTest, FailuresReportTheHostErrorAndKeepTheOldFile) {
  const std::vector<std::uint8_t> bytes{'x'};
  const auto missing = write_file_replacing(dir / "no-such-folder" / "f", bytes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  // The target is a directory: the rename fails, the directory and the folder stay clean.
  fsys::create_directory(dir / "d");
  const auto onto_dir = write_file_replacing(dir / "d", bytes);
  ASSERT_FALSE(onto_dir);
  EXPECT_TRUE(fsys::is_directory(dir / "d"));
  EXPECT_EQ(names(), std::vector<std::string>{"d"});
}

TEST_F(FilesTest, TheTemporaryCanLiveInAnotherFolder) {
  // The file's own folder never shows a temporary, even when the rename fails.
  fsys::create_directory(dir / "listed");
  const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
  ASSERT_TRUE(write_file_replacing(dir / "listed" / "f.bin", bytes, dir / "listed.f.bin"));
  EXPECT_EQ(read(dir / "listed" / "f.bin"), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"listed"});

  fsys::create_directory(dir / "listed" / "d");
  ASSERT_FALSE(write_file_replacing(dir / "listed" / "d", bytes, dir / "listed.d"));
  EXPECT_EQ(names(), std::vector<std::string>{"listed"});
  EXPECT_TRUE(fsys::is_directory(dir / "listed" / "d"));
}

}  // namespace
}  // namespace velmor::base
