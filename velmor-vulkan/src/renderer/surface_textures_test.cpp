// The rules of copying a surface's rows into a texture: the rows the surface holds, the texels
// the rest needs, when a cached copy is current and whether a copy blits.
#include "velmor-vulkan/src/renderer/surface_textures.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmor::vulkan::renderer {
namespace {

TEST(SurfaceTextures, RowsFromTheSurfaceAndTexelsForTheRest) {
  struct Case {
    const char* name;
    std::uint32_t surface_height, offset, texture_height;
    std::uint32_t copied;
    bool needs_texels;
  };
  // In the taller case 64 - 32 leaves 32 rows for a texture of 34, so all 32 are copied and texels
  // are needed. In the last case the offset equals the height, which leaves nothing to copy.
  for (const Case c :
       {Case{"wholly inside", 64, 32, 32, 32, false}, Case{"two rows taller", 64, 32, 34, 32, true},
        Case{"from row 0", 16, 0, 16, 16, false}, Case{"past the end", 16, 16, 8, 0, true}}) {
    SCOPED_TRACE(c.name);
    const SurfaceRows rows = surface_rows(c.surface_height, c.offset, c.texture_height);
    EXPECT_EQ(rows.copied, c.copied);
    EXPECT_EQ(rows.needs_texels, c.needs_texels);
  }
}

TEST(SurfaceTextures, TexelsPastTheSurfaceMustBeExactlyTheTexture) {
  const auto texels = [](std::size_t n) {
    // The words are all zero because only the pointer and the sizes matter to the check.
    return std::make_shared<const std::vector<std::uint32_t>>(n, 0u);
  };
  EXPECT_TRUE(texels_cover(texels(8 * 10), 8 * 10, 8, 10));
  EXPECT_FALSE(texels_cover(texels(8 * 10 - 1), 8 * 10 - 1, 8, 10));
  // One row of 8 too many: 88 words against 80 wanted. The buffer is large enough, but the count
  // must be equal.
  EXPECT_FALSE(texels_cover(texels(8 * 10 + 8), 8 * 10 + 8, 8, 10));
  EXPECT_FALSE(texels_cover(nullptr, 0, 8, 10));
  // A count that the buffer does not hold is no cover.
  EXPECT_FALSE(texels_cover(texels(4), 8 * 10, 8, 10));
}

TEST(SurfaceTextures, AnEntryIsCurrentForItsTexelsSurfaceAndGeneration) {
  const gpu::raster::SharedTexels a = std::make_shared<const std::vector<std::uint32_t>>(4, 1u);
  // Same contents as the first buffer but a separate allocation, which shows that identity
  // decides.
  const gpu::raster::SharedTexels b = std::make_shared<const std::vector<std::uint32_t>>(4, 1u);
  SurfaceTexture entry;
  entry.texels = a;
  entry.surface = 3;
  entry.generation = 7;
  EXPECT_TRUE(texture_current(entry, a, 3, 7));
  EXPECT_FALSE(texture_current(entry, b, 3, 7)) << "equal texels, another buffer";
  EXPECT_FALSE(texture_current(entry, nullptr, 3, 7));
  EXPECT_FALSE(texture_current(entry, a, 2, 7));
  EXPECT_FALSE(texture_current(entry, a, 3, 8));
  entry.texels = nullptr;
  // Two null pointers compare equal, so an entry made without texels can still be current.
  EXPECT_TRUE(texture_current(entry, nullptr, 3, 7));
  // A fresh entry, whose copy has not completed, matches no surface.
  const SurfaceTexture fresh{};
  // Null texels and generation 0 equal the entry's defaults, so the surface index alone,
  // NO_SURFACE against 0, makes this fail.
  EXPECT_FALSE(texture_current(fresh, nullptr, 0, 0));
}

TEST(SurfaceTextures, ColourCopiesBlitOnlyAsTheyAre) {
  struct Case {
    const char* name;
    ColourCopyInput in;
    gpu::ColorFormat code;
    bool blit;
  };
  // The baseline meets every condition for a blit: RGBA8 by default, as wide as the surface,
  // source inside and blits on. Each later case changes this baseline.
  ColourCopyInput rgba8;
  rgba8.texture_width = 64;
  rgba8.surface_width = 64;
  // Works on its own copy, so one case's change does not leak into the next.
  auto with = [&](auto change) {
    ColourCopyInput c = rgba8;
    change(c);
    return c;
  };
  // Widths 127 and 128 sit on either side of the alpha-one threshold: at 128 the code becomes
  // Rgb8, which rules out the blit. The case wider than the surface sets only the texture to 128
  // and leaves the surface at 64.
  const std::vector<Case> cases = {
      {"rgba8 inside", rgba8, gpu::ColorFormat::Rgba8, true},
      {"127 wide, alpha one asked",
       with([](auto& c) { c.texture_width = c.surface_width = 127, c.copy_alpha1 = true; }),
       gpu::ColorFormat::Rgba8, true},
      {"128 wide, alpha one",
       with([](auto& c) { c.texture_width = c.surface_width = 128, c.copy_alpha1 = true; }),
       gpu::ColorFormat::Rgb8, false},
      {"128 wide rgb565 keeps its format", with([](auto& c) {
         // Alpha one replaces only Rgba8, so this format stays as it is even at 128 wide, and not
         // being Rgba8 it goes to the convert pass.
         c.texture_width = c.surface_width = 128, c.copy_alpha1 = true,
         c.texture_format = gpu::ColorFormat::Rgb565;
       }),
       gpu::ColorFormat::Rgb565, false},
      {"wider than the surface", with([](auto& c) { c.texture_width = 128; }),
       gpu::ColorFormat::Rgba8, false},
      {"outside the image", with([](auto& c) { c.source_inside = false; }), gpu::ColorFormat::Rgba8,
       false},
      {"blits off", with([](auto& c) { c.transfer_blit = false; }), gpu::ColorFormat::Rgba8, false},
      {"rgb5a1", with([](auto& c) { c.texture_format = gpu::ColorFormat::Rgb5A1; }),
       gpu::ColorFormat::Rgb5A1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColourCopy copy = colour_copy(c.in);
    EXPECT_EQ(copy.code, c.code);
    EXPECT_EQ(copy.blit, c.blit);
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
