// Copies of a tiled buffer's strips: which bytes they cover, and that writing them back never
// passes the buffer's end.
#include "velmor-gpu/src/raster/tile_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace velmor::gpu::raster::test {
namespace {

class TileBufferTest : public DrawFixture {};

TEST_F(TileBufferTest, StripsCoveringTheLines) {
  struct Case {
    const char* name;
    std::uint32_t width, height, first, end;
    std::uint32_t offset, length;  // in pixels
  };
  const Case cases[] = {
      {"one line", 16, 16, 3, 4, 0, 128},
      {"across a strip boundary", 16, 32, 7, 9, 0, 256},
      {"the last strip", 16, 32, 24, 32, 384, 128},
      {"a width not of whole tiles reaches one tile on", 20, 16, 8, 16, 128, 192},
      {"lines past the height stop there", 16, 16, 8, 40, 128, 128},
      {"no line", 16, 16, 5, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileBuffer b;
    read_tile_rows(context, GUEST_VRAM + 0x100, 2, c.width, c.height, c.first, c.end, b);
    EXPECT_EQ(b.offset, 2 * c.offset);
    EXPECT_EQ(b.bytes.size(), 2 * c.length);
    EXPECT_EQ(b.size, 2u * c.width * c.height);
    EXPECT_EQ(b.address, GUEST_VRAM + 0x100);
  }
}

// A height that is not a multiple of 8 leaves the last strip partly past the buffer: its bytes
// are read but only the buffer's own go back.
TEST_F(TileBufferTest, WriteBackStopsAtTheBufferEnd) {
  constexpr std::uint32_t AT = 0x1000;
  std::fill_n(vram().begin(), 0x2000, 0xAB);
  TileBuffer b;
  read_tile_rows(context, GUEST_VRAM + AT, 4, 8, 12, 8, 12, b);
  ASSERT_EQ(b.offset, 4u * 64);
  ASSERT_EQ(b.bytes.size(), 4u * 64);
  std::fill(b.bytes.begin(), b.bytes.end(), 0x5C);
  write_tile_rows(context, b);
  const std::size_t end = AT + 4 * 8 * 12;
  EXPECT_TRUE(std::all_of(vram().begin() + AT + b.offset, vram().begin() + end,
                          [](auto v) { return v == 0x5C; }));
  EXPECT_TRUE(
      std::all_of(vram().begin() + end, vram().begin() + 0x2000, [](auto v) { return v == 0xAB; }));
  EXPECT_TRUE(std::all_of(vram().begin(), vram().begin() + AT + b.offset,
                          [](auto v) { return v == 0xAB; }));
}

}  // namespace
}  // namespace velmor::gpu::raster::test
