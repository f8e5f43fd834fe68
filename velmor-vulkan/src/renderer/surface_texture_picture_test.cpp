// A buffer drawn by the GPU, then sampled by a second draw into the screen buffer: the picture
// through lavapipe, taken from the surface without writing it back, equals the CPU's, which
// samples guest memory; and the copies are made only when the surface changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor-base/src/perf_stats.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/testing/renderer/hardware_picture_test_support.hpp"

namespace velmor::gpu::raster::test {
namespace {

constexpr std::uint32_t W = 240;
constexpr std::uint32_t H = 400;
// Wider than the buffers kept at scale 1 whatever the resolution.
constexpr std::uint32_t SIDE = 192;
constexpr std::uint32_t HALF = SIDE / 2;
constexpr std::uint32_t OFFSCREEN_AT = 0x300000;
constexpr std::uint32_t DEPTH_AT = 0x380000;

std::uint64_t write_back_syncs() {
  return base::detail::perf_counts[static_cast<std::size_t>(base::PerfCount::WriteBackSyncs)]
      .load();
}

class SurfaceTexturePicture : public HardwareDrawPicture {
 protected:
  vulkan::renderer::VulkanRenderer* renderer() {
    return dynamic_cast<vulkan::renderer::VulkanRenderer*>(gpu.renderer.get());
  }

  // Three quads of three colours into the offscreen buffer; with `depth`, also their depths
  // into a D24S8 buffer.
  void draw_offscreen(bool depth) {
    target(SIDE, SIDE, gpu::ColorFormat::Rgba8, OFFSCREEN_AT);
    regs()[0x80] = 0;
    regs()[0xC0] = 0x000F000F;
    if (depth) {
      depth_buffer(3, DEPTH_AT, 0);
      regs()[0x107] = 0xF00 | 1 | 1u << 4 | 1u << 12;  // Always, written
      regs()[0x115] = 1;
    }
    const auto one = [&](float x0, float y0, float x1, float y1, std::array<float, 4> colour,
                         float z) {
      std::vector<gpu::shader::OutputVertex> v;
      quad(v, x0, y0, x1, y1, colour, z);
      EXPECT_TRUE(draw(v).handled);
    };
    one(0, 0, HALF, SIDE, {1, 0, 0, 1}, 0.2F);
    one(HALF, 0, SIDE, HALF, {0, 1, 0, 0.5F}, 0.4F);
    one(HALF, HALF, SIDE, SIDE, {0.2F, 0.4F, 1, 1}, 0.2F);
  }

