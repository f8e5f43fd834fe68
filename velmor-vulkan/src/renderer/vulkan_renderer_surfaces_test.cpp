// The renderer on lavapipe answering from its surfaces: the seam's selections and views, CPU
// fills marking bytes stale, the reset after a restore, and the surfaces' images destroyed at a
// scale change and at shutdown, under the validation layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

constexpr std::uint32_t SURFACES_AT = 0x1F000000;

// Fills in the description only. The surface has no image or buffer until a test gives it one, and
// it starts valid so that a test can see the flag cleared.
Surface renderer_surface(std::uint32_t address, std::uint32_t width, std::uint32_t height,
                         gpu::SurfaceFormat format, bool tiled) {
  Surface s;
  s.address = address;
  s.width = width;
  s.height = height;
  s.format = format;
  s.tiled = tiled;
  s.valid = true;
  return s;
}

class RendererSurfaces : public velmor::testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    auto context = device::pick_gpu();
    ASSERT_TRUE(context) << context.error();
    auto made = VulkanRenderer::create(*context, false, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    renderer = std::move(*made);
    // 0: RGBA8 16 x 16, all dirty; 1: D24S8 16 x 16 after it, rows 0-8 dirty; 2: RGB8 tiled
    // 16 x 32 at 0x1F010000, all dirty.
    auto& s = renderer->surfaces();
    // At 4 bytes a pixel this surface takes 16 x 16 x 4 = 0x400 bytes, so the next one begins
    // right at its end.
    s.push_back(renderer_surface(SURFACES_AT, 16, 16, gpu::ColorFormat::Rgba8, false));
    s.push_back(renderer_surface(SURFACES_AT + 0x400, 16, 16, gpu::DepthFormat{4}, true));
    s.push_back(renderer_surface(SURFACES_AT + 0x10000, 16, 32, gpu::ColorFormat::Rgb8, true));
    s[0].mark_all_dirty();
    // Rows of 64 bytes make the dirty part the surface's first 0x200 bytes, up to SURFACES_AT +
    // 0x600.
    s[1].mark_rows_dirty(0, 8);
    s[2].mark_all_dirty();
  }
  // The last test has already reset the renderer by the time this runs; resetting an empty pointer
  // does nothing.
  void TearDown() override { renderer.reset(); }

  std::unique_ptr<VulkanRenderer> renderer;
};

