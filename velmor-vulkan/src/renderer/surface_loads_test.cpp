// Surfaces found or made for guest buffers and loaded from guest memory on lavapipe: keys and
// scales, every format read back from the image, validity across batches, depth planes in
// their own buffer, and the keys refused before anything is made, under the validation layer.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/surface_pixels.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/surface_read_back_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

using velmor::testing::ScopedEnv;

// Drives a real renderer: each case asks for surfaces by key, then compares the images read back,
// or the renderer's counters, with what the guest bytes call for. Expected values come from the
// same index and decode helpers the conversions use, so the pixel loops check placement, scaling
// and transfer rather than the decoders. Cases that change scale call reset_surfaces first and
// stop or skip where the device cannot blit colour. Guest bytes have to be in place before a load,
// because a surface is not compared with memory again within its batch.
constexpr std::uint32_t VRAM_AT = GuestSurfaceTest::VRAM_AT;
constexpr std::uint32_t HEAP_AT = GuestSurfaceTest::HEAP_AT;

class SurfaceLoads : public GuestSurfaceTest {
 protected:
  // On success the value is an index into renderer->surfaces(), which the cases use to inspect the
  // surface or read it back.
  gpu::RendererResult<std::size_t> load(const SurfaceKey& key) {
    return renderer->surface_for(context, key, std::nullopt);
  }
};

