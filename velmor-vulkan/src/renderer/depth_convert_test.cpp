// Depth surfaces read as colour on lavapipe: the staging buffer's size, every texel against a
// model of the conversion for 24-bit and float depth, and the float edge cases.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "velmor-vulkan/src/renderer/compute_pass.hpp"
#include "velmor-vulkan/src/renderer/fixed_shaders.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/surface_read_back_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

// 24 bits from a float depth word.
std::uint32_t model_depth24(std::uint32_t bits) {
  // The result equals d * 16777215 rounded to nearest, with the tie at 0.5 going up. It is reached
  // from d * 2^24, which a double holds exactly, followed by a correction for the missing d.
  const auto d = std::bit_cast<float>(bits);
  // NaN has to be caught by name, as it fails both range comparisons and converting it to an
  // integer is undefined.
  if (std::isnan(d) || d <= 0.0f) return 0;
  if (d >= 1.0f) return 0xFFFFFF;
  const double scaled = static_cast<double>(d) * 16777216.0;  // exact
  auto v = static_cast<std::uint32_t>(std::floor(scaled));
  // From 0.5 upwards floats are 2^-24 apart, so scaled is already whole and subtracting d rounds
  // to one less. The float after 0.5 scales to 8388609 and gives 8388608. At exactly 0.5 the value
  // 8388607.5 rounds up to 8388608, so nothing is subtracted.
  if (d >= 0.5f) {
    if (d > 0.5f) --v;
  } else if (scaled - std::floor(scaled) > 0.5) {
    // Below 0.5 a fraction above one half stays above it even after d is taken off, so it rounds
    // up; a fraction of exactly one half falls below and rounds down.
    ++v;
  }
  return v;
}

std::array<std::uint8_t, 4> model_texel(std::uint32_t word, std::uint8_t stencil, bool floats,
                                        bool with_stencil) {
  // Fixed-point depth uses just the low 24 bits of its word, so whatever the top byte holds is
  // ignored.
  const std::uint32_t v = floats ? model_depth24(word) : word & 0xFFFFFF;
  const auto b = [](std::uint32_t x) { return static_cast<std::uint8_t>(x & 0xFF); };
  // Stencil takes the red channel and pushes depth along by one: depth 0x123456 with stencil 0x78
  // gives 78 12 34 56, and without stencil 12 34 56 FF.
  if (with_stencil) return {stencil, b(v >> 16), b(v >> 8), b(v)};
  return {b(v >> 16), b(v >> 8), b(v), 255};
}

class DepthAsColour : public GuestSurfaceTest {
 protected:
  // An RGBA8 storage image of the renderer's.
  GpuImage picture(std::uint32_t width, std::uint32_t height) {
    auto made = create_image(
        renderer->device(), renderer->batches(),
        ImageShape{.width = width,
                   .height = height,
                   .mip_levels = 1,
                   .format = VK_FORMAT_R8G8B8A8_UNORM,
                   .usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                   .aspect = VK_IMAGE_ASPECT_COLOR_BIT});
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. A
    // failure is recorded and an empty image goes back.
    EXPECT_TRUE(made) << made.error();
    return made.value_or(GpuImage{});
  }
};

