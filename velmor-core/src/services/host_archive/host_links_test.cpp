// Symbolic links inside archive folders: never a way out of the folder.
#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor-core/testing/services/host_archive/host_archive_test_fixture.hpp"

namespace velmor::core::services::host_archive {
namespace {

using Strings = std::vector<std::string>;

// Puts files in a directory outside the archive, lets each test plant links that lead to it, and
// compares that directory with a snapshot at the end. An operation that went through a link would
// show up as a changed tree, a changed text or a wrong result code.
class HostLinksTest : public HostFolderTest {
 protected:
  // The base SetUp runs first, and the snapshot is taken last so that it includes both files.
  void SetUp() override {
    HostFolderTest::SetUp();
    put(outside / "secret.txt", "secret");
    put(outside / "deep" / "keep.txt", "keep");
    outside_tree = tree(outside);
  }
  static base::Bytes bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
  // Success becomes 0 and a failure its raw code, so a failed comparison prints the code that came
  // back.
  static std::uint32_t code(const fs::GuestStatus& s) { return s ? 0 : s.error().raw; }
  // The same for results that carry a value.
  template <class T>
  static std::uint32_t code(const fs::GuestResult<T>& r) {
    return r ? 0 : r.error().raw;
  }

  Strings outside_tree;
};

TEST_F(HostLinksTest, ALinkOnTheWayIsRefused) {
  std::filesystem::create_directory_symlink(outside, archive / "out");
  using H = HostArchive;
  EXPECT_EQ(code(H::create_file(archive, "/out/new.bin", 4)), 0xE0E046BEu);
  // "OUT" reaches the entry "out" through the case-blind match, so a link must be refused under
  // that spelling as well.
  EXPECT_EQ(code(H::create_directory(archive, "/OUT/new")), 0xE0E046BEu);
  EXPECT_EQ(code(H::open_file(archive, "/out/secret.txt", false)), 0xE0E046BEu);
  EXPECT_EQ(code(H::delete_file(archive, "/out/secret.txt")), 0xE0E046BEu);
  EXPECT_EQ(code(H::rename_file(archive, "/out/secret.txt", "/mine.txt")), 0xE0E046BEu);
  EXPECT_EQ(code(H::delete_directory(archive, "/out/deep", true)), 0xE0E046BEu);
  EXPECT_EQ(code(H::read_directory(archive, "/out/deep")), 0xE0E046BEu);
  // The link itself is no directory to list or remove.
  EXPECT_EQ(code(H::read_directory(archive, "/out")), 0xC8804471u);
  // Here the link is the last piece. walk refuses links only on the way and hands a last one back
  // as an entry, so the answer differs from the codes above.
  EXPECT_EQ(code(H::delete_directory(archive, "/out", true)), 0xC8804471u);

  // A file opened before its directory was swapped for a link is not followed there.
  put(archive / "d" / "secret.txt", "mine");
  const auto file = H::open_file(archive, "/d/secret.txt", false);
  ASSERT_TRUE(file);
  std::filesystem::remove_all(archive / "d");
  // The outside directory also has a secret.txt, so the old path would lead to a real file if the
  // link were followed. The six-byte buffer could hold all of its text.
  std::filesystem::create_directory_symlink(outside, archive / "d");
  std::vector<std::uint8_t> buffer(6);
  EXPECT_EQ(H::read_at(*file, 0, buffer), 0u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(H::write_at(*file, 0, bytes("stolen")), 0u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("fs: writing "), std::string::npos);
  // open_existing passes the link failure from walk on in its link flag, and set_len turns that
  // into the invalid path code instead of a host error.
  EXPECT_EQ(code(H::set_len(*file, 0)), 0xE0E046BEu);

  EXPECT_EQ(tree(outside), outside_tree);
  // Checked by content as well, since "stolen" has the same length as "secret" and a size alone
  // would not show the overwrite.
  EXPECT_EQ(read(outside / "secret.txt"), "secret");
}

TEST_F(HostLinksTest, ALinkAtTheEndIsListedDeletedAndRenamedAsItself) {
  const auto target = outside / "secret.txt";
  std::filesystem::create_symlink(target, archive / "link.bin");
  using H = HostArchive;

  // Never opened, read or written.
  EXPECT_EQ(code(H::open_file(archive, "/link.bin", true)), 0xE0E046BEu);
  EXPECT_EQ(code(H::create_file(archive, "/LINK.bin", 0)), 0xC82044B4u);
  // Built by hand because open_file refuses the link and so gives no path. This reaches the link
  // check for the last piece in open_existing, not the one in walk.
  const HostPath through_link{archive, {"link.bin"}};
  std::vector<std::uint8_t> buffer(6);
  EXPECT_EQ(H::read_at(through_link, 0, buffer), 0u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(H::write_at(through_link, 0, bytes("stolen")), 0u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("fs: writing "), std::string::npos);
  EXPECT_EQ(code(H::set_len(through_link, 0)), 0xE0E046BEu);
  EXPECT_EQ(read(target), "secret");

  // Listed as a file of its own size (the length of the target text), not the target's.
  const auto entries = H::read_directory(archive, "/");
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<DirEntry>{{"link.bin", target.string().size(), false}}));

  ASSERT_TRUE(H::rename_file(archive, "/link.bin", "/moved.bin"));
  // is_symlink looks at the entry itself, so this shows that the link was moved and not replaced
  // by a copy of its target.
  EXPECT_TRUE(std::filesystem::is_symlink(archive / "moved.bin"));
  ASSERT_TRUE(H::delete_file(archive, "/moved.bin"));
  // The link was the only entry, so the archive is empty after the delete while the target still
  // has its text.
  EXPECT_TRUE(tree(archive).empty());
  EXPECT_EQ(tree(outside), outside_tree);
  EXPECT_EQ(read(target), "secret");
}

TEST_F(HostLinksTest, RemovingATreeNeverEntersALink) {
  put(archive / "tree" / "f", "x");
  put(archive / "tree" / "inner" / "g", "y");
  // One link to a directory sits two levels down and one to a file sits one level down, so the
  // removal meets both kinds, at different depths.
  std::filesystem::create_directory_symlink(outside, archive / "tree" / "inner" / "out");
  std::filesystem::create_symlink(outside / "secret.txt", archive / "tree" / "file-link");
  ASSERT_TRUE(HostArchive::delete_directory(archive, "/tree", true));
  EXPECT_TRUE(tree(archive).empty());
  EXPECT_EQ(tree(outside), outside_tree);

  // Format and wipe likewise, with a link in place of the archive folder itself.
  std::filesystem::remove(archive);
  std::filesystem::create_directory_symlink(outside, archive);
  // A link in place of the archive folder counts as a missing folder, even though the directory it
  // points to exists.
  EXPECT_EQ(HostArchive::wipe(archive).error(), fs::RESULT_FS_ARCHIVE_NOT_FOUND);
  EXPECT_EQ(HostArchive::read_format_info(archive), std::nullopt);
  ASSERT_TRUE(HostArchive::format(archive, FormatInfo{}));
  // After format the path is no longer a link, and the directory it pointed to is unchanged.
  EXPECT_FALSE(std::filesystem::is_symlink(archive));
  EXPECT_EQ(tree(outside), outside_tree);
}

}  // namespace
}  // namespace velmor::core::services::host_archive