// Host pixel (hx, hy) of a surface at scale s shows guest pixel (hx / s, height - 1 - hy / s).
void expect_color_matches(const SurfaceImageBytes& image, const std::vector<std::uint8_t>& guest,
                          const SurfaceKey& key, std::uint32_t scale, const std::string& what) {
  // Throws for a depth key, so this helper takes colour keys only.
  const auto format = std::get<gpu::ColorFormat>(key.format);
  const std::size_t bpp = bytes_per_pixel(format);
  // ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(image.width, key.width * scale) << what;
  std::size_t wrong = 0;
  for (std::uint32_t hy = 0; hy < image.height; ++hy) {
    for (std::uint32_t hx = 0; hx < image.width; ++hx) {
      // Host rows run bottom-up. With height 16 and scale 4, host rows 0 to 3 show guest row 15
      // and rows 60 to 63 show guest row 0.
      const std::uint32_t y = key.height - 1 - hy / scale;
      const std::uint64_t at =
          guest_pixel_index(hx / scale, y, key.width, key.height, key.tiled) * bpp;
      const std::uint32_t c = decode_color(format, std::span(guest).subspan(at, bpp));
      const std::array<std::uint8_t, 4> want{
          static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
          static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)};
      // The counter moves only on a mismatch, so the first three are reported by position and the
      // rest just add to the total checked below.
      if (image.rgba(hx, hy) != want && wrong++ < 3) {
        ADD_FAILURE() << what << ": host pixel " << hx << "," << hy;
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << what;
}

TEST_F(SurfaceLoads, KeysGiveSurfacesAtTheirScales) {
  const SurfaceKey tiled{VRAM_AT, 64, 64, gpu::ColorFormat::Rgba8, true};
  SurfaceKey linear = tiled;
  linear.tiled = false;
  EXPECT_EQ(load(tiled), 0u);
  // The address and size are the same and only the tiling differs, yet it must be a second
  // surface, and the repeat below must still find the first.
  EXPECT_EQ(load(linear), 1u);
  EXPECT_EQ(load(tiled), 0u);

  if (!renderer->traits().color_blits) GTEST_SKIP() << "the device keeps scale 1";
  ASSERT_EQ(renderer->reset_surfaces(4), 4u);
  const char* bloom = std::getenv("VELMOR_1X_BLOOM");
  // Unset, or anything but "0", counts as on, so the expectations below follow whichever
  // environment the process was started with.
  const bool bloom_on = bloom == nullptr || std::string(bloom) != "0";
  // Exactly at the inclusive limits of the small-buffer rule, in both width and height.
  auto small = load(SurfaceKey{VRAM_AT, 128, 256, gpu::ColorFormat::Rgba8, true});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(renderer->surfaces()[*small].scale, bloom_on ? 1u : 4u);
  // Says something only with the switch on: a surface kept at scale 1 has no separate guest-size
  // image.
  EXPECT_FALSE(renderer->surfaces()[*small].guest_image.has_value() && bloom_on);
  // One tile wider than the limit of 128, which is enough to take the full scale.
  auto wide = load(SurfaceKey{VRAM_AT, 136, 256, gpu::ColorFormat::Rgba8, true});
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(renderer->surfaces()[*wide].scale, 4u);
  ASSERT_TRUE(renderer->surfaces()[*wide].guest_image.has_value());
  EXPECT_EQ(renderer->surfaces()[*wide].guest_image->view, VK_NULL_HANDLE) << "transfers only";
}

// Runs alone under CTest with VELMOR_1X_BLOOM=0, read once per process.
TEST_F(SurfaceLoads, BloomSwitchOff) {
  const char* bloom = std::getenv("VELMOR_1X_BLOOM");
  if (bloom == nullptr || std::string(bloom) != "0") {
    GTEST_SKIP() << "runs under CTest with VELMOR_1X_BLOOM=0";
  }
  if (!renderer->traits().color_blits) GTEST_SKIP() << "the device keeps scale 1";
  ASSERT_EQ(renderer->reset_surfaces(4), 4u);
  auto small = load(SurfaceKey{VRAM_AT, 128, 256, gpu::ColorFormat::Rgba8, true});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(renderer->surfaces()[*small].scale, 4u);
}

TEST_F(SurfaceLoads, ColourFormatsReadBackAsTheGuestBytesAtEachScale) {
  const gpu::ColorFormat formats[] = {gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgb8,
                                      gpu::ColorFormat::Rgb565, gpu::ColorFormat::Rgb5A1,
                                      gpu::ColorFormat::Rgba4};
  for (const std::uint32_t scale : {1u, 2u, 4u}) {
    // The scales rise, so the first one that needs blits ends the loop.
    if (scale > 1 && !renderer->traits().color_blits) break;
    ASSERT_EQ(renderer->reset_surfaces(scale), scale);
    // Each scale uses ten seeds, 101 to 110, 201 to 210 and 401 to 410, so no two keys share their
    // random bytes and a stale image would show.
    unsigned seed = scale * 100;
    std::uint32_t at = VRAM_AT;
    for (const gpu::ColorFormat f : formats) {
      // Tiled wider than 128 so that it takes the scale; linear 13 wide, across tiles.
      for (const SurfaceKey key :
           {SurfaceKey{at, 136, 16, f, true}, SurfaceKey{at, 13, 5, f, false}}) {
        const std::size_t n = std::size_t{key.width} * key.height * bytes_per_pixel(f);
        const auto guest = random_bytes(key.address, n, ++seed);
        auto index = load(key);
        ASSERT_TRUE(index) << index.error();
        auto image = read_back_surface(*renderer, *index);
        ASSERT_TRUE(image) << image.error();
        expect_color_matches(
            *image, guest, key, scale,
            fmt::format("format {} tiled {} scale {}", static_cast<int>(f), key.tiled, scale));
        // The largest key here takes 136 * 16 * 4 = 8704 bytes, well inside the 65536 byte step,
        // so no two keys overlap in guest memory.
        at += 0x10000;
      }
    }
  }
}

struct DepthCase {
  const char* name;
  const char* depth_blits;  // VELMOR_DEPTH_BLITS
  const char* float_depth;  // VELMOR_FLOAT_DEPTH
};

TEST_F(SurfaceLoads, DepthFormatsReadBackAsTheGuestValuesAtEachScale) {
  const DepthCase cases[] = {
      {"blits", nullptr, nullptr},
      {"no blits", "0", nullptr},
      {"float depth", nullptr, "1"},
      {"float depth, no blits", "0", "1"},
  };
  for (const DepthCase& c : cases) {
    // Both variables must be set before make_renderer, whose traits depend on them, and the guards
    // stay alive until this case's loops are done.
    const ScopedEnv blits("VELMOR_DEPTH_BLITS", c.depth_blits);
    const ScopedEnv floats("VELMOR_FLOAT_DEPTH", c.float_depth);
    make_renderer();
    // Taken from the traits and not from the case, since a device may end up with the float format
    // without being asked to.
    const bool float_depth = renderer->traits().depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT;
    if (c.float_depth != nullptr) {
      EXPECT_TRUE(float_depth) << c.name;
    }
    if (c.depth_blits == nullptr && !renderer->traits().depth_blits) {
      std::cout << c.name << ": the device does not blit its depth format\n";
    }
    for (const std::uint32_t scale : {1u, 2u, 4u}) {
      if (scale > 1 && !renderer->traits().color_blits) break;
      ASSERT_EQ(renderer->reset_surfaces(scale), scale);
      std::uint32_t at = VRAM_AT;
      for (const std::uint32_t bpp : {2u, 3u, 4u}) {
        // 136 wide again, so that the small tiled rule does not hold the surface at scale 1.
        const SurfaceKey key{at, 136, 16, gpu::DepthFormat{bpp}, true};
        at += 0x10000;
        const auto guest = random_bytes(key.address, std::size_t{136} * 16 * bpp, scale + bpp);
        auto index = load(key);
        ASSERT_TRUE(index) << index.error();
        const Surface& s = renderer->surfaces()[*index];
        // The guest-size image exists only to be blitted up, so it is expected just when there is
        // something to scale and the depth format can be blitted.
        EXPECT_EQ(s.guest_image.has_value(), scale > 1 && renderer->traits().depth_blits);
        auto image = read_back_surface(*renderer, *index);
        ASSERT_TRUE(image) << image.error();
        std::size_t wrong = 0;
        for (std::uint32_t hy = 0; hy < image->height; ++hy) {
          for (std::uint32_t hx = 0; hx < image->width; ++hx) {
            const std::uint64_t at_pixel =
                guest_pixel_index(hx / scale, 15 - hy / scale, 136, 16, true) * bpp;
            const DepthStencil v = depth_stencil_of(std::span(guest).subspan(at_pixel, bpp));
            const std::size_t i = std::size_t{hy} * image->width + hx;
            const std::uint32_t word = image->depth[i];
            std::uint32_t want = v.depth;
            // Vulkan leaves the top byte of a copied 24-bit depth word undefined, so it is masked
            // off.
            std::uint32_t got = word & 0xFFFFFF;
            if (float_depth) {
              // The same division in double and single rounding to float as depth_word, which lets
              // the bit patterns be compared exactly: 0xFFFFFF becomes 1.0, or 0x3F800000.
              const auto f = static_cast<float>(static_cast<double>(v.depth) / 16777215.0);
              std::memcpy(&want, &f, 4);
              got = word;
            }
            // Lavapipe blits 24-bit depth through floats: a blitted value may be one off.
            const bool blitted = s.guest_image.has_value() && !float_depth;
            const std::uint32_t slack = blitted ? 1 : 0;
            // The smaller is taken from the larger because an unsigned difference would wrap. The
            // slack covers depth alone; stencil has to match exactly.
            const bool depth_ok = (got > want ? got - want : want - got) <= slack;
            if ((!depth_ok || image->stencil[i] != v.stencil) && wrong++ < 3) {
              ADD_FAILURE() << c.name << " bpp " << bpp << " scale " << scale << ": host pixel "
                            << hx << "," << hy << " depth " << std::hex << got << " for " << want
                            << ", stencil " << int{image->stencil[i]} << " for " << int{v.stencil};
            }
          }
        }
        EXPECT_EQ(wrong, 0u) << c.name << " bpp " << bpp << " scale " << scale;
      }
    }
  }
}

TEST_F(SurfaceLoads, GuestMemoryIsComparedOnceABatchAndReloadedOnlyWhenItChanged) {
  const SurfaceKey key{VRAM_AT, 16, 16, gpu::ColorFormat::Rgba8, false};
  random_bytes(VRAM_AT, 16 * 16 * 4, 7);
  auto index = load(key);
  ASSERT_TRUE(index) << index.error();
  const Surface& s = renderer->surfaces()[*index];
  // These two values are the baseline: change_count tells whether the surface was reloaded,
  // upload_used whether bytes were staged for it.
  const std::uint64_t loaded = s.change_count;
  const std::uint64_t used = renderer->upload_used();
  EXPECT_EQ(used, 16u * 16 * 4);

  // Inside the batch nothing is read again.
  memory.write_bytes(VRAM_AT + 40, std::vector<std::uint8_t>{0xEE});
  // Succeeds although guest memory now differs, because the surface is still valid for this batch.
  ASSERT_TRUE(load(key));
  EXPECT_EQ(s.change_count, loaded);
  EXPECT_EQ(renderer->upload_used(), used);

  // After a submit: the changed byte reloads once.
  ASSERT_TRUE(renderer->submit_batch());
  // Submitting only drops the validity; the comparison with guest memory waits for the next load.
  EXPECT_FALSE(s.valid);
  ASSERT_TRUE(load(key));
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.change_count, loaded + 1);
  EXPECT_EQ(s.kept[40], 0xEE);
  // Byte 40 is the first byte of pixel 10 in guest row 0, and the first byte of an Rgba8 guest
  // pixel is its alpha. Row 0 lands on host row 16 - 1 - 0 = 15.
  auto image = read_back_surface(*renderer, *index);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->rgba(10, 15)[3], 0xEE) << "the alpha of guest row 0, pixel 10";

  // Unchanged after the read-back's submit: compared, nothing uploaded.
  ASSERT_TRUE(load(key));
  // The count stays put because the kept bytes equal guest memory, and the upload total is zero
  // because the read-back began a new batch.
  EXPECT_EQ(s.change_count, loaded + 1);
  EXPECT_EQ(renderer->upload_used(), 0u);
}

