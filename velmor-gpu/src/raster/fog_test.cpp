#include "velmor-gpu/src/raster/fog.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velmor::gpu::raster {
namespace {

using Regs = std::array<std::uint32_t, 768>;

std::uint32_t fog_word(std::uint32_t value, std::uint32_t difference) {
  return (value & 0x7FF) << 13 | (difference & 0x1FFF);
}

TEST(Fog, TableWords) {
  EXPECT_EQ(fog_pair_from_word(0x1FFF).difference, -std::ldexp(1.0F, -11));
  EXPECT_EQ(fog_pair_from_word(0x1000).difference, -2.0F);
  EXPECT_EQ(fog_pair_from_word(0x0FFF).difference, 4095.0F / 2048.0F);
  EXPECT_EQ(fog_pair_from_word(fog_word(0x7FF, 0)).value, 2047.0F / 2048.0F);
}

TEST(Fog, WritesCountTheIndexUpAndWrap) {
  Regs regs{};
  FogLut lut;
  for (std::uint32_t i = 0; i < 128; ++i) {
    EXPECT_EQ(lut.write_data(regs, fog_word(i + 1, 0)), i + 1);
  }
  EXPECT_EQ(lut.changes, 128u);
  EXPECT_EQ(regs[0xE6], 128u);
  // The 129th write lands on entry 0 again; an equal pair changes nothing.
  lut.write_data(regs, fog_word(1, 0));
  EXPECT_EQ(lut.changes, 128u);
  lut.write_data(regs, fog_word(7, 0));
  EXPECT_EQ(lut.entries[1].value, 7.0F / 2048.0F);
  EXPECT_EQ(lut.changes, 129u);
  EXPECT_EQ(regs[0xE6], 130u);
}

struct FogSetup {
  Regs regs{};
  FogLut lut;

  FogSetup(std::uint32_t mode_word, std::uint32_t colour) {
    regs[0xE0] = mode_word;
    regs[0xE1] = colour;
  }
  FogState state() const { return FogState::from_regs(lut, regs); }
};

TEST(Fog, ModesOtherThanFogDrawUnchanged) {
  for (const std::uint32_t mode : {0u, 1u, 4u, 6u, 7u, 7u | 1u << 16}) {
    FogSetup setup(mode, 0x00FFFFFF);
    EXPECT_EQ(setup.state().mode, FOG_OFF) << mode;
    EXPECT_EQ(setup.state().apply({10, 20, 30}, 0.5F), (std::array<std::uint8_t, 3>{10, 20, 30}));
  }
  FogSetup fog(5 | 1u << 16, 0x00302010);
  EXPECT_EQ(fog.state().mode, 1);
  EXPECT_EQ(fog.state().color, (std::array<float, 3>{16, 32, 48}));
}

TEST(Fog, DepthPicksTheEntry) {
  FogSetup setup(5, 0x00000000);  // fog colour black
  // Entry 127: value 0.5, difference 0.25; entry 0: value 1, so depth 0 keeps the colour.
  setup.lut.entries[127] = {0.5F, 0.25F};
  setup.lut.entries[0] = {1.0F, 0.0F};
  // Depth 1.0 extrapolates entry 127: f = 0.75 of the fragment's colour.
  EXPECT_EQ(setup.state().apply({200, 100, 4}, 1.0F), (std::array<std::uint8_t, 3>{150, 75, 3}));
  EXPECT_EQ(setup.state().apply({200, 100, 4}, 0.0F), (std::array<std::uint8_t, 3>{200, 100, 4}));

  // With the flip, depth 0 reads what depth 1 reads without it.
  FogSetup flipped(5 | 1u << 16, 0);
  flipped.lut.entries = setup.lut.entries;
  EXPECT_EQ(flipped.state().apply({200, 100, 4}, 0.0F), setup.state().apply({200, 100, 4}, 1.0F));

  // Half of 255 against a fog of 0 truncates to 127; factors are limited to [0, 1].
  FogSetup half(5, 0);
  half.lut.entries[64] = {0.5F, 0.0F};
  half.lut.entries[10] = {3.0F, 0.0F};
  half.lut.entries[20] = {-1.0F, 0.0F};
  EXPECT_EQ(half.state().apply({255, 255, 255}, 0.5F)[0], 127);
  EXPECT_EQ(half.state().apply({255, 1, 2}, 10.0F / 128.0F),
            (std::array<std::uint8_t, 3>{255, 1, 2}));
  EXPECT_EQ(half.state().apply({255, 1, 2}, 20.0F / 128.0F),
            (std::array<std::uint8_t, 3>{0, 0, 0}));
  // A depth outside [0, 1] and a NaN stay inside the table.
  EXPECT_EQ(half.state().apply({9, 9, 9}, 5.0F), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(half.state().apply({9, 9, 9}, std::nanf("")), (std::array<std::uint8_t, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace velmor::gpu::raster
