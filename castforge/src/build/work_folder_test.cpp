// Where the work folder lies, the checks on it, and files written anew, never through a link.
#include "castforge/src/build/work_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "castforge/testing/build/build_test_support.hpp"

namespace castforge::build {
namespace {

// Checks the work folder functions against real folders, files and links. Each test first makes a
// ScratchHome and builds its paths below that home's folder, changing the environment through it
// where the lookup is under test. Folder checks read the mode back with stat, and file checks read
// the content back through a stream.
constexpr std::uint64_t WORK_TITLE = 0x0004000000055D00;

TEST(WorkFolder, TheCacheFolderComesFromTheEnvironment) {
  testing::ScratchHome home;
  EXPECT_EQ(build_cache_dir(WORK_TITLE),
            home.folder() / "cache" / "castforge" / "0004000000055D00");
  home.set("XDG_CACHE_HOME", "");
  home.set("HOME", "/home/someone");
  EXPECT_EQ(build_cache_dir(WORK_TITLE),
            std::filesystem::path("/home/someone/.cache/castforge/0004000000055D00"));
  // With neither variable set there is no place to derive a path from, so the result is empty
  // rather than a relative path.
  home.set("XDG_CACHE_HOME", std::nullopt);
  home.set("HOME", std::nullopt);
  EXPECT_EQ(build_cache_dir(WORK_TITLE), std::nullopt);

  const auto temporary = create_temporary_work_folder(WORK_TITLE);
  ASSERT_TRUE(temporary) << temporary.error();
  EXPECT_TRUE(temporary->filename().string().starts_with("castforge-0004000000055D00-"));
  struct stat st{};
  ASSERT_EQ(::stat(temporary->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The temporary folder is not made below home.folder(), so the test removes it itself.
  std::filesystem::remove_all(*temporary);
}

TEST(WorkFolder, OnlyAFolderOfOursThatOthersCannotWriteIsUsed) {
  const testing::ScratchHome home;
  const auto work = home.folder() / "a" / "b" / "work";
  ASSERT_TRUE(create_private_folder(work));
  struct stat st{};
  ASSERT_EQ(::stat(work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // mkdir now reports EEXIST, and the same checks must still pass.
  EXPECT_TRUE(create_private_folder(work));  // again: the same folder

  const auto link = home.folder() / "link";
  std::filesystem::create_directory_symlink(work, link);
  // The link's target has just passed, so this refusal comes from looking at the link itself.
  const auto linked = create_private_folder(link);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "could not create " + link.string() +
                                ", it is not a folder of ours that only we can write");
  ::chmod(work.c_str(), 0770);
  // Owner and type are unchanged; the group write bit of 0770 alone causes the refusal.
  EXPECT_FALSE(create_private_folder(work));
}

TEST(WorkFolder, FilesAreWrittenAnewAndNeverThroughALink) {
  const testing::ScratchHome home;
  const auto file = home.folder() / "code000.c";
  ASSERT_TRUE(write_new_file(file, "old text that is longer"));
  // The shorter text would leave a tail of the old one if the file were overwritten without being
  // emptied.
  ASSERT_TRUE(write_new_file(file, "new"));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "new");

  const auto elsewhere = home.folder() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  const auto link = home.folder() / "entries.c";
  std::filesystem::create_symlink(elsewhere, link);
  // The link is unlinked and a regular file takes its name, so the target keeps "keep".
  ASSERT_TRUE(write_new_file(link, "generated"));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  std::ifstream kept(elsewhere);
  std::stringstream kept_text;
  kept_text << kept.rdbuf();
  EXPECT_EQ(kept_text.str(), "keep");

  // The unlink's ENOENT is accepted, then open fails with ENOENT because the parent is missing.
  const auto failed = write_new_file(home.folder() / "missing" / "x.c", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not write " + (home.folder() / "missing" / "x.c").string() +
                                ", No such file or directory");
}

}  // namespace
}  // namespace castforge::build
