// Archive-path ids, the binary path record and the host folders of the archive ids.
#include "velmor-core/src/services/fs/archive_id.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::core::services::fs {
namespace {

// Words 0x11111111, 0x22222222, 0x33333333, then the bytes 44 55 ..., cut to `size`.
std::vector<std::uint8_t> path_of(std::size_t size) {
  // Fourteen bytes are the longest path the tests ask for; a smaller size drops bytes from the
  // end, and a larger one would append zeros.
  std::vector<std::uint8_t> bytes{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22,
                                  0x22, 0x33, 0x33, 0x33, 0x33, 0x44, 0x55};
  bytes.resize(size);
  return bytes;
}

// The sizes sit on both sides of each word boundary, because an id takes in a word once the path
// holds all four of its bytes. The extdata id has the second word as its low half and the third as
// its high half, so it is 0 below 8 bytes. The system save id has the first word on top, so 4 to 7
// bytes give 0x1111111100000000.
TEST(ArchivePath, IdsByPathLength) {
  struct Case {
    std::size_t size;
    std::uint64_t extdata;
    std::uint64_t system_save;
  };
  const Case cases[] = {
      {0, 0, 0},
      {3, 0, 0},
      {4, 0, 0x1111111100000000},
      {7, 0, 0x1111111100000000},
      {8, 0x22222222, 0x1111111122222222},
      {11, 0x22222222, 0x1111111122222222},
      {12, 0x3333333322222222, 0x1111111122222222},
      {14, 0x3333333322222222, 0x1111111122222222},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(fs_extdata_id(path_of(c.size)), c.extdata);
    EXPECT_EQ(fs_system_save_id(path_of(c.size)), c.system_save);
  }
}

TEST(ArchivePath, BinaryPathRecordNeedsTwelveBytes) {
  EXPECT_EQ(fs_read_binary_path12(path_of(11)), std::nullopt);
  // Words are little-endian: 00 7E 0F 00 reads as 0x000F7E00. The ninth byte is the media type,
  // and AA BB CC must not affect the record.
  const std::vector<std::uint8_t> ncch{0x00, 0x7E, 0x0F, 0x00, 0x00, 0x00,
                                       0x04, 0x00, 0x01, 0xAA, 0xBB, 0xCC};
  const auto record = fs_read_binary_path12(ncch);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (BinaryPath12{0x000F7E00, 0x00040000, MEDIA_SD}));
  EXPECT_EQ(record->title_id(), 0x00040000000F7E00u);
}

// The title id matters to the save data folder alone; the extdata and system save folders take
// their ids from the path. With 8 bytes the upper half of the extdata id is 0, hence
// 0000000022222222. Archives without a host folder and unknown ids give nullopt.
TEST(ArchiveFolder, HostFolderOfEachArchiveId) {
  const std::filesystem::path root = "/data/user";
  const std::uint64_t title = 0x00040000000F7E00;
  const auto eight = path_of(8);
  const auto twelve = path_of(12);
  struct Case {
    std::uint32_t id;
    const std::vector<std::uint8_t>* path;
    std::optional<std::filesystem::path> folder;
  };
  const Case cases[] = {
      {ARCHIVE_SELF_NCCH, &eight, std::nullopt},
      {ARCHIVE_SAVE_DATA, &eight, "/data/user/savedata/00040000000F7E00"},
      {ARCHIVE_EXT_SAVE_DATA, &eight, "/data/user/extdata/0000000022222222"},
      {ARCHIVE_SHARED_EXT_SAVE_DATA, &twelve, "/data/user/extdata/shared/3333333322222222"},
      {ARCHIVE_SYSTEM_SAVE_DATA, &eight, "/data/user/nand/system-save/1111111122222222"},
      {ARCHIVE_SDMC, &eight, "/data/user/sdmc"},
      {ARCHIVE_NCCH, &twelve, std::nullopt},
      {0x12345678, &eight, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(fs_archive_host_folder(root, title, c.id, *c.path), c.folder);
  }
  EXPECT_EQ(fs_storage_root(std::nullopt), "user");
  EXPECT_EQ(fs_storage_root(std::filesystem::path("/data")), "/data/user");
}

}  // namespace
}  // namespace velmor::core::services::fs
