// Display transfers between surfaces on lavapipe, each written back to guest memory and held
// against the CPU's copy of the same transfer; the blits taken, the declines, and the sampled
// log line of transfers left to the CPU.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-gpu/src/texture_format.hpp"
#include "velmor-gpu/src/transfer_pixels.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Runs display transfers on the renderer and on the CPU and compares the resulting guest bytes.
// The fixture's check fills source and destination with random pixels, lets transfer_pixels work
// out the expected bytes, runs display_transfer, then looks up the destination surface by its
// index and writes it back to guest memory. Requests come from transfer_request, and the tests
// change fields of it for flips, halving and overlaps. Other tests cover the decline values and
// the sampled log line. The source surface has to exist before the transfer, since a request with
// none is declined.
constexpr std::uint32_t TRANSFER_IN = GuestSurfaceTest::VRAM_AT;
constexpr std::uint32_t TRANSFER_OUT = GuestSurfaceTest::VRAM_AT + 0x100000;

// Builds an unscaled, unflipped request whose output and copy sizes equal the input. The source is
// tiled; a test that halves must shrink the output and copy sizes along with the scale factors.
gpu::DisplayTransferRequest transfer_request(std::uint32_t width, std::uint32_t height,
                                             gpu::ColorFormat in, gpu::ColorFormat out,
                                             bool out_tiled) {
  gpu::DisplayTransferRequest r;
  r.input = r.physical_input = TRANSFER_IN;
  r.output = r.physical_output = TRANSFER_OUT;
  r.input_width = r.output_width = r.copy_width = width;
  r.input_height = r.output_height = r.copy_height = height;
  r.input_format = in;
  r.output_format = out;
  r.input_tiled = true;
  r.output_tiled = out_tiled;
  return r;
}

class TransfersOnGpu : public GuestSurfaceTest {
 protected:
  // Source surface of random pixels, destination bytes random too; the renderer's transfer,
  // written back, against the CPU's.
  void check(const std::string& name, const gpu::DisplayTransferRequest& r, bool blit,
             unsigned seed) {
    SCOPED_TRACE(name);
    const std::size_t in_bytes =
        std::size_t{r.input_width} * r.input_height * bytes_per_pixel(r.input_format);
    const std::size_t out_bytes =
        std::size_t{r.output_width} * r.output_height * bytes_per_pixel(r.output_format);
    // Different seeds keep source and destination bytes apart, so a transfer that wrote nothing
    // would not pass by chance.
    const auto input = random_bytes(TRANSFER_IN, in_bytes, seed);
    auto expected = random_bytes(TRANSFER_OUT, out_bytes, seed + 1);
    const SurfaceKey key{TRANSFER_IN, r.input_width, r.input_height, r.input_format, true};
    auto source = renderer->surface_for(context, key, std::nullopt);
    ASSERT_TRUE(source) << source.error();
    transfer_pixels(r, input, expected, nullptr);

    // The counter runs on across checks, so it is read beforehand and only the difference is
    // judged.
    const std::uint64_t blits = renderer->transfer_blits();
    auto done = renderer->display_transfer(context, r);
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(done->declined, 0u);
    // With the transfer_blit switch off the count must stay put even for requests that could be
    // blitted; the picture is still compared below.
    EXPECT_EQ(renderer->transfer_blits(), blits + (blit && device::transfer_blit() ? 1 : 0));
    std::optional<std::size_t> destination;
    // write_back_surfaces takes indices, so the destination is searched for by address, size,
    // format and tiling together; the address alone could also match a surface of another shape.
    for (std::size_t i = 0; i < renderer->surfaces().size(); ++i) {
      const Surface& s = renderer->surfaces()[i];
      if (s.address == TRANSFER_OUT && s.width == r.output_width && s.height == r.output_height &&
          s.format == gpu::SurfaceFormat{r.output_format} && s.tiled == r.output_tiled) {
        destination = i;
      }
    }
    ASSERT_TRUE(destination);
    const Surface& d = renderer->surfaces()[*destination];
    EXPECT_EQ(d.dirty, (RowRange{0, r.output_height}));
    ASSERT_TRUE(d.cpu_copy);
    // A current copy on a dirty surface sends the write-back below through the copy made ahead of
    // time, not through the staging buffer.
    EXPECT_TRUE(d.cpu_copy->current);
    // Only a linear output is expected to carry a screen copy; a tiled one must have none.
    EXPECT_EQ(d.screen_copy.has_value(), !r.output_tiled);
    ASSERT_TRUE(renderer->write_back_surfaces(memory, HEAP_AT, {*destination}));
    EXPECT_TRUE(read(TRANSFER_OUT, out_bytes) == expected) << "the CPU's picture";
  }
};

