// Tests of the storage path comparisons and of the byte-size texts.
#include "velmor/src/storage/paths.hpp"

#include <gtest/gtest.h>

#include "velmor/src/storage/format_size.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::storage {
namespace {

using testing::ScratchFolder;

TEST(NormalizePath, ExistingAncestorsAreCanonicalAndTheRestIsCleaned) {
  ScratchFolder dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  const auto root = std::filesystem::canonical(dir.path());
  EXPECT_EQ(normalize_path(dir / "link"), root / "real");
  // The climb stops at "link", the nearest existing ancestor, which resolves to "real". The rest
  // is then cleaned as text: "deeper/.." cancels out and "missing/leaf" remains.
  EXPECT_EQ(normalize_path(dir / "link/missing/./deeper/../leaf"), root / "real/missing/leaf");
  EXPECT_EQ(normalize_path(dir / "real/"), root / "real");
  // Nothing of this relative path exists, so it is only cleaned lexically and stays relative.
  EXPECT_EQ(normalize_path("no/such/./place/.."), "no/such");
  // Here the climb ends at "/", which exists, and the missing names are appended to it.
  EXPECT_EQ(normalize_path("/no-such-root-folder/a/../b"), "/no-such-root-folder/b");
}

TEST(PathComparisons, WholeComponentsAndExactNames) {
  ScratchFolder dir;
  std::filesystem::create_directories(dir / "A" / "B");
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directory_symlink(dir / "A", dir / "alias");
  struct Case {
    std::string_view outer;
    std::string_view inner;
    bool equal;
    bool inside;
  };
  // "AB" does not exist and shares only leading letters with "A", so it is neither equal nor
  // inside. "alias/B/new" is inside because its existing part resolves to "A/B" before "new" is
  // appended.
  const Case cases[] = {
      {"A", "A", true, true},
      {"A", "A/", true, true},
      {"A", "alias", true, true},
      {"A", "A/B", false, true},
      {"A", "alias/B/new", false, true},
      {"A", "AB", false, false},
      {"A", "a", false, false},  // Linux names are case-sensitive
      {"A/B", "A", false, false},
      {"A", "A/../a", false, false},
      {"A", "a/../A/./B", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_equal(dir / c.outer, dir / c.inner), c.equal) << c.outer << " " << c.inner;
    EXPECT_EQ(is_same_or_inside(dir / c.outer, dir / c.inner), c.inside)
        << c.outer << " " << c.inner;
  }
}

TEST(FormatSize, PowersOf1024) {
  struct Case {
    std::uint64_t bytes;
    std::string_view text;
  };
  // The unit is chosen before rounding: 1048575 is one byte short of a MB, so it stays in KB and
  // rounds up to "1024.0 KB". GB has two decimals and is the largest unit, so even the highest
  // 64-bit value is shown in it.
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {2415919104, "2.25 GB"},
      {18446744073709551615U, "17179869184.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace velmor::storage
