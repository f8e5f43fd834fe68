// Memory fills repeated in the surfaces on lavapipe: a whole surface cleared and made valid
// again without an upload, strips of rows cleared with the drawn rows following, and patterns
// that a surface cannot reproduce.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "velmor-gpu/src/pattern.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/surface_read_back_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Runs fills on a real device and checks both the pixels and the bookkeeping of the surface. A
// test first calls surface, which loads an image from random guest bytes, then fill, which changes
// guest memory and tells the renderer. It then reads the image back and compares it with the
// pattern or, outside the filled rows, with a read-back taken before the fill. The row clear and
// upload counters show which path was taken.
class FillsOnGpu : public GuestSurfaceTest {
 protected:
  // The bytes of a fill of `n` bytes with the pattern, written to guest memory as the GPU's
  // command processor does, then handed to the renderer.
  void fill(std::uint32_t at, std::size_t n, std::vector<std::uint8_t> pattern) {
    std::vector<std::uint8_t> bytes(n);
    gpu::fill_pattern(bytes, pattern);
    // Guest memory has to change before the renderer hears of it: a later surface_for compares the
    // surface with these bytes, and old ones would cause an upload.
    memory.write_bytes(at, bytes);
    ASSERT_TRUE(renderer->fill_memory(at, bytes));
  }
  // Random bytes make pixels that a fill missed stand out from the pattern.
  std::size_t surface(const SurfaceKey& key, unsigned seed) {
    random_bytes(key.address, std::size_t{key.width} * key.height * bytes_per_pixel(key.format),
                 seed);
    auto index = renderer->surface_for(context, key, std::nullopt);
    // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value. After a failure the test goes on with index 0.
    EXPECT_TRUE(index) << index.error();
    return index.value_or(0);
  }
};

TEST_F(FillsOnGpu, AWholeSurfaceIsClearedAndValidAgainWithoutAnUpload) {
  const SurfaceKey key{VRAM_AT, 64, 32, gpu::ColorFormat::Rgba8, true};
  const std::size_t index = surface(key, 3);
  fill(key.address, 64 * 32 * 4, {0x44, 0x33, 0x22, 0x11});
  Surface& s = renderer->surfaces()[index];
  ASSERT_TRUE(s.last_clear);
  // Equal counts mean that nothing has changed the surface since the clear.
  EXPECT_EQ(s.last_clear->change_count, s.change_count);
  EXPECT_EQ(s.kept_value, 0x11223344u);
  // The clear alone does not make the surface valid; the next surface_for does, once it has found
  // guest memory equal to the kept value.
  EXPECT_FALSE(s.valid);
  EXPECT_EQ(renderer->row_clears(), 0u) << "the whole case, not rows";

  const std::uint64_t uploaded = renderer->upload_used();
  auto again = renderer->surface_for(context, key, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, index);
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(renderer->upload_used(), uploaded) << "guest memory held the value";
  auto image = read_back_surface(*renderer, index);
  ASSERT_TRUE(image) << image.error();
  // The pixel's bytes 44 33 22 11 are read as A, B, G, R, so red is 0x11 and alpha 0x44.
  const std::array<std::uint8_t, 4> colour = {0x11, 0x22, 0x33, 0x44};
  std::uint32_t differing = 0;
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) differing += image->rgba(x, y) != colour ? 1 : 0;
  }
  EXPECT_EQ(differing, 0u);
}

TEST_F(FillsOnGpu, AWholeDepthSurfaceTakesTheDepthAndStencilOfThePattern) {
  const SurfaceKey key{VRAM_AT, 64, 32, gpu::DepthFormat{4}, true};
  const std::size_t index = surface(key, 4);
  // Read lowest byte first the pixel is 0x7F123456: stencil 0x7F in the top byte, depth 0x123456
  // in the other 24 bits.
  fill(key.address, 64 * 32 * 4, {0x56, 0x34, 0x12, 0x7F});
  auto image = read_back_surface(*renderer, index);
  ASSERT_TRUE(image) << image.error();
  const bool floats = renderer->traits().depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT;
  // The first pixel, one in the middle and the last, 2047.
  for (const std::uint32_t i : {0u, 1000u, 64u * 32 - 1}) {
    // A 24-bit depth is read back in 32-bit words whose top byte is undefined, hence the mask.
    std::uint32_t v = image->depth[i] & 0xFFFFFF;
    if (floats) {
      const auto d = std::bit_cast<float>(image->depth[i]);
      // Scales by 2^24 - 1 and rounds to the nearest integer. The product is taken in double so
      // that it does not lose low bits before the rounding.
      v = static_cast<std::uint32_t>(std::floor(static_cast<double>(d) * 16777215.0 + 0.5));
    }
    EXPECT_EQ(v, 0x123456u);
    EXPECT_EQ(image->stencil[i], 0x7F);
  }
}

