// The convert pass on lavapipe against a model of its arithmetic: input and output formats,
// 2x averaging, flipped windows, and every pixel outside the written rows left alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/surface_read_back_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

using ConvertPixel = std::array<std::uint32_t, 4>;

// Checks a GPU format conversion by predicting the destination image on the CPU and comparing it
// with what the pass wrote. check() fills two surfaces with seeded random bytes, reads both images
// back, runs the pass and hands the earlier images to expected(), which overwrites just the pixels
// the transfer should touch. Because the rest of the model is the old destination, a stray write
// shows up as a differing pixel. The images must therefore be read before the pass is recorded.
// The last pair of images stays in the fixture so that a test can look at single pixels after
// check() returns.
std::uint32_t model_widen5(std::uint32_t c) {
  const std::uint32_t c5 = c >> 3;
  return c5 << 3 | c5 >> 2;
}
// Keeps the top six bits and refills the two low ones from the top of the result, so full scale
// stays full scale: 255 gives 63, then 252 | 3 = 255. A middle value such as 128 gives 32, then
// 128 | 2 = 130.
std::uint32_t model_widen6(std::uint32_t c) {
  const std::uint32_t c6 = c >> 2;
  return c6 << 2 | c6 >> 4;
}

// Rounds a colour to what the format can hold, expressed again as 8 bits a channel. Formats
// without alpha come back opaque. It is applied to the samples on the way in and to the average on
// the way out.
ConvertPixel model_quantise(ConvertPixel c, gpu::ColorFormat format) {
  switch (format) {
    case gpu::ColorFormat::Rgba8:
      return c;
    case gpu::ColorFormat::Rgb8:
      return {c[0], c[1], c[2], 255};
    case gpu::ColorFormat::Rgb565:
      return {model_widen5(c[0]), model_widen6(c[1]), model_widen5(c[2]), 255};
    case gpu::ColorFormat::Rgb5A1:
      // The single alpha bit is a threshold, not a widened value: 127 becomes 0 and 128 becomes
      // 255.
      return {model_widen5(c[0]), model_widen5(c[1]), model_widen5(c[2]), c[3] >= 128 ? 255u : 0u};
    case gpu::ColorFormat::Rgba4:
      // Multiplying by 17 copies the nibble into both halves of the byte: 0x8F >> 4 is 8, and 8 *
      // 17 = 0x88.
      return {(c[0] >> 4) * 17, (c[1] >> 4) * 17, (c[2] >> 4) * 17, (c[3] >> 4) * 17};
  }
  // Reached only by a value outside the enumerators, which passes through unchanged.
  return c;
}

struct ConvertCase {
  std::string name;
  TransferParameters p;
};

// An unscaled, unflipped copy smaller than the 64 x 32 surfaces: columns 40 to 63 and host rows 24
// to 31 of the destination must survive it. Cases that need more change fields of the result.
TransferParameters plain_transfer(gpu::ColorFormat in, gpu::ColorFormat out) {
  return TransferParameters{.width = 40,
                            .rows = 24,
                            .input_rows = 24,
                            .output_rows = 24,
                            .x_factor = 1,
                            .y_factor = 1,
                            .flip = 0,
                            .input_format = static_cast<std::int32_t>(in),
                            .output_format = static_cast<std::int32_t>(out),
                            .input_first_row = 0,
                            .input_height = 32};
}

class ConvertPass : public GuestSurfaceTest {
 protected:
  static constexpr std::uint32_t SIDE_W = 64;
  static constexpr std::uint32_t SIDE_H = 32;

