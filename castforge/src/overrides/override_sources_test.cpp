// Gathering from folders and single files: which entries are sources, their order, the bytes
// kept, and the first failure with its path.
#include "castforge/src/overrides/override_sources.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace castforge::overrides {
namespace {

class SourceFolder {
 public:
  SourceFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "castforge-overrides-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no scratch folder";
    folder_ = pattern;
  }
  ~SourceFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  SourceFolder(const SourceFolder&) = delete;
  SourceFolder& operator=(const SourceFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return folder_; }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    const auto file = folder_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::filesystem::path folder_;
};

TEST(OverrideSources, AFolderGivesItsCEntriesInByteOrder) {
  SourceFolder dir;
  dir.write("a.c", "KESTLE_OVERRIDE(0x100) {}\n");
  dir.write("B.c", "KESTLE_OVERRIDE(256) {}\r\n\xFF");
  dir.write("..c", "");
  for (const char* other : {"c.C", "d.h", ".c", "e.c.txt", "f"})
    dir.write(other, "KESTLE_OVERRIDE(");

  const auto sources = collect_override_sources(dir.path());
  ASSERT_TRUE(sources) << sources.error();
  ASSERT_EQ(sources->size(), 3u);
  EXPECT_EQ((*sources)[0].path, dir.path() / "..c");
  EXPECT_EQ((*sources)[1].path, dir.path() / "B.c");
  EXPECT_EQ((*sources)[2].path, dir.path() / "a.c");
  // The bytes as read; the same target in two files is no duplicate here.
  EXPECT_EQ((*sources)[1].text, "KESTLE_OVERRIDE(256) {}\r\n\xFF");
  ASSERT_EQ((*sources)[1].overrides.size(), 1u);
  EXPECT_EQ((*sources)[1].overrides[0].override_name, "override_256");
  ASSERT_EQ((*sources)[2].overrides.size(), 1u);
  EXPECT_EQ((*sources)[2].overrides[0].address, 0x100u);
  EXPECT_TRUE((*sources)[0].overrides.empty());

  // A link to the folder lists the folder; a file is a source whatever its name.
  const auto link = dir.path() / "link";
  std::filesystem::create_directory_symlink(dir.path(), link);
  const auto through_link = collect_override_sources(link);
  ASSERT_TRUE(through_link) << through_link.error();
  ASSERT_EQ(through_link->size(), 3u);
  EXPECT_EQ((*through_link)[2].path, link / "a.c");
  const auto header = dir.write("sub/hand.h", "KESTLE_OVERRIDE_IN(m, 4)");
  const auto single = collect_override_sources(header);
  ASSERT_TRUE(single) << single.error();
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ((*single)[0].path, header);
  EXPECT_EQ((*single)[0].overrides[0].override_name, "override_m_4");
}

TEST(OverrideSources, TheFirstFailureIsTheResult) {
  SourceFolder dir;
  const auto missing = dir.path() / "missing.c";
  const auto bad = dir.write("bad/b.c", "KESTLE_OVERRIDE(0x1, 2)");
  dir.write("bad/a.c", "KESTLE_OVERRIDE(1)");
  dir.write("bad/c.c", "KESTLE_OVERRIDE(");
  dir.write("nested/a.c", "");
  std::filesystem::create_directories(dir.path() / "nested" / "b.c");

  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {missing, "could not read " + missing.string() + ", No such file or directory"},
      {bad.parent_path(), bad.string() + ", KESTLE_OVERRIDE takes an address"},
      {dir.path() / "nested",
       "could not read " + (dir.path() / "nested" / "b.c").string() + ", Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto sources = collect_override_sources(c.path);
    ASSERT_FALSE(sources);
    EXPECT_EQ(sources.error(), c.error);
  }
}

}  // namespace
}  // namespace castforge::overrides
