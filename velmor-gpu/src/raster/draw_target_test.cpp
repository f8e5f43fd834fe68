// The draw's target from its registers, the colour-buffer format codes, texture ranges and the
// program fingerprint.
#include "velmor-gpu/src/raster/draw_target.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "velmor-gpu/src/raster/draw_result_log.hpp"
#include "velmor-gpu/src/raster/renderer_steps.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace velmor::gpu::raster::test {
namespace {

using Regs = std::array<std::uint32_t, 768>;

TEST(DrawTarget, ColourBufferFormatCodes) {
  const std::array<ColorFormat, 8> expected{
      ColorFormat::Rgba8, ColorFormat::Rgb8,  ColorFormat::Rgb5A1, ColorFormat::Rgb565,
      ColorFormat::Rgba4, ColorFormat::Rgba4, ColorFormat::Rgba4,  ColorFormat::Rgba4};
  for (std::uint32_t code = 0; code < 8; ++code) {
    // The mask sets every bit except 16 to 18, so a decoder that reads outside its field fails.
    EXPECT_EQ(color_buffer_format(code << 16 | 0xFFF8FFFF), expected[code]) << code;
  }
}

// W and H are always the framebuffer's; the clip is the viewport within it.
TEST(DrawTarget, FramebufferSizeAndClip) {
  struct Case {
    const char* name;
    float width, height;
    int x, y;
    std::array<std::uint32_t, 4> clip;  // x0, y0, x1, y1
  };
  // The expected clips follow from rounding each edge and clamping it to 240 x 400. "Past the
  // right and top" has edges 100 and 612 in x, so x1 becomes 240. "Negative offsets" spans -512 to
  // -448 in y, so both y edges become 0 and the clip is empty. Width 100.5 gives 101, height 10.25
  // gives 10.
  const Case cases[] = {
      {"the framebuffer", 240, 400, 0, 0, {0, 0, 240, 400}},
      {"inside", 100, 50, 10, 20, {10, 20, 110, 70}},
      {"past the right and top", 512, 512, 100, 300, {100, 300, 240, 400}},
      {"negative offsets", 64, 64, -16, -512, {0, 0, 48, 0}},
      {"halves round away from zero", 100.5F, 10.25F, 0, 0, {0, 0, 101, 10}},
      {"far past the framebuffer", 1e30F, 1e30F, 511, 511, {240, 400, 240, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Regs regs{};
    // The viewport registers hold half sizes, hence the division by 2.
    regs[0x41] = float24(c.width / 2);
    regs[0x43] = float24(c.height / 2);
    // Both offsets share one register as ten-bit two's complement fields, x low and y from bit 16.
    // The mask turns -16 into 0x3F0 and keeps its sign bits out of the neighbouring field.
    regs[0x68] =
        (static_cast<std::uint32_t>(c.x) & 0x3FF) | (static_cast<std::uint32_t>(c.y) & 0x3FF) << 16;
    regs[0x11D] = 0x18000000 >> 3;
    regs[0x11E] = 240 | 399u << 12 | 0xFFC00000u;  // bits past 21 are not the size
    const std::optional<DrawTargetSetup> s = draw_target_setup(regs, HEAP);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->target.width, 240u);
    EXPECT_EQ(s->target.height, 400u);
    EXPECT_EQ(s->target.color_address, 0x1F000000u);
    const DrawTarget& t = s->target;
    EXPECT_EQ((std::array<std::uint32_t, 4>{t.clip_x0, t.clip_y0, t.clip_x1, t.clip_y1}), c.clip);
  }
}

TEST(DrawTarget, NoAreaNoTarget) {
  // Half sizes as float24 words: zero, minus zero, negative.
  const std::uint32_t ten = float24(10.0F);
  // Bit 23 is the sign of a float24 word. Each pair keeps one side at a valid ten, so either
  // dimension must be enough on its own to refuse the target.
  for (const auto& [w, h] : {std::pair{0u, ten}, std::pair{ten, 0u}, std::pair{1u << 23, ten},
                             std::pair{ten | 1u << 23, ten}, std::pair{ten, ten | 1u << 23}}) {
    Regs regs{};
    regs[0x41] = w;
    regs[0x43] = h;
    EXPECT_FALSE(draw_target_setup(regs, HEAP)) << std::hex << w << " " << h;
  }
}

// 2.5 going to 3 tells this rounding from round-half-to-even, which would give 2. The two values
// of 1e20 lie far outside 32 bits and must stop at the limits.
TEST(DrawTarget, RoundSaturated) {
  EXPECT_EQ(round_saturated(2.5F), 3);
  EXPECT_EQ(round_saturated(-2.5F), -3);
  EXPECT_EQ(round_saturated(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(round_saturated(1e20F), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_saturated(-1e20F), std::numeric_limits<std::int32_t>::min());
}

TEST(TextureGuestRange, UnitsFormatsAndSizes) {
  struct Case {
    const char* name;
    std::size_t unit;
    std::uint32_t format;
    std::uint32_t width, height;
    std::uint32_t raw;
    std::optional<TextureRange> expected;
  };
  // Lengths are width times height times bits per texel, over 8. The 16 x 16 etc1 case is 256 * 4
  // / 8 = 128 bytes, and format 14 counts as 32 bits, so 8 x 8 gives 256. The raw addresses are
  // multiples of 8 because the register drops the low three bits.
  const Case cases[] = {
      {"rgba8 in vram", 0, 0, 64, 32, 0x18100000, TextureRange{0x1F100000, 64 * 32 * 4}},
      {"rgb8 in the heap", 1, 1, 8, 8, 0x20001000, TextureRange{HEAP + 0x1000, 8 * 8 * 3}},
      {"etc1 at 4 bits", 2, 12, 16, 16, 0x18000000, TextureRange{0x1F000000, 128}},
      {"a remainder of 4 bits rounds up", 0, 11, 1, 1, 0x18000000, TextureRange{0x1F000000, 1}},
      {"etc1a4 at 8 bits", 0, 13, 8, 8, 0x18000000, TextureRange{0x1F000000, 64}},
      {"unknown formats as 32 bits", 1, 14, 8, 8, 0x18000000, TextureRange{0x1F000000, 256}},
      {"width 0", 0, 0, 0, 8, 0x18000000, std::nullopt},
      {"address 0", 0, 0, 8, 8, 0, std::nullopt},
  };
  // Repeated here rather than shared with the code under test, so a wrong base there makes a case
  // fail.
  constexpr std::array<std::uint32_t, 3> BASE{0x81, 0x91, 0x99};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Regs regs{};
    regs[0x80] = 1u << c.unit;
    regs[BASE[c.unit] + 1] = c.width << 16 | c.height;
    regs[BASE[c.unit] + 4] = c.raw >> 3;
    regs[c.unit == 0 ? 0x8E : BASE[c.unit] + 5] = c.format;
    EXPECT_EQ(texture_guest_range(regs, HEAP, c.unit), c.expected);
    // Only the enable bit goes away; size, address and format stay valid. The empty answer must
    // therefore come from that bit.
    regs[0x80] = 0;
    EXPECT_FALSE(texture_guest_range(regs, HEAP, c.unit));
  }
}

// Without a decoded program: four lanes over the program words, then the descriptors.
TEST(ProgramFingerprint, LanesOverWordsThenDescriptors) {
  shader::ShaderUnit unit;
  for (std::size_t k = 0; k < unit.program.size(); ++k) {
    // The multiplier is odd, so the low 32 bits differ for each k and a skipped or swapped word
    // changes the result.
    unit.program[k] = static_cast<std::uint32_t>(k * 2654435761u);
  }
  for (std::size_t k = 0; k < unit.descriptors.size(); ++k) {
    unit.descriptors[k] = static_cast<std::uint32_t>(k + 7);
  }
  constexpr std::uint64_t K = 0x517CC1B727220A95;
  std::array<std::uint64_t, 4> lanes{};
  // Word k goes to lane k % 4, so words 0, 4 and 8 feed lane 0. The lanes are captured by
  // reference and carry their state from the program into the descriptors, which makes the order
  // of the two calls below matter.
  const auto feed = [&](const std::vector<std::uint32_t>& words) {
    for (std::size_t k = 0; k < words.size(); ++k) {
      std::uint64_t& h = lanes[k % 4];
      h = (words[k] ^ std::rotl(h, 5)) * K;
    }
  };
  feed(unit.program);
  feed(unit.descriptors);
  std::uint64_t s = 0;
  // Folds the four lanes into one value with the same step. The rotation makes their order count.
  for (const std::uint64_t h : lanes) s = (std::rotl(s, 5) ^ h) * K;
  // Both sizes are multiples of 4, so starting the descriptors again at lane 0 is the same as
  // carrying on from the program's last word.
  ASSERT_EQ(unit.program.size(), 4096u);
  ASSERT_EQ(unit.descriptors.size(), 128u);
  EXPECT_EQ(program_fingerprint(unit), s);
  // Before this call the fingerprint is compared with the value worked out above; afterwards it
  // must match the one kept with the decoded program.
  unit.prepare();
  EXPECT_EQ(program_fingerprint(unit), unit.decoded->fingerprint);
}

TEST(DrawResultLog, HexWords) {
  EXPECT_EQ(hex_words({}), "[]");
  // The short values check the zero padding, and two of them check that the separator stands only
  // between words.
  const std::array<std::uint32_t, 2> words{0xABCDEF, 0x1};
  EXPECT_EQ(hex_words(words), "[00ABCDEF, 00000001]");
}

}  // namespace
}  // namespace velmor::gpu::raster::test