  // The destination as the model expects it after the pass, from the images before it.
  static SurfaceImageBytes expected(const TransferParameters& p, const SurfaceImageBytes& source,
                                    SurfaceImageBytes destination) {
    const auto in = static_cast<gpu::ColorFormat>(p.input_format);
    const auto out = static_cast<gpu::ColorFormat>(p.output_format);
    // Samples per output pixel: 1, 2 or 4 in the cases here.
    const auto n = static_cast<std::uint32_t>(p.x_factor * p.y_factor);
    for (std::int32_t y = 0; y < p.rows; ++y) {
      for (std::int32_t x = 0; x < p.width; ++x) {
        ConvertPixel sum{};
        for (std::int32_t j = 0; j < p.y_factor; ++j) {
          for (std::int32_t i = 0; i < p.x_factor; ++i) {
            const std::int32_t sx = x * p.x_factor + i;
            std::int32_t r = y * p.y_factor + j;
            // Flipping mirrors the row within the input window, before the window's first row is
            // added. With 16 input rows starting at row 4, y = 0 reads r = 15 and so host row 32 -
            // 1 - 19 = 12.
            if (p.flip == 1) r = p.input_rows - 1 - r;
            // Transfer rows count from the bottom of the host image, hence the subtraction from
            // the height.
            const std::int32_t host_row = p.input_height - 1 - (p.input_first_row + r);
            const auto c =
                source.rgba(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(host_row));
            // Each sample is reduced to the input format before it is summed; averaging first
            // would give other low bits.
            const ConvertPixel q = model_quantise({c[0], c[1], c[2], c[3]}, in);
            for (int k = 0; k < 4; ++k) sum[k] += q[k];
          }
        }
        ConvertPixel average{};
        // Adding half the divisor rounds halves up: four samples summing to 10 give (10 + 2) / 4 =
        // 3.
        for (int k = 0; k < 4; ++k) average[k] = (sum[k] + n / 2) / n;
        const ConvertPixel q = model_quantise(average, out);
        // Output rows also count upwards, but from output_rows and not from the image height: with
        // output_rows at 20, y = 0 lands in host row 19.
        const std::size_t at =
            (std::size_t(p.output_rows - 1 - y) * destination.width + std::size_t(x)) * 4;
        for (int k = 0; k < 4; ++k) destination.color[at + k] = static_cast<std::uint8_t>(q[k]);
      }
    }
    return destination;
  }

