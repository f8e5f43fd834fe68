// Surfaces written back to guest memory on lavapipe: every format and layout back byte for
// byte at each scale, the CPU's words merged or the surface dropped, and the one-screen switch.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-base/src/debug_format.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/texture_format.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Each test has the renderer load a surface from seeded random bytes and marks it dirty, so that
// the image, not guest memory, counts as the newer copy. Nothing is really drawn, which makes the
// loaded bytes the expected picture. The tests then change memory and check what a write-back,
// asked for directly or caused by an overlapping load, leaves there. Several first clear or set
// the surface's record of what memory last held, since bytes that differ from it count as the
// CPU's own.
constexpr std::uint32_t BACK_VRAM = GuestSurfaceTest::VRAM_AT;
constexpr std::uint32_t BACK_HEAP = GuestSurfaceTest::HEAP_AT;

class WriteBacks : public GuestSurfaceTest {
 protected:
  // Loaded from random bytes, all drawn, guest memory scribbled over, written back.
  void round_trip(const SurfaceKey& key, unsigned seed, const std::string& what) {
    const std::size_t n = std::size_t{key.width} * key.height * bytes_per_pixel(key.format);
    const auto bytes = random_bytes(key.address, n, seed);
    // The load has to come before memory is zeroed below: from then on the image is the only
    // holder of the bytes.
    auto index = renderer->surface_for(context, key, std::nullopt);
    ASSERT_TRUE(index) << what << ": " << index.error();
    Surface& s = renderer->surfaces()[*index];
    s.mark_all_dirty();
    // Without a record of what memory last matched, the zeros written next cannot pass for newer
    // words of the CPU and be merged in.
    s.kept.clear();
    s.kept_value.reset();
    memory.write_bytes(key.address, std::vector<std::uint8_t>(n, 0));
    ASSERT_TRUE(renderer->write_back_surfaces(memory, BACK_HEAP, {*index})) << what;
    EXPECT_TRUE(read(key.address, n) == bytes) << what;
    EXPECT_FALSE(s.dirty.has_value()) << what;
  }
};

TEST_F(WriteBacks, EveryFormatComesBackByteForByte) {
  const gpu::ColorFormat colours[] = {gpu::ColorFormat::Rgba8, gpu::ColorFormat::Rgb8,
                                      gpu::ColorFormat::Rgb565, gpu::ColorFormat::Rgb5A1,
                                      gpu::ColorFormat::Rgba4};
  for (const char* blits : {static_cast<const char*>(nullptr), "0"}) {
    const velmor::testing::ScopedEnv depth_blits("VELMOR_DEPTH_BLITS", blits);
    // The renderer reads the switch when it is made, so each setting needs a new one, made while
    // `depth_blits` is in scope.
    make_renderer();
    const bool d24_blits = renderer->traits().depth_blits &&
                           renderer->traits().depth_format == VK_FORMAT_D24_UNORM_S8_UINT;
    for (const std::uint32_t scale : {1u, 2u, 4u}) {
      // Without colour blits only scale 1 is tried.
      if (scale > 1 && !renderer->traits().color_blits) break;
      ASSERT_EQ(renderer->reset_surfaces(scale), scale);
      // Every surface of a scale gets its own stretch of VRAM, so no load overlaps another dirty
      // surface. The largest, 136 x 16 pixels of 4 bytes, takes 8704 bytes of its 0x10000.
      std::uint32_t at = BACK_VRAM;
      // The first surface at this address gets seed 2, 3 or 5 by scale, so bytes left over from
      // the scale before cannot match.
      unsigned seed = scale;
      const auto what = [&](const SurfaceKey& k) {
        return fmt::format("{} tiled {} scale {} blits {}", base::debug(k.format), k.tiled, scale,
                           blits == nullptr);
      };
      for (const gpu::ColorFormat f : colours) {
        // The tiled surface's sides are multiples of 8; the linear one's, 13 x 5, are not, and its
        // 3-byte rows of 39 bytes end off a word boundary.
        for (const SurfaceKey key :
             {SurfaceKey{at, 136, 16, f, true}, SurfaceKey{at + 0x10000, 13, 5, f, false}}) {
          round_trip(key, ++seed, what(key));
        }
        at += 0x20000;
      }
      for (const std::uint32_t bpp : {2u, 3u, 4u}) {
        // Lavapipe blits 24-bit depth through floats, one off at times: excluded at scale.
        if (scale > 1 && d24_blits) continue;
        const SurfaceKey key{at, 136, 16, gpu::DepthFormat{bpp}, true};
        round_trip(key, ++seed, what(key));
        at += 0x10000;
      }
    }
  }
}