TEST_F(RendererSurfaces, TheSeamAnswersFromTheSurfaces) {
  gpu::HardwareRenderer& r = *renderer;
  EXPECT_EQ(r.dirty_surfaces(), (std::vector<std::size_t>{0, 1, 2}));
  // The range 0x3F0 to 0x410 crosses the border at 0x400, touching the last bytes of surface 0 and
  // the first of surface 1.
  EXPECT_EQ(r.dirty_surfaces_overlapping(SURFACES_AT + 0x3F0, 0x20),
            (std::vector<std::size_t>{0, 1}));
  // Offset 0x600 is where row 8 of surface 1 begins. The range overlaps the surface but none of
  // its dirty rows, so nothing is returned.
  EXPECT_EQ(r.dirty_surfaces_overlapping(SURFACES_AT + 0x600, 0x200), std::vector<std::size_t>{});
  // Surface 0 lies in this range too and is left out because its format is a color one.
  EXPECT_EQ(r.depth_surfaces_overlapping(SURFACES_AT, 0x800), (std::vector<std::size_t>{1}));
  // Offset 0x500 is past surface 0 and 0x100 bytes into surface 1, which is row 4 and dirty. Index
  // 5 names no surface and is passed over.
  EXPECT_EQ(r.dirty_overlapping({0, 1, 5}, SURFACES_AT + 0x500, 0x10),
            (std::vector<std::size_t>{1}));
  const std::vector<gpu::GuestRange> top = {{SURFACES_AT + 0x10000, 4}};
  EXPECT_EQ(r.surfaces_with_dirty_rows(top), (std::vector<std::size_t>{2}));
  // With no ranges given, the answer is every dirty color surface. Surface 1 is dirty as well but
  // holds depth.
  EXPECT_EQ(r.surfaces_with_dirty_rows({}), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(r.describe_surfaces({1}),
            (std::vector<std::string>{"1f000400 16x16 Depth(4) tiled true"}));

  // A kept value of 0 stands for a copy filled with zeros, which is why the eight zero bytes
  // written below match surface 1.
  renderer->surfaces()[1].kept_value = 0;
  EXPECT_EQ(r.surface_view(1), (gpu::SurfaceView{.dirty = true,
                                                 .keeps_copy = true,
                                                 .taped = false,
                                                 .rows = 16,
                                                 .base = SURFACES_AT + 0x400,
                                                 .width = 16,
                                                 .bytes_per_pixel = 4}));
  EXPECT_FALSE(r.surface_view(0)->keeps_copy);
  EXPECT_EQ(r.surface_view(3), std::nullopt);
  const std::vector<std::uint8_t> zeros(8, 0);
  EXPECT_TRUE(r.write_matches_contents(1, 8, 16, zeros));
  EXPECT_FALSE(r.write_matches_contents(0, 8, 16, zeros)) << "nothing kept";
  EXPECT_FALSE(r.write_matches_contents(3, 8, 16, zeros));

  r.clear_write_back_pending(1);
  // Index 7 is past the end; the call must leave the three surfaces alone.
  r.clear_write_back_pending(7);
  EXPECT_TRUE(renderer->surfaces()[0].valid);
  EXPECT_FALSE(renderer->surfaces()[1].valid);

  // Surface 2 begins 0x10000 bytes after surface 0 and shares no bytes with it, so it has to stay
  // valid.
  renderer->invalidate_overlapping_surfaces(0, 0, 16, false, 0);
  EXPECT_TRUE(renderer->surfaces()[2].valid);
}

// Surface 2 has 3-byte pixels, 384-byte strips and 1,536 bytes.
TEST_F(RendererSurfaces, CpuFillsMarkStaleBytesOrAreWrittenBackFirst) {
  gpu::HardwareRenderer& r = *renderer;
  const std::uint32_t at = SURFACES_AT + 0x10000;
  const auto first = r.dirty_surfaces_overlapping(at + 0x10, 0x20);
  // The fill covers bytes 0x10 to 0x30 of the surface. It is not refused, so the stale range takes
  // exactly those bytes and the surface stops being valid.
  EXPECT_EQ(r.surfaces_overlapping_range(first, at + 0x10, 0x20, 2), std::vector<std::size_t>{});
  EXPECT_EQ(renderer->surfaces()[2].stale, (ByteRange{0x10, 0x30}));
  EXPECT_FALSE(renderer->surfaces()[2].valid);

  const auto second = r.dirty_surfaces_overlapping(at + 0x200, 0x10);
  EXPECT_EQ(second, std::vector<std::size_t>{2});
  // Bytes 0x200 to 0x210 lie in the second strip, apart from the range already stale. This fill is
  // handed back for a write-back first, and the stale range must stay as the first fill left it.
  EXPECT_EQ(r.surfaces_overlapping_range(second, at + 0x200, 0x10, 2),
            (std::vector<std::size_t>{2}));
  EXPECT_EQ(renderer->surfaces()[2].stale, (ByteRange{0x10, 0x30}));

  // Whole strips of a 3-byte pattern the GPU repeats: no write-back, nothing stale.
  renderer->surfaces()[2].stale.reset();
  // Bytes 384 to 1,152 are the second and third of the surface's four strips, and a pattern of 3
  // bytes is as wide as one pixel.
  EXPECT_EQ(r.surfaces_overlapping_range({2}, at + 384, 768, 3), std::vector<std::size_t>{});
  EXPECT_FALSE(renderer->surfaces()[2].stale.has_value());
}

TEST_F(RendererSurfaces, ForgettingRecordingsResetsEverySurfaceWithoutWritingBack) {
  const std::uint64_t serial = renderer->batches().batch_serial();
  // Each state the reset should clear is set by hand first, so the checks below can't pass on
  // fields that were empty from the start.
  for (Surface& s : renderer->surfaces()) {
    s.kept = std::vector<std::uint8_t>(static_cast<std::size_t>(s.byte_length()), 1);
    s.write_watched = s.dirty;
    s.stale = ByteRange{0, 4};
    s.twin_current = true;
  }
  gpu::HardwareRenderer& r = *renderer;
  r.forget_recordings();
  for (const Surface& s : renderer->surfaces()) {
    EXPECT_TRUE(s.kept.empty());
    EXPECT_FALSE(s.dirty || s.write_watched || s.stale || s.valid || s.twin_current);
    // The count comes out the same for all three, though SetUp marked surface 1 by rows and the
    // others whole.
    EXPECT_EQ(s.change_count, 2u);
  }
  EXPECT_TRUE(r.dirty_surfaces().empty());
  EXPECT_EQ(renderer->batches().batch_serial(), serial) << "nothing submitted";
}

// The validation layer reports any image or buffer the device still holds when it goes.
TEST_F(RendererSurfaces, ImagesAndBuffersGoWithTheirSurfaces) {
  // Without color blits a request for another scale is refused, and the surfaces would never be
  // dropped.
  if (!renderer->traits().color_blits) GTEST_SKIP() << "the device keeps its scale";
  // A failed ASSERT leaves only this lambda, not the test that calls it. The image and the buffer
  // both pass to the surface, which from then on is what gets them destroyed.
  const auto give_objects = [&](Surface& s) {
    auto image = create_image(
        renderer->device(), renderer->batches(),
        ImageShape{.width = s.width,
                   .height = s.height,
                   .format = VK_FORMAT_R8G8B8A8_UNORM,
                   .usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                   .aspect = VK_IMAGE_ASPECT_COLOR_BIT});
    ASSERT_TRUE(image) << image.error();
    s.image = *image;
    auto buffer = create_host_buffer(renderer->device(), 4 * s.width * s.height,
                                     VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
    ASSERT_TRUE(buffer) << buffer.error();
    s.cpu_copy.emplace().buffer = *buffer;
  };
  give_objects(renderer->surfaces()[0]);

  const std::uint64_t serial = renderer->batches().batch_serial();
  // Asking for the scale already in use must not drop anything. Only the request for 2 below takes
  // the path that submits the open batch, waits and destroys, which raises the batch serial by
  // one.
  EXPECT_EQ(renderer->reset_surfaces(renderer->scale()), 1u);
  EXPECT_EQ(renderer->surfaces().size(), 3u) << "the same scale keeps them";
  EXPECT_EQ(renderer->reset_surfaces(2), 2u);
  EXPECT_TRUE(renderer->surfaces().empty());
  EXPECT_EQ(renderer->batches().batch_serial(), serial + 1) << "submitted before the wait";
  EXPECT_EQ(renderer->batches().in_flight(), 0u);

  // The list is empty now, so a new surface gets objects of its own to be alive when the renderer
  // is destroyed: the shutdown path, after the scale change above.
  renderer->surfaces().push_back(
      renderer_surface(SURFACES_AT, 8, 8, gpu::ColorFormat::Rgba8, true));
  give_objects(renderer->surfaces()[0]);
  // The renderer has to go before the messages are taken, because objects left over are reported
  // only when the device is destroyed.
  renderer.reset();
  const auto errors = velmor::testing::vulkan::take_validation_errors();
  for (const std::string& e : errors) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace velmor::vulkan::renderer
