// Texts of every FsError variant, and RomImage mapping and reads.
#include "velmor-fs/src/fs_error.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/fixtures/temp_folder.hpp"
#include "velmor-fs/src/rom_image.hpp"

namespace velmor::fs {
namespace {

TEST(FsError, TextsOfEveryVariant) {
  struct Case {
    FsError error;
    const char* text;
  };
  const Case cases[] = {
      {FsError::io("No such file or directory (os error 2)"),
       "i/o error: No such file or directory (os error 2)"},
      {FsError::bad_magic({'N', 'C', 'C', 'H'}, {0, 1, 2, 255}, 0x100),
       "bad magic at 0x100: expected [78, 67, 67, 72], got [0, 1, 2, 255]"},
      {FsError::out_of_bounds(0x1AB0, 176),
       "read past end of data: offset 0x1AB0 in a 176-byte region"},
      {FsError::out_of_bounds(0, 0), "read past end of data: offset 0x0 in a 0-byte region"},
      {FsError::unrecognized_format(), "unrecognized ROM format"},
      {FsError::no_executable_partition(), "cartridge has no executable partition"},
      {FsError::ncch_encrypted(1),
       "this NCCH is encrypted (crypto method 0x01); Velmor needs a decrypted dump"},
      {FsError::ncch_encrypted(0xAB),
       "this NCCH is encrypted (crypto method 0xAB); Velmor needs a decrypted dump"},
      {FsError::cia_encrypted(), "this .cia is encrypted; Velmor needs a decrypted one"},
      {FsError::cia_not_a_game("an update"), "this .cia is an update, not a game"},
      {FsError::malformed_cia("unknown TMD signature type"),
       "malformed CIA: unknown TMD signature type"},
      {FsError::romfs_unreadable("x"),
       "the RomFS can't be read, the dump is still partly encrypted or damaged: x"},
      {FsError::no_code_section(), "ExeFS has no .code section"},
      {FsError::malformed_blz("y"), "malformed BLZ stream: y"},
      {FsError::malformed_romfs("z"), "malformed RomFS: z"},
      {FsError::path_not_found("a/b"), "path not found in RomFS: a/b"},
      {FsError::malformed_patch("w"), "malformed patch: w"},
      {FsError::patch_source_mismatch(), "the patch is for another version of the file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

class RomImageTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = folder_.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  velmor::testing::TempFolder folder_;
};

TEST_F(RomImageTest, MapsAndReadsAcrossTheEnd) {
  std::vector<std::uint8_t> bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  auto image = map_file(write("image.bin", bytes));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ((*image)->length(), 64u);
  EXPECT_EQ((*image)->bytes()[63], 63);

  std::vector<std::uint8_t> buffer(16, 0xEE);
  EXPECT_TRUE((*image)->read_at(8, buffer).has_value());
  EXPECT_EQ(buffer[0], 8);

  std::fill(buffer.begin(), buffer.end(), 0xEE);
  auto past = (*image)->read_at(56, buffer);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message(), "malformed RomFS: a file runs past the end of the image");
  EXPECT_EQ(buffer[7], 63);    // the bytes that exist are copied
  EXPECT_EQ(buffer[8], 0xEE);  // the rest is left alone

  EXPECT_TRUE((*image)->read_at(1000, std::span<std::uint8_t>{}).has_value());
  EXPECT_FALSE((*image)->read_at(1000, buffer).has_value());
}

TEST_F(RomImageTest, EmptyFileAndMissingFile) {
  auto empty = map_file(write("empty.bin", {}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->length(), 0u);
  EXPECT_TRUE((*empty)->bytes().empty());

  auto missing = map_file(folder_.path() / "no-such-file");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), FsError::Kind::Io);
  EXPECT_EQ(missing.error().message(), "i/o error: No such file or directory (os error 2)");
}

TEST_F(RomImageTest, SharedHandleOutlivesItsCreator) {
  RomImageRef kept;
  {
    auto image = map_file(write("shared.bin", {1, 2, 3}));
    ASSERT_TRUE(image.has_value());
    kept = *image;
  }
  EXPECT_EQ(kept->bytes()[2], 3);
}

}  // namespace
}  // namespace velmor::fs