TEST_F(SurfaceLoads, LargeDepthPlanesGoThroughABufferFreedWithTheirBatch) {
  const SurfaceKey key{VRAM_AT, 1024, 1024, gpu::DepthFormat{2}, true};
  auto index = load(key);
  ASSERT_TRUE(index) << index.error();
  // Held by reference, so the later size checks see the list as it changes.
  const auto& frees = renderer->batches().deferred_frees();
  ASSERT_EQ(frees.size(), 1u);
  // The buffer is tied to the batch still being recorded, whose commands read from it; freeing it
  // sooner would pull it from under the GPU.
  EXPECT_EQ(frees[0].serial, renderer->batches().batch_serial());
  // Four bytes of depth word and one of stencil per pixel, whatever the guest format: 2 bytes a
  // pixel in guest memory become 5 here.
  EXPECT_EQ(frees[0].buffer.size, 5u * 1024 * 1024);
  EXPECT_EQ(renderer->upload_used(), 0u) << "the batch's upload buffer is left alone";

  // A smaller plane uses the batch's buffer.
  ASSERT_TRUE(load(SurfaceKey{VRAM_AT + 0x200000, 64, 64, gpu::DepthFormat{4}, true}));
  // The first key covers 1024 * 1024 * 2 = 0x200000 bytes, so this one starts right behind it
  // without overlap.
  EXPECT_EQ(renderer->upload_used(), 5u * 64 * 64);
  EXPECT_EQ(frees.size(), 1u);

  ASSERT_TRUE(renderer->submit_batch());
  ASSERT_TRUE(renderer->wait_for_batch());
  EXPECT_TRUE(renderer->batches().deferred_frees().empty());
}

