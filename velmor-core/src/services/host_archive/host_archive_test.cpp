// Operations on a host-folder archive: the console's checks and their codes, what each leaves
// on disk, listings and case-blind lookups.
#include "velmor-core/src/services/host_archive/host_archive.hpp"

#include <functional>

#include "velmor-core/testing/services/host_archive/host_archive_test_fixture.hpp"

namespace velmor::core::services::host_archive {
namespace {

using Strings = std::vector<std::string>;

class HostArchiveTest : public HostFolderTest {
 protected:
  // a.bin, file.txt, an empty dir/ and full/ holding the empty sub/.
  void make_archive() {
    // The files hold different bytes and names in lower case, so the cases can reach them with
    // other spellings such as "/A.BIN".
    put(archive / "a.bin", "abc");
    put(archive / "file.txt", "text");
    std::filesystem::create_directories(archive / "dir");
    // The nested directory makes "full" non-empty without any file in it, which the plain and the
    // recursive delete must treat differently.
    std::filesystem::create_directories(archive / "full" / "sub");
  }
};

// Paths relative to the archive in the sorted order of tree(), directories without a trailing
// slash. Cases that must leave the disk alone expect exactly this list.
const Strings ARCHIVE_TREE{"a.bin", "dir", "file.txt", "full", "full/sub"};

TEST_F(HostArchiveTest, OperationsAndTheirCodes) {
  using H = HostArchive;
  using Op = std::function<fs::GuestStatus(const std::filesystem::path&)>;
  // One operation on a fresh archive. Both the code and the tree are compared, so a call that
  // answers correctly but changes the disk still fails.
  struct Case {
    const char* what;
    Op op;
    std::uint32_t code;  // 0 for success
    Strings tree;        // the archive afterwards
  };
  // Drops the value of read_directory and open_file, so that they fit the same Op type as the
  // operations that return just a status. It is generic because the two return different types.
  const auto opened = [](auto r) -> fs::GuestStatus {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The codes tell similar failures apart. A missing file is 0xC8804470, a missing path or
  // directory 0xC8804471. An occupied name is 0xC82044B4 for file operations and 0xC82044B9 for
  // directory ones, whatever kind of entry occupies it. Renaming "/a.bin" to "/x/a.bin" is
  // 0xD960442C, the host error, because a target's missing parent is not given a code of its own.
  // Creating "/DIR/New.Bin" finds the existing "dir" case-blind but keeps the new name as given.
  const Case cases[] = {
      // Refused paths touch nothing, whatever the operation.
      {"create ..", [](auto& f) { return H::create_file(f, "/dir/../x", 0); }, 0xE0E046BE,
       ARCHIVE_TREE},
      {"delete C:", [](auto& f) { return H::delete_file(f, "/C:/a.bin"); }, 0xE0E046BE,
       ARCHIVE_TREE},
      {"rmdir ..", [](auto& f) { return H::delete_directory(f, "/full/..", true); }, 0xE0E046BE,
       ARCHIVE_TREE},
      {"rename to ..", [](auto& f) { return H::rename_file(f, "/a.bin", "/../a.bin"); }, 0xE0E046BE,
       ARCHIVE_TREE},

      {"create without parent", [](auto& f) { return H::create_file(f, "/x/b.bin", 1); },
       0xC8804471, ARCHIVE_TREE},
      {"create under a file", [](auto& f) { return H::create_file(f, "/a.bin/b.bin", 1); },
       0xC8804471, ARCHIVE_TREE},
      {"create over a file", [](auto& f) { return H::create_file(f, "/a.bin", 1); }, 0xC82044B4,
       ARCHIVE_TREE},
      {"create over a file, other case", [](auto& f) { return H::create_file(f, "/A.BIN", 1); },
       0xC82044B4, ARCHIVE_TREE},
      {"create over a directory", [](auto& f) { return H::create_file(f, "/dir", 1); }, 0xC82044B4,
       ARCHIVE_TREE},
      {"create in a directory, other case",
       [](auto& f) { return H::create_file(f, "/DIR/New.Bin", 1); },
       0,
       {"a.bin", "dir", "dir/New.Bin", "file.txt", "full", "full/sub"}},

      {"delete",
       [](auto& f) { return H::delete_file(f, "/a.bin"); },
       0,
       {"dir", "file.txt", "full", "full/sub"}},
      {"delete, other case",
       [](auto& f) { return H::delete_file(f, "/File.TXT"); },
       0,
       {"a.bin", "dir", "full", "full/sub"}},
      {"delete missing", [](auto& f) { return H::delete_file(f, "/b.bin"); }, 0xC8804470,
       ARCHIVE_TREE},
      {"delete under missing", [](auto& f) { return H::delete_file(f, "/x/b.bin"); }, 0xC8804470,
       ARCHIVE_TREE},
      {"delete a directory", [](auto& f) { return H::delete_file(f, "/dir"); }, 0xC8804470,
       ARCHIVE_TREE},

      {"rename onto a file", [](auto& f) { return H::rename_file(f, "/a.bin", "/file.txt"); },
       0xC82044B4, ARCHIVE_TREE},
      {"rename onto a file, other case",
       [](auto& f) { return H::rename_file(f, "/a.bin", "/FILE.txt"); }, 0xC82044B4, ARCHIVE_TREE},
      {"rename a directory as a file", [](auto& f) { return H::rename_file(f, "/dir", "/d"); },
       0xC8804470, ARCHIVE_TREE},
      {"rename missing", [](auto& f) { return H::rename_file(f, "/b.bin", "/c.bin"); }, 0xC8804470,
       ARCHIVE_TREE},
      {"rename into a missing folder",
       [](auto& f) { return H::rename_file(f, "/a.bin", "/x/a.bin"); }, 0xD960442C, ARCHIVE_TREE},
      {"rename into a directory",
       [](auto& f) { return H::rename_file(f, "/a.bin", "/full/sub/A.bin"); },
       0,
       {"dir", "file.txt", "full", "full/sub", "full/sub/A.bin"}},

      {"mkdir without parent", [](auto& f) { return H::create_directory(f, "/x/y"); }, 0xC8804471,
       ARCHIVE_TREE},
      {"mkdir over a directory, other case", [](auto& f) { return H::create_directory(f, "/DIR"); },
       0xC82044B9, ARCHIVE_TREE},
      {"mkdir over a file", [](auto& f) { return H::create_directory(f, "/a.bin"); }, 0xC82044B9,
       ARCHIVE_TREE},
      {"mkdir",
       [](auto& f) { return H::create_directory(f, "/full/New"); },
       0,
       {"a.bin", "dir", "file.txt", "full", "full/New", "full/sub"}},

      {"rmdir of the folder", [](auto& f) { return H::delete_directory(f, "/", false); },
       0xC8804471, ARCHIVE_TREE},
      {"rmdir -r of the folder", [](auto& f) { return H::delete_directory(f, "/", true); },
       0xC8804471, ARCHIVE_TREE},
      {"rmdir -r of the folder, spelt out",
       [](auto& f) { return H::delete_directory(f, "./", true); }, 0xC8804471, ARCHIVE_TREE},
      {"rmdir of a non-empty directory",
       [](auto& f) { return H::delete_directory(f, "/full", false); }, 0xC92044F0, ARCHIVE_TREE},
      {"rmdir of a file", [](auto& f) { return H::delete_directory(f, "/a.bin", true); },
       0xC8804471, ARCHIVE_TREE},
      {"rmdir of missing", [](auto& f) { return H::delete_directory(f, "/x", false); }, 0xC8804471,
       ARCHIVE_TREE},
      {"rmdir",
       [](auto& f) { return H::delete_directory(f, "/Dir", false); },
       0,
       {"a.bin", "file.txt", "full", "full/sub"}},
      {"rmdir -r",
       [](auto& f) { return H::delete_directory(f, "/full", true); },
       0,
       {"a.bin", "dir", "file.txt"}},

      {"rename a directory onto one",
       [](auto& f) { return H::rename_directory(f, "/dir", "/full"); }, 0xC82044B9, ARCHIVE_TREE},
      {"rename a file as a directory",
       [](auto& f) { return H::rename_directory(f, "/a.bin", "/d"); }, 0xC8804471, ARCHIVE_TREE},
      {"rename the folder", [](auto& f) { return H::rename_directory(f, "/", "/d"); }, 0xC8804471,
       ARCHIVE_TREE},
      {"rename a directory",
       [](auto& f) { return H::rename_directory(f, "/full", "/dir/F"); },
       0,
       {"a.bin", "dir", "dir/F", "dir/F/sub", "file.txt"}},

      {"list a file", [=](auto& f) { return opened(H::read_directory(f, "/a.bin")); }, 0xC8804471,
       ARCHIVE_TREE},
      {"list missing", [=](auto& f) { return opened(H::read_directory(f, "/x")); }, 0xC8804471,
       ARCHIVE_TREE},

      {"open a directory", [=](auto& f) { return opened(H::open_file(f, "/dir", true)); },
       0xE0C04702, ARCHIVE_TREE},
      {"open the folder", [=](auto& f) { return opened(H::open_file(f, "", false)); }, 0xE0C04702,
       ARCHIVE_TREE},
      {"open missing", [=](auto& f) { return opened(H::open_file(f, "/b.bin", false)); },
       0xC8804470, ARCHIVE_TREE},
      {"open under missing", [=](auto& f) { return opened(H::open_file(f, "/x/b.bin", true)); },
       0xC8804471, ARCHIVE_TREE},
      {"open, other case", [=](auto& f) { return opened(H::open_file(f, "/A.bin", false)); }, 0,
       ARCHIVE_TREE},
      {"open to create",
       [=](auto& f) { return opened(H::open_file(f, "/dir/B.bin", true)); },
       0,
       {"a.bin", "dir", "dir/B.bin", "file.txt", "full", "full/sub"}},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, as the expectations below are shared by the whole
    // table.
    SCOPED_TRACE(c.what);
    // Each case starts from a rebuilt archive, so what one of them creates or deletes cannot
    // affect the next and their order does not matter.
    std::filesystem::remove_all(archive);
    make_archive();
    const auto status = c.op(archive);
    // error() may be read only on failure, so success is turned into 0 first, the value the table
    // uses for it.
    EXPECT_EQ(status ? 0u : status.error().raw, c.code);
    EXPECT_EQ(tree(archive), c.tree);
  }
}

TEST_F(HostArchiveTest, CreatedFilesHoldZerosAndKeepContents) {
  ASSERT_TRUE(HostArchive::create_file(archive, "/big.bin", 0x1000));
  // 0x1000 is 4096 zero bytes. Comparing whole strings checks the length along with the contents.
  EXPECT_EQ(read(archive / "big.bin"), std::string(0x1000, '\0'));
  ASSERT_TRUE(HostArchive::create_file(archive, "/empty", 0));
  EXPECT_EQ(std::filesystem::file_size(archive / "empty"), 0u);

  // A rename keeps the bytes; a refused rename keeps both files as they were.
  put(archive / "a.bin", "abc");
  ASSERT_TRUE(HostArchive::rename_file(archive, "/a.bin", "/c.bin"));
  EXPECT_EQ(read(archive / "c.bin"), "abc");
  // "/empty" already exists, so the rename must fail. The reads after it show that neither the
  // source was moved nor the target overwritten.
  EXPECT_FALSE(HostArchive::rename_file(archive, "/c.bin", "/empty"));
  EXPECT_EQ(read(archive / "c.bin"), "abc");
  EXPECT_EQ(read(archive / "empty"), "");

  // A size the host cannot give leaves nothing behind.
  ::testing::internal::CaptureStderr();
  // All 64 bits set is more than off_t can hold, so the request fails on the range check after the
  // file has been created. This exercises the cleanup path.
  const auto huge = HostArchive::create_file(archive, "/huge", ~std::uint64_t{0});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), fs::RESULT_FS_HOST_ERROR);
  // Checks just the fixed start of the message, as the text after it comes from the host's error.
  EXPECT_NE(log.find("fs: host filesystem error: "), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(archive / "huge"));
}

TEST_F(HostArchiveTest, ListingSortsByNameBytes) {
  // These three files hold five bytes each, so their listed size of 5 is distinct from the 0 of
  // the directory and of the empty file.
  for (const char* name : {"B", "a", "AB"}) put(archive / "list" / name, "12345");
  std::filesystem::create_directories(archive / "list" / "A");
  // A lone FF byte is never valid UTF-8, so this name can be listed only with the replacement
  // character.
  put(archive / "list" / "\xFF.bin", "");
  // The directory on disk is "list": the other case and the trailing slash must both be accepted.
  const auto entries = HostArchive::read_directory(archive, "/LIST/");
  ASSERT_TRUE(entries);
  // "A" comes before "AB" as its prefix, then "B" (0x42), then "a" (0x61), so upper case sorts
  // before lower. The replacement character starts with 0xEF and comes last.
  const std::vector<DirEntry> expected{
      {"A", 0, true},
      {"AB", 5, false},
      {"B", 5, false},
      {"a", 5, false},
      {"\xEF\xBF\xBD.bin", 0, false},
  };
  EXPECT_EQ(*entries, expected);
  EXPECT_EQ(HostArchive::read_directory(archive, "/list/A")->size(), 0u);
  // An empty path means the archive folder itself, which holds nothing but "list".
  EXPECT_EQ(HostArchive::read_directory(archive, "")->size(), 1u);
}

TEST_F(HostArchiveTest, ExactNamesWinThenTheFirstCaseBlindMatch) {
  // Three names that differ only in case, which needs a host file system that keeps them apart.
  put(archive / "Save.bin", "mixed");
  put(archive / "save.bin", "lower");
  put(archive / "SAVE.BIN", "upper");
  std::array<std::uint8_t, 8> buffer{};
  // Opens without creating and returns the contents, which tell which of the three files was
  // picked. The 8-byte buffer is enough for the five letters of each.
  const auto text = [&](std::string_view path) {
    const auto file = HostArchive::open_file(archive, path, false);
    EXPECT_TRUE(file) << path;
    // EXPECT_TRUE does not stop the test, so a failed open must leave here before the result is
    // dereferenced.
    if (!file) return std::string();
    const std::size_t n = HostArchive::read_at(*file, 0, buffer);
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  };
  // Both of these names exist exactly as spelled and win, although "SAVE.BIN" comes earlier in
  // byte order.
  EXPECT_EQ(text("/save.bin"), "lower");
  EXPECT_EQ(text("/Save.bin"), "mixed");
  EXPECT_EQ(text("/sAVE.bin"), "upper");  // "SAVE.BIN" is first in byte order

  // Deleting by a case-blind name removes the first match only.
  ASSERT_TRUE(HostArchive::delete_file(archive, "/SAVE.bin"));
  EXPECT_EQ(tree(archive), (Strings{"Save.bin", "save.bin"}));
  // With that file gone the same path now reaches "Save.bin", the next in byte order because 'S'
  // (0x53) is below 's' (0x73).
  EXPECT_EQ(text("/SAVE.bin"), "mixed");
}

}  // namespace
}  // namespace velmor::core::services::host_archive