  // Source and destination of random pixels, the pass, and the model's picture against it.
  void check(const ConvertCase& c, unsigned seed) {
    SCOPED_TRACE(c.name);
    const SurfaceKey from{VRAM_AT, SIDE_W, SIDE_H, gpu::ColorFormat::Rgba8, false};
    // A 64 x 32 RGBA8 surface takes 0x2000 bytes, so 0x10000 between the addresses keeps the two
    // apart.
    const SurfaceKey to{VRAM_AT + 0x10000, SIDE_W, SIDE_H, gpu::ColorFormat::Rgba8, false};
    random_bytes(from.address, std::size_t{SIDE_W} * SIDE_H * 4, seed);
    // A different seed gives the destination its own pixels, so a pixel left unwritten is unlikely
    // to pass for a converted one.
    random_bytes(to.address, std::size_t{SIDE_W} * SIDE_H * 4, seed + 1000);
    auto source_index = renderer->surface_for(context, from, std::nullopt);
    ASSERT_TRUE(source_index) << source_index.error();
    auto destination_index = renderer->surface_for(context, to, std::nullopt);
    ASSERT_TRUE(destination_index) << destination_index.error();
    // The model starts from the image the shader will sample, not from the random bytes in guest
    // memory, so the upload's own row order does not enter the comparison.
    auto source = read_back_surface(*renderer, *source_index);
    ASSERT_TRUE(source) << source.error();
    auto before = read_back_surface(*renderer, *destination_index);
    ASSERT_TRUE(before) << before.error();
    const Surface& s = renderer->surfaces()[*source_index];
    const Surface& d = renderer->surfaces()[*destination_index];
    ASSERT_TRUE(renderer->convert_with_shader(s.image.view, d.image.view, c.p,
                                              static_cast<std::uint32_t>(c.p.width),
                                              static_cast<std::uint32_t>(c.p.rows)));
    auto after = read_back_surface(*renderer, *destination_index);
    ASSERT_TRUE(after) << after.error();
    const SurfaceImageBytes model = expected(c.p, *source, *before);
    // Mismatches are counted so that a broken case reports one number instead of up to 2048
    // failures.
    std::uint32_t differing = 0;
    for (std::uint32_t y = 0; y < after->height; ++y) {
      for (std::uint32_t x = 0; x < after->width; ++x) {
        if (after->rgba(x, y) != model.rgba(x, y)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0u);
    // Reached only when the ASSERT lines above passed, since a failed one returns from this
    // function.
    last_source = *source;
    last_after = *after;
  }

  SurfaceImageBytes last_source;
  SurfaceImageBytes last_after;
};

TEST_F(ConvertPass, MatchesTheModelForFactorsFormatsAndFlips) {
  std::vector<ConvertCase> cases;
  {
    // Uses the whole source, 32 x 2 columns by 16 x 2 rows. The output covers host rows 4 to 19,
    // leaving untouched rows both above and below it.
    TransferParameters halved = plain_transfer(gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgb565);
    halved.x_factor = 2;
    halved.y_factor = 2;
    halved.width = 32;
    halved.rows = 16;
    halved.input_rows = 32;
    halved.output_rows = 20;
    cases.push_back({"rgba8 to rgb565 halved both ways", halved});
  }
  cases.push_back(
      {"rgb8 to rgba4", plain_transfer(gpu::ColorFormat::Rgb8, gpu::ColorFormat::Rgba4)});
  {
    TransferParameters flipped = plain_transfer(gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgba8);
    flipped.flip = 1;
    flipped.rows = 16;
    flipped.input_rows = 16;
    flipped.input_first_row = 4;
    flipped.output_rows = 30;
    cases.push_back({"flipped with rows equal to input rows", flipped});
  }
  {
    // Only columns are averaged, so two samples make a pixel. Starting at row 8, the 24 input rows
    // end exactly at the surface's 32nd.
    TransferParameters across = plain_transfer(gpu::ColorFormat::Rgb5A1, gpu::ColorFormat::Rgb8);
    across.x_factor = 2;
    across.width = 30;
    across.input_first_row = 8;
    cases.push_back({"rgb5a1 to rgb8 halved across from row 8", across});
  }
  const gpu::ColorFormat formats[] = {gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgb8,
                                      gpu::ColorFormat::Rgb565, gpu::ColorFormat::Rgb5A1,
                                      gpu::ColorFormat::Rgba4};
  for (const gpu::ColorFormat in : formats) {
    for (const gpu::ColorFormat out : formats) {
      cases.push_back({fmt::format("{} to {}", static_cast<int>(in), static_cast<int>(out)),
                       plain_transfer(in, out)});
    }
  }
  unsigned seed = 40;
  // Seeds run upwards from 41, one per case, so a failing case sees the same pixels on the next
  // run.
  for (const ConvertCase& c : cases) check(c, ++seed);
}

TEST_F(ConvertPass, Rgb5A1AlphaIsSetFrom128) {
  // check() compares the whole picture first and leaves the images that the loop below examines.
  check({"rgba8 to rgb5a1", plain_transfer(gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgb5A1)}, 77);
  const TransferParameters p = plain_transfer(gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgb5A1);
  bool saw_127 = false;
  bool saw_128 = false;
  for (std::int32_t y = 0; y < p.rows; ++y) {
    for (std::int32_t x = 0; x < p.width; ++x) {
      // The two row formulas differ because the input counts from a height of 32 and the output
      // from 24 rows: y = 0 pairs source row 31 with destination row 23.
      const auto in = last_source.rgba(std::uint32_t(x), std::uint32_t(p.input_height - 1 - y));
      const auto out = last_after.rgba(std::uint32_t(x), std::uint32_t(p.output_rows - 1 - y));
      if (in[3] == 127) {
        saw_127 = true;
        EXPECT_EQ(out[3], 0);
      }
      if (in[3] == 128) {
        saw_128 = true;
        EXPECT_EQ(out[3], 255);
      }
    }
  }
  // Without this the loop could pass having tested neither side of the threshold. The 960 pixels
  // make both values likely, and the fixed seed keeps the outcome repeatable.
  EXPECT_TRUE(saw_127 && saw_128) << "the random source holds both alphas";
}

}  // namespace
}  // namespace velmor::vulkan::renderer
