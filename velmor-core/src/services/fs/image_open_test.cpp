// Opens without host folder: SelfNCCH kinds, the NCCH archive by media and title, the update,
// downloadable content and a mod layer, each read back through its file session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "velmor-core/testing/services/fs/fs_session_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using namespace fs_session_test_fixture;

constexpr std::uint32_t IMAGE_PATH_AT = GUEST + 0x200000;  // where file paths go
constexpr std::uint32_t IMAGE_PATH_EMPTY = 1;
constexpr std::uint32_t IMAGE_PATH_BINARY = 2;
constexpr std::uint32_t IMAGE_PATH_ASCII = 3;

// Drives open_without_host_folder directly: the helpers lay a file path in guest memory, open it,
// and read the registered file back through file requests, so the tests cover both the choice of
// file and the bytes served.
class ImageOpen : public FsSessionTest {
 protected:
  // A binary path of the words at IMAGE_PATH_AT.
  void binary_path(std::initializer_list<std::uint32_t> path_words) {
    // Words go to consecutive addresses from IMAGE_PATH_AT. Only the listed words are written, so
    // any beyond them keep what an earlier call left there.
    std::uint32_t at = IMAGE_PATH_AT;
    for (const std::uint32_t w : path_words) {
      system->memory->write_u32(at, w);
      at += 4;
    }
  }
  std::optional<std::uint32_t> open(std::uint32_t archive, std::optional<fs::BinaryPath12> record,
                                    std::uint32_t type, std::uint32_t size) {
    return Fs::open_without_host_folder(*system, archive, record, type, size, IMAGE_PATH_AT);
  }
  std::optional<std::uint32_t> open_ncch(std::uint8_t media, std::uint64_t title_id,
                                         std::uint32_t content, std::uint32_t kind,
                                         std::uint32_t access = 0) {
    // The file path holds access, content and kind in the order open_without_host_folder reads
    // them, while title and media go into the archive record, low half first. For
    // 0x0004009B00010402 the low word is 0x00010402 and the high word 0x0004009B.
    binary_path({access, content, kind});
    const fs::BinaryPath12 record{static_cast<std::uint32_t>(title_id),
                                  static_cast<std::uint32_t>(title_id >> 32), media};
    return open(fs::ARCHIVE_NCCH, record, IMAGE_PATH_BINARY, 12);
  }
  const std::string& path_of(std::uint32_t id) { return fs().files.at(id).path_text; }
  // The whole file through its session.
  std::vector<std::uint8_t> contents(std::uint32_t id) {
    request({0x08040000});
    EXPECT_TRUE(Fs::handle_file_request(*system, buffer(), word(0), id));
    // The size comes from the first reply and bounds the read that follows. It has to stay below
    // 0x200000 because the data lands at GUEST and the file paths begin at GUEST + 0x200000.
    const std::uint32_t size = word(2);
    EXPECT_LT(size, 0x200000u);
    EXPECT_TRUE(read(id, 0, size));
    // The second reply reports the number of bytes read, which must be the full size asked for.
    EXPECT_EQ(word(2), size);
    wake();
    return guest(GUEST, size);
  }
  // A RomFS file starts with the level-3 header, whose first word is its length.
  bool starts_at_level3(std::uint32_t id) {
    // The bytes 28 00 00 00 are the little-endian word 0x28. The size is tested first so that an
    // empty or very short file gives false instead of an access past the end.
    const auto bytes = contents(id);
    return bytes.size() >= 4 && bytes[0] == 0x28 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
  }
  // Whether the file's bytes hold the text.
  bool holds(std::uint32_t id, std::string_view wanted) {
    return text(contents(id)).find(wanted) != std::string::npos;
  }
};

TEST_F(ImageOpen, NothingOpensWithoutAGame) {
  // Without load_game there is no image, and both functions return before they look at the kind or
  // the title ID.
  EXPECT_FALSE(Fs::open_self_ncch(*system, 0));
  EXPECT_FALSE(Fs::open_sd_title(*system, velmor::testing::TITLE_ID, 0, 0));
  EXPECT_TRUE(fs().files.empty());
}

