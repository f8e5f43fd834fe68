// The system data archives read back through the RomFS reader, and the Mii resource search.
#include "velmor-core/src/services/system_archives/system_data_archive.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmor-core/src/services/system_archives/host_files.hpp"
#include "velmor-core/src/services/system_archives/region_manifest.hpp"
#include "velmor-core/testing/services/host_archive/host_archive_test_fixture.hpp"
#include "velmor-fs/src/romfs.hpp"

namespace velmor::core::services::system_archives {
namespace {

namespace fsys = std::filesystem;
using Buffer = std::vector<std::uint8_t>;

constexpr std::uint64_t MII_DATA = 0x0004009B00010202;
constexpr std::uint64_t REGION_MANIFEST = 0x0004009B00010402;
constexpr std::uint64_t CERTIFICATES = 0x0004009B00010602;
constexpr std::uint64_t SHARED_FONT = 0x0004009B00014002;
// Unlike the four IDs above, this one has 000400DB in its upper half, so the two halves of an ID
// have to be matched together.
constexpr std::uint64_t BAD_WORDS = 0x000400DB00010302;

// The files of an image in listing order, by path, with their bytes.
std::vector<std::pair<std::string, Buffer>> files_of(const Buffer& image) {
  // EXPECT records a failure but lets the function run on, and ASSERT cannot be used in a function
  // that returns a value. The early returns below therefore guard each dereference.
  auto romfs = velmor::fs::RomFs::read_level3(image, 0);
  EXPECT_TRUE(romfs);
  if (!romfs) return {};
  std::vector<std::pair<std::string, Buffer>> out;
  // Everything sits in the root's one directory with the empty name.
  const auto top = romfs->dirs_in(*romfs->root());
  EXPECT_TRUE(top && top->size() == 1 && top->front().name.empty());
  if (!top || top->empty()) return {};
  // The work list of directories still to visit, each with the path in front of its files. The top
  // directory gets an empty prefix, so paths come out without a leading slash.
  std::vector<std::pair<std::string, velmor::fs::RomfsDirEntry>> dirs = {{"", top->front()}};
  // The walk goes by index because the body appends to dirs, which could invalidate iterators.
  // Directories are visited level by level, each one's files before its children's.
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    // The pair is copied, not referenced: the emplace_back into dirs below may move the vector's
    // storage while prefix and dir are still in use.
    const auto [prefix, dir] = dirs[i];
    const auto files = romfs->files_in(dir);
    const auto children = romfs->dirs_in(dir);
    EXPECT_TRUE(files && children);
    if (!files || !children) return {};
    for (const auto& f : *files) {
      const auto data = romfs->file_data(image, f);
      EXPECT_TRUE(data);
      if (data) out.emplace_back(prefix + f.name, Buffer(data->begin(), data->end()));
    }
    // The child "CN" of the top directory gets the prefix "CN/", which later gives
    // "CN/country_LZ.bin".
    for (const auto& d : *children) dirs.emplace_back(prefix + d.name + "/", d);
  }
  return out;
}

// Undoes lz11_wrap: literals only, so every flag byte must be 0.
std::optional<Buffer> lz11_unwrap(const Buffer& wrapped) {
  if (wrapped.size() < 4 || wrapped[0] != 0x11) return std::nullopt;
  // The size is 24 bits, low byte first: the header 11 09 00 00 announces 9 bytes.
  const std::size_t size = wrapped[1] | (wrapped[2] << 8) | (wrapped[3] << 16);
  Buffer out;
  std::size_t at = 4;
  while (out.size() < size) {
    // One flag byte stands before each group of up to eight literals. A set bit would mean a back
    // reference, which this reader refuses instead of expanding.
    if (at >= wrapped.size() || wrapped[at++] != 0) return std::nullopt;
    // The last group may be short. For size 9 the loop takes a flag, eight bytes, a second flag
    // and one byte.
    for (int k = 0; k < 8 && out.size() < size; ++k) {
      if (at >= wrapped.size()) return std::nullopt;
      out.push_back(wrapped[at++]);
    }
  }
  // Bytes left over after the announced size are an error too, so a wrapper that pads its output
  // fails the round trip.
  if (at != wrapped.size()) return std::nullopt;
  return out;
}

// Opens an archive that is expected to exist. A failure is recorded against the test and gives an
// empty buffer, so the caller can go on without touching a missing value.
Buffer image_of(std::uint64_t title_id, const MiiResourcePlaces& places = {}) {
  auto image = open_system_data_archive(title_id, places);
  EXPECT_TRUE(image);
  return image ? image->bytes : Buffer{};
}

TEST(Lz11Wrap, SizesAndGroups) {
  // The sizes cover no group at all, both sides of the eight-byte group edge, two full groups, and
  // 4172, the length of a country file.
  for (const std::size_t s : {0u, 1u, 7u, 8u, 9u, 16u, 4172u}) {
    Buffer contents(s);
    // The step 7 is odd, so the byte values repeat only after 256 positions and a shifted or
    // dropped byte shows up in the comparison.
    for (std::size_t i = 0; i < s; ++i) contents[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const Buffer wrapped = lz11_wrap(contents);
    // Four header bytes, the contents, and one flag byte per started group: 9 bytes of contents
    // take 4 + 9 + 2 = 15.
    EXPECT_EQ(wrapped.size(), 4 + s + (s + 7) / 8) << s;
    EXPECT_EQ(lz11_unwrap(wrapped), contents) << s;
  }
  EXPECT_EQ(lz11_wrap(Buffer(9, 0xAA)),
            (Buffer{0x11, 9, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0, 0xAA}));
}

TEST(RegionManifest, TwelveFilesInRegionOrder) {
  const auto files = files_of(image_of(REGION_MANIFEST));
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  // The comparison is of listing order, not of a sorted set: the regions are alphabetical, but
  // each country list comes before its numbered file, although digits sort ahead of letters.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "CN/country_LZ.bin", "CN/160_LZ.bin", "EU/country_LZ.bin", "EU/110_LZ.bin",
                       "JP/country_LZ.bin", "JP/1_LZ.bin", "KR/country_LZ.bin", "KR/136_LZ.bin",
                       "TW/country_LZ.bin", "TW/128_LZ.bin", "US/country_LZ.bin", "US/49_LZ.bin"}));
  for (const auto& [name, bytes] : files) {
    const auto contents = lz11_unwrap(bytes);
    ASSERT_TRUE(contents) << name;
    const bool list = name.ends_with("country_LZ.bin");
    // A list of one country takes 2 * (4 + 2108) bytes for its two copies, 16 for the indices and
    // 4 for the last word, 4244 in all.
    EXPECT_EQ(contents->size(), list ? 4244u : 4172u) << name;
  }
}

