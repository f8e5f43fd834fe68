// The PNG writer's two forms: a file put in place through its temporary, and the same bytes in
// memory, both read back by the picture reader.
#include "velmor-gpu/src/pack/png_write.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "testing/fixtures/temp_folder.hpp"
#include "velmor-gpu/src/pack/png_read.hpp"

namespace velmor::gpu::pack {
namespace {

namespace fs = std::filesystem;

// A 3 x 2 picture of distinct texels, alpha varying.
void rows_of(std::uint32_t y, std::span<std::uint32_t> row) {
  for (std::uint32_t x = 0; x < row.size(); ++x) {
    row[x] = (0x10 * (x + 1)) | ((0x40 * (y + 1)) << 8) | (0x7Fu << 16) | ((0x55 * x) << 24);
  }
}

TEST(PngWrite, TheFileAndTheMemoryFormWriteTheSameDecodablePicture) {
  velmor::testing::TempFolder scratch;
  const fs::path path = scratch.path() / "p.png";
  ASSERT_TRUE(write_png_rgba(path, 3, 2, rows_of));
  EXPECT_FALSE(fs::exists(scratch.path() / "p.png.tmp"));
  const auto bytes = encode_png_rgba(3, 2, rows_of);
  ASSERT_TRUE(bytes) << bytes.error();
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  EXPECT_EQ(*bytes, file);

  const auto picture = read_png_picture(path, false);
  ASSERT_TRUE(picture) << picture.error();
  ASSERT_EQ(picture->pixels.size(), 3U * 2U * 4U);
  std::vector<std::uint32_t> row(3);
  for (std::uint32_t y = 0; y < 2; ++y) {
    rows_of(y, row);
    for (std::uint32_t x = 0; x < 3; ++x) {
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(picture->pixels[(y * 3 + x) * 4 + static_cast<std::size_t>(c)],
                  static_cast<std::uint8_t>(row[x] >> (8 * c)))
            << x << "," << y << " channel " << c;
      }
    }
  }
}

TEST(PngWrite, AnImpossibleSideIsTheEncodersError) {
  const auto bytes = encode_png_rgba(0, 1, rows_of);
  ASSERT_FALSE(bytes);
  EXPECT_FALSE(bytes.error().empty());
}

}  // namespace
}  // namespace velmor::gpu::pack