TEST_F(ImageOpen, SelfNcchKindsFromTheFilePath) {
  load_game();
  const std::vector<std::uint8_t> code(0x180, 0xC0);
  binary_path({2});
  auto id = open(fs::ARCHIVE_SELF_NCCH, std::nullopt, IMAGE_PATH_BINARY, 4);
  ASSERT_TRUE(id);
  EXPECT_EQ(path_of(*id), "exefs:/.code");
  EXPECT_EQ(contents(*id), code);
  binary_path({1});
  // Eight bytes are more than the one word needed; only the first word selects the kind.
  id = open(fs::ARCHIVE_SELF_NCCH, std::nullopt, IMAGE_PATH_BINARY, 8);
  ASSERT_TRUE(id);
  EXPECT_EQ(path_of(*id), "exefs:/.code");
  EXPECT_TRUE(std::holds_alternative<fs::MemoryFile>(fs().files.at(*id).kind));

  // Kind 0 from an empty, IMAGE_PATH_ASCII or short binary path; kind 5 without an update is the
  // same.
  binary_path({1});
  // The word 1 left at the path would open the code if it were read. Getting romfs:/ in each case
  // shows that type and size are judged before the memory is.
  const struct {
    std::uint32_t type;
    std::uint32_t size;
  } romfs_paths[] = {{IMAGE_PATH_EMPTY, 0}, {IMAGE_PATH_ASCII, 4}, {IMAGE_PATH_BINARY, 3}};
  for (const auto& p : romfs_paths) {
    id = open(fs::ARCHIVE_SELF_NCCH, std::nullopt, p.type, p.size);
    ASSERT_TRUE(id);
    EXPECT_EQ(path_of(*id), "romfs:/");
  }
  binary_path({5});
  id = open(fs::ARCHIVE_SELF_NCCH, std::nullopt, IMAGE_PATH_BINARY, 4);
  ASSERT_TRUE(id);
  EXPECT_EQ(path_of(*id), "romfs:/");
  EXPECT_TRUE(holds(*id, "hello from the game"));
  EXPECT_TRUE(starts_at_level3(*id));
  EXPECT_TRUE(std::holds_alternative<fs::ImageRegionFile>(fs().files.at(*id).kind));
}

TEST_F(ImageOpen, UnsupportedOpensWarnAndRegisterNothing) {
  load_game();
  // The capture starts after the game is loaded, so the lines counted below come from the opens
  // alone.
  ServiceLogCapture log;
  binary_path({3});
  EXPECT_FALSE(open(fs::ARCHIVE_SELF_NCCH, std::nullopt, IMAGE_PATH_BINARY, 4));
  EXPECT_FALSE(open(0x12345678, std::nullopt, IMAGE_PATH_BINARY, 12));
  // Eight bytes fall short of the three words an NCCH path needs, so this one is reported as an
  // unknown archive with the NCCH archive's own id.
  binary_path({0, 0});
  EXPECT_FALSE(open(fs::ARCHIVE_NCCH, std::nullopt, IMAGE_PATH_BINARY, 8));
  EXPECT_FALSE(open_ncch(fs::MEDIA_GAME_CARD, 0, 0, 0, 1));
  EXPECT_FALSE(open_ncch(3, 0x0004000000ABCD00, 0, 0));
  EXPECT_FALSE(open_ncch(fs::MEDIA_SD, 0x0004000000ABCD00, 0, 0));
  const std::string out = log.take();
  for (const char* line : {
           "fs: SelfNCCH path type 3 is not implemented",
           "fs: unknown archive 0x12345678",
           "fs: unknown archive 0x2345678A",
           "fs: NCCH archive access type 1 is not implemented",
           "fs: NCCH archive media type 3 is not implemented (0004000000ABCD00)",
           "fs: 0004000000ABCD00 is not on the SD card",
       }) {
    // There are six failing opens and six expected lines; a count of exactly one catches a missing
    // warning as well as a repeated one.
    EXPECT_EQ(occurrences(out, line), 1u) << line << "\n" << out;
  }
  EXPECT_TRUE(fs().files.empty());
}

TEST_F(ImageOpen, TheNcchArchiveByMediaAndTitle) {
  load_game();
  // Game card and the running title on the SD card behave as SelfNCCH.
  auto id = open_ncch(fs::MEDIA_GAME_CARD, 0, 0, 1);
  ASSERT_TRUE(id);
  EXPECT_EQ(path_of(*id), "exefs:/.code");
  id = open_ncch(fs::MEDIA_SD, velmor::testing::TITLE_ID, 0, 0);
  ASSERT_TRUE(id);
  EXPECT_EQ(path_of(*id), "romfs:/");
  // Internal memory holds the generated system data archives, read from memory.
  id = open_ncch(fs::MEDIA_NAND, 0x0004009B00010402, 0, 0);
  ASSERT_TRUE(id);
  EXPECT_EQ(path_of(*id), "nand:/region manifest");
  EXPECT_TRUE(std::holds_alternative<fs::MemoryFile>(fs().files.at(*id).kind));
  EXPECT_FALSE(contents(*id).empty());
  // No record counts as NAND with title ID 0, which holds nothing.
  binary_path({0, 0, 0});
  // The three zero words satisfy the size and access checks, so the open gets as far as the media
  // switch and fails there because the archive is not found.
  EXPECT_FALSE(open(fs::ARCHIVE_NCCH, std::nullopt, IMAGE_PATH_BINARY, 12));
}

