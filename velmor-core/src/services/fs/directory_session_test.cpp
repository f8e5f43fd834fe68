// FSDirectory sessions and the 0x228-byte entry records.
#include <gtest/gtest.h>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/fs/dir_entry.hpp"
#include "velmor-core/testing/services/fs/fs_session_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using namespace fs_session_test_fixture;
using host_archive::DirEntry;

// Text of a fixed-width record field: it ends at the first zero byte, or after size bytes when the
// field is full, as with "LONGFILE".
std::string field(const std::array<std::uint8_t, fs::DIR_ENTRY_SIZE>& record, std::size_t at,
                  std::size_t size) {
  std::string out;
  for (std::size_t i = at; i < at + size && record[i] != 0; ++i)
    out.push_back(static_cast<char>(record[i]));
  return out;
}

TEST(DirEntryRecord, ShortNamesFromTheUtf8Bytes) {
  // The cases cover a leading dot, a dotted directory name, a name without a dot, two dots, and
  // names too long for their field.
  const struct {
    DirEntry entry;
    std::string short_name;
    std::string extension;
  } cases[] = {
      {{"readme.txt", 10, false}, "README", "TXT"},
      {{".profile", 3, false}, "", "PRO"},
      {{"a.b", 0, true}, "A.B", ""},
      {{"Makefile", 1, false}, "MAKEFILE", ""},
      {{"longfilename.jpeg", 1, false}, "LONGFILE", "JPE"},
      {{"archive.tar.gz", 1, false}, "ARCHIVE.", "GZ"},
      {{"verylongdirectory", 0, true}, "VERYLONG", ""},
      {{"\xC3\xA9t\xC3\xA9.d", 1, false}, "\xC3\xA9T\xC3\xA9", "D"},  // only ASCII letters change
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name);
    const auto record = fs::dir_entry_record(c.entry);
    EXPECT_EQ(field(record, 0x20C, 8), c.short_name);
    EXPECT_EQ(field(record, 0x216, 3), c.extension);
    // The bytes just behind the two fields must stay 0 even when eight or three characters fill
    // them.
    EXPECT_EQ(record[0x214], 0);
    EXPECT_EQ(record[0x219], 0);
  }
}

TEST(DirEntryRecord, NameAttributesAndSize) {
  // The name takes one, three and four UTF-8 bytes for its characters, which become one unit, one
  // unit and a surrogate pair. The size needs more than 32 bits, so a size stored in four bytes
  // would fail.
  const auto file = fs::dir_entry_record({"a\xE2\x82\xAC\xF0\x9F\x98\x80", 0x123456789, false});
  EXPECT_EQ(base::load_le<std::uint16_t>(file.data()), u'a');
  EXPECT_EQ(base::load_le<std::uint16_t>(file.data() + 2), 0x20AC);
  EXPECT_EQ(base::load_le<std::uint16_t>(file.data() + 4), 0xD83D);
  EXPECT_EQ(base::load_le<std::uint16_t>(file.data() + 6), 0xDE00);
  EXPECT_EQ(base::load_le<std::uint16_t>(file.data() + 8), 0);
  // Bytes 0x21A to 0x21F: the first is 1 for both kinds, the third marks a directory and the fifth
  // a file.
  const std::array<std::uint8_t, 6> file_bits{1, 0, 0, 0, 1, 0};
  EXPECT_TRUE(std::equal(file_bits.begin(), file_bits.end(), file.begin() + 0x21A));
  EXPECT_EQ(base::load_le<std::uint64_t>(file.data() + 0x220), 0x123456789u);

  // The size of 99 must not show up in a directory's record.
  const auto dir = fs::dir_entry_record({"d", 99, true});
  const std::array<std::uint8_t, 6> dir_bits{1, 0, 1, 0, 0, 0};
  EXPECT_TRUE(std::equal(dir_bits.begin(), dir_bits.end(), dir.begin() + 0x21A));
  EXPECT_EQ(base::load_le<std::uint64_t>(dir.data() + 0x220), 0u);
}

