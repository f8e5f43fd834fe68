#include "velmor-gpu/src/raster/proctex.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/pictures/pictures.hpp"

namespace velmor::gpu::raster {
namespace {

using Regs = std::array<std::uint32_t, 768>;

constexpr std::uint32_t REG_INDEX = 0xAF;

std::uint32_t index_word(std::uint32_t table, std::uint32_t entry) {
  return table << 8 | entry;
}

TEST(ProcTexLuts, Writes) {
  Regs regs{};
  ProcTexLuts luts;

  // Curve tables: noise (0), RGB map (2), alpha map (3); value / 4095, signed difference / 4095.
  regs[REG_INDEX] = index_word(2, 5);
  luts.write_data(regs, 0x800FFF);
  EXPECT_EQ(luts.tables->pairs[128 + 5], (LutPair{1.0F, -2048.0F / 4095.0F}));
  EXPECT_EQ(regs[REG_INDEX], index_word(2, 6));
  regs[REG_INDEX] = index_word(3, 0);
  luts.write_data(regs, 0x7FF001);
  EXPECT_EQ(luts.tables->pairs[256], (LutPair{1.0F / 4095.0F, 2047.0F / 4095.0F}));
  EXPECT_EQ(luts.changes, 2u);

  // Curve entries 128-255 and tables 1, 6-15 store nothing but advance the entry.
  const ProcTexTables before = *luts.tables;
  for (const std::uint32_t index : {index_word(0, 128), index_word(2, 255), index_word(1, 3),
                                    index_word(6, 3), index_word(15, 3)}) {
    regs[REG_INDEX] = index | 0xABCD0000;
    luts.write_data(regs, 0x123456);
    EXPECT_EQ(regs[REG_INDEX], ((index & ~0xFFu) | ((index + 1) & 0xFF)) | 0xABCD0000);
  }
  EXPECT_EQ(luts.tables->pairs, before.pairs);
  EXPECT_EQ(luts.changes, 2u);

  // Colours take all 256 entries, the entry wrapping to 0; differences are twice a signed byte.
  regs[REG_INDEX] = index_word(4, 255);
  luts.write_data(regs, 0x80FF7F01);
  EXPECT_EQ(luts.tables->colours[255], (Rgba{1, 127, 255, 128}));
  EXPECT_EQ(regs[REG_INDEX], index_word(4, 0));
  regs[REG_INDEX] = index_word(5, 200);
  luts.write_data(regs, 0x00FF7F80);
  EXPECT_EQ(luts.tables->colour_differences[200], (Rgba{-256, 254, -2, 0}));
  EXPECT_EQ(luts.changes, 4u);
  // The same word again changes nothing.
  regs[REG_INDEX] = index_word(5, 200);
  luts.write_data(regs, 0x00FF7F80);
  EXPECT_EQ(luts.changes, 4u);

  const ProcTexSaved saved = luts.saved();
  EXPECT_EQ(saved.pairs.size(), 384u);
  EXPECT_EQ(saved.colours.size(), 256u);
  EXPECT_EQ(saved.colour_differences.size(), 256u);
  EXPECT_EQ(saved.colours[255], (Rgba{1, 127, 255, 128}));
}

TEST(ProcTex, HalfFloat) {
  EXPECT_EQ(proctex_half_float(0x3C00), 1.0F);
  EXPECT_EQ(proctex_half_float(0xBC00), -1.0F);
  EXPECT_EQ(proctex_half_float(0x0001), std::ldexp(1.0F, -24));
  EXPECT_EQ(proctex_half_float(0x7C00), 65536.0F);  // exponent 31 is an ordinary number
  EXPECT_EQ(proctex_half_float(0x3E00), 1.5F);
}

// Identity curves and a colour table whose entry k holds k, so that a sample reads back the
// mapped value: red = c * (width - 1) + offset over 255.
struct Unit {
  Regs regs{};
  ProcTexLuts luts;