  // The screen drawn with unit 0 sampling `rows` rows of the buffer at `address`, nearest.
  void draw_screen(std::uint32_t address, std::uint32_t rows, std::uint32_t width = SIDE) {
    target(W, H);
    regs()[0x107] = 0xF00;
    regs()[0x115] = 0;
    regs()[0x116] = 0;
    regs()[0x80] = 1;
    regs()[0x82] = width << 16 | rows;
    regs()[0x83] = 2u << 12 | 2u << 8;
    regs()[0x85] = (mem::VRAM_BASE + address) >> 3;
    regs()[0x8E] = 0;
    regs()[0xC0] = 0x00030003;
    std::vector<gpu::shader::OutputVertex> v;
    quad(v, 0, 0, W, H, {1, 1, 1, 1});
    EXPECT_TRUE(draw(v).handled);
  }
};

TEST_F(SurfaceTexturePicture, ADrawnBufferSampledByTheNextDraw) {
  struct Case {
    const char* name;
    bool depth;
    std::uint32_t address;
    std::uint32_t rows;
    std::uint64_t copies;  // on the GPU
  };
  // Of the full buffer straight from its surface; of its middle rows copied; of the depth
  // buffer read as colour (depths the CPU and the GPU round alike).
  for (const Case c : {Case{"rtt_direct", false, OFFSCREEN_AT, SIDE, 0},
                       Case{"rtt_copied_rows", false, OFFSCREEN_AT + HALF / 2 * SIDE * 4, HALF, 1},
                       Case{"rtt_depth_as_colour", true, DEPTH_AT, SIDE, 1}}) {
    SCOPED_TRACE(c.name);
    std::fill_n(vram().begin(), 0x400000, 0);
    std::uint64_t copies = 0;
    std::uint64_t syncs = 0;
    compare(
        [&] {
          const std::uint64_t before = write_back_syncs();
          draw_offscreen(c.depth);
          draw_screen(c.address, c.rows);
          if (vulkan::renderer::VulkanRenderer* r = renderer()) {
            copies = r->surface_texture_copies();
            syncs = write_back_syncs() - before;
          }
        },
        c.name);
    EXPECT_EQ(copies, c.copies);
    EXPECT_EQ(syncs, 0u) << "the second draw went to the CPU";
  }
  EXPECT_EQ(velmor::testing::vulkan::take_validation_errors(), std::vector<std::string>{});
}

// A copy is made again only when the surface was drawn since or the scale changed; 127 wide
// blits, 128 wide goes through the convert pass when alpha is forced to one, and without blits
// every colour copy is converted (the switches are read once: their own CTest entries).
TEST_F(SurfaceTexturePicture, CopiesFollowTheSurfaceAndTheSwitches) {
  auto picked = vulkan::device::pick_gpu();
  ASSERT_TRUE(picked) << picked.error();
  auto made = vulkan::renderer::VulkanRenderer::create(*picked, false, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  gpu.renderer = std::move(*made);
  vulkan::renderer::VulkanRenderer& r = *renderer();
  const std::uint32_t middle = OFFSCREEN_AT + HALF / 2 * SIDE * 4;

  draw_offscreen(false);
  draw_screen(middle, HALF);
  EXPECT_EQ(r.surface_texture_copies(), 1u);
  draw_screen(middle, HALF);
  EXPECT_EQ(r.surface_texture_copies(), 1u) << "used twice unchanged";
  draw_offscreen(false);
  draw_screen(middle, HALF);
  EXPECT_EQ(r.surface_texture_copies(), 2u) << "drawn into again";
  const bool blits = vulkan::device::transfer_blit();
  EXPECT_EQ(r.surface_texture_blits(), blits ? 2u : 0u);
  EXPECT_EQ(r.surface_texture_converts(), blits ? 0u : 2u);
  ASSERT_EQ(r.surface_textures().size(), 1u);
  EXPECT_EQ(r.surface_textures().begin()->first.scale, 1u);

  if (r.reset_surfaces(2) == 2) {
    EXPECT_TRUE(r.surface_textures().empty());
    draw_offscreen(false);
    draw_screen(middle, HALF);
    EXPECT_EQ(r.surface_texture_copies(), 3u);
    ASSERT_EQ(r.surface_textures().size(), 1u);
    EXPECT_EQ(r.surface_textures().begin()->first.scale, 2u) << "a new image at the new scale";
  }
  ASSERT_TRUE(vulkan::renderer::finish_recorded_work(r));
  EXPECT_EQ(velmor::testing::vulkan::take_validation_errors(), std::vector<std::string>{});
}

// With VELMOR_COPY_ALPHA1 (its own CTest entry) an RGBA8 copy 128 texels wide or wider goes
// through the convert pass with alpha one; a narrower one, or any without it, keeps the alpha
// drawn.
TEST_F(SurfaceTexturePicture, AlphaOneForWideCopiesWithTheSwitch) {
  auto picked = vulkan::device::pick_gpu();
  ASSERT_TRUE(picked) << picked.error();
  for (const std::uint32_t width : {120u, 128u}) {
    SCOPED_TRACE(width);
    auto made = vulkan::renderer::VulkanRenderer::create(*picked, false, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    gpu.renderer = std::move(*made);
    target(width, HALF, gpu::ColorFormat::Rgba8, OFFSCREEN_AT);
    regs()[0x80] = 0;
    regs()[0xC0] = 0x000F000F;
    std::vector<gpu::shader::OutputVertex> v;
    quad(v, 0, 0, static_cast<float>(width), HALF, {1, 0, 0, 0.25F});
    EXPECT_TRUE(draw(v).handled);
    // Fewer rows than the buffer: never sampled straight from it.
    draw_screen(OFFSCREEN_AT, HALF / 2, width);
    vulkan::renderer::VulkanRenderer& r = *renderer();
    const bool alpha_one = vulkan::device::copy_alpha1() && width >= 128;
    EXPECT_EQ(r.surface_texture_copies(), 1u);
    EXPECT_EQ(r.surface_texture_converts(),
              alpha_one || !vulkan::device::transfer_blit() ? 1u : 0u);
    ASSERT_TRUE(vulkan::renderer::finish_recorded_work(r));
    gpu.sync_memory(context, GUEST_VRAM, mem::VRAM_SIZE);
    const std::uint32_t alpha = pixel(W / 2, H / 2) >> 24;
    if (alpha_one) {
      EXPECT_EQ(alpha, 0xFFu);
    } else {
      EXPECT_NEAR(static_cast<double>(alpha), 64.0, 1.0);
    }
    gpu.renderer.reset();
  }
  EXPECT_EQ(velmor::testing::vulkan::take_validation_errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmor::gpu::raster::test