TEST_F(TransfersOnGpu, BlitsAndTheConvertPassMakeTheCpuPictures) {
  for (const std::uint32_t scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    // Without colour blits the scale 2 round is skipped, and the scale 1 round has already run by
    // then.
    if (scale > 1 && !renderer->traits().color_blits) break;
    ASSERT_EQ(renderer->reset_surfaces(scale), scale);
    // Scale 1 uses seeds from 11 and scale 2 from 21. Each check takes its seed and the next one,
    // so the two rounds share no random data.
    unsigned seed = 10 * scale;
    // Screen-sized, so that neither surface stays at 1x.
    check("rgba8 to a linear rgba8 screen",
          transfer_request(240, 400, gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgba8, false), true,
          ++seed);
    check("rgba8 to a tiled rgba8 buffer",
          transfer_request(240, 400, gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgba8, true), true,
          ++seed);
    // The expected blit count is unchanged here although the formats match and nothing is scaled.
    check("rgb8 to a tiled rgb8 buffer goes through the pass",
          transfer_request(240, 400, gpu::ColorFormat::Rgb8, gpu::ColorFormat::Rgb8, true), false,
          ++seed);
    check("rgba8 to a linear rgb8 screen",
          transfer_request(240, 400, gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgb8, false), true,
          ++seed);
    gpu::DisplayTransferRequest flipped =
        transfer_request(240, 400, gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgba8, false);
    flipped.flip = true;
    check("flipped, rows equal to input rows", flipped, true, ++seed);
    // At a scale above 1 the factors average neighbouring scaled pixels, which stand for one
    // guest pixel: the picture keeps its detail and is not the CPU's box filter.
    if (scale > 1) continue;
    // Both factors are 2, so 240x400 becomes 120x200, and the two-byte output is 48,000 bytes.
    gpu::DisplayTransferRequest halved =
        transfer_request(240, 400, gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgb565, false);
    halved.scale_x = halved.scale_y = 2;
    halved.output_width = halved.copy_width = 120;
    halved.output_height = halved.copy_height = 200;
    check("halved both ways into rgb565", halved, false, ++seed);
    // Only the width is halved, giving 120x400, which tests the horizontal factor apart from the
    // vertical one.
    gpu::DisplayTransferRequest across =
        transfer_request(240, 400, gpu::ColorFormat::Rgb5A1, gpu::ColorFormat::Rgba4, true);
    across.scale_x = 2;
    across.output_width = across.copy_width = 120;
    check("halved across, rgb5a1 to rgba4", across, false, ++seed);
  }
  EXPECT_EQ(renderer->passes().convert.has_value(), true);
}

TEST_F(TransfersOnGpu, DeclinesWithTheirReasons) {
  gpu::DisplayTransferRequest r =
      transfer_request(64, 64, gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgba8, false);
  // Nothing has created a surface at TRANSFER_IN yet, so the call succeeds as a status and gives
  // its reason in declined; 0 there means the transfer was done.
  auto none = renderer->display_transfer(context, r);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->declined, gpu::TRANSFER_NO_SURFACE);

  random_bytes(TRANSFER_IN, 64 * 64 * 4, 1);
  ASSERT_TRUE(renderer->surface_for(context, {TRANSFER_IN, 64, 64, gpu::ColorFormat::Rgba8, true},
                                    std::nullopt));
  gpu::DisplayTransferRequest overlapping = r;
  // 64 * 4 * 8 is 2,048 bytes, well inside the 16,384 bytes of the source, so output and input
  // share memory. Only output moves; physical_output still holds TRANSFER_OUT.
  overlapping.output = TRANSFER_IN + 64 * 4 * 8;
  auto overlap = renderer->display_transfer(context, overlapping);
  ASSERT_TRUE(overlap) << overlap.error();
  EXPECT_EQ(overlap->declined, gpu::TRANSFER_OVERLAP);

  if (!renderer->traits().color_blits) return;
  // A small tiled source stays at 1x while the linear destination takes the scale.
  ASSERT_EQ(renderer->reset_surfaces(2), 2u);
  // The source is requested again after the reset, so that the scales are the reason for the
  // decline and not a missing surface.
  ASSERT_TRUE(renderer->surface_for(context, {TRANSFER_IN, 64, 64, gpu::ColorFormat::Rgba8, true},
                                    std::nullopt));
  auto scales = renderer->display_transfer(context, r);
  ASSERT_TRUE(scales) << scales.error();
  EXPECT_EQ(scales->declined, gpu::TRANSFER_SCALES_DIFFER);
}

using TransferLog = GuestSurfaceTest;

TEST_F(TransferLog, CallsOneAnd101And201AreLogged) {
  velmor::testing::keep_log_lines("velmor_gpu::diag");
  (void)velmor::testing::take_log_lines("velmor_gpu::diag");
  gpu::DisplayTransferRequest r =
      transfer_request(240, 400, gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgb8, false);
  // Physical addresses unlike the request's other addresses show which of the two the line prints.
  r.physical_input = 0x18000000;
  r.physical_output = 0x1F300000;
  r.flip = true;
  r.scale_x = 2;
  // 201 is the smallest number of calls that reaches the third sample; 200 would give two lines.
  for (int i = 0; i < 201; ++i) renderer->log_display_transfer_to_cpu(1, r);
  const auto lines = velmor::testing::take_log_lines("velmor_gpu::diag");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "display transfer to the CPU (check 1): in 18000000 240x? Rgba8 linear false -> out "
            "1f300000 240x400 Rgb8 tiled false copy (240, 400) flip true scale (2, 1)");
}

}  // namespace
}  // namespace velmor::vulkan::renderer
