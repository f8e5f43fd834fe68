/*
 * Checks the float24 conversions and the named register tests on register files built in memory.
 * Each file is 768 zero words with a few set, so a test that wrongly read another register would
 * see 0. The layer test starts from one file that passes and spoils one condition at a time. The
 * death tests use files that are too short and expect the program to stop with the matching
 * message.
 */
#include "qel-common/src/hud/pica_regs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace qel::hud {
namespace {

// Expected from float24_reg for exponent 127, a value that `reads` still refuses.
constexpr float INF = std::numeric_limits<float>::infinity();

std::vector<std::uint32_t> file_with(std::size_t index, std::uint32_t word) {
  std::vector<std::uint32_t> regs(768, 0);
  regs[index] = word;
  return regs;
}

TEST(HudFloat24, WordsAsFloatsAndWhatTheyRead) {
  struct Case {
    std::uint32_t word;
    float value;
    bool reads_it;
  };
  // Exponent 63 stands for 1, so 0x003F0000 is 1.0. In the last four rows the converted value
  // equals `value` and yet `reads` must say no, which is the difference between the two methods.
  const std::array<Case, 13> cases{{
      {0x003F0000, 1.0F, true},
      {0x0045E000, 120.0F, true},
      {0x00464000, 160.0F, true},
      {0x00450000, 64.0F, true},
      {0x00460000, 128.0F, true},
      {0x00469000, 200.0F, true},
      {0x00470000, 256.0F, true},
      {0xFF469000, 200.0F, true},  // bits 24-31 ignored
      {0x00C69000, -200.0F, true},
      {0x007F0000, INF, false},
      {0x00FF0000, -INF, false},
      {0x00001234, 0.0F, false},  // exponent 0: the mantissa is dropped
      {0xAB000000, 0.0F, false},  // low 24 bits 0
  }};
  for (const Case& c : cases) {
    const auto regs = file_with(0x41, c.word);
    const PicaRegs r(regs);
    EXPECT_EQ(r.float24_reg(0x41), c.value) << std::hex << c.word;
    EXPECT_EQ(r.reads(0x41, c.value), c.reads_it) << std::hex << c.word;
  }
  const auto minus_zero = file_with(0x43, 0x00800000);
  // Plus and minus zero compare equal, so the sign needs a check of its own.
  const float z = PicaRegs(minus_zero).float24_reg(0x43);
  EXPECT_EQ(z, 0.0F);
  EXPECT_TRUE(std::signbit(z));
  EXPECT_FALSE(PicaRegs(minus_zero).reads(0x43, 0.0F));
  // A NaN word reads nothing, not even a NaN.
  const auto nan = file_with(0x43, 0x007F0001);
  // float24_reg ignores the mantissa at exponent 127 and gives infinity.
  EXPECT_EQ(PicaRegs(nan).float24_reg(0x43), INF);
}

TEST(HudFloat24, FloatsBackToWords) {
  // These values need no more than 16 mantissa bits, so they come back exactly.
  for (const float v : {1.0F, 120.0F, 160.0F, 200.0F, 256.0F, 64.0F, -3.5F}) {
    const auto regs = file_with(0x41, to_float24(v));
    EXPECT_EQ(PicaRegs(regs).float24_reg(0x41), v) << v;
  }
  EXPECT_EQ(to_float24(0.0F), 0U);
  EXPECT_EQ(to_float24(-0.0F), 0U);
  // Mantissa bits below the top 16 are dropped.
  EXPECT_EQ(to_float24(std::bit_cast<float>(0x3F80007FU)), 0x003F0000U);
}

// A file with a 240 x 320 viewport, texture unit 0 on with a 256 x 256 Etc1 texture, blending
// on and the bottom layer's combiner words.
std::vector<std::uint32_t> bottom_layer() {
  std::vector<std::uint32_t> regs(768, 0);
  // The viewport words hold half sizes: 120 for 240 and 160 for 320.
  regs[0x41] = 0x0045E000;
  regs[0x43] = 0x00464000;
  regs[0x80] = 1;
  regs[0x82] = 0x01000100;
  regs[0x8E] = TEX_ETC1;
  regs[0x100] = 0x100;
  regs[0xCA] = 0x00020001;
  regs[0xD2] = 0x00090001;
  return regs;
}

TEST(HudRegisterTests, TheBottomLayerAndItsNearMisses) {
  struct Case {
    const char* name;
    std::size_t index;
    std::uint32_t word;
    bool textured;
    bool layer;
  };
  // `textured` and `layer` are expected apart: a wrong texture or combiner spoils only the layer,
  // while a unit turned off or another viewport spoils both.
  const std::array<Case, 9> cases{{
      {"as built", 0x100, 0x100, true, true},
      {"alpha test in place of blending", 0x104, 1, true, true},
      {"blending and alpha test off", 0x100, 0, true, false},
      {"texture unit off", 0x80, 0, false, false},
      {"another size", 0x82, 0x01000080, true, false},
      {"another format", 0x8E, TEX_ETC1A4, true, false},
      {"stage 1 combiner", 0xCA, 0x00020002, true, false},
      {"stage 2 combiner", 0xD2, 0x00090002, true, false},
      {"a 240 x 400 viewport", 0x43, 0x00469000, false, false},
  }};
  for (const Case& c : cases) {
    std::vector<std::uint32_t> regs = bottom_layer();
    // Blending alone satisfies the test, so it has to be off for the alpha test bit to be what
    // decides.
    if (c.index == 0x104) regs[0x100] = 0;
    regs[c.index] = c.word;
    const PicaRegs r(regs);
    EXPECT_EQ(r.draws_bottom_textured(), c.textured) << c.name;
    EXPECT_EQ(r.matches_bottom_etc1_layer(), c.layer) << c.name;
  }
}

TEST(HudRegisterTests, ViewportsAndTargets) {
  std::vector<std::uint32_t> regs(768, 0);
  regs[0x41] = 0x00470000;  // 256
  regs[0x43] = 0x00450000;  // 64
  EXPECT_TRUE(PicaRegs(regs).viewport_is_512x128());
  EXPECT_FALSE(PicaRegs(regs).is_top_screen_draw());
  EXPECT_FALSE(PicaRegs(regs).targets_bottom_screen());
  // The viewport is still 512 x 128, so the framebuffer height alone must give the answer.
  regs[0x11E] = 240 | 0x13F << 12;
  EXPECT_TRUE(PicaRegs(regs).targets_bottom_screen());
  regs[0x41] = 0x0045E000;
  regs[0x43] = 0x00469000;
  EXPECT_TRUE(PicaRegs(regs).is_top_screen_draw());
  EXPECT_FALSE(PicaRegs(regs).viewport_is_512x128());
  // With the framebuffer word cleared, only the half size of 160 can make the last check true.
  regs[0x11E] = 0;
  regs[0x43] = 0x00464000;
  EXPECT_TRUE(PicaRegs(regs).targets_bottom_screen());
}

TEST(HudRegisterTestsDeath, ReadingPastTheFileStops) {
  // 260 words end at 0x103, one short of the register the layer test needs.
  const std::vector<std::uint32_t> regs(260, 0);
  EXPECT_DEATH((void)PicaRegs(regs).matches_bottom_etc1_layer(), "0x104");
  std::vector<std::uint32_t> short_file(0x43, 0);
  // The first half of the viewport test has to pass, or the read of 0x43 past the end would be
  // skipped.
  short_file[0x41] = 0x00470000;
  EXPECT_DEATH((void)PicaRegs(short_file).viewport_is_512x128(), "past the register file");
}

}  // namespace
}  // namespace qel::hud