TEST_F(SurfaceLoads, ATooLargeKeyIsRefusedBeforeAnythingIsMade) {
  if (renderer->traits().max_image_size < 16 * 1024 || !renderer->traits().color_blits) {
    GTEST_SKIP() << "the device does not reach scale 16";
  }
  ASSERT_EQ(renderer->reset_surfaces(16), 16u);
  // 2048 * 1024 * 4 is 8 MiB, small enough for the memory check, which leaves the refusal to the
  // image limit: 2048 * 16 = 32768 has to exceed it.
  const auto refused = load(SurfaceKey{HEAP_AT, 2048, 1024, gpu::ColorFormat::Rgba8, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a 2048x1024 buffer is larger than the GPU's images at scale 16");
  EXPECT_TRUE(renderer->surfaces().empty());
}

// The sanitizers reserve terabytes of shadow memory: no limit can be set under them, and the
// case runs unlimited.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool CAN_LIMIT_SURFACES = false;
#else
constexpr bool CAN_LIMIT_SURFACES = true;
#endif

// Room for the checks, far below the 17 GB a buffer of the key's size would take.
void limit_surface_address_space() {
  // Without a limit the refusal and its message are still checked.
  if (!CAN_LIMIT_SURFACES) return;
  std::uint64_t in_use = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives VmSize in kB, hence the factor of 1024. The limit counts address space
    // already mapped, so it has to be set on top of this figure.
    if (line.rfind("VmSize:", 0) == 0) in_use = std::stoull(line.substr(7)) * 1024;
  }
  // Exit codes 3 and 4 keep a failed setup apart from code 1, a wrong refusal.
  if (in_use == 0) std::_Exit(3);
  const rlimit limit{.rlim_cur = in_use + (256ULL << 20), .rlim_max = RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
}

TEST_F(SurfaceLoads, ADisplayTransferSizedKeyIsRefusedUnderALimitedAddressSpace) {
  // The statement runs in a child process, so the lowered limit cannot reach the other tests.
  EXPECT_EXIT(
      {
        limit_surface_address_space();
        const auto refused =
            load(SurfaceKey{VRAM_AT, 65535, 65535, gpu::ColorFormat::Rgba8, false});
        const bool right =
            !refused &&
            refused.error() == "a 65535x65535 buffer at 1f000000 does not fit in guest memory" &&
            renderer->surfaces().empty();
        // No teardown in the child: the device belongs to the parent.
        std::_Exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmor::vulkan::renderer