TEST(RegionManifest, CountryFileAndListFields) {
  const Country japan = country_table()[2];
  // The expected bytes below hold for Japan alone, so a reordered table stops the test here.
  ASSERT_EQ(japan.name, "Japan");
  const Buffer file = country_file(japan);
  ASSERT_EQ(file.size(), 4172u);
  // The first word is the copy number k = 0. Japan's number 1 is in the last byte of the next
  // word, as it is in the file name JP/1_LZ.bin.
  EXPECT_EQ(Buffer(file.begin(), file.begin() + 8), (Buffer{0, 0, 0, 0, 0, 0, 0, 1}));
  // The name in every one of the 16 language slots, zero after it.
  for (std::size_t slot = 0; slot < 16; ++slot) {
    // Eight bytes precede the names, and a slot holds 64 two-byte units: slot 1 starts at 136 and
    // slot 15 at 1928.
    const std::size_t at = 8 + slot * 128;
    EXPECT_EQ(Buffer(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + 12)),
              (Buffer{'J', 0, 'a', 0, 'p', 0, 'a', 0, 'n', 0, 0, 0}));
  }
  // The second copy: k = 1.
  EXPECT_EQ(Buffer(file.begin() + 2076, file.begin() + 2084), (Buffer{1, 0, 0, 0, 0, 0, 0, 1}));

  const Country pair[] = {japan, country_table()[5]};
  const Buffer list = country_list(pair);
  // 2 copies of (4 + 2 * 2108), 2 * 16 indices, one zero word.
  ASSERT_EQ(list.size(), 2 * (4 + 2 * 2108) + 32 + 4u);
  // The country count 2 fills the first word, low byte first. Japan's record follows at byte 4
  // with its number 1 in the record's fourth byte.
  EXPECT_EQ(Buffer(list.begin(), list.begin() + 16),
            (Buffer{2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  // A record has 12 bytes before its names and 2048 bytes of names, so the index is at record
  // offset 2060. The count word adds 4 and each earlier record 2108.
  EXPECT_EQ(list[4 + 12 + 2048], 0);         // Japan's index
  EXPECT_EQ(list[4 + 2108 + 12 + 2048], 1);  // United States' index
  EXPECT_EQ(list[4 + 2108 + 3], 49);
  // Both copies end at 2 * 4220 = 8440. Japan's 16 index bytes come first, so byte 8456 is the
  // first that belongs to the second country.
  EXPECT_EQ(list[2 * 4220 + 16], 1);  // the trailing indices
}

TEST(RegionManifest, LongNamesFillTheSlot) {
  const std::string name63(63, 'n');
  const std::string name70(70, 'm');
  // 63 units take 126 of the slot's 128 bytes, which leaves room for exactly one zero unit.
  const Buffer file63 = country_file({"XX", 7, name63});
  EXPECT_EQ(file63[8 + 124], 'n');  // unit 62
  EXPECT_EQ(file63[8 + 126], 0);    // the terminating zero unit
  EXPECT_EQ(file63[8 + 127], 0);
  // A name longer than 64 units is cut at the slot's end. It neither spills into the next language
  // nor makes the file longer.
  const Buffer file70 = country_file({"XX", 7, name70});
  EXPECT_EQ(file70[8 + 126], 'm');  // unit 63 ends the slot, no terminator
  EXPECT_EQ(file70[8 + 128], 'm');  // the next language's slot starts over
  EXPECT_EQ(file70.size(), 4172u);
}

TEST(BadWordList, SeventeenFiles) {
  const auto files = files_of(image_of(BAD_WORDS));
  ASSERT_EQ(files.size(), 17u);
  EXPECT_EQ(files[0].first, "badwordlist_ver.txt");
  EXPECT_EQ(files[0].second, Buffer(8, 0));
  // The text is UTF-16 with the low byte first, opened by the byte order mark FF FE. The mark and
  // 13 two-byte characters make 28 bytes.
  Buffer word = {0xFF, 0xFE};
  for (const char c : std::string_view("qzxqzxqzxqzx\n")) {
    word.push_back(static_cast<std::uint8_t>(c));
    word.push_back(0);
  }
  ASSERT_EQ(word.size(), 28u);
  for (std::size_t i = 1; i < files.size(); ++i) {
    // The version file takes position 0, so the numbered files run one behind their index:
    // files[1] is "0.txt" and files[16] is "15.txt".
    EXPECT_EQ(files[i].first, std::to_string(i - 1) + ".txt");
    EXPECT_EQ(files[i].second, word) << files[i].first;
  }
  // The guest finds them by path through the reader's lookup too.
  const Buffer image = image_of(BAD_WORDS);
  const auto romfs = velmor::fs::RomFs::read_level3(image, 0);
  ASSERT_TRUE(romfs);
  const auto fifteen = romfs->find_file("15.txt");
  ASSERT_TRUE(fifteen);
  EXPECT_EQ(fifteen->data_size, 28u);
}

TEST(SystemDataArchive, EmptyArchivesAndNames) {
  struct Case {
    std::uint64_t title_id;
    const char* path_text;
  };
  const Case cases[] = {{MII_DATA, "nand:/Mii data"},
                        {REGION_MANIFEST, "nand:/region manifest"},
                        {CERTIFICATES, "nand:/TLS root certificates"},
                        {SHARED_FONT, "nand:/shared font"},
                        {BAD_WORDS, "nand:/bad word list"}};
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    const auto image = open_system_data_archive(c.title_id, {});
    ASSERT_TRUE(image) << c.path_text;
    EXPECT_EQ(image->path_text, c.path_text);
    // An archive with no contents still opens successfully with zero bytes. Callers must tell that
    // apart from the error an unknown title gives.
    EXPECT_EQ(image->bytes.empty(), c.title_id == CERTIFICATES || c.title_id == SHARED_FONT);
  }
  (void)::testing::internal::GetCapturedStderr();
}

TEST(SystemDataArchive, UnknownTitleWarnsAndFails) {
  ::testing::internal::CaptureStderr();
  const auto image = open_system_data_archive(0x0004009B00010802, {});
  // The capture has to end before the first ASSERT, which can return from the test and would leave
  // stderr captured.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), fs::RESULT_FS_OPEN_FAILED);
  EXPECT_NE(log.find("fs: unknown NAND shared archive 0004009B/00010802"), std::string::npos)
      << log;
}

// Gives each test a working folder and a data folder of its own under the fixture's root. Tests
// put candidate files there and read the result through the whole archive path with
// mii_resources().
class MiiResourceTest : public host_archive::HostFolderTest {
 protected:
  void SetUp() override {
    HostFolderTest::SetUp();
    places = {root / "cwd", root / "data"};
    fsys::create_directories(root / "cwd" / "sysdata");
    fsys::create_directories(root / "data" / "sysdata");
  }

  // The one file of the "Mii data" image.
  std::string mii_resources() const {
    ::testing::internal::CaptureStderr();
    const auto files = files_of(image_of(MII_DATA, places));
    last_log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return {};
    EXPECT_EQ(files[0].first, "CFL_Res.dat");
    // The bytes become a string with their full length, zeros included, so they compare directly
    // with the text the tests wrote.
    return {files[0].second.begin(), files[0].second.end()};
  }

  MiiResourcePlaces places;
  // Mutable because the const mii_resources() replaces it on each call. It holds the log of the
  // latest open only.
  mutable std::string last_log;
};

TEST_F(MiiResourceTest, NothingFoundGivesZeros) {
  EXPECT_EQ(mii_resources(), std::string(4096, '\0'));
  EXPECT_NE(last_log.find("no Mii resource file found, Miis will have nothing to be drawn from"),
            std::string::npos)
      << last_log;
  // Without a data folder only the two candidates in the working folder remain, and the result is
  // the same 4096 zeros.
  places.data_folder.reset();
  EXPECT_EQ(mii_resources(), std::string(4096, '\0'));
}

TEST_F(MiiResourceTest, SearchOrder) {
  struct Case {
    std::vector<std::pair<fsys::path, std::string>> files;
    std::string found;
  };
  const std::string big(3000, 'b');
  const Case cases[] = {
      {{{"cwd/sysdata/CFL_Res.dat", "1"}, {"cwd/CFL_Res.dat", "2"}, {"data/CFL_Res.dat", "4"}},
       "1"},
      // Empty files are passed over, wherever they are.
      {{{"cwd/sysdata/CFL_Res.dat", ""}, {"cwd/CFL_Res.dat", "2"}}, "2"},
      {{{"cwd/sysdata/CFL_Res.dat", ""}, {"data/sysdata/CFL_Res.dat", "3"}}, "3"},
      {{{"cwd/CFL_Res.dat", ""}, {"data/sysdata/CFL_Res.dat", ""}, {"data/CFL_Res.dat", big}}, big},
  };
  for (const auto& c : cases) {
    // The cases share one root, so all four candidates are removed before each. A name that does
    // not exist is no error for remove.
    for (const char* name : {"cwd/sysdata/CFL_Res.dat", "cwd/CFL_Res.dat",
                             "data/sysdata/CFL_Res.dat", "data/CFL_Res.dat"}) {
      fsys::remove(root / name);
    }
    for (const auto& [name, text] : c.files) put(root / name, text);
    EXPECT_EQ(mii_resources(), c.found);
  }
  // This is the log of the last case: 3000 bytes are reported in whole KiB, 3000 / 1024 = 2.
  EXPECT_NE(last_log.find("using the dumped Mii resources (2 KiB)"), std::string::npos) << last_log;

  // Built afresh on every open.
  put(root / "cwd" / "CFL_Res.dat", "new");
  // The big file is still in the data folder, but the working folder comes earlier in the order,
  // so the new text is found.
  EXPECT_EQ(mii_resources(), "new");
}

// A file past the largest the resources can be (sparse, so it costs no disk) is passed over for
// the next candidate, unread.
TEST_F(MiiResourceTest, AFileLargerThanTheResourcesCanBeIsPassedOver) {
  put(root / "cwd" / "sysdata" / "CFL_Res.dat", "x");
  // resize_file needs an existing file, hence the put before it. One byte past the bound is the
  // smallest size that must be passed over.
  fsys::resize_file(root / "cwd" / "sysdata" / "CFL_Res.dat", MII_RESOURCE_MAX_SIZE + 1);
  put(root / "cwd" / "CFL_Res.dat", "small");
  const std::string found = mii_resources();
  EXPECT_EQ(found.size(), 5u);
  EXPECT_TRUE(found == "small");
}

TEST_F(MiiResourceTest, FirstNonemptyFilePassesOverWhatCannotBeRead) {
  put(root / "file", "found");
  fsys::create_directory_symlink(root / "cwd", root / "dir-link");
  fsys::create_symlink(root / "file", root / "file-link");
  // The first four are a missing path, a directory, a link to a directory and a device. The fifth
  // is a link to a regular file, which is followed.
  const std::vector<fsys::path> candidates = {root / "missing",   root / "cwd",
                                              root / "dir-link",  "/dev/null",
                                              root / "file-link", root / "file"};
  EXPECT_EQ(first_nonempty_file(candidates, 100), Buffer({'f', 'o', 'u', 'n', 'd'}));
  EXPECT_EQ(first_nonempty_file(std::span(candidates).first(4), 100), std::nullopt);
  // At the bound a file is taken; one byte past it, passed over.
  EXPECT_EQ(first_nonempty_file(std::span(candidates).last(1), 5),
            Buffer({'f', 'o', 'u', 'n', 'd'}));
  EXPECT_EQ(first_nonempty_file(std::span(candidates).last(1), 4), std::nullopt);
  EXPECT_EQ(mii_resource_candidates({"", std::nullopt}),
            (std::vector<fsys::path>{"sysdata/CFL_Res.dat", "CFL_Res.dat"}));
}

TEST_F(MiiResourceTest, ReadHostFileKinds) {
  put(root / "file", "abcdef");
  fsys::create_symlink(root / "file", root / "link");
  // Here the limit cuts the result short instead of failing: 4 of the 6 bytes come back.
  // first_nonempty_file, in contrast, passes over a file larger than its bound.
  EXPECT_EQ(read_host_file(root / "file", 4, Links::Refuse), Buffer({'a', 'b', 'c', 'd'}));
  EXPECT_EQ(read_host_file(root / "link", 100, Links::Follow)->size(), 6u);
  // With Links::Refuse the link itself is judged, so it is not a file even though its target is
  // one.
  EXPECT_EQ(read_host_file(root / "link", 100, Links::Refuse).error(), ReadFailure::NotAFile);
  EXPECT_EQ(read_host_file(root / "cwd", 100, Links::Refuse).error(), ReadFailure::NotAFile);
  EXPECT_EQ(read_host_file(root / "missing", 100, Links::Refuse).error(), ReadFailure::Missing);
  // A path that leads through a regular file counts as missing, not as a wrong kind of file.
  EXPECT_EQ(read_host_file(root / "file" / "below", 100, Links::Refuse).error(),
            ReadFailure::Missing);
}

}  // namespace
}  // namespace velmor::core::services::system_archives
