// Screen pictures read back from a renderer on a device of its own (lavapipe): once per frame,
// the open batch submitted and only the batches up to the frame's waited for, cut to the
// framebuffer's rows, opaque for formats without alpha; nothing on a shared device.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "velmor-vulkan/src/renderer/screen_pictures.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/surface_read_back_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Fills guest memory with random bytes, makes a linear surface from them, has its picture
// captured, then asks the renderer for the framebuffer at the same address and compares the answer
// with the captured picture or with the surface itself. A test reads the batch serial right after
// the capture, because the picture is looked up by the batch that recorded it and a submission
// moves the serial on. Two tests replace the fixture's renderer with one on a shared device, where
// a screen is answered as an image and not as bytes in memory.
class ScreenReadBacks : public GuestSurfaceTest {
 protected:
  // A linear 400-row screen surface of `columns`-pixel columns holding random pixels, its
  // picture recorded in the open batch.
  std::size_t captured_screen(std::uint32_t columns, gpu::ColorFormat format, unsigned seed) {
    // The screen lies turned in memory: a surface row is one screen column, so the 400 is the
    // surface's height here and the framebuffer's width in `frame`.
    const SurfaceKey key{VRAM_AT, columns, 400, format, false};
    random_bytes(VRAM_AT, std::size_t{columns} * 400 * gpu::bytes_per_pixel(format), seed);
    auto index = renderer->surface_for(context, key, std::nullopt);
    EXPECT_TRUE(index) << index.error();
    // A function returning a value cannot use ASSERT, so a failure is noted and index 0 goes back
    // to the test.
    if (!index) return 0;
    EXPECT_TRUE(renderer->capture_surface_for_cpu(*index));
    return *index;
  }
  // The height stays 240 whatever `columns` is; only the stride tells a longer column. With 244
  // columns of Rgb565 the stride is 244 * 2 = 488 bytes, of which the screen shows 480.
  static gpu::FramebufferDesc frame(std::uint32_t columns, gpu::ColorFormat format) {
    return gpu::FramebufferDesc{
        .address = VRAM_AT,
        .width = 400,
        .height = 240,
        .stride = columns * static_cast<std::uint32_t>(gpu::bytes_per_pixel(format)),
        .format = static_cast<std::uint32_t>(format)};
  }
  // `serial` must be the one read before the capture's batch was submitted.
  [[nodiscard]] SharedPicture listed(std::size_t index, std::uint64_t serial) const {
    return captured_pixels(serial, renderer->surfaces(), index);
  }
};

TEST_F(ScreenReadBacks, AFrameOfTheOpenBatchIsSubmittedOnceAndReadBackOnce) {
  const std::size_t index = captured_screen(240, gpu::ColorFormat::Rgba8, 3);
  const std::uint64_t serial = renderer->batches().batch_serial();
  auto first = renderer->screen_pixels(frame(240, gpu::ColorFormat::Rgba8));
  ASSERT_TRUE(first) << first.error();
  // The outer result tells a failure, the inner value whether there is a picture; both are checked
  // before the pixels are reached.
  ASSERT_TRUE(*first && (*first)->pixels);
  EXPECT_EQ(renderer->batches().batch_serial(), serial + 1) << "one submission";
  // The call has waited for the batch it submitted, so its commands are finished by now.
  EXPECT_EQ(renderer->batches().in_flight(), 0u);
  EXPECT_EQ((*first)->pixels, listed(index, serial)) << "the whole screen is the listed picture";
  // The picture's rows run along the screen, 1600 bytes each, unlike the 960-byte columns the
  // framebuffer's stride describes.
  EXPECT_EQ((*first)->stride, 400u * 4);

  auto second = renderer->screen_pixels(frame(240, gpu::ColorFormat::Rgba8));
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->pixels, (*first)->pixels) << "read back once";
  EXPECT_EQ(renderer->batches().batch_serial(), serial + 1);

  // The surface turned: the picture's top left is the last pixel of the last column.
  auto surface = read_back_surface(*renderer, index);
  ASSERT_TRUE(surface) << surface.error();
  const std::vector<std::uint8_t>& p = *(*first)->pixels;
  // Checked before the loop indexes the bytes: 384000 of them.
  ASSERT_EQ(p.size(), std::size_t{400} * 240 * 4);
  std::uint32_t differing = 0;
  bool translucent = false;
  for (std::uint32_t y = 0; y < 240; ++y) {
    for (std::uint32_t x = 0; x < 400; ++x) {
      const std::size_t at = (std::size_t{y} * 400 + x) * 4;
      const std::array<std::uint8_t, 4> got = {p[at], p[at + 1], p[at + 2], p[at + 3]};
      // Picture pixel (0, 0) is compared with surface pixel (239, 399), (1, 0) with (239, 398),
      // and the last one, (399, 239), with (0, 0). Mismatches are counted so that a wrong turn
      // gives one failure and not 96000.
      if (got != surface->rgba(239 - y, 399 - x)) ++differing;
      translucent = translucent || got[3] != 255;
    }
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_TRUE(translucent) << "Rgba8 keeps the alpha the GPU wrote";
}

