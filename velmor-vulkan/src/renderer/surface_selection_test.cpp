// Surfaces picked by guest range, dirty rows and format; CPU fills that need a write-back or
// mark bytes stale; the log texts; surfaces a draw makes not valid. No device needed.
#include "velmor-vulkan/src/renderer/surface_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::vulkan::renderer {
namespace {

constexpr std::uint32_t VRAM = 0x1F000000;

// Linear unless asked otherwise, and valid from the start so that a test can see the flag drop.
Surface selection_surface(std::uint32_t address, std::uint32_t width, std::uint32_t height,
                          gpu::SurfaceFormat format, bool tiled = false) {
  Surface s;
  s.address = address;
  s.width = width;
  s.height = height;
  s.format = format;
  s.tiled = tiled;
  s.valid = true;
  return s;
}

// 0: RGBA8 [0x000, 0x400), all dirty; 1: D24S8 [0x400, 0x800), rows 0-8 dirty ([0x400, 0x600));
// 2: RGB565 [0x200, 0x400), clean; 3: D16 without bytes; 4: RGBA8 at 0x1F100000, all dirty.
std::vector<Surface> five_surfaces() {
  std::vector<Surface> s;
  s.push_back(selection_surface(VRAM, 16, 16, gpu::ColorFormat::Rgba8));
  s.push_back(selection_surface(VRAM + 0x400, 16, 16, gpu::DepthFormat{4}, true));
  s.push_back(selection_surface(VRAM + 0x200, 16, 16, gpu::ColorFormat::Rgb565));
  // A width of 0 leaves this surface without bytes. It is still marked dirty below, which
  // separates the checks on dirty rows from those on byte ranges.
  s.push_back(selection_surface(VRAM + 0x300, 0, 16, gpu::DepthFormat{2}));
  s.push_back(selection_surface(VRAM + 0x100000, 16, 16, gpu::ColorFormat::Rgba8));
  s[0].mark_all_dirty();
  // Eight of the 16 rows at 64 bytes each, so the second half of this surface is in range tests
  // but not in dirty ones.
  s[1].mark_rows_dirty(0, 8);
  s[3].mark_all_dirty();
  s[4].mark_all_dirty();
  return s;
}

TEST(SurfaceSelection, ByRangeDepthAndDirtyRows) {
  const std::vector<Surface> s = five_surfaces();
  struct Case {
    std::uint32_t start;
    std::uint32_t len;
    SurfaceList overlapping;
    SurfaceList depth;
    SurfaceList dirty;  // of the overlapping ones
  };
  // The first range, [0x300, 0x500), crosses from surfaces 0 and 2 into 1, and the clean surface 2
  // drops out of the dirty list. 0x600 is where surface 1's undrawn rows begin, 0x3FF is the last
  // byte before it, and the final range ends exactly where surface 0 starts.
  const Case cases[] = {
      {VRAM + 0x300, 0x200, {0, 1, 2}, {1}, {0, 1}},
      {VRAM + 0x600, 0x10, {1}, {1}, {}},
      {VRAM + 0x3FF, 1, {0, 2}, {}, {0}},
      {VRAM + 0x400, 0, {}, {}, {}},
      {VRAM, 0x2000000, {0, 1, 2, 4}, {1}, {0, 1, 4}},
      {VRAM - 0x100, 0x100, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.start << "+" << c.len);
    EXPECT_EQ(surfaces_overlapping(s, c.start, c.len), c.overlapping);
    EXPECT_EQ(depth_surfaces_overlapping(s, c.start, c.len), c.depth);
    EXPECT_EQ(dirty_overlapping(s, c.overlapping, c.start, c.len), c.dirty);
  }
  // Index 99 is past the five surfaces and is left out, while the order of the others is kept.
  EXPECT_EQ(dirty_overlapping(s, {0, 99, 4}, VRAM, 0x2000000), (SurfaceList{0, 4}));
  // Surface 3 is listed although it has no bytes, because only the presence of dirty rows is asked
  // for.
  EXPECT_EQ(dirty_surfaces(s), (SurfaceList{0, 1, 3, 4}));
}

TEST(SurfaceSelection, DirtyColourSurfaces) {
  const std::vector<Surface> s = five_surfaces();
  const std::vector<gpu::GuestRange> none;
  // Surfaces 1 and 3 are dirty as well but are depth surfaces, so they are missing even when no
  // range narrows the choice.
  EXPECT_EQ(dirty_color_surfaces(s, none), (SurfaceList{0, 4}));
  const std::vector<gpu::GuestRange> second_only = {{VRAM + 0x100000, 4}};
  EXPECT_EQ(dirty_color_surfaces(s, second_only), (SurfaceList{4}));
  // The first range covers just the depth surface and the second starts where it ends, so no
  // colour surface is met.
  const std::vector<gpu::GuestRange> depth_only = {{VRAM + 0x400, 0x400}, {VRAM + 0x800, 0x10}};
  EXPECT_EQ(dirty_color_surfaces(s, depth_only), SurfaceList{});
  // The ranges are given in descending order to show that the result follows the surfaces and not
  // the ranges.
  const std::vector<gpu::GuestRange> both = {{VRAM + 0x100000, 4}, {VRAM + 0x10, 4}};
  EXPECT_EQ(dirty_color_surfaces(s, both), (SurfaceList{0, 4}));
}

// A tiled 16 x 32 surface at VRAM (3-byte pixels: 48-byte rows, 384-byte strips; 4-byte pixels:
// 64-byte rows, 512-byte strips), all dirty.
TEST(SurfaceFills, WhichFillsNeedAWriteBackFirst) {
  struct Case {
    const char* name;
    gpu::SurfaceFormat format;
    bool tiled;
    std::uint32_t start;  // from VRAM
    std::uint32_t len;
    std::uint32_t pattern;
    bool write_back;
  };
  // Offsets 384 to 1,152 are exactly two strips of 3-byte pixels, so there the pattern width alone
  // decides. The 100-byte fill stops inside a strip, the linear surface has no strips to clear,
  // and 2,048 bytes cover the whole 1,536-byte surface, which makes the pattern irrelevant.
  const Case cases[] = {
      {"3-byte pixels, 2-byte pattern, part", gpu::ColorFormat::Rgb8, true, 0x10, 0x20, 2, true},
      {"3-byte pixels, 2-byte pattern, whole strips", gpu::ColorFormat::Rgb8, true, 384, 768, 2,
       true},
      {"3-byte pixels, 3-byte pattern, whole strips", gpu::ColorFormat::Rgb8, true, 384, 768, 3,
       false},
      {"3-byte pixels, 3-byte pattern, part of a strip", gpu::ColorFormat::Rgb8, true, 384, 100, 3,
       true},
      {"4-byte pixels, 2-byte pattern, whole strips", gpu::ColorFormat::Rgba8, true, 512, 512, 2,
       false},
      {"4-byte pixels, 4-byte pattern, linear", gpu::ColorFormat::Rgba8, false, 512, 512, 4, true},
      {"D24S8, 4-byte pattern, a strip", gpu::DepthFormat{4}, true, 0, 512, 4, false},
      {"the surface inside the fill", gpu::ColorFormat::Rgb8, true, 0, 2048, 2, false},
      {"a fill past the surface", gpu::ColorFormat::Rgb8, true, 0x10000, 0x10, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Surface> s = {selection_surface(VRAM, 16, 32, c.format, c.tiled)};
    s[0].mark_all_dirty();
    // Summed in 64 bits, as the function expects the fill's end unwrapped.
    const std::uint64_t end = std::uint64_t{VRAM} + c.start + c.len;
    EXPECT_EQ(fill_needs_write_back(s[0], VRAM + c.start, c.len, end, c.pattern), c.write_back);
    // The list form must agree with the single check, so it holds the one surface or nothing.
    EXPECT_EQ(fill_write_back_candidates(s, VRAM + c.start, c.len, end, c.pattern).size(),
              c.write_back ? 1u : 0u);
    // Nothing drawn there: no fill needs a write-back.
    s[0].dirty.reset();
    EXPECT_FALSE(fill_needs_write_back(s[0], VRAM + c.start, c.len, end, c.pattern));
  }
}

TEST(SurfaceFills, OneStaleRangePerSurface) {
  std::vector<Surface> s = {selection_surface(VRAM, 16, 32, gpu::ColorFormat::Rgb8, true)};
  s[0].mark_all_dirty();  // 1,536 bytes
  struct Step {
    const char* name;
    std::uint32_t start;  // from VRAM, may lie before it
    std::uint32_t len;
    bool write_back;
    ByteRange stale;
  };
  // The steps share one surface and each starts from the stale range the previous one left, so
  // their order matters. The fifth is cut to [0x5F0, 0x600), lies apart from [0, 0x40) and is kept
  // for a write-back; the last covers everything and merges.
  const Step steps[] = {
      {"the first fill marks its bytes", 0x10, 0x20, false, {0x10, 0x30}},
      {"a second one apart from them is written back", 0x100, 0x10, true, {0x10, 0x30}},
      {"one touching them widens them", 0x30, 0x10, false, {0x10, 0x40}},
      {"from before the surface", 0xFFFFFFF0, 0x20, false, {0, 0x40}},
      {"past its end", 0x5F0, 0x100, true, {0, 0x40}},
      {"over all of it", 0, 0x600, false, {0, 0x600}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Reset for each step, so that a cleared flag can come only from the step being checked.
    s[0].valid = true;
    SurfaceList list = {0};
    // The sum wraps on purpose for the fourth step: VRAM + 0xFFFFFFF0 is 16 bytes before the
    // surface, and 0x20 bytes from there reach offset 0x10, where the stale range begins.
    mark_stale_or_keep(s, list, VRAM + step.start, step.len);
    EXPECT_EQ(list.size(), step.write_back ? 1u : 0u);
    EXPECT_EQ(s[0].stale, step.stale);
    // A surface kept for a write-back was not touched, so it stays valid.
    EXPECT_EQ(s[0].valid, step.write_back) << "a surface marked stale is not valid";
  }
}

TEST(SurfaceSelection, LogTexts) {
  std::vector<Surface> s = five_surfaces();
  s[1].stale = ByteRange{4, 8};
  // Surface 1 is dirty and its copy is current, which gives cap=true; surface 4 gets a copy that
  // is not marked current, so it shows false although it is dirty.
  s[1].cpu_copy.emplace().current = true;
  s[4].cleared = RowRange{8, 16};
  s[4].cpu_copy.emplace();
  // Index 7 is past the end and yields no line instead of a blank one.
  EXPECT_EQ(describe_surfaces(s, {0, 1, 7}),
            (std::vector<std::string>{"1f000000 16x16 Color(Rgba8) tiled false",
                                      "1f000400 16x16 Depth(4) tiled true"}));
  EXPECT_EQ(describe_overlap(s, {1, 2, 4}),
            (std::vector<std::string>{
                "#1(addr=0x1f000400..0x1f000800 16x16 Depth(4) tiled=true dirty=Some((0, 8)) "
                "cleared=None stale=Some((4, 8)) cap=true)",
                "#2(addr=0x1f000200..0x1f000400 16x16 Color(Rgb565) tiled=false dirty=None "
                "cleared=None stale=None cap=false)",
                "#4(addr=0x1f100000..0x1f100400 16x16 Color(Rgba8) tiled=false dirty=Some((0, 16)) "
                "cleared=Some((8, 16)) stale=None cap=false)"}));
}

// Surface 0 (RGBA8, 64-byte rows, 32 rows at VRAM) drew rows 9 to 15, so strips 8 to 16:
// bytes [0x200, 0x400).
TEST(SurfaceInvalidation, OnlySurfacesOverTheDrawnStripsBecomeNotValid) {
  std::vector<Surface> s;
  s.push_back(selection_surface(VRAM, 16, 32, gpu::ColorFormat::Rgba8, true));
  s.push_back(selection_surface(VRAM, 16, 8, gpu::ColorFormat::Rgba8));           // rows 0-8
  s.push_back(selection_surface(VRAM + 0x400, 16, 16, gpu::ColorFormat::Rgba8));  // rows 16-32
  // Two bytes at [0x3FF, 0x401), of which only the first lies in the drawn strips.
  s.push_back(selection_surface(VRAM + 0x3FF, 1, 1, gpu::ColorFormat::Rgb565));   // one byte in
  s.push_back(selection_surface(VRAM, 16, 32, gpu::DepthFormat{4}, true));       // the other target
  s.push_back(selection_surface(VRAM + 0x300, 0, 4, gpu::ColorFormat::Rgba8));   // no bytes
  s.push_back(selection_surface(VRAM + 0x1FF, 1, 1, gpu::ColorFormat::Rgb565));  // [0x1FF, 0x201)

  invalidate_overlapping_surfaces(s, 0, 9, 15, true, 4);
  // Surfaces 1 and 2 end and begin exactly at the drawn bytes' edges and stay valid; 3 and 6 reach
  // one byte inside and do not. Surface 4 is spared, 5 has no bytes, and 0 is the drawn surface
  // itself.
  const bool valid_after[] = {true, true, true, false, true, true, false};
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].valid, valid_after[i]) << i;

  // The function only ever clears the flag, so it is set again before each further call.
  for (Surface& each : s) each.valid = true;
  invalidate_overlapping_surfaces(s, 0, 9, 15, false, 4);
  EXPECT_FALSE(s[4].valid) << "not spared";

  // An end row below the first covers no byte.
  for (Surface& each : s) each.valid = true;
  // Widened to strips, row 20 goes down to 16 and row 3 up to 8, so the end is still below the
  // first row and the byte range is empty.
  invalidate_overlapping_surfaces(s, 0, 20, 3, false, 0);
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_TRUE(s[i].valid) << i;
  // An index past the end returns before any surface is looked at.
  invalidate_overlapping_surfaces(s, 99, 0, 32, false, 0);
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_TRUE(s[i].valid) << i;
}

}  // namespace
}  // namespace velmor::vulkan::renderer