TEST(DirEntryRecord, LongNamesStopAt261Units) {
  const auto record = fs::dir_entry_record({std::string(300, 'n'), 0, false});
  // Of the 300 letters, units 0 to 260 are kept, and unit 261 is the terminator.
  EXPECT_EQ(base::load_le<std::uint16_t>(record.data() + 2 * 260), u'n');
  EXPECT_EQ(base::load_le<std::uint16_t>(record.data() + 2 * 261), 0);
  EXPECT_EQ(field(record, 0x20C, 8), "NNNNNNNN");
}

using DirectorySession = FsSessionTest;

// One session is read three times with a count of 3, then closed, to show that the position
// carries over between requests and that a closed id answers with nothing.
TEST_F(DirectorySession, EntriesComeAFewAtATime) {
  const std::uint32_t id = fs().register_directory({{"a.txt", 1, false},
                                                    {"b", 0, true},
                                                    {"c.bin", 3, false},
                                                    {"d", 0, true},
                                                    {"e.dat", 5, false}});
  const std::uint32_t expected[] = {3, 2, 0};
  // Initials of the first short name written in each round: "a.txt" first, then "d" after three
  // entries; the last round writes no record.
  const char* first_names[] = {"A", "D", nullptr};
  for (std::size_t round = 0; round < 3; ++round) {
    // The buffer is refilled each round, so bytes left by an earlier read can't pass for new ones.
    put_guest(GUEST, std::vector<std::uint8_t>(4 * fs::DIR_ENTRY_SIZE, 0xEE));
    ASSERT_TRUE(directory_request(id, {0x08010042, 3, 0x3ACC, GUEST}));
    EXPECT_EQ(words(5),
              (std::vector<std::uint32_t>{0x08010082, 0, expected[round], 0x3ACC, GUEST}));
    const auto memory = guest(GUEST, fs::DIR_ENTRY_SIZE);
    if (first_names[round] != nullptr) {
      EXPECT_EQ(memory[0x20C], static_cast<std::uint8_t>(first_names[round][0]));
    } else {
      EXPECT_EQ(memory[0], 0xEE);  // nothing written
    }
  }
  // The second read's second entry sits one record further on.
  EXPECT_EQ(guest(GUEST + fs::DIR_ENTRY_SIZE + 0x20C, 1)[0], 0xEE);

  ASSERT_TRUE(directory_request(id, {0x08020000}));
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08020040, 0}));
  EXPECT_FALSE(fs().directories.contains(id));
  // The request is still handled after the Close, but it reports 0 entries.
  ASSERT_TRUE(directory_request(id, {0x08010042, 3, 0x3ACC, GUEST}));
  EXPECT_EQ(word(2), 0u);
  // 0x0803 is a file command, so a directory session leaves it unhandled.
  EXPECT_FALSE(directory_request(id, {0x08030000}));
}

// Follows a session from its handle to the kernel object, whose port name and session id are what
// the dispatcher needs to reach the right listing.
TEST_F(DirectorySession, TheDispatcherRoutesBySession) {
  const std::uint32_t id = fs().register_directory({{"only", 0, true}});
  const std::uint32_t handle = Fs::new_directory_session(*system, id);
  const auto object = system->kernel->resolve_handle(handle);
  ASSERT_TRUE(object);
  const auto& session = std::get<kernel::ClientSession>(system->kernel->objects.get(*object)->data);
  EXPECT_EQ(session.port_name, "FSDirectory");
  EXPECT_EQ(session.session_id, id);

  // The count of 8 exceeds the single entry, so the reply must say 1.
  request({0x08010042, 8, 0x3ACC, GUEST});
  dispatch(*system, SessionTarget{"FSDirectory", id});
  EXPECT_EQ(word(2), 1u);
  EXPECT_EQ(text(guest(GUEST + 0x20C, 4)), "ONLY");
}

}  // namespace
}  // namespace velmor::core::services
