// The sampled-texture log: once per texture and target, again after two whole seconds, its
// record emptied past 4096 pairs, and the line it writes.
#include "velmor-gpu/src/raster/texture_log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/pack/texture_hash.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace velmor::gpu::raster::test {
namespace {

using std::chrono::milliseconds;

// Times are passed in by hand from a default `t0`, so the cases are exact and need no sleeping.
TEST(TextureSightings, OnceAndAgainAfterTwoWholeSeconds) {
  TextureSightings s;
  const LogClock::time_point t0{};
  EXPECT_TRUE(s.note(1, 0x1F000000, t0));
  // One millisecond short of the pause gives no line, yet the call still moves the stored time to
  // 1999, which the next check builds on.
  EXPECT_FALSE(s.note(1, 0x1F000000, t0 + milliseconds(1999)));
  // The pause counts from the last use, not the last line.
  EXPECT_FALSE(s.note(1, 0x1F000000, t0 + milliseconds(3998)));
  // The last use was at 3998, so the gap is exactly 2000 ms: the limit itself counts as a pause.
  EXPECT_TRUE(s.note(1, 0x1F000000, t0 + milliseconds(5998)));
  // Another target is another pair.
  EXPECT_TRUE(s.note(1, 0x1F100000, t0 + milliseconds(5998)));
  EXPECT_TRUE(s.note(2, 0x1F000000, t0 + milliseconds(5998)));
}

TEST(TextureSightings, EmptiedPastItsBound) {
  TextureSightings s;
  const LogClock::time_point t0{};
  // Filling to exactly MAX_PAIRS must not empty the record; only the pair after that does.
  for (std::uint64_t k = 0; k < TextureSightings::MAX_PAIRS; ++k) (void)s.note(k, 0, t0);
  EXPECT_EQ(s.size(), TextureSightings::MAX_PAIRS);
  // A known pair adds no entry, so a full record stays as it is.
  EXPECT_FALSE(s.note(0, 0, t0));
  (void)s.note(TextureSightings::MAX_PAIRS, 0, t0);
  // Pair number 4097 empties the record and is itself not kept, hence 0 and not 1.
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.note(0, 0, t0));  // seen before, but forgotten
}

TEST(TextureLog, HashIsThePacksUploadHash) {
  // 256 bytes are exactly what 8 x 8 texels take at four bytes each (format 0); format 12 needs
  // fewer, so one buffer serves both.
  const std::vector<std::uint8_t> bytes(8 * 8 * 4, 7);
  std::vector<std::uint8_t> scratch;
  for (const std::uint32_t format : {0u, 12u}) {
    EXPECT_EQ(sampled_texture_hash(bytes, format, 8, 8, scratch),
              pack::texture_hash(pack::HashKind::Uploaded, bytes, format, 8, 8, scratch));
  }
  EXPECT_FALSE(sampled_texture_hash(bytes, 0, 8, 12, scratch));
  EXPECT_FALSE(sampled_texture_hash(bytes, 14, 8, 8, scratch));
  // One byte less than the 256 that format 0 needs at 8 x 8.
  EXPECT_FALSE(sampled_texture_hash(std::span(bytes).first(255), 0, 8, 8, scratch));
}

class TextureLogLines : public DrawFixture {};

TEST_F(TextureLogLines, OneLinePerTextureInTheTarget) {
  target(240, 400);
  viewport(-4, 8, 200, 100);
  regs()[0x80] = 0b101;  // units 0 and 2
  // The width sits in the upper half and the height in the lower, which the expected "16x8"
  // confirms.
  regs()[0x82] = 16u << 16 | 8;
  // Texture addresses are stored in units of 8 bytes, hence the shift.
  regs()[0x85] = (mem::VRAM_BASE + 0x200000) >> 3;
  regs()[0x8E] = 12;
  regs()[0x9A] = 8u << 16 | 8;
  regs()[0x9D] = (mem::VRAM_BASE + 0x300000) >> 3;
  regs()[0x9E] = 1;
  const std::optional<DrawTargetSetup> setup = draw_target_setup(regs(), HEAP);
  ASSERT_TRUE(setup);
  TextureSightings sightings;
  const LogClock::time_point t0{};
  const std::vector<std::string> lines = texture_log_lines(regs(), context, *setup, sightings, t0);
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::uint8_t> scratch;
  // The test writes nothing to the texture's memory, so the expected hash is that of zero bytes:
  // 16 x 8 texels at half a byte each make 64.
  const std::uint64_t etc1 =
      *sampled_texture_hash(std::vector<std::uint8_t>(64, 0), 12, 16, 8, scratch);
  EXPECT_EQ(lines[0], fmt::format("draw tex0 {:016X} 16x8 Etc1 at 0x1F200000 into 0x1F000000 "
                                  "240x400 viewport -4,8 200x100",
                                  etc1));
  // `rfind` from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines[1].rfind("draw tex2 ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" 8x8 Rgb8 at 0x1F300000 into 0x1F000000 240x400"), std::string::npos)
      << lines[1];
  // Both pairs were noted 10 ms earlier by the call above, so neither gives a line.
  EXPECT_TRUE(texture_log_lines(regs(), context, *setup, sightings, t0 + milliseconds(10)).empty());
}

class TextureLogCell : public DrawFixture {};

// VELMOR_LOG_DRAWS is read once per process: CTest runs this case alone with it set.
TEST_F(TextureLogCell, DrawsLogTheirTexturesOnce) {
  if (std::getenv("VELMOR_LOG_DRAWS") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_LOG_DRAWS set";
  }
  target(64, 64);
  regs()[0x80] = 1;
  regs()[0x82] = 8u << 16 | 8;
  regs()[0x85] = (mem::VRAM_BASE + 0x200000) >> 3;
  std::vector<shader::OutputVertex> v;
  quad(v, 0, 0, 64, 64, {1, 1, 1, 1});
  log::set_filter("velmor_gpu::raster=info");
  ::testing::internal::CaptureStderr();
  (void)draw(v);
  (void)draw(v);
  const std::string out = ::testing::internal::GetCapturedStderr();
  // Set back before the first ASSERT, which leaves the test on failure and would skip it.
  log::set_filter("info");
  const std::size_t first = out.find("draw tex0 ");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(" 8x8 Rgba8 at 0x1F200000 into 0x1F000000 64x64 viewport 0,0 64x64", first),
            std::string::npos)
      << out;
  // Searching from just past the first match finds a line from the second draw, which follows at
  // once and so must add none.
  EXPECT_EQ(out.find("draw tex0 ", first + 1), std::string::npos) << out;
}

}  // namespace
}  // namespace velmor::gpu::raster::test