TEST_F(ScreenReadBacks, OnlyTheBatchesUpToTheFramesAreWaitedFor) {
  const std::size_t index = captured_screen(240, gpu::ColorFormat::Rgb8, 4);
  const std::uint64_t serial = renderer->batches().batch_serial();
  Batches& batches = renderer->batches();
  // Closes the batch holding the capture; the next two calls put an empty batch behind it, so that
  // there is something later which need not be waited for.
  ASSERT_TRUE(batches.submit_batch());
  ASSERT_TRUE(batches.begin_batch());
  ASSERT_TRUE(batches.submit_batch());
  ASSERT_GE(batches.in_flight(), 1u);
  auto picture = renderer->screen_pixels(frame(240, gpu::ColorFormat::Rgb8));
  ASSERT_TRUE(picture && *picture) << (picture ? "none" : picture.error());
  EXPECT_EQ((*picture)->pixels, listed(index, serial));
  // Exact, where the check before the call was only a lower bound: the frame's batch has retired
  // and the empty one has not been collected.
  EXPECT_EQ(batches.in_flight(), 1u) << "the later batch is not waited for";
  EXPECT_EQ(batches.batch_serial(), serial + 2) << "nothing submitted";
  const std::vector<std::uint8_t>& p = *(*picture)->pixels;
  // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
  std::size_t opaque = 0;
  for (std::size_t at = 3; at < p.size(); at += 4) opaque += p[at] == 255 ? 1 : 0;
  EXPECT_EQ(opaque, p.size() / 4);
}

TEST_F(ScreenReadBacks, AWideColumnLosesTheRowsAboveTheScreenAtEachScale) {
  for (const std::uint32_t scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    // Scale 1 has been checked by then, so a device without colour blits still runs half of the
    // test.
    if (scale > 1 && !renderer->traits().color_blits) break;
    // Comes before the capture, since the surface and its index have to belong to the new scale.
    ASSERT_EQ(renderer->reset_surfaces(scale), scale);
    // The seed changes with the scale, so a picture left from the first round could not pass for
    // the second.
    const std::size_t index = captured_screen(244, gpu::ColorFormat::Rgb565, 5 + scale);
    const std::uint64_t serial = renderer->batches().batch_serial();
    auto picture = renderer->screen_pixels(frame(244, gpu::ColorFormat::Rgb565));
    ASSERT_TRUE(picture && *picture) << (picture ? "none" : picture.error());
    const SharedPicture whole = listed(index, serial);
    ASSERT_TRUE(whole);
    const std::size_t row_bytes = std::size_t{400} * scale * 4;
    // 244 rows of 1600 bytes at scale 1, 488 rows of 3200 bytes at scale 2.
    ASSERT_EQ(whole->size(), row_bytes * 244 * scale);
    const std::vector<std::uint8_t>& cut = *(*picture)->pixels;
    ASSERT_EQ(cut.size(), row_bytes * 240 * scale);
    // At scale 2 the cut picture starts 3200 * 4 * 2 = 25600 bytes in, after 8 rows. The two sizes
    // asserted above keep the comparison inside `whole`, as 4 + 240 = 244.
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(),
                           whole->begin() + static_cast<std::ptrdiff_t>(row_bytes * 4 * scale)))
        << "the first 4 x scale rows go";
    std::size_t opaque = 0;
    for (std::size_t at = 3; at < whole->size(); at += 4) opaque += (*whole)[at] == 255 ? 1 : 0;
    EXPECT_EQ(opaque, whole->size() / 4) << "Rgb565 has alpha 255 everywhere";
  }
}

// The core's match takes the copy, and the copy's batch turns it into a picture when it
// retires; a surface changed since its capture stands for no screen.
TEST_F(ScreenReadBacks, AMatchedCopyBecomesAPictureWhenItsBatchRetires) {
  const std::size_t index = captured_screen(240, gpu::ColorFormat::Rgba8, 8);
  const std::uint64_t serial = renderer->batches().batch_serial();
  // Nothing has drawn to the surface, so guest memory still holds the bytes it was made from and
  // the match must find them equal.
  const std::vector<std::uint8_t> bytes = read(VRAM_AT, std::size_t{240} * 400 * 4);
  const auto match = renderer->write_matches_surface(VRAM_AT, 240, 400, 240, 0, bytes);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->surface, index);
  EXPECT_TRUE(match->equal);
  // The copy is marked as taken while its batch is still open, before there is a picture.
  EXPECT_TRUE(renderer->surfaces()[index].screen_copy->taken);
  ASSERT_TRUE(renderer->submit_batch());
  ASSERT_TRUE(renderer->wait_for_batch());
  EXPECT_TRUE(listed(index, serial)) << "finished at the retirement";
  const auto described = renderer->screen_frame(index);
  ASSERT_TRUE(described);
  // The description is rebuilt from the surface alone and must agree in each field, the stride of
  // 960 bytes included.
  EXPECT_EQ(*described, frame(240, gpu::ColorFormat::Rgba8));

  // The pixels stay as they were and `bytes` would still be equal; the change mark alone must be
  // enough to refuse the match.
  renderer->surfaces()[index].contents_changed();
  EXPECT_FALSE(renderer->write_matches_surface(VRAM_AT, 240, 400, 240, 0, bytes));
}