TEST_F(ImageOpen, TheUpdateReplacesTheRomfsAndTheCode) {
  load_game();
  load_update();
  auto id = Fs::open_self_ncch(*system, 5);
  ASSERT_TRUE(id);
  EXPECT_EQ(path_of(*id), "patch:/");
  EXPECT_TRUE(holds(*id, "hello from the update"));
  EXPECT_TRUE(starts_at_level3(*id));
  // Kind 0 still means the base game's RomFS while an update is loaded; only kind 5 goes to the
  // update.
  id = Fs::open_self_ncch(*system, 0);
  ASSERT_TRUE(id);
  EXPECT_TRUE(holds(*id, "hello from the game"));
  id = Fs::open_self_ncch(*system, 1);  // the update's code comes first
  ASSERT_TRUE(id);
  // The update's code differs from the base's in both length and value, 0x80 bytes of 0xD0 against
  // 0x180 bytes of 0xC0, so neither can pass for the other.
  EXPECT_EQ(contents(*id), std::vector<std::uint8_t>(0x80, 0xD0));

  // The update's own title ID with kind 0 opens its RomFS.
  id = open_ncch(fs::MEDIA_SD, UPDATE_ID, 0, 0);
  ASSERT_TRUE(id);
  EXPECT_EQ(path_of(*id), "patch:/");
}

TEST_F(ImageOpen, DownloadableContentOpensOnlyItsRomfs) {
  load_game();
  install_dlc();
  ServiceLogCapture log;
  const auto id = open_ncch(fs::MEDIA_SD, DLC_ID, 0x10000, 0);  // only the low 16 bits count
  ASSERT_TRUE(id);
  EXPECT_EQ(path_of(*id), "dlc:/0");
  EXPECT_TRUE(holds(*id, "extra stage"));
  EXPECT_TRUE(starts_at_level3(*id));
  // Kind 1 is refused before the content is looked up, while index 2 in the next open passes the
  // kind check and fails at the lookup. Each leaves its own warning.
  EXPECT_FALSE(open_ncch(fs::MEDIA_SD, DLC_ID, 0, 1));
  EXPECT_FALSE(open_ncch(fs::MEDIA_SD, DLC_ID, 2, 0));
  const std::string out = log.take();
  // 65536 is 0x10000, the index as passed; its absence together with the line for content 0 shows
  // that the index was cut to 16 bits before it was logged.
  EXPECT_EQ(occurrences(out, "fs: opened DLC 0004008C000F7E00 content 65536"), 0u);
  // The size is shifted down by 10 bits, so a region under 1024 bytes prints as 0 KiB.
  EXPECT_EQ(occurrences(out, "fs: opened DLC 0004008C000F7E00 content 0, 0 KiB"), 1u) << out;
  EXPECT_EQ(
      occurrences(out, "fs: DLC 0004008C000F7E00 opened as path type 1, which DLC does not have"),
      1u);
  EXPECT_EQ(occurrences(out, "fs: DLC 0004008C000F7E00 has no content 2"), 1u);
}

TEST_F(ImageOpen, AModLayerIsReadThroughTheLayeredRomfs) {
  load_game();
  const std::filesystem::path mod = root / "mod";
  std::filesystem::create_directories(mod / "romfs" / "data");
  // The stream is a temporary that is flushed and closed at the end of this statement, so the file
  // is complete on disk before the layering below reads the folder.
  std::ofstream(mod / "romfs" / "data" / "hello.txt", std::ios::binary) << "HELLO FROM THE MOD";
  const std::vector<std::filesystem::path> mods = {mod};
  // Has to come before the open, because romfs_of looks at the image's layered form at that
  // moment; a file opened earlier would keep the plain region.
  ASSERT_EQ(::velmor::fs::layered_romfs(*system->image, mods), true);

  ServiceLogCapture log;
  const auto id = Fs::open_self_ncch(*system, 0);
  ASSERT_TRUE(id);
  EXPECT_EQ(path_of(*id), "romfs:/");
  EXPECT_TRUE(std::holds_alternative<fs::LayeredFile>(fs().files.at(*id).kind));
  EXPECT_EQ(occurrences(log.take(), "fs: opened romfs:/, 0 MiB"), 1u);
  EXPECT_TRUE(holds(*id, "HELLO FROM THE MOD"));
  EXPECT_TRUE(starts_at_level3(*id));
  // The mod's file takes the place of the game's file at the same path, so the original text must
  // be gone from the layered view.
  EXPECT_FALSE(holds(*id, "hello from the game"));
}

}  // namespace
}  // namespace velmor::core::services
