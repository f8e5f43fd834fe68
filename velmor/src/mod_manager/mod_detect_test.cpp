// Listing a mod package's folder: the order, the litter left out, folders through links.
#include "velmor/src/mod_manager/mod_detect.hpp"

#include <gtest/gtest.h>

#include "velmor/src/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

TEST(ModDirListing, SortedIgnoringAsciiCaseWithoutLitterAndNamesThatAreNotUtf8) {
  ScratchFolder dir;
  for (const char* name :
       {"b", "Ab", "a", "A", "ab.txt", "._a", ".DS_Store", ".ds_store", "bad\xff", "Z"}) {
    write_file(dir / name, "x");
  }
  fs::create_directories(dir / "__MACOSX");
  fs::create_directories(dir / "__macosx");
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  std::vector<std::string> names;
  std::vector<std::string> folders;
  for (const ModDirEntry& e : list_mod_dir(dir.path())) {
    names.push_back(e.name);
    if (e.is_dir) folders.push_back(e.name);
    EXPECT_EQ(e.path, dir / e.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{".ds_store", "__macosx", "A", "a", "Ab", "ab.txt", "b",
                                             "dangling", "linked", "real", "Z"}));
  EXPECT_EQ(folders, (std::vector<std::string>{"__macosx", "linked", "real"}));
  EXPECT_TRUE(list_mod_dir(dir / "missing").empty());
}

}  // namespace
}  // namespace velmor::mod_manager
