// The searches over surfaces without a device: the texture ranking and its depth rule, the
// texture's conflicts, display-transfer sources and framebuffer matches; the scales and the
// refused keys; the depth values a load stores.
#include "velmor-vulkan/src/renderer/surface_search.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmor-vulkan/src/renderer/surface_keys.hpp"
#include "velmor-vulkan/src/renderer/surface_pixels.hpp"

namespace velmor::vulkan::renderer {
namespace {

constexpr std::uint32_t AT = 0x1F000000;

// Builds a valid surface with no dirty, cleared or stale ranges, so each test adds only the state
// it is about.
Surface searched(std::uint32_t address, std::uint32_t width, std::uint32_t height,
                 gpu::SurfaceFormat format, bool tiled = true) {
  Surface s;
  s.address = address;
  s.width = width;
  s.height = height;
  s.format = format;
  s.tiled = tiled;
  s.valid = true;
  return s;
}

// 32 x 32 RGBA8 has 1,024-byte strips.
TEST(SurfaceSearch, TexturesRankByRowsThenDrawnRowsThenHeightLaterWinningTies) {
  std::vector<Surface> s{
      searched(AT, 32, 16, gpu::ColorFormat::Rgba8),         // 0: rows 8-16 from strip 1
      searched(AT, 32, 64, gpu::ColorFormat::Rgba8),         // 1: holds every row
      searched(AT + 1024, 32, 32, gpu::ColorFormat::Rgba8),  // 2: starts at the texture, all rows
      searched(AT, 32, 64, gpu::ColorFormat::Rgb565),        // other format
      searched(AT, 16, 64, gpu::ColorFormat::Rgba8),         // other width
      searched(AT, 32, 64, gpu::ColorFormat::Rgba8, false),  // linear
      searched(AT + 512, 32, 64, gpu::ColorFormat::Rgba8),   // half a strip away
  };
  // Rows 16 from strip 1: surface 0 has only 8 rows left there, surface 1 holds them as rows 8-24
  // and surface 2 as rows 0-16.
  const TextureKey key{AT + 1024, 32, 16, gpu::ColorFormat::Rgba8};
  EXPECT_EQ(find_surface(s, key), (SurfaceAt{1, 8})) << "the highest of those holding all rows";
  // Surface 2 now ranks (all rows, drawn, 32) against (all rows, not drawn, 64) for surface 1, so
  // being drawn beats being higher.
  s[2].mark_rows_dirty(0, 8);
  EXPECT_EQ(find_surface(s, key), (SurfaceAt{2, 0})) << "drawn rows first";
  // Rows 16-24 lie within the texture's rows 8-24 of surface 1, so both candidates are drawn and
  // 64 rows beat 32.
  s[1].mark_rows_dirty(16, 24);
  EXPECT_EQ(find_surface(s, key), (SurfaceAt{1, 8})) << "then height";
  // Both now rank (all rows, drawn, 64), and the search replaces its best on an equal rank.
  s[2].height = 64;
  EXPECT_EQ(find_surface(s, key), (SurfaceAt{2, 0})) << "a tie goes to the later one";
  // Strip 3: row 24 of surface 1, row 16 of surface 2, neither drawn there.
  EXPECT_EQ(find_surface(s, TextureKey{AT + 1024 * 3, 32, 8, gpu::ColorFormat::Rgba8}),
            (SurfaceAt{2, 16}));
}

TEST(SurfaceSearch, ADepthSurfaceHoldsAColourTextureOnlyWhollyInside) {
  const std::vector<Surface> s{searched(AT, 32, 32, gpu::DepthFormat{4})};
  // The texture starts at row 8, so 24 rows end exactly at the surface's 32; the 25 rows tried
  // next would end at 33.
  EXPECT_EQ(find_surface(s, TextureKey{AT + 1024, 32, 24, gpu::ColorFormat::Rgba8}),
            (SurfaceAt{0, 8}));
  EXPECT_EQ(find_surface(s, TextureKey{AT + 1024, 32, 25, gpu::ColorFormat::Rgba8}), std::nullopt);
  // Rgb8 pairs with depth kind 3 only, so this surface of kind 4 is refused although the address
  // and the rows fit.
  EXPECT_EQ(find_surface(s, TextureKey{AT, 32, 8, gpu::ColorFormat::Rgb8}), std::nullopt);
  const std::vector<Surface> rgb{searched(AT, 32, 32, gpu::DepthFormat{3})};
  // A strip of 3-byte pixels is 8 * 32 * 3 = 768 bytes, which puts this texture at row 8.
  EXPECT_EQ(find_surface(rgb, TextureKey{AT + 768, 32, 8, gpu::ColorFormat::Rgb8}),
            (SurfaceAt{0, 8}));
  // A colour surface may end before the texture does.
  const std::vector<Surface> colour{searched(AT, 32, 32, gpu::ColorFormat::Rgba8)};
  EXPECT_EQ(find_surface(colour, TextureKey{AT + 1024, 32, 64, gpu::ColorFormat::Rgba8}),
            (SurfaceAt{0, 8}));
}

TEST(SurfaceSearch, TexturesAreRefusedOverClearedConflictsAndStaleBytes) {
  // Surface 0 covers 32 * 32 * 4 = 0x1000 bytes, so surface 1 starts well clear of it until its
  // address is changed below.
  std::vector<Surface> s{searched(AT, 32, 32, gpu::ColorFormat::Rgba8),
                         searched(AT + 0x2000, 32, 32, gpu::ColorFormat::Rgb565, false)};
  const TextureKey key{AT, 32, 16, gpu::ColorFormat::Rgba8};
  s[0].mark_rows_dirty(0, 8);
  EXPECT_EQ(texture_surface_state(s, key), (TextureSurface{0, 0, true}));

  s[0].cleared = RowRange{8, 16};
  EXPECT_TRUE(texture_surface_state(s, key).has_value()) << "valid, nobody drew over the rows";
  // Surface 1's drawn bytes reach back into rows 8-16 of surface 0.
  s[1].address = AT + 0x600;
  // Rows 8-16 of surface 0 are bytes [0x400, 0x800) at 128 bytes a row, and surface 1 now has
  // drawn bytes from 0x600 on.
  s[1].mark_all_dirty();
  EXPECT_EQ(texture_surface_state(s, key), std::nullopt);
  // Removing surface 1's dirty rows takes that conflict away, so the next refusal can come only
  // from `valid`.
  s[1].dirty.reset();
  s[0].valid = false;
  EXPECT_EQ(texture_surface_state(s, key), std::nullopt) << "cleared rows of a stale copy";
  // Without cleared rows `valid` is not consulted, so the same surface is accepted again while
  // still not valid.
  s[0].cleared.reset();
  EXPECT_TRUE(texture_surface_state(s, key).has_value());

  s[0].stale = ByteRange{0x7FC, 0x800};
  EXPECT_EQ(texture_surface_state(s, key), std::nullopt) << "the last word of row 15";
  // The texture's 16 rows end at byte 0x800, so a stale range starting there only touches them.
  s[0].stale = ByteRange{0x800, 0x804};
  EXPECT_TRUE(texture_surface_state(s, key).has_value());
}

TEST(SurfaceSearch, DisplayTransferSourcesRankByDrawnRowsThenHeight) {
  // Rows are 16 * 4 = 64 bytes. Surface 2 starts one row later than the others, so the address AT
  // + 256 is its row 3 but row 4 of surfaces 0 and 1.
  std::vector<Surface> s{searched(AT, 16, 32, gpu::ColorFormat::Rgba8, false),
                         searched(AT, 16, 16, gpu::ColorFormat::Rgba8, false),
                         searched(AT + 64, 16, 64, gpu::ColorFormat::Rgba8, false)};
  // Row 4 of surfaces 0 and 1, 8 rows needed, 4 tested for drawing.
  const ContainingQuery q{.format = gpu::ColorFormat::Rgba8,
                          .tiled = false,
                          .width = 16,
                          .address = AT + 256,
                          .unit_bytes = 64,
                          .unit_rows = 1,
                          .rows_needed = 8,
                          .rows_to_test = 4};
  // Nothing is drawn yet, so height alone decides and the 64-row surface wins.
  EXPECT_EQ(best_surface_containing(s, q), (ContainingSurface{false, 64, 2, 3}));
  // Dirty rows 0-8 meet the tested rows 4-8, which lets the lowest surface win over both higher
  // ones.
  s[1].mark_rows_dirty(0, 8);
  EXPECT_EQ(best_surface_containing(s, q), (ContainingSurface{true, 16, 1, 4}));
  ContainingQuery tiled = q;
  tiled.tiled = true;
  EXPECT_EQ(best_surface_containing(s, tiled), std::nullopt);
}

TEST(SurfaceSearch, TheFirstLinearFramebufferSurfaceDecides) {
  // Surface 0 is passed over for being tiled; 1 and 2 are alike, so an answer of 1 shows that the
  // first match is taken.
  std::vector<Surface> s{searched(AT, 240, 400, gpu::ColorFormat::Rgb8, true),
                         searched(AT, 240, 400, gpu::ColorFormat::Rgb8, false),
                         searched(AT, 240, 400, gpu::ColorFormat::Rgb8, false)};
  const std::vector<std::uint8_t> zeros(240 * 3 * 400, 0);
  // Gives surface 1 contents to compare with; it stays clean, so equality has to come from the
  // bytes.
  s[1].keep_contents(zeros);
  const FramebufferKey key{AT, 240, 400, 240, gpu::ColorFormat::Rgb8};
  EXPECT_EQ(framebuffer_surface(s, key, zeros), (FramebufferMatch{1, 0, true}));
  std::vector<std::uint8_t> changed = zeros;
  // One differing byte turns `equal` false, yet the match is still surface 1 and the search does
  // not move on to surface 2.
  changed[100] = 1;
  EXPECT_EQ(framebuffer_surface(s, key, changed), (FramebufferMatch{1, 0, false}));
  s[1].mark_all_dirty();
  // The bytes still differ, but a dirty surface counts as equal without a comparison.
  EXPECT_EQ(framebuffer_surface(s, key, changed), (FramebufferMatch{1, 0, true}));
  EXPECT_EQ(
      framebuffer_surface(s, FramebufferKey{AT, 320, 400, 240, gpu::ColorFormat::Rgb8}, zeros),
      std::nullopt)
      << "narrower than the minimum width";
}

TEST(SurfaceKeys, ScalesOfNewSurfaces) {
  const device::TwinScale cap2{device::TwinScale::Kind::Cap, 2};
  // The scale-1 result needs this key together with the fourth argument: clearing that flag,
  // widening the key or making it linear each gives the full scale of 4.
  const SurfaceKey bloom{AT, 128, 256, gpu::ColorFormat::Rgba8, true};
  EXPECT_EQ(surface_scales(bloom, 4, true, true, cap2).scale, 1u);
  EXPECT_EQ(surface_scales(bloom, 4, true, false, cap2).scale, 4u);
  SurfaceKey wide = bloom;
  // One pixel more than 128 is enough to leave the scale-1 case, which pins the width limit.
  wide.width = 129;
  EXPECT_EQ(surface_scales(wide, 4, true, true, cap2).scale, 4u);
  SurfaceKey linear = bloom;
  linear.tiled = false;
  EXPECT_EQ(surface_scales(linear, 4, true, true, {}).scale, 4u);
  // The cap lowers the twin from 4 to 2 here; the cases after it show the twin following the scale
  // without both blits or without a cap.
  EXPECT_EQ(surface_scales(wide, 4, true, true, cap2).twin_scale, 2u);
  EXPECT_EQ(surface_scales(wide, 4, false, true, cap2).twin_scale, 4u) << "without both blits";
  EXPECT_EQ(surface_scales(wide, 4, true, true, {}).twin_scale, 4u);
  // A cap of 2 does not raise a twin whose scale is already 1.
  EXPECT_EQ(surface_scales(wide, 1, true, true, cap2).twin_scale, 1u);
}

TEST(SurfaceKeys, KeysPastGuestMemoryOrTheDeviceAreRefused) {
  // The first span runs from 0x14000000 for 0x8000000 bytes, so it ends at 0x1C000000 and its last
  // word is at 0x1BFFFFFC.
  const GuestSpans spans{0x14000000, 0x8000000};
  struct Case {
    SurfaceKey key;
    std::uint32_t scale;
    const char* error;  // none: accepted
  };
  // The accepted and refused keys sit next to each other at the limits: 1024 x 1536 x 4 bytes fit
  // but not 4 bytes later, and 8192 rows fit but not 8193. The 65535 x 65535 key needs about 17
  // GB, a size that would wrap in 32 bits.
  const Case cases[] = {
      {{AT, 1024, 1536, gpu::ColorFormat::Rgba8, true}, 1, nullptr},  // all of VRAM
      {{AT + 4, 1024, 1536, gpu::ColorFormat::Rgba8, true},
       1,
       "a 1024x1536 buffer at 1f000004 does not fit in guest memory"},
      {{AT, 65535, 65535, gpu::ColorFormat::Rgba8, false},
       1,
       "a 65535x65535 buffer at 1f000000 does not fit in guest memory"},
      {{0x1BFFFFFC, 1, 1, gpu::ColorFormat::Rgba8, false}, 1, nullptr},  // the window's last word
      {{0x1BFFFFFC, 2, 1, gpu::ColorFormat::Rgba8, false},
       1,
       "a 2x1 buffer at 1bfffffc does not fit in guest memory"},
      {{0x08000000, 8192, 8192, gpu::ColorFormat::Rgba8, false}, 1, nullptr},  // 256 MiB elsewhere
      {{0x08000000, 8192, 8193, gpu::ColorFormat::Rgba8, false},
       1,
       "a 8192x8193 buffer at 08000000 does not fit in guest memory"},
      {{0x14000000, 2048, 1024, gpu::ColorFormat::Rgba8, false},
       16,
       "a 2048x1024 buffer is larger than the GPU's images at scale 16"},
      {{0x14000000, 1024, 2048, gpu::ColorFormat::Rgba8, false}, 8, nullptr},
  };
  for (const Case& c : cases) {
    // 16384 is the longest image side allowed. 2048 pixels at scale 16 come to 32768 and are
    // refused, while 2048 at scale 8 is exactly 16384 and passes.
    const auto checked = check_surface_key(c.key, spans, c.scale, 16384);
    if (c.error == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so `error()` is not
      // read from an accepted key.
      EXPECT_TRUE(checked) << c.key.width << "x" << c.key.height << ": " << checked.error();
    } else {
      // ASSERT leaves the test here if the key was accepted, before the next line reads an error
      // that would not exist.
      ASSERT_FALSE(checked) << c.error;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(SurfacePixels, DepthValuesOfEachWidth) {
  struct Case {
    std::vector<std::uint8_t> pixel;
    std::uint32_t depth;
    std::uint8_t stencil;
  };
  // Pixels are little-endian. The 16-bit cases fit d << 8 | d >> 8: 0x8000 becomes 0x800000 | 0x80
  // = 0x800080, and 0xFFFF reaches the full 0xFFFFFF. Only the 4-byte pixel carries a stencil, in
  // its last byte.
  const Case cases[] = {
      {{0x00, 0x00}, 0, 0},
      {{0xFF, 0xFF}, 0xFFFFFF, 0},
      {{0x00, 0x80}, 0x800080, 0},
      {{0x01, 0x00}, 0x100, 0},
      {{0x56, 0x34, 0x12}, 0x123456, 0},
      {{0x56, 0x34, 0x12, 0xAB}, 0x123456, 0xAB},
  };
  for (const Case& c : cases) {
    const DepthStencil v = depth_stencil_of(c.pixel);
    // The pixel's size is printed to tell which width failed.
    EXPECT_EQ(v.depth, c.depth) << c.pixel.size();
    EXPECT_EQ(v.stencil, c.stencil);
  }
  EXPECT_EQ(depth_word(0xFFFFFF, false), 0xFFFFFFu);
  // With the flag set the word holds the bits of a 32-bit float, so the largest 24-bit depth
  // becomes 1.0; zero has the same bits in both forms.
  EXPECT_EQ(depth_word(0xFFFFFF, true), 0x3F800000u) << "1.0";
  EXPECT_EQ(depth_word(0, true), 0u);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