TEST_F(FillsOnGpu, StripsOfDepthRowsTakeTheDepthAndStencilOfThePattern) {
  const SurfaceKey key{VRAM_AT, 256, 32, gpu::DepthFormat{4}, true};
  const std::uint32_t stride = 256 * 4;
  const std::size_t index = surface(key, 8);
  // The contents are random, so the rows outside the strip can be checked only against a read-back
  // from before the fill.
  auto before = read_back_surface(*renderer, index);
  ASSERT_TRUE(before) << before.error();
  fill(key.address + 8 * stride, 8 * stride, {0x56, 0x34, 0x12, 0x7F});
  auto after = read_back_surface(*renderer, index);
  ASSERT_TRUE(after) << after.error();
  const bool floats = renderer->traits().depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT;
  std::uint32_t wrong = 0;
  for (std::uint32_t y = 0; y < 32; ++y) {
    // Guest rows 8-16 are host rows 16-24.
    const bool cleared = y >= 16 && y < 24;
    for (std::uint32_t x = 0; x < 256; ++x) {
      const std::size_t i = std::size_t{y} * 256 + x;
      if (!cleared) {
        wrong += after->depth[i] != before->depth[i] || after->stencil[i] != before->stencil[i];
        continue;
      }
      std::uint32_t v = after->depth[i] & 0xFFFFFF;
      if (floats) {
        const auto d = std::bit_cast<float>(after->depth[i]);
        v = static_cast<std::uint32_t>(std::floor(static_cast<double>(d) * 16777215.0 + 0.5));
      }
      wrong += v != 0x123456u || after->stencil[i] != 0x7F;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(FillsOnGpu, StripsOfRowsAreClearedAndTheDrawnRowsFollow) {
  for (const std::uint32_t scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    // Loading at 2x goes through a blit, so this pass needs a device that can blit colour.
    if (scale > 1 && !renderer->traits().color_blits) break;
    ASSERT_EQ(renderer->reset_surfaces(scale), scale);
    // Wider than the small tiled surfaces kept at 1x.
    const SurfaceKey key{VRAM_AT, 256, 32, gpu::ColorFormat::Rgba8, true};
    const std::uint32_t stride = 256 * 4;
    const std::size_t index = surface(key, 5 + scale);
    // Marks rows as drawn without a draw, to see how the fill changes the range.
    renderer->surfaces()[index].mark_rows_dirty(0, 24);
    auto before = read_back_surface(*renderer, index);
    ASSERT_TRUE(before) << before.error();
    const std::uint64_t clears = renderer->row_clears();

    // A 2-byte pattern repeats with the period of 4-byte pixels.
    fill(key.address + 8 * stride, 8 * stride, {0x34, 0x12});
    Surface& s = renderer->surfaces()[index];
    EXPECT_EQ(renderer->row_clears(), clears + 1);
    // The filled rows lie inside the drawn ones, and one range cannot hold a gap, so dirty stays
    // whole and cleared records the strip.
    EXPECT_EQ(s.dirty, (RowRange{0, 24}));
    EXPECT_EQ(s.cleared, (RowRange{8, 16}));
    EXPECT_EQ(s.kept_contents()[8 * stride], 0x34);
    auto after = read_back_surface(*renderer, index);
    ASSERT_TRUE(after) << after.error();
    // Guest rows 8-16 are host rows 16-24, bottom-up; Rgba8 is stored A, B, G, R.
    const std::array<std::uint8_t, 4> colour = {0x12, 0x34, 0x12, 0x34};
    std::uint32_t wrong = 0;
    for (std::uint32_t y = 0; y < 32 * scale; ++y) {
      // At scale 2 the strip covers image rows 32 to 48 of 64.
      const bool cleared = y >= 16 * scale && y < 24 * scale;
      for (std::uint32_t x = 0; x < 256 * scale; ++x) {
        const auto want = cleared ? colour : before->rgba(x, y);
        wrong += after->rgba(x, y) != want ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0u);

    fill(key.address + 16 * stride, 8 * stride, {0x34, 0x12});
    // This fill reaches the end of the drawn range, which can now be cut from 24 to 16. Its rows
    // adjoin the cleared strip 8 to 16, which grows to 8 to 24.
    EXPECT_EQ(s.dirty, (RowRange{0, 16}));
    EXPECT_EQ(s.cleared, (RowRange{8, 24}));

    // Three bytes do not repeat over 4-byte pixels: the surface only compares again.
    s.valid = true;
    // The pixels would be 1 2 3 1, then 2 3 1 2, which no single clear value gives. The flag was
    // set by hand so that its loss shows.
    fill(key.address + 8 * stride, 8 * stride, {1, 2, 3});
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(renderer->row_clears(), clears + 2);
    EXPECT_EQ(s.dirty, (RowRange{0, 16}));
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
