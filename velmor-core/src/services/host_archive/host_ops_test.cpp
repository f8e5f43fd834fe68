// The small host operations report the host's error and otherwise act as their names say.
#include "velmor-core/src/services/host_archive/host_ops.hpp"

#include "velmor-core/testing/services/host_archive/host_archive_test_fixture.hpp"

namespace velmor::core::services::host_archive {
namespace {

using HostOpsTest = HostFolderTest;

TEST_F(HostOpsTest, WriteRenameRemove) {
  const std::vector<std::uint8_t> bytes{'d', 'b'};
  ASSERT_TRUE(write_host_file(archive / "CFL_DB.dat", bytes));
  EXPECT_EQ(read(archive / "CFL_DB.dat"), "db");

  // The destination already exists, so the rename has to replace it: "old" must give way to "db".
  put(archive / "old.dat", "old");
  ASSERT_TRUE(rename_host_path(archive / "CFL_DB.dat", archive / "old.dat"));
  EXPECT_EQ(read(archive / "old.dat"), "db");
  // With no source the host error comes back as it is, comparable with std::errc.
  EXPECT_EQ(rename_host_path(archive / "gone", archive / "x").error(),
            std::errc::no_such_file_or_directory);

  // The directory still has an entry, so the removal is refused. Once old.dat is gone, the same
  // operation succeeds.
  EXPECT_EQ(remove_host_dir(root / "archive").error(), std::errc::directory_not_empty);
  std::filesystem::remove(archive / "old.dat");
  ASSERT_TRUE(remove_host_dir(archive));
  EXPECT_FALSE(std::filesystem::exists(archive));
}

}  // namespace
}  // namespace velmor::core::services::host_archive
