// One surface's bookkeeping without a device: rows in whole strips, the dirty bytes a guest range
// meets, whole strips of a range, the kept guest bytes and the reset after a restore.
#include "velmor-vulkan/src/renderer/surface.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <utility>
#include <vector>

namespace velmor::vulkan::renderer {
namespace {

using Marks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Bytes = std::vector<std::uint8_t>;

Surface surface_of(std::uint32_t address, std::uint32_t width, std::uint32_t height,
                   gpu::SurfaceFormat format = gpu::ColorFormat::Rgba8, bool tiled = false) {
  Surface s;
  s.address = address;
  s.width = width;
  s.height = height;
  s.format = format;
  s.tiled = tiled;
  return s;
}

TEST(SurfaceRows, MarkedRowsAreWholeStripsWithinTheHeight) {
  struct Case {
    const char* name;
    std::uint32_t height;
    Marks marks;  // in turn
    RowRange dirty;
  };
  const Case cases[] = {
      {"inside", 240, {{3, 9}}, {0, 16}},
      {"last strip", 240, {{236, 240}}, {232, 240}},
      {"widened to the height, not past it", 20, {{3, 5}, {17, 19}}, {0, 20}},
      {"first strip of 20", 20, {{3, 5}}, {0, 8}},
      {"widened downwards", 240, {{100, 101}, {9, 10}}, {8, 104}},
      {"end near the top of 32 bits", 240, {{0, 0xFFFFFFFA}}, {0, 240}},
      {"end at the last multiple of 8", 240, {{16, 0xFFFFFFF8}}, {16, 240}},
      {"rounded end equal to the height", 240, {{230, 233}}, {224, 240}},
      {"first past the height", 240, {{300, 310}}, {240, 240}},
      {"end 0 stays 0", 240, {{0, 0}}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface s = surface_of(0x1F000000, 8, c.height);
    for (const auto& [first, end] : c.marks) s.mark_rows_dirty(first, end);
    ASSERT_TRUE(s.dirty.has_value());
    EXPECT_EQ(*s.dirty, c.dirty);
    EXPECT_EQ(s.change_count, c.marks.size());
  }
  Surface all = surface_of(0x1F000000, 8, 21);
  all.mark_rows_dirty(8, 16);
  all.mark_all_dirty();
  EXPECT_EQ(all.dirty, (RowRange{0, 21}));
}

// Every change of rows or contents makes the read-backs and the screen image out of date.
TEST(SurfaceRows, ChangesMakeReadBacksOutOfDate) {
  const std::pair<const char*, std::function<void(Surface&)>> changes[] = {
      {"rows", [](Surface& s) { s.mark_rows_dirty(0, 8); }},
      {"all rows", [](Surface& s) { s.mark_all_dirty(); }},
      {"forgotten", [](Surface& s) { s.forget_recordings(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    Surface s = surface_of(0x1F000000, 8, 16);
    s.change_count = 41;
    s.cpu_copy.emplace().current = true;
    s.cpu_copy->serial = 3;
    s.screen_copy.emplace().copy = *s.cpu_copy;
    s.screen_image.emplace().state = ScreenImageState::Current;
    s.twin_screen_image.emplace().state = ScreenImageState::Current;
    change(s);
    EXPECT_EQ(s.change_count, 42u);
    EXPECT_FALSE(s.cpu_copy->current);
    EXPECT_FALSE(s.screen_copy->copy.current);
    EXPECT_EQ(s.screen_image->state, ScreenImageState::Made);
    EXPECT_EQ(s.cpu_copy->serial, 3u);
  }
}

TEST(SurfaceBytes, BytesPerPixel) {
  const std::pair<gpu::SurfaceFormat, std::uint32_t> cases[] = {
      {gpu::ColorFormat::Rgba8, 4},  {gpu::ColorFormat::Rgb8, 3},  {gpu::ColorFormat::Rgb565, 2},
      {gpu::ColorFormat::Rgb5A1, 2}, {gpu::ColorFormat::Rgba4, 2}, {gpu::DepthFormat{2}, 2},
      {gpu::DepthFormat{3}, 3},      {gpu::DepthFormat{4}, 4},
  };
  for (const auto& [format, bytes] : cases) {
    const Surface s = surface_of(0x1F000000, 10, 3, format);
    EXPECT_EQ(s.bytes_per_pixel(), bytes);
    EXPECT_EQ(s.byte_length(), 30u * bytes);
  }
}

// A 16 x 32 RGBA8 surface at 0x1000 (64-byte rows), all rows dirty; the CPU filled bytes
// [0x200, 0x400) of it.
TEST(SurfaceBytes, DirtyOverlapLeavesTheStaleBytesOut) {
  Surface s = surface_of(0x1000, 16, 32);
  EXPECT_FALSE(s.dirty_overlap(0x1000, 0x800)) << "nothing drawn";
  s.mark_all_dirty();
  struct Case {
    std::uint32_t start;
    std::uint32_t len;
    bool plain;  // without stale bytes
    bool stale;
  };
  const Case cases[] = {
      {0x1000, 0x10, true, true},     // before the stale bytes
      {0x11F0, 0x10, true, true},     // the last bytes before them
      {0x1200, 0x200, true, false},   // exactly the stale bytes
      {0x1250, 0x10, true, false},    // inside them
      {0x1400, 0x10, true, true},     // the first bytes after them
      {0x17F0, 0x100, true, true},    // the last dirty bytes and past them
      {0x11F0, 0x220, true, true},    // across them
      {0x0F00, 0x100, false, false},  // ending where the surface starts
      {0x1800, 0x10, false, false},   // starting where it ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.start << "+" << c.len);
    s.stale.reset();
    EXPECT_EQ(s.dirty_overlap(c.start, c.len), c.plain);
    s.stale = ByteRange{0x200, 0x400};
    EXPECT_EQ(s.dirty_overlap(c.start, c.len), c.stale);
  }

  // Only rows 8 to 16 drawn: bytes [0x1200, 0x1400), all of them stale.
  s.dirty = RowRange{8, 16};
  s.stale = ByteRange{0x180, 0x480};
  EXPECT_FALSE(s.dirty_overlap(0x1000, 0x800));
  s.stale = ByteRange{0x280, 0x300};
  EXPECT_TRUE(s.dirty_overlap(0x1200, 0x10));
  EXPECT_FALSE(s.dirty_overlap(0x1000, 0x200));
}

TEST(SurfaceBytes, NoBytesNoOverlapNoTileRows) {
  for (Surface s : {surface_of(0x1000, 0, 16, gpu::ColorFormat::Rgba8, true),
                    surface_of(0x1000, 16, 0, gpu::ColorFormat::Rgba8, true)}) {
    s.mark_all_dirty();
    s.mark_rows_dirty(0, 16);
    EXPECT_FALSE(s.dirty_overlap(0x0, 0xFFFFFFFF));
    EXPECT_FALSE(s.dirty_overlap(0x1000, 0x10));
    EXPECT_FALSE(s.tile_rows_of_range(0x1000, 0x10));
    EXPECT_FALSE(s.tile_rows_of_range(0x0, 0xFFFFFFFF));
  }
}

// A range at the top of the address space reaches the surface there: its end is not taken
// modulo 2^32.
TEST(SurfaceBytes, RangesAtTheTopOfTheAddressSpaceDoNotWrap) {
  Surface s = surface_of(0xFFFFF000, 16, 64);  // its last byte is 0xFFFFFFFF
  s.mark_all_dirty();
  EXPECT_TRUE(s.dirty_overlap(0xFFFFFF00, 0x200));
  EXPECT_FALSE(s.dirty_overlap(0x00000000, 0x100));
}

// A tiled 16 x 32 RGBA8 surface at 0x2000: 64-byte rows, 512-byte strips, 2,048 bytes.
TEST(SurfaceBytes, TileRowsOfRange) {
  struct Case {
    const char* name;
    std::uint32_t start;
    std::uint32_t len;
    std::optional<RowRange> rows;
  };
  const Case cases[] = {
      {"the whole surface", 0x2000, 0x800, std::nullopt},
      {"more than the whole surface", 0x1000, 0x2000, std::nullopt},
      {"one strip in to past the end", 0x2200, 0x1000, RowRange{8, 32}},
      {"the first strip", 0x2000, 0x200, RowRange{0, 8}},
      {"from before it into it", 0x1000, 0x1400, RowRange{0, 16}},
      {"two strips in the middle", 0x2200, 0x400, RowRange{8, 24}},
      {"a start inside a strip", 0x2100, 0x300, std::nullopt},
      {"an end inside a strip", 0x2200, 0x100, std::nullopt},
      {"ending at its address", 0x1000, 0x1000, std::nullopt},
      {"before it", 0x1000, 0x100, std::nullopt},
      {"after it", 0x2800, 0x200, std::nullopt},
  };
  const Surface tiled = surface_of(0x2000, 16, 32, gpu::ColorFormat::Rgba8, true);
  const Surface linear = surface_of(0x2000, 16, 32, gpu::ColorFormat::Rgba8, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tiled.tile_rows_of_range(c.start, c.len), c.rows);
    EXPECT_EQ(linear.tile_rows_of_range(c.start, c.len), std::nullopt);
  }
  // 20 rows: the last strip is short, so running to the end is no whole strip.
  const Surface short_strip = surface_of(0x2000, 16, 20, gpu::ColorFormat::Rgba8, true);
  EXPECT_EQ(short_strip.tile_rows_of_range(0x2200, 0x1000), std::nullopt);
  EXPECT_EQ(short_strip.tile_rows_of_range(0x2000, 0x200), (RowRange{0, 8}));
}

TEST(SurfaceKept, AZeroBufferKeepsOnlyItsValue) {
  Surface s = surface_of(0x1F000000, 16, 8);  // 512 bytes
  s.keep_contents(Bytes(512, 0));
  EXPECT_EQ(s.kept_value, 0u);
  EXPECT_TRUE(s.kept.empty());
  struct Case {
    std::uint64_t from;
    std::uint64_t to;
    Bytes bytes;
    bool matches;
  };
  const Case cases[] = {
      {0, 4, Bytes(4, 0), true},
      {4, 64, Bytes(60, 0), true},
      {0, 512, Bytes(512, 0), true},
      {508, 512, Bytes(4, 0), true},
      {6, 9, Bytes(3, 0), true},  // zeros wherever they start
      {8, 12, Bytes{0, 0, 1, 0}, false},
      {508, 516, Bytes(8, 0), false},  // past the end
      {0, 8, Bytes(4, 0), false},      // another length than the offsets say
      {8, 4, Bytes{}, true},           // an empty write changes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << ".." << c.to);
    EXPECT_EQ(s.write_matches_contents(c.from, c.to, c.bytes), c.matches);
  }
  EXPECT_TRUE(s.kept.empty()) << "comparing materialises nothing";
}

TEST(SurfaceKept, OneColourKeptAsItsValueAndMaterialisedOnRequest) {
  Surface s = surface_of(0x1F000000, 10, 6);
  Bytes colour;
  for (int i = 0; i < 60; ++i) colour.insert(colour.end(), {0x44, 0x33, 0x22, 0x11});
  s.keep_contents(colour);
  EXPECT_EQ(s.kept_value, 0x11223344u);
  EXPECT_TRUE(s.kept.empty());

  // A write inside a pixel meets the value's bytes from that byte on.
  EXPECT_TRUE(s.write_matches_contents(4, 8, Bytes{0x44, 0x33, 0x22, 0x11}));
  EXPECT_TRUE(s.write_matches_contents(1, 5, Bytes{0x33, 0x22, 0x11, 0x44}));
  EXPECT_FALSE(s.write_matches_contents(1, 5, Bytes{0x44, 0x33, 0x22, 0x11}));
  EXPECT_TRUE(s.write_matches_contents(6, 7, Bytes{0x22}));

  EXPECT_EQ(s.kept_contents(), colour);
  EXPECT_FALSE(s.kept_value.has_value());
  EXPECT_EQ(s.kept.size(), 10u * 6 * 4);
  EXPECT_TRUE(s.write_matches_contents(1, 5, Bytes{0x33, 0x22, 0x11, 0x44}));
}

TEST(SurfaceKept, ValuesOfEachPixelSize) {
  struct Case {
    gpu::SurfaceFormat format;
    Bytes pixel;
    std::uint32_t value;
  };
  const Case cases[] = {
      {gpu::ColorFormat::Rgb8, {0xAA, 0xBB, 0xCC}, 0xCCBBAA},
      {gpu::ColorFormat::Rgb565, {0x12, 0xF0}, 0xF012},
      {gpu::DepthFormat{2}, {0xFF, 0xFF}, 0xFFFF},
      {gpu::DepthFormat{3}, {1, 2, 3}, 0x030201},
      {gpu::DepthFormat{4}, {1, 2, 3, 4}, 0x04030201},
  };
  for (const Case& c : cases) {
    Surface s = surface_of(0x1F000000, 8, 8, c.format);
    Bytes whole;
    for (int i = 0; i < 64; ++i) whole.insert(whole.end(), c.pixel.begin(), c.pixel.end());
    s.keep_contents(whole);
    EXPECT_EQ(s.kept_value, c.value);
    EXPECT_EQ(s.kept_contents(), whole);
  }
}

// Only the whole buffer of one value is kept as the value; anything else as bytes.
TEST(SurfaceKept, CopiesOtherwise) {
  Surface s = surface_of(0x1F000000, 4, 4);  // 64 bytes
  s.kept_value = 7;
  s.keep_contents(Bytes(32, 0));
  EXPECT_FALSE(s.kept_value.has_value());
  EXPECT_EQ(s.kept, Bytes(32, 0));

  Bytes random(64);
  std::iota(random.begin(), random.end(), std::uint8_t{1});
  s.keep_contents(random);
  EXPECT_FALSE(s.kept_value.has_value());
  EXPECT_EQ(s.kept_contents(), random);
  EXPECT_TRUE(s.write_matches_contents(0, 64, random));
  EXPECT_TRUE(s.write_matches_contents(10, 12, Bytes{11, 12}));
  EXPECT_FALSE(s.write_matches_contents(10, 12, Bytes{11, 13}));
  Bytes longer = random;
  longer.push_back(65);
  EXPECT_FALSE(s.write_matches_contents(0, 65, longer)) << "one byte longer than kept";
  EXPECT_FALSE(s.write_matches_contents(12, 10, Bytes{}));
}

TEST(SurfaceKept, ForgettingResetsEveryRecord) {
  Surface s = surface_of(0x1F000000, 8, 16, gpu::DepthFormat{4}, true);
  s.kept = Bytes(512, 3);
  s.kept_value = 9;
  s.dirty = RowRange{0, 8};
  s.read_watched = RowRange{0, 8};
  s.write_watched = RowRange{0, 16};
  s.cleared = RowRange{0, 8};
  s.stale = ByteRange{0, 4};
  s.valid = true;
  s.twin_current = true;
  s.cpu_copy.emplace().current = true;
  s.forget_recordings();
  EXPECT_TRUE(s.kept.empty());
  EXPECT_FALSE(s.kept_value || s.dirty || s.read_watched || s.write_watched || s.cleared ||
               s.stale);
  EXPECT_FALSE(s.valid || s.twin_current || s.cpu_copy->current);
  EXPECT_EQ(s.change_count, 1u);
  EXPECT_EQ(s.address, 0x1F000000u);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
