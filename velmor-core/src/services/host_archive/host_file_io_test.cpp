// Reads, writes and size changes through the path an open gave, with the file changed behind
// the title's back in between.
#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor-core/testing/services/host_archive/host_archive_test_fixture.hpp"

namespace velmor::core::services::host_archive {
namespace {

using Buffer = std::vector<std::uint8_t>;

class HostFileTest : public HostFolderTest {
 protected:
  // EXPECT_TRUE records a failed open without leaving the function, which a fatal assertion can't
  // do in a helper that returns a value. The test then goes on with an empty HostPath.
  HostPath open(std::string_view path, bool create = false) {
    auto file = HostArchive::open_file(archive, path, create);
    EXPECT_TRUE(file) << path;
    return file.value_or(HostPath{});
  }
  // Only a view of the text: the characters must outlive the result, which string literals do.
  static base::Bytes bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
};

TEST_F(HostFileTest, ReadsStopAtTheEnd) {
  put(archive / "d" / "f.bin", "0123456789");
  const HostPath file = open("/d/f.bin");
  Buffer buffer(4, 0xEE);
  EXPECT_EQ(HostArchive::read_at(file, 2, buffer), 4u);
  EXPECT_EQ(buffer, (Buffer{'2', '3', '4', '5'}));
  // The file has 10 bytes, so offset 8 leaves two for a buffer of four, and offset 10 below is
  // exactly the end.
  EXPECT_EQ(HostArchive::read_at(file, 8, buffer), 2u);
  EXPECT_EQ(HostArchive::read_at(file, 10, buffer), 0u);
  // The largest 64-bit value doesn't fit off_t, so read_at answers 0 before it opens the file.
  EXPECT_EQ(HostArchive::read_at(file, ~std::uint64_t{0}, buffer), 0u);
}

TEST_F(HostFileTest, WritesExtendTheFileAndSetLenCuts) {
  const HostPath file = open("/new.bin", true);
  EXPECT_EQ(read(archive / "new.bin"), "");
  EXPECT_EQ(HostArchive::write_at(file, 0, bytes("hello")), 5u);
  // The file ends at 5, so writing at 7 leaves a gap at 5 and 6 that reads back as zeros, for 8
  // bytes in all.
  EXPECT_EQ(HostArchive::write_at(file, 7, bytes("!")), 1u);
  // The explicit length keeps the string from ending at the first zero byte.
  EXPECT_EQ(read(archive / "new.bin"), std::string("hello\0\0!", 8));
  ASSERT_TRUE(HostArchive::set_len(file, 2));
  EXPECT_EQ(read(archive / "new.bin"), "he");
  ASSERT_TRUE(HostArchive::set_len(file, 4));
  EXPECT_EQ(read(archive / "new.bin"), std::string("he\0\0", 4));
}

TEST_F(HostFileTest, AFileRemovedBehindTheTitlesBack) {
  put(archive / "f.bin", "data");
  // The HostPath holds no descriptor. With an open descriptor the removed file would still be
  // readable and writable, and the checks below would not hold.
  const HostPath file = open("/f.bin");
  std::filesystem::remove(archive / "f.bin");

  ::testing::internal::CaptureStderr();
  const std::size_t written = HostArchive::write_at(file, 0, bytes("x"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, 0u);
  // The path in the message is the lexical one from HostPath::host(), so it can be printed
  // although nothing is there any more.
  EXPECT_NE(log.find("fs: writing " + (archive / "f.bin").string() + " failed: "),
            std::string::npos)
      << log;
  EXPECT_FALSE(std::filesystem::exists(archive / "f.bin"));  // a write never creates

  Buffer buffer(4);
  EXPECT_EQ(HostArchive::read_at(file, 0, buffer), 0u);
  ::testing::internal::CaptureStderr();
  // set_len logs through host_failure, so its message differs from the one write_at gives, and its
  // caller gets an error instead of a count.
  const auto cut = HostArchive::set_len(file, 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("fs: host filesystem error: "),
            std::string::npos);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), fs::RESULT_FS_HOST_ERROR);

  // A new file under the same name is what the next access finds.
  put(archive / "f.bin", "new!");
  // The same HostPath works again because it names the file by its pieces and not by its identity
  // on disk.
  EXPECT_EQ(HostArchive::read_at(file, 0, buffer), 4u);
  EXPECT_EQ(buffer, (Buffer{'n', 'e', 'w', '!'}));
}

TEST_F(HostFileTest, AFileReplacedByADirectoryIsNeitherReadNorWritten) {
  put(archive / "f.bin", "data");
  const HostPath file = open("/f.bin");
  std::filesystem::remove(archive / "f.bin");
  // The name exists again but as a directory. open_existing sees that in the stat from walk and
  // gives EISDIR, so neither call reaches openat for it.
  std::filesystem::create_directory(archive / "f.bin");
  Buffer buffer(4);
  EXPECT_EQ(HostArchive::read_at(file, 0, buffer), 0u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(HostArchive::write_at(file, 0, bytes("x")), 0u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("fs: writing "), std::string::npos);
}

}  // namespace
}  // namespace velmor::core::services::host_archive