  Unit() {
    regs[0x80] = 1u << 10;
    for (std::size_t c = 1; c < 3; ++c) {
      for (std::size_t k = 0; k < 128; ++k) {
        luts.tables->pairs[c * 128 + k] = {static_cast<float>(k) / 128.0F, 1.0F / 128.0F};
      }
    }
    for (std::size_t k = 0; k < 256; ++k) {
      const auto f = static_cast<float>(k);
      luts.tables->colours[k] = {f, f, f, 255.0F};
      luts.tables->colour_differences[k] = {1, 1, 1, 0};
    }
    table(255, 0, 1);
  }
  Unit& config(std::uint32_t word) {
    regs[0xA8] = word;
    return *this;
  }
  Unit& table(std::uint32_t width, std::uint32_t offset, std::uint32_t filter) {
    regs[0xAC] = width << 11 | filter;
    regs[0xAD] = offset;
    return *this;
  }
  Rgba sample(float u, float v) const { return ProcTexState::from_regs(luts, regs)->sample(u, v); }
  float red(float u, float v = 0.0F) const { return sample(u, v)[0]; }
};

float mapped(float c) {
  return c * 254.0F / 255.0F;
}

TEST(ProcTex, OffWhenTheBitIsClear) {
  Regs regs{};
  ProcTexLuts luts;
  EXPECT_FALSE(ProcTexState::from_regs(luts, regs).has_value());
  regs[0x80] = 3u << 8 | 1u << 10;
  EXPECT_EQ(proctex_coordinate(regs), 2);
}

TEST(ProcTex, ClampModes) {
  Unit unit;
  // Mode 0: above 1 becomes 0, 1.0 stays and reads curve entry 127 with weight 1.
  EXPECT_EQ(unit.config(0).red(1.5F), 0.0F);
  EXPECT_EQ(unit.config(0).red(1.0F), mapped(1.0F));
  // Mode 3 mirrors by the parity of the integer part.
  EXPECT_EQ(unit.config(3).red(1.25F), mapped(0.75F));
  EXPECT_EQ(unit.config(3).red(2.25F), mapped(0.25F));
  // Mode 2 repeats, mode 4 steps at 0.5, 1 and 5-7 limit.
  EXPECT_EQ(unit.config(2).red(2.25F), mapped(0.25F));
  EXPECT_EQ(unit.config(4).red(0.5F), 0.0F);
  EXPECT_EQ(unit.config(4).red(0.51F), mapped(1.0F));
  EXPECT_EQ(unit.config(1).red(7.0F), mapped(1.0F));
  EXPECT_EQ(unit.config(6).red(7.0F), mapped(1.0F));
}

TEST(ProcTex, Shifts) {
  Unit unit;
  // U shift 1 with U clamp 1: nothing for |v| in [0, 2), 0.5 for [2, 4).
  constexpr std::uint32_t U_SHIFT_1 = 1u << 16;
  EXPECT_EQ(unit.config(U_SHIFT_1 | 1).red(0.25F, 1.9F), mapped(0.25F));
  EXPECT_EQ(unit.config(U_SHIFT_1 | 1).red(0.25F, 2.0F), mapped(0.75F));
  EXPECT_EQ(unit.config(U_SHIFT_1 | 1).red(0.25F, -3.5F), mapped(0.75F));
  EXPECT_EQ(unit.config(U_SHIFT_1 | 1).red(0.25F, 4.0F), mapped(0.25F));
  // With mirrored repeat the amount is 1.0: 0.1 + 1.0 mirrors to 1 - 0.1.
  const float shifted = 0.1F + 1.0F;
  EXPECT_EQ(unit.config(U_SHIFT_1 | 3).red(0.1F, 2.5F), mapped(1.0F - (shifted - 1.0F)));
  // Shift 2 is offset by one row; the V shift reads |u|.
  EXPECT_EQ(unit.config(2u << 16 | 1).red(0.25F, 1.0F), mapped(0.75F));
  EXPECT_EQ(unit.config(1u << 18 | 2u << 6 | 1u << 3).sample(2.0F, 0.25F)[0], mapped(0.75F));
}

TEST(ProcTex, ColourTable) {
  Unit unit;
  // Width 0: every fragment reads the offset.
  unit.table(0, 7, 0);
  EXPECT_EQ(unit.red(0.9F), 7.0F / 255.0F);
  EXPECT_EQ(unit.red(0.1F), 7.0F / 255.0F);
  // Nearest: p = 2.5 reads colour 3, p = 300 reads 255.
  unit.table(2, 2, 0);
  EXPECT_EQ(unit.red(0.5F), 3.0F / 255.0F);
  unit.table(91, 255, 2);
  EXPECT_EQ(unit.red(0.5F), 1.0F);
  // Linear: between entries by the difference.
  unit.table(3, 0, 5);
  EXPECT_EQ(unit.red(0.25F), 0.5F / 255.0F);
  // Separate alpha from the alpha curve (mapping 2, v'), not the table's alpha.
  unit.table(255, 0, 1).config(1u << 14 | 2u << 10);
  EXPECT_EQ(unit.sample(0.5F, 0.25F)[3], 0.25F);
  EXPECT_EQ(unit.config(0).sample(0.5F, 0.25F)[3], 1.0F);
}

TEST(ProcTex, MappingFunctions) {
  Unit unit;
  const float u = 0.5F;
  const float v = 0.25F;
  const float expected[10] = {u,
                              u * u,
                              v,
                              v * v,
                              (u + v) / 2.0F,
                              (u * u + v * v) / 2.0F,
                              std::sqrt(u * u + v * v),
                              v,
                              u,
                              ((u + v) / 2.0F + std::sqrt(u * u + v * v)) / 2.0F};
  for (std::uint32_t f = 0; f < 10; ++f) {
    const Rgba s = unit.config(f << 6).sample(u, v);
    // The identity curve is exact at these points only up to rounding of 128z.
    EXPECT_NEAR(s[0], mapped(expected[f]), 1e-6F) << f;
  }
  EXPECT_EQ(unit.config(10u << 6).red(u, v), 0.0F);
  EXPECT_EQ(unit.config(15u << 6).red(u, v), 0.0F);
}

// Noise on, the distance mapping, linear filtering: a picture to look at.
struct NoiseUnit : Unit {
  NoiseUnit() {
    // A smooth noise weight: 3t^2 - 2t^3 sampled into the noise curve through table writes.
    regs[REG_INDEX] = index_word(0, 0);
    for (int k = 0; k < 128; ++k) {
      const auto s = [](float t) { return t * t * (3.0F - 2.0F * t); };
      const float t0 = static_cast<float>(k) / 128.0F;
      const float t1 = static_cast<float>(k + 1) / 128.0F;
      const auto value = static_cast<std::uint32_t>(std::lround(s(t0) * 4095.0F));
      const auto diff = static_cast<std::int32_t>(std::lround((s(t1) - s(t0)) * 4095.0F));
      luts.write_data(regs, value | (static_cast<std::uint32_t>(diff) & 0xFFF) << 12);
    }
    // A palette from deep blue to orange, with its differences.
    for (int k = 0; k < 256; ++k) {
      luts.tables->colours[static_cast<std::size_t>(k)] = {static_cast<float>(k),
                                                           static_cast<float>(k / 2 + 40),
                                                           static_cast<float>(255 - k), 255.0F};
      luts.tables->colour_differences[static_cast<std::size_t>(k)] = {1.0F, 0.5F, -1.0F, 0.0F};
    }
    // Mirrored repeat both ways, mapping 6 (distance), noise on.
    config(3 | 3u << 3 | 6u << 6 | 1u << 15);
    regs[0xA9] = 0x0800u << 16 | 0x0600;  // phase 0.5, amplitude 0x600 / 4095
    regs[0xAA] = 0x0400u << 16 | 0x0500;
    regs[0xAB] = 0x3800u << 16 | 0x3A00;  // frequencies 0.5 and 0.75
    table(255, 0, 1);
  }
};

TEST(ProcTex, NegativeCoordinatesMatchTheirAbsoluteValues) {
  NoiseUnit unit;
  for (const float u : {0.1F, 0.7F, 1.3F, 3.9F}) {
    for (const float v : {0.0F, 0.45F, 2.2F}) {
      EXPECT_EQ(unit.sample(-u, -v), unit.sample(u, v)) << u << " " << v;
      EXPECT_EQ(unit.sample(-u, v), unit.sample(u, v)) << u << " " << v;
    }
  }
}

TEST(ProcTex, NoisePicture) {
  NoiseUnit unit;
  const ProcTexState state = *ProcTexState::from_regs(unit.luts, unit.regs);
  testing::Picture picture(128, 128);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      const float u = -2.0F + 4.0F * (static_cast<float>(x) + 0.5F) / 128.0F;
      const float v = 2.0F - 4.0F * (static_cast<float>(y) + 0.5F) / 128.0F;
      const Rgba c = state.sample(u, v);
      std::uint32_t pixel = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        pixel |= static_cast<std::uint32_t>(c[i] * 255.0F) << (8 * i);
      }
      picture.at(x, y) = pixel;
    }
  }
  EXPECT_TRUE(testing::picture_matches(picture, 0x423ED50C3BF3380D, "proctex_noise"));
}

}  // namespace
}  // namespace velmor::gpu::raster
