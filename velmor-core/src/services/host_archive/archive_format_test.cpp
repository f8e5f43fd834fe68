// Formatting, the format record and wiping.
#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor-core/testing/services/host_archive/host_archive_test_fixture.hpp"

namespace velmor::core::services::host_archive {
namespace {

class ArchiveFormatTest : public HostFolderTest {
 protected:
  // Spelled out by hand rather than computed by the code under test, so a change of the record's
  // place or name shows up here.
  std::filesystem::path record() const { return root / "archive.format"; }
};

TEST_F(ArchiveFormatTest, FormatEmptiesTheFolderAndRoundTripsTheRecord) {
  // One file at the top and one two directories down, so formatting has to remove a tree and not
  // just plain files.
  put(archive / "save.bin", "old");
  put(archive / "d" / "e" / "f", "old");
  const FormatInfo info{0x80000, 10, 20, true};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(HostArchive::format(archive, info));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("fs: formatted " + archive.string()), std::string::npos) << log;

  EXPECT_TRUE(std::filesystem::is_directory(archive));
  EXPECT_TRUE(tree(archive).empty());
  // 0x80000 is stored as 00 00 08 00, 10 as 0A 00 00 00, 20 as 14 00 00 00, then the flag 01 and
  // three zero bytes. The explicit length 16 is needed because the literal holds zero bytes, at
  // which a plain C string would end.
  EXPECT_EQ(read(record()),
            std::string("\x00\x00\x08\x00\x0A\x00\x00\x00\x14\x00\x00\x00\x01\x00\x00\x00", 16));
  EXPECT_EQ(HostArchive::read_format_info(archive), info);
  // With a trailing separator the same sibling record must be found, not one called ".format"
  // inside the folder.
  EXPECT_EQ(HostArchive::read_format_info(archive.string() + "/"), info);
  EXPECT_EQ(tree(root), (std::vector<std::string>{"archive", "archive.format", "outside"}));

  // Formatting again replaces the record.
  ASSERT_TRUE(HostArchive::format(archive, FormatInfo{}));
  EXPECT_EQ(HostArchive::read_format_info(archive), FormatInfo{});
}

TEST_F(ArchiveFormatTest, FormatCreatesMissingParents) {
  // Neither "extdata" nor "shared" is there beforehand, so format has to build the whole chain
  // before it can write the record into "shared".
  const auto nested = root / "extdata" / "shared" / "00000000F000000B";
  ASSERT_TRUE(HostArchive::format(nested, FormatInfo{0, 1, 2, false}));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(HostArchive::read_format_info(nested), (FormatInfo{0, 1, 2, false}));
}

TEST_F(ArchiveFormatTest, RecordsFromThirteenBytesAreValid) {
  struct Case {
    std::string bytes;
    std::optional<FormatInfo> info;
  };
  // Twelve bytes stop just before the flag and are refused. With thirteen the flag 7 reads as
  // true, as any nonzero value does. In the 17-byte record the flag is 0, and the FF bytes after
  // it must change nothing.
  const Case cases[] = {
      {std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00", 12), std::nullopt},
      {std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00\x07", 13),
       FormatInfo{1, 2, 3, true}},
      {std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 17),
       FormatInfo{1, 2, 3, false}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    put(record(), c.bytes);
    EXPECT_EQ(HostArchive::read_format_info(archive), c.info);
  }
  // A record without its folder is no format.
  std::filesystem::remove_all(archive);
  EXPECT_EQ(HostArchive::read_format_info(archive), std::nullopt);
}

TEST_F(ArchiveFormatTest, WipeRemovesTheFolderAndTheRecord) {
  ASSERT_TRUE(HostArchive::format(archive, FormatInfo{1, 2, 3, false}));
  put(archive / "d" / "f", "x");
  ASSERT_TRUE(HostArchive::wipe(archive));
  EXPECT_EQ(tree(root), std::vector<std::string>{"outside"});

  // The folder is gone by now, so a second wipe reports a missing archive instead of succeeding
  // quietly.
  const auto again = HostArchive::wipe(archive);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), fs::RESULT_FS_ARCHIVE_NOT_FOUND);
  // A plain file in the folder's place is answered the same way, since wipe accepts only a
  // directory.
  put(archive, "a file, not a folder");
  EXPECT_EQ(HostArchive::wipe(archive).error(), fs::RESULT_FS_ARCHIVE_NOT_FOUND);
}

TEST_F(ArchiveFormatTest, DebugForm) {
  EXPECT_EQ(debug_string(FormatInfo{0, 10, 20, false}),
            "FormatInfo { total_size: 0, directories: 10, files: 20, duplicate_data: false }");
}

}  // namespace
}  // namespace velmor::core::services::host_archive