TEST_F(WriteBacks, TheCpusWordsAreMergedOrTheSurfaceIsDropped) {
  struct Case {
    const char* what;
    std::uint32_t address;
    bool merged;
  };
  for (const Case& c :
       {Case{"VRAM", BACK_VRAM, true}, Case{"the title's FCRAM", BACK_HEAP, false}}) {
    // 40 x 25 pixels of 4 bytes are 4000 bytes, or 1000 words. Both cases use the same shape, so
    // only the address decides between merging and dropping.
    const SurfaceKey key{c.address, 40, 25, gpu::ColorFormat::Rgba8, false};
    const auto drawn = random_bytes(c.address, 4000, 9);
    auto index = renderer->surface_for(context, key, std::nullopt);
    ASSERT_TRUE(index) << index.error();
    Surface& s = renderer->surfaces()[*index];
    s.mark_all_dirty();
    // What the surface last matched, and the CPU's three words over it since.
    s.kept.assign(4000, 0x11);
    s.kept_value.reset();
    std::vector<std::uint8_t> cpu(4000, 0x11);
    // Words 3, 500 and 999 start at bytes 12, 2000 and 3996; everywhere else memory still equals
    // the record.
    for (const std::size_t word : {3u, 500u, 999u}) cpu[4 * word] = 0x22;
    memory.write_bytes(c.address, cpu);
    ASSERT_TRUE(renderer->write_back_surfaces(memory, BACK_HEAP, {*index}));
    const auto now = read(c.address, 4000);
    if (c.merged) {
      std::vector<std::uint8_t> want = drawn;
      // The merge goes by chunks of 16 bytes: one changed word keeps the CPU's whole chunk, its
      // 0x11 bytes included. Byte 12 lies in chunk 0, byte 2000 in chunk 125 and byte 3996 in
      // chunk 249, the last of 250.
      for (const std::size_t chunk : {0u, 2000u / 16, 3984u / 16}) {
        std::copy_n(cpu.begin() + 16 * chunk, 16, want.begin() + 16 * chunk);
      }
      EXPECT_TRUE(now == want) << c.what;
      // The record must follow memory as merged, not the image, or the CPU's three chunks would
      // look like new changes next time.
      EXPECT_TRUE(s.kept == want) << c.what;
    } else {
      EXPECT_TRUE(now == cpu) << c.what << ": nothing written";
      EXPECT_TRUE(s.kept.empty() && !s.dirty && !s.valid) << c.what;
    }
  }
}

TEST_F(WriteBacks, ARangeWritesBackWhatWasDrawnOverItAndComparesAgain) {
  const SurfaceKey key{BACK_VRAM, 240, 400, gpu::ColorFormat::Rgba8, false};
  const auto drawn = random_bytes(BACK_VRAM, 384000, 4);
  auto index = renderer->surface_for(context, key, std::nullopt);
  ASSERT_TRUE(index) << index.error();
  Surface& s = renderer->surfaces()[*index];
  // Only the first 8 of the 400 rows count as drawn, so only their 7680 bytes are compared below.
  s.mark_rows_dirty(0, 8);
  s.kept.clear();
  s.kept_value.reset();
  memory.write_bytes(BACK_VRAM, std::vector<std::uint8_t>(384000, 0));
  // The switch is taken from the environment the test runs in, and the expectations follow it.
  const char* skip = std::getenv("VELMOR_SKIP_SCREEN_SYNC");
  ASSERT_TRUE(renderer->write_back_range(context, BACK_VRAM, 384000));
  EXPECT_FALSE(s.valid);
  const std::size_t strip = 8 * 240 * 4;
  if (skip != nullptr) {
    EXPECT_TRUE(read(BACK_VRAM, strip) == std::vector<std::uint8_t>(strip, 0)) << "one screen";
    // The switch skips a range of exactly one screen, 240 x 400 x 4 = 384000 bytes. One byte more
    // is no longer such a range, so the rows are written after all.
    ASSERT_TRUE(renderer->write_back_range(context, BACK_VRAM, 384001));
  }
  EXPECT_TRUE(read(BACK_VRAM, strip) == std::vector(drawn.begin(), drawn.begin() + strip));
  EXPECT_FALSE(s.dirty.has_value());
}