TEST_F(ScreenReadBacks, ASharedDeviceAnswersNoPicture) {
  renderer.reset();
  auto device_context = device::pick_gpu();
  ASSERT_TRUE(device_context) << device_context.error();
  auto made = VulkanRenderer::create(*device_context, true, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  renderer = std::move(*made);
  const std::size_t index = captured_screen(240, gpu::ColorFormat::Rgba8, 9);
  auto picture = renderer->screen_pixels(frame(240, gpu::ColorFormat::Rgba8));
  ASSERT_TRUE(picture) << picture.error();
  // No picture is a successful, empty answer here, not an error.
  EXPECT_FALSE(*picture);
  // Its screen image is what a match takes, until the surface changes.
  const std::vector<std::uint8_t> bytes = read(VRAM_AT, std::size_t{240} * 400 * 4);
  EXPECT_TRUE(renderer->write_matches_surface(VRAM_AT, 240, 400, 240, 0, bytes));
  renderer->surfaces()[index].contents_changed();
  EXPECT_FALSE(renderer->write_matches_surface(VRAM_AT, 240, 400, 240, 0, bytes));
}

// On the presenter's device a screen is shown from its surface's screen image, the open batch
// submitted first; the rectangles leave out the rows above the screen and keep samples half a
// texel inside.
TEST_F(ScreenReadBacks, ASharedDeviceShowsTheScreenImageWithItsRectangles) {
  auto own = renderer->screen_surface(frame(240, gpu::ColorFormat::Rgba8), false);
  ASSERT_TRUE(own);
  EXPECT_FALSE(*own) << "a device of its own shows nothing";
  renderer.reset();
  auto device_context = device::pick_gpu();
  ASSERT_TRUE(device_context) << device_context.error();
  auto made = VulkanRenderer::create(*device_context, true, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  renderer = std::move(*made);
  struct Case {
    std::uint32_t scale;
    std::uint32_t rows;  // shown of the 240 of each column
  };
  // Ordered by scale, so that the break below skips only the scale 2 cases.
  for (const Case c : {Case{1, 240}, Case{1, 236}, Case{2, 240}, Case{2, 236}}) {
    SCOPED_TRACE(::testing::Message() << c.scale << " " << c.rows);
    if (c.scale > 1 && !renderer->traits().color_blits) break;
    ASSERT_EQ(renderer->reset_surfaces(c.scale), c.scale);
    const std::size_t index = captured_screen(240, gpu::ColorFormat::Rgba8, 10 + c.rows);
    const std::uint64_t serial = renderer->batches().batch_serial();
    gpu::FramebufferDesc fb = frame(240, gpu::ColorFormat::Rgba8);
    // The stride still covers 240 pixels, so 236 rows leave 4 of each column hidden.
    fb.height = c.rows;
    auto shown = renderer->screen_surface(fb, false);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(*shown);
    EXPECT_EQ(renderer->batches().batch_serial(), serial + 1) << "submitted first";
    const Surface& s = renderer->surfaces()[index];
    EXPECT_EQ((*shown)->image, reinterpret_cast<std::uint64_t>(s.screen_image->image.view));
    // `sh` is the image's extent along the screen's long side and `sw` along its short side, both
    // in scaled texels.
    const float sh = 400.0F * static_cast<float>(c.scale);
    const float sw = 240.0F * static_cast<float>(c.scale);
    const float hidden = static_cast<float>(c.scale * (240 - c.rows));
    // The last value is an extent, not an edge: at scale 2 with 236 rows, 8 of 480 are hidden and
    // 472 / 480 are shown.
    EXPECT_EQ((*shown)->texture_rect,
              (std::array<float, 4>{0.0F, hidden / sw, sh / sh,
                                    static_cast<float>(c.scale * c.rows) / sw}));
    // These four are edges. In the same case samples stay between 8.5 / 480 and 479.5 / 480 down
    // the screen, and between 0.5 / 800 and 799.5 / 800 across it, so filtering cannot mix in a
    // hidden row.
    EXPECT_EQ((*shown)->clamp_rect, (std::array<float, 4>{0.5F / sh, (hidden + 0.5F) / sw,
                                                          (sh - 0.5F) / sh, (sw - 0.5F) / sw}));
    auto again = renderer->screen_surface(fb, false);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(renderer->batches().batch_serial(), serial + 1) << "nothing left to submit";
    // The second argument asks for the twin, and the answer is empty rather than the surface's own
    // image.
    EXPECT_FALSE(*renderer->screen_surface(fb, true)) << "no twin yet";
  }
  // A tiled buffer at the address is no screen.
  const SurfaceKey tiled{VRAM_AT + 0x100000, 240, 400, gpu::ColorFormat::Rgba8, true};
  ASSERT_TRUE(renderer->surface_for(context, tiled, std::nullopt));
  gpu::FramebufferDesc fb = frame(240, gpu::ColorFormat::Rgba8);
  fb.address = tiled.address;
  auto none = renderer->screen_surface(fb, false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