TEST_F(DepthAsColour, FloatEdgesAndSpreadValuesMatchTheModel) {
  // The pass alone over words chosen bit for bit: 256 x 256 of them.
  constexpr std::uint32_t SIDE = 256;
  constexpr std::uint32_t N = SIDE * SIDE;
  const RendererDevice& d = renderer->device();
  std::vector<std::uint32_t> words(N);
  std::mt19937 random(9);
  for (std::uint32_t i = 0; i < N; ++i) {
    // An almost even ramp from 0 to just under 1; the uneven offset keeps the values off exact
    // multiples of 1 / N.
    words[i] = std::bit_cast<std::uint32_t>(static_cast<float>((i + 0.37 * (i % 7)) / N));
    if (i % 5 == 0)
      words[i] =
          std::bit_cast<std::uint32_t>(std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
  }
  const std::array<float, 8> edges = {0.5f,
                                      std::nextafter(0.5f, 1.0f),
                                      0.0f,
                                      1.0f,
                                      std::numeric_limits<float>::quiet_NaN(),
                                      -0.25f,
                                      -0.0f,
                                      std::numeric_limits<float>::infinity()};
  // The edge values replace the first eight words, which is the start of the buffer's first row.
  for (std::size_t i = 0; i < edges.size(); ++i) words[i] = std::bit_cast<std::uint32_t>(edges[i]);
  // Pins the model itself to two values worked out by hand, so that model and shader cannot be
  // wrong together at 0.5.
  EXPECT_EQ(model_depth24(words[0]), 0x800000u);
  EXPECT_EQ(model_depth24(words[1]), 0x800000u);
  std::vector<std::uint8_t> stencil(N);
  for (auto& s : stencil) s = static_cast<std::uint8_t>(random());

  // Five bytes a texel: N depth words first, then N stencil bytes from offset 4 * N. That offset
  // is 262144, a multiple of 256, the strictest alignment Vulkan lets a device ask for storage
  // buffers.
  auto buffer =
      create_host_buffer(d, 5 * std::uint64_t{N}, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, false);
  ASSERT_TRUE(buffer) << buffer.error();
  std::memcpy(buffer->mapped, words.data(), 4 * N);
  std::memcpy(buffer->mapped + 4 * N, stencil.data(), N);
  const std::array<VkDescriptorType, 3> types = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                                 VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                                 VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
  // The 28 bytes of push constants are the seven 32-bit words passed below, and the types must
  // stay in the order of the bindings.
  auto pass = create_compute_pass(d, VK_NULL_HANDLE, shaders::depth_convert_comp(), types, 28);
  ASSERT_TRUE(pass) << pass.error();
  GpuImage out = picture(SIDE, SIDE);
  // Both layouts go through the same buffer and picture; the whole picture is rewritten each time.
  for (const bool with_stencil : {true, false}) {
    SCOPED_TRACE(with_stencil);
    Batches& batches = renderer->batches();
    ASSERT_TRUE(batches.begin_batch());
    batches.request_barrier();
    batches.emit_barrier();
    const std::array<PassBinding, 3> bindings = {
        PassBinding{.type = types[0], .buffer = buffer->buffer, .offset = 0, .range = 4 * N},
        PassBinding{.type = types[1], .buffer = buffer->buffer, .offset = 4 * N, .range = N},
        PassBinding{.type = types[2], .view = out.view}};
    const std::array<std::uint32_t, 7> constants = {
        SIDE, SIDE, SIDE, SIDE, 0, with_stencil ? 0xFFFFFFFFu : 0u, 0xFFFFFFFFu};
    // 32 groups each way cover the 256 x 256 texels at 8 x 8 a group.
    record_compute_pass(d, renderer->push_descriptors().push, batches.command_buffer(), *pass,
                        bindings, constants, SIDE / 8, SIDE / 8);
    renderer->reset_bound_pipeline();
    auto image = read_back_image(*renderer, out, SIDE, SIDE, false);
    ASSERT_TRUE(image) << image.error();
    std::uint32_t differing = 0;
    for (std::uint32_t y = 0; y < SIDE; ++y) {
      for (std::uint32_t x = 0; x < SIDE; ++x) {
        // The picture is upside down relative to the buffer: image row 0 shows words from 255 *
        // 256 = 65280 on.
        const std::uint32_t i = (SIDE - 1 - y) * SIDE + x;
        if (image->rgba(x, y) != model_texel(words[i], stencil[i], true, with_stencil)) {
          ++differing;
        }
      }
    }
    EXPECT_EQ(differing, 0u);
    // The edge cases sit in the image's last row, the buffer's first.
    const std::array<std::uint8_t, 4> half = {0x80, 0x00, 0x00, 255};
    // With stencil the first channel would hold a random byte, so the fixed colour applies just to
    // the other layout.
    if (!with_stencil) {
      EXPECT_EQ(image->rgba(0, SIDE - 1), half);
      EXPECT_EQ(image->rgba(1, SIDE - 1), half);
    }
  }
  destroy_image(d, out);
  destroy_compute_pass(d, *pass);
  destroy_buffer(d, *buffer);
}

TEST_F(DepthAsColour, SurfacesConvertThroughAStagingBufferThatOnlyGrows) {
  // A null value stands for the default run, "1" for the float one.
  for (const char* floats : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(floats == nullptr ? "default depth" : "float depth");
    // Must be in place before the renderer is made, which then picks its depth format.
    const velmor::testing::ScopedEnv float_depth("VELMOR_FLOAT_DEPTH", floats);
    make_renderer();
    // Asks the renderer which format it got instead of trusting the switch, and the model follows
    // that answer.
    const bool is_float = renderer->traits().depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT;
    // The sizes below assume a scale of 2, so a 400 x 240 surface is an 800 x 480 image.
    if (renderer->reset_surfaces(2) != 2) GTEST_SKIP() << "no scaled surfaces on this device";
    struct Case {
      std::uint32_t bytes;
      std::uint32_t first_row;
      std::uint32_t region_width;
      std::uint32_t region_height;
    };
    std::uint32_t at = VRAM_AT;
    // Guest formats of 4, 3 and 2 bytes, of which the 4-byte one carries stencil into the colour.
    // The regions cover the full surface, a part in the middle and everything from row 8 to the
    // end.
    for (const Case c : {Case{4, 0, 400, 240}, Case{3, 16, 200, 64}, Case{2, 8, 400, 232}}) {
      SCOPED_TRACE(c.bytes);
      const SurfaceKey key{at, 400, 240, gpu::DepthFormat{c.bytes}, true};
      random_bytes(at, std::size_t{400} * 240 * c.bytes, c.bytes + c.first_row);
      auto index = renderer->surface_for(context, key, std::nullopt);
      ASSERT_TRUE(index) << index.error();
      auto depth = read_back_surface(*renderer, *index);
      ASSERT_TRUE(depth) << depth.error();
      GpuImage out = picture(800, 480);
      ASSERT_TRUE(renderer->convert_depth_surface(*index, c.first_row, c.bytes, out.view,
                                                  c.region_width, c.region_height, false));
      ASSERT_TRUE(renderer->depth_staging());
      // 5 x 800 x 480 is 1920000 bytes, and the next power of two is 2^21. The size follows the
      // whole surface, so the smaller regions expect the same figure.
      EXPECT_EQ(renderer->depth_staging()->size, 2097152u) << "5 x 800 x 480, a power of two";
      auto image = read_back_image(*renderer, out, 800, 480, false);
      ASSERT_TRUE(image) << image.error();
      std::uint32_t differing = 0;
      for (std::uint32_t y = 0; y < c.region_height * 2; ++y) {
        for (std::uint32_t x = 0; x < c.region_width * 2; ++x) {
          // Row 0 of the picture is the region's first row, counted from the bottom of the depth
          // image. With first_row 16 that is depth row 479 - 32 = 447.
          const std::uint32_t i = (480 - 1 - (c.first_row * 2 + y)) * 800 + x;
          if (image->rgba(x, y) !=
              model_texel(depth->depth[i], depth->stencil[i], is_float, c.bytes == 4)) {
            ++differing;
          }
        }
      }
      EXPECT_EQ(differing, 0u);
      destroy_image(renderer->device(), out);
      // The largest of these surfaces takes 384000 bytes, less than the 0x80000 step, so their
      // guest memory never overlaps.
      at += 0x80000;
    }
    // A smaller surface keeps the buffer; a larger one replaces it once nothing is in flight.
    const SurfaceKey small{at, 64, 64, gpu::DepthFormat{4}, true};
    const SurfaceKey large{at + 0x80000, 512, 256, gpu::DepthFormat{4}, true};
    for (const SurfaceKey& key : {small, large}) {
      auto index = renderer->surface_for(context, key, std::nullopt);
      ASSERT_TRUE(index) << index.error();
      GpuImage out = picture(key.width * 2, key.height * 2);
      ASSERT_TRUE(
          renderer->convert_depth_surface(*index, 0, 4, out.view, key.width, key.height, false));
      ASSERT_TRUE(renderer->submit_batch());
      // Vulkan forbids destroying an image that a pending command buffer uses, so the batch has to
      // finish before the picture goes. The wait also leaves nothing in flight when the larger
      // surface comes round.
      ASSERT_TRUE(renderer->wait_for_batch());
      destroy_image(renderer->device(), out);
    }
    EXPECT_EQ(renderer->depth_staging()->size, 4194304u) << "5 x 1024 x 512 rounded up";
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