TEST_F(WriteBacks, ALoadWritesBackItsLayoutAndAbandonsAnother) {
  const auto drawn = random_bytes(BACK_VRAM, 1024, 5);
  auto wide =
      renderer->surface_for(context, {BACK_VRAM, 16, 16, gpu::ColorFormat::Rgba8, false}, {});
  ASSERT_TRUE(wide) << wide.error();
  renderer->surfaces()[*wide].mark_all_dirty();
  renderer->surfaces()[*wide].kept.clear();
  renderer->surfaces()[*wide].kept_value.reset();
  memory.write_bytes(BACK_VRAM, std::vector<std::uint8_t>(1024, 0));
  // Taking the lines once throws away those logged so far, so the count below covers the next load
  // alone.
  velmor::testing::keep_log_lines("velmor_gpu::waits");
  (void)velmor::testing::take_log_lines("velmor_gpu::waits");
  // Same stride, format and layout: written back before the load reads guest memory.
  auto half =
      renderer->surface_for(context, {BACK_VRAM, 16, 8, gpu::ColorFormat::Rgba8, false}, {});
  ASSERT_TRUE(half) << half.error();
  // The new surface covers just the first 512 bytes, yet all 1024 of the wide one come back.
  EXPECT_TRUE(read(BACK_VRAM, 1024) == drawn);
  EXPECT_FALSE(renderer->surfaces()[*wide].dirty.has_value());
  const auto waits = velmor::testing::take_log_lines("velmor_gpu::waits");
  EXPECT_EQ(std::ranges::count_if(
                waits, [](const std::string& line) { return line.starts_with("BACK_OVERLAP #"); }),
            1)
      << ::testing::PrintToString(waits);

  // Far enough along that this pair of surfaces does not overlap the first.
  const std::uint32_t at = BACK_VRAM + 0x10000;
  random_bytes(at, 1024, 6);
  auto depth = renderer->surface_for(context, {at, 16, 16, gpu::DepthFormat{4}, true}, {});
  ASSERT_TRUE(depth) << depth.error();
  renderer->surfaces()[*depth].mark_all_dirty();
  const std::vector<std::uint8_t> cpu(1024, 0x5A);
  memory.write_bytes(at, cpu);
  auto colour = renderer->surface_for(context, {at, 16, 16, gpu::ColorFormat::Rgba8, true}, {});
  ASSERT_TRUE(colour) << colour.error();
  EXPECT_TRUE(read(at, 1024) == cpu) << "the depth rows are abandoned, not written";
  // The rows stop being dirty although nothing was stored, so no later write-back can put the old
  // depth over the CPU's bytes.
  EXPECT_FALSE(renderer->surfaces()[*depth].dirty.has_value());
}

TEST_F(WriteBacks, StaleBytesAndCopiesForTheCpu) {
  const auto drawn = random_bytes(BACK_VRAM, 1024, 7);
  auto index =
      renderer->surface_for(context, {BACK_VRAM, 16, 16, gpu::ColorFormat::Rgba8, false}, {});
  ASSERT_TRUE(index) << index.error();
  Surface& s = renderer->surfaces()[*index];
  s.mark_all_dirty();
  // The first 16 bytes, four pixels, are marked as out of date in the image, so the write-back
  // must leave them to memory even though all rows are dirty.
  s.stale = ByteRange{0, 16};
  // A CPU fill over the stale bytes only.
  std::vector<std::uint8_t> cpu = drawn;
  std::fill_n(cpu.begin(), 16, 0xAB);
  memory.write_bytes(BACK_VRAM, cpu);
  ASSERT_TRUE(renderer->write_back_surfaces(memory, BACK_HEAP, {*index}));
  std::vector<std::uint8_t> want = drawn;
  std::fill_n(want.begin(), 16, 0xAB);
  EXPECT_TRUE(read(BACK_VRAM, 1024) == want) << "the CPU's fill is newer";
  EXPECT_FALSE(s.valid || s.stale || s.dirty);
  EXPECT_TRUE(s.kept.empty());

  // Drawn, then copied for the CPU and submitted: the write-back stores from the copy and
  // records nothing.
  ASSERT_TRUE(
      renderer->surface_for(context, {BACK_VRAM, 16, 16, gpu::ColorFormat::Rgba8, false}, {}));
  // The call above loaded the surface again, the CPU's fill included, so from here on the expected
  // bytes are `want` and not `drawn`.
  s.mark_all_dirty();
  ASSERT_TRUE(renderer->download_surface(*index));
  ASSERT_TRUE(s.cpu_copy && s.cpu_copy->current);
  // Submitting ends the recording, so if a batch is being recorded after the write-back, the
  // write-back itself began it.
  ASSERT_TRUE(renderer->batches().submit_batch());
  ASSERT_FALSE(renderer->batches().recording());
  memory.write_bytes(BACK_VRAM, std::vector<std::uint8_t>(1024, 0));
  s.kept.clear();
  s.kept_value.reset();
  ASSERT_TRUE(renderer->write_back_surfaces(memory, BACK_HEAP, {*index}));
  EXPECT_TRUE(read(BACK_VRAM, 1024) == want);
  EXPECT_FALSE(renderer->batches().recording()) << "no copy was recorded";
  // The copy's bytes are there only once its batch has finished, so none may be left in flight.
  EXPECT_EQ(renderer->batches().in_flight(), 0u);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
