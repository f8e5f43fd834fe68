/*
 * Checks the blend set-up, the per-channel arithmetic and the logic operations against values
 * worked out by hand. The blending tests pack fields with blend_func, let state_of put them into
 * an otherwise zero register file and decode it, and then pass the state to blend, so decoding and
 * arithmetic are exercised together. The logic-operation tests fill registers or call
 * apply_logic_op directly.
 */
#include "velmor-gpu/src/raster/blend.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velmor::gpu::raster {
namespace {

using Regs = std::array<std::uint32_t, 768>;

constexpr std::uint32_t BLEND_ON = 1u << 8;

// Mirrors the bit layout that BlendState::from_regs decodes. Arguments are not masked, so
// equations must fit 3 bits and factors 4, or they spill into neighbouring fields.
std::uint32_t blend_func(std::uint32_t rgb_eq, std::uint32_t alpha_eq, std::uint32_t src_rgb,
                         std::uint32_t dst_rgb, std::uint32_t src_a, std::uint32_t dst_a) {
  return rgb_eq | alpha_eq << 8 | src_rgb << 16 | dst_rgb << 20 | src_a << 24 | dst_a << 28;
}

// Sets the enable bit every time, so the returned state always has blending on.
BlendState state_of(std::uint32_t func, std::uint32_t constant = 0) {
  Regs regs{};
  regs[0x100] = BLEND_ON;
  regs[0x101] = func;
  regs[0x103] = constant;
  return BlendState::from_regs(regs);
}

TEST(Blend, SetUp) {
  Regs off{};
  EXPECT_FALSE(BlendState::from_regs(off).enabled());

  // Factor 15 is One; equations 5-7 are Add.
  for (const std::uint32_t eq : {5u, 6u, 7u}) {
    // The four constant bytes differ (0x10, 0x20, 0x40, 0x80 from the low end), so a wrong channel
    // order would show.
    const BlendState s = state_of(blend_func(eq, eq, 15, 15, 15, 15), 0x80402010);
    EXPECT_TRUE(s.enabled());
    EXPECT_EQ(s.rgb_equation, 0);
    EXPECT_EQ(s.alpha_equation, 0);
    EXPECT_EQ(s.src_rgb, BlendFactor::One);
    EXPECT_EQ(s.dst_alpha, BlendFactor::One);
    EXPECT_EQ(s.constant, (Rgba{16 / 255.0F, 32 / 255.0F, 64 / 255.0F, 128 / 255.0F}));
  }
}

TEST(Blend, Equations) {
  const Rgba src = {0.75F, 0.25F, 0.5F, 0.6F};
  const Rgba dst = {0.5F, 0.75F, 0.25F, 0.8F};
  struct Case {
    const char* name;
    std::uint32_t func;
    Rgba expected;
  };
  // Source and destination are chosen so that each is the larger in some channel. Subtract thus
  // gives 0.75 - 0.5 = 0.25 in red but limits 0.25 - 0.75 to 0 in green.
  const Case cases[] = {
      // One + One of terms above 0.5 limits to 1; One - One of a larger destination to 0.
      {"add", blend_func(0, 0, 1, 1, 1, 1), Rgba{1.0F, 1.0F, 0.75F, 1.0F}},
      {"subtract", blend_func(1, 1, 1, 1, 1, 1), Rgba{0.25F, 0.0F, 0.25F, 0.0F}},
      {"reverse subtract", blend_func(2, 2, 1, 1, 1, 1), Rgba{0.0F, 0.5F, 0.0F, 0.8F - 0.6F}},
      // Min and Max ignore every factor.
      {"min", blend_func(3, 3, 0, 0, 0, 0), Rgba{0.5F, 0.25F, 0.25F, 0.6F}},
      {"max", blend_func(4, 4, 5, 7, 9, 11), Rgba{0.75F, 0.75F, 0.5F, 0.8F}},
      // Source alpha saturate: min(src.a, 1 - dst.a) in RGB, 1 in alpha.
      {"alpha saturate", blend_func(0, 0, 14, 0, 14, 0),
       Rgba{0.75F * (1.0F - 0.8F), 0.25F * (1.0F - 0.8F), 0.5F * (1.0F - 0.8F), 0.6F}},
      {"source alpha", blend_func(0, 0, 6, 7, 6, 7),
       Rgba{0.75F * 0.6F + 0.5F * (1 - 0.6F), 0.25F * 0.6F + 0.75F * (1 - 0.6F),
            0.5F * 0.6F + 0.25F * (1 - 0.6F), 0.6F * 0.6F + 0.8F * (1 - 0.6F)}},
  };
  for (const auto& c : cases) {
    const Rgba out = blend(state_of(c.func), src, dst);
    // Compared with a tolerance of a few units in the last place, since the expected values are
    // computed by separate float expressions; the name and channel identify a failing case.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << c.name << i;
  }
  // A NaN destination: Min and Max keep the source; saturate keeps src.a.
  const Rgba nan_dst = {std::nanf(""), std::nanf(""), std::nanf(""), std::nanf("")};
  // RGB uses Min and alpha uses Max, so one call covers both. Equality is exact, and a NaN in any
  // channel would fail it because NaN never equals itself.
  EXPECT_EQ(blend(state_of(blend_func(3, 4, 0, 0, 0, 0)), src, nan_dst), src);
  // Saturate evaluates min(0.6, NaN) as 0.6, so red is 0.75 * 0.6. Only red is checked, as the NaN
  // destination alpha carries through into the alpha result.
  EXPECT_FLOAT_EQ(blend(state_of(blend_func(0, 0, 14, 0, 0, 0)), src, {0, 0, 0, std::nanf("")})[0],
                  0.75F * 0.6F);
}

// A white source, a zero destination factor and Add make each output channel equal to its source
// factor. Swapping codes 12 and 10 between the RGB and alpha roles then shows which constant
// channel each role reads.
TEST(Blend, ConstantAlphaInBothRoles) {
  // Constant (0.2, 0.4, 0.6, 0.5): RGB by ConstantAlpha, alpha by ConstantColor.
  const BlendState s = state_of(blend_func(0, 0, 12, 0, 10, 0), 0x80996633);
  const Rgba out = blend(s, {1, 1, 1, 1}, {0, 0, 0, 0});
  EXPECT_EQ(out, (Rgba{128 / 255.0F, 128 / 255.0F, 128 / 255.0F, 128 / 255.0F}));
  const BlendState t = state_of(blend_func(0, 0, 10, 0, 12, 0), 0x80996633);
  EXPECT_EQ(blend(t, {1, 1, 1, 1}, {0, 0, 0, 0}),
            (Rgba{0x33 / 255.0F, 0x66 / 255.0F, 0x99 / 255.0F, 128 / 255.0F}));
}

TEST(Blend, EffectiveLogicOp) {
  Regs regs{};
  regs[0x102] = 11;
  EXPECT_EQ(effective_logic_op(regs), 11);
  regs[0x102] = 3;  // Copy writes the fragment directly
  EXPECT_EQ(effective_logic_op(regs), LOGIC_OP_NONE);
  regs[0x102] = 0xF5;  // only bits 0-3 count
  EXPECT_EQ(effective_logic_op(regs), 5);
  // The logic register still holds 0xF5, so only the enable bit accounts for the change.
  regs[0x100] = BLEND_ON;  // blending wins
  EXPECT_EQ(effective_logic_op(regs), LOGIC_OP_NONE);
}

TEST(Blend, LogicOperationsOnAllFourChannels) {
  // Across the word the bits of s and d meet in all four combinations, and the 16 expected results
  // all differ, so two exchanged operations cannot both pass. For XOR the top byte is 0xF0 ^ 0xFF
  // = 0x0F.
  const std::uint32_t s = 0xF0CC'AA0F;
  const std::uint32_t d = 0xFF00'A5F0;
  // Worked by hand, byte by byte (alpha in the top byte).
  const std::uint32_t expected[16] = {
      0x00000000, 0xF000A000, 0x00CC0A0F, 0xF0CCAA0F, 0xFFFFFFFF, 0x0F3355F0,
      0xFF00A5F0, 0x00FF5A0F, 0x0FFF5FFF, 0xFFCCAFFF, 0x00335000, 0x0FCC0FFF,
      0xF033F000, 0x0F0005F0, 0xF0FFFA0F, 0xFF33F5F0,
  };
  for (std::uint8_t op = 0; op < 16; ++op) {
    // Converted to int because a std::uint8_t would be streamed as a character.
    EXPECT_EQ(apply_logic_op(op, s, d), expected[op]) << int{op};
  }
}

}  // namespace
}  // namespace velmor::gpu::raster
