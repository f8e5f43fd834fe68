// Path texts resolved inside an archive folder.
#include "velmor-core/src/services/host_archive/host_path.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace velmor::core::services::host_archive {
namespace {

TEST(ResolvePath, PathsToHostPathsOrRefusal) {
  const std::filesystem::path folder = "/data/user/sdmc";
  struct Case {
    const char* text;
    std::optional<std::filesystem::path> host;  // nothing: refused with RESULT_FS_INVALID_PATH
  };
  const Case cases[] = {
      {"/a/./b//c", "/data/user/sdmc/a/b/c"},
      {"", "/data/user/sdmc"},
      {"/", "/data/user/sdmc"},
      {"././/", "/data/user/sdmc"},
      {"\\a\\b/", "/data/user/sdmc/a/b"},
      {"save.bin", "/data/user/sdmc/save.bin"},
      {"/.../x", "/data/user/sdmc/.../x"},  // only ".." itself is refused
      {"/a/../b", std::nullopt},
      {"/..", std::nullopt},
      {"\\..\\x", std::nullopt},
      {"/C:/x", std::nullopt},
      {"/a/b:c", std::nullopt},
      {"/a/b:", std::nullopt},
  };
  for (const auto& c : cases) {
    // All cases share the same assertions, so the trace adds the path text to a failure message.
    SCOPED_TRACE(c.text);
    const auto resolved = resolve_path(folder, c.text);
    if (c.host) {
      // Fatal, because the lines below dereference the result and that is valid only on success.
      ASSERT_TRUE(resolved);
      EXPECT_EQ(resolved->host(), *c.host);
      // The folder stays separate from the pieces, since later walks start from it.
      EXPECT_EQ(resolved->folder, folder);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), fs::RESULT_FS_INVALID_PATH);
    }
  }
  // Paths compare element by element, so doubled separators could go unnoticed in the comparison
  // above. The components show that no empty piece was stored.
  EXPECT_EQ(resolve_path(folder, "//a\\\\b")->components, (std::vector<std::string>{"a", "b"}));
  // Separators alone leave no components, which is how the folder itself is represented.
  EXPECT_TRUE(resolve_path(folder, "/")->is_folder());
}

}  // namespace
}  // namespace velmor::core::services::host_archive
