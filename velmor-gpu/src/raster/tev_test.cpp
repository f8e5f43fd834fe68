#include "velmor-gpu/src/raster/tev.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

namespace velmor::gpu::raster {
namespace {

constexpr std::array<std::uint32_t, 6> BASES = {0xC0, 0xC8, 0xD0, 0xD8, 0xF0, 0xF8};

// A stage that hands on the previous output: source 15, operand 0, replace, scale 1.
constexpr std::uint32_t PASS_SOURCE = 0x000F000F;

struct StageWords {
  std::uint32_t source = PASS_SOURCE;
  std::uint32_t operand = 0;
  std::uint32_t combine = 0;
  std::uint32_t constant = 0;
  std::uint32_t scale = 0;
};

struct TevRegs {
  std::array<std::uint32_t, TEV_REGISTER_COUNT> words{};

  TevRegs() {
    for (std::size_t s = 0; s < 6; ++s) stage(s, StageWords{});
  }
  TevRegs& stage(std::size_t s, const StageWords& w) {
    words[BASES[s]] = w.source;
    words[BASES[s] + 1] = w.operand;
    words[BASES[s] + 2] = w.combine;
    words[BASES[s] + 3] = w.constant;
    words[BASES[s] + 4] = w.scale;
    return *this;
  }
  std::span<const std::uint32_t, TEV_REGISTER_COUNT> view() const { return words; }
};

const Rgba VERTEX = {0.25F, 0.5F, 0.75F, 1.0F};
const std::array<Rgba, 4> TEXTURES = {Rgba{0.1F, 0.2F, 0.3F, 0.4F}, Rgba{0.9F, 0.8F, 0.7F, 0.6F},
                                      Rgba{0.5F, 0.5F, 0.5F, 0.5F}, Rgba{0.0F, 1.0F, 0.0F, 1.0F}};

Rgba run(const TevRegs& regs, const FragmentLighting& lighting = {}) {
  return TevConfig::compile(regs.view()).combine(VERTEX, TEXTURES, lighting);
}

// Replace with the same source field for RGB and alpha.
std::uint32_t replace_source(std::uint32_t field) {
  return field | field << 16;
}

TEST(Tev, PassThroughAndAllZeroStagesGiveTheVertexColour) {
  TevRegs pass;
  const TevConfig config = TevConfig::compile(pass.view());
  for (const auto flag : config.pass_through) EXPECT_EQ(flag, 1);
  EXPECT_EQ(run(pass), VERTEX);

  TevRegs zero;
  zero.words.fill(0);
  const TevConfig zero_config = TevConfig::compile(zero.view());
  for (const auto flag : zero_config.pass_through) EXPECT_EQ(flag, 0);
  EXPECT_EQ(zero_config.stages[0].rgb_inputs[0].kind, TevSourceKind::PrimaryColor);
  EXPECT_EQ(run(zero), VERTEX);
}

TEST(Tev, CombinerBuffer) {
  constexpr std::uint32_t BUFFER_WORD = 0x80402010;  // r 0x10, g 0x20, b 0x40, a 0x80
  const Rgba buffer_colour = {16 / 255.0F, 32 / 255.0F, 64 / 255.0F, 128 / 255.0F};

  // Stage 0 reading the buffer sees zeros, stage 1 the buffer colour.
  TevRegs first;
  first.words[0xFD] = BUFFER_WORD;
  first.stage(0, {.source = replace_source(13)});
  EXPECT_EQ(run(first), (Rgba{0, 0, 0, 0}));

  TevRegs second;
  second.words[0xFD] = BUFFER_WORD;
  second.stage(1, {.source = replace_source(13)});
  EXPECT_EQ(run(second), buffer_colour);

  // A skipped stage 0 with its update bits still copies the running colour; stage 2 sees it.
  TevRegs skipped;
  skipped.words[0xFD] = BUFFER_WORD;
  skipped.words[0xE0] = 1u << 8 | 1u << 12;
  skipped.stage(2, {.source = replace_source(13)});
  const TevConfig config = TevConfig::compile(skipped.view());
  EXPECT_EQ(config.pass_through[0], 1);
  EXPECT_EQ(run(skipped), VERTEX);

  // Only the RGB update: stage 2 sees the vertex RGB with the buffer colour's alpha.
  skipped.words[0xE0] = 1u << 8;
  EXPECT_EQ(run(skipped), (Rgba{VERTEX[0], VERTEX[1], VERTEX[2], buffer_colour[3]}));

  // Stages 4 and 5 have no update bits: bits 8-15 only reach stages 0-3.
  TevRegs late;
  late.words[0xE0] = 0xFF00;
  EXPECT_EQ(TevConfig::compile(late.view()).rgb_updates, (std::array<std::uint8_t, 4>{1, 1, 1, 1}));
}

TEST(Tev, FieldValuesThatActAsOthers) {
  // Combine values 10-15 are add-multiply.
  for (std::uint32_t op = 10; op <= 15; ++op) {
    TevRegs regs;
    regs.stage(0, {.source = 0x05430543, .combine = op | op << 16});
    TevRegs nine = regs;
    nine.stage(0, {.source = 0x05430543, .combine = 9 | 9 << 16});
    const TevConfig config = TevConfig::compile(regs.view());
    EXPECT_EQ(config.stages[0].rgb_operation, 9);
    EXPECT_EQ(config.stages[0].alpha_operation, 9);
    EXPECT_EQ(run(regs), run(nine)) << op;
  }
  // RGB operands 6, 7, 10, 11, 14, 15 take the colour as it is.
  for (const std::uint32_t operand : {6u, 7u, 10u, 11u, 14u, 15u}) {
    TevRegs regs;
    regs.stage(0, {.source = replace_source(3), .operand = operand});
    EXPECT_EQ(run(regs), TEXTURES[0]) << operand;
  }
  // Scale field 3 is 1.0: a modulate with it is not multiplied, and an otherwise passing stage
  // is still skipped.
  TevRegs scaled;
  scaled.stage(0, {.source = 0x00430043, .combine = 1 | 1 << 16, .scale = 3 | 3 << 16});
  const Rgba product = {TEXTURES[0][0] * TEXTURES[1][0], TEXTURES[0][1] * TEXTURES[1][1],
                        TEXTURES[0][2] * TEXTURES[1][2], TEXTURES[0][3] * TEXTURES[1][3]};
  EXPECT_EQ(run(scaled), product);
  TevRegs passing;
  passing.stage(0, {.scale = 3 | 3 << 16});
  EXPECT_EQ(TevConfig::compile(passing.view()).pass_through[0], 1);
}

TEST(Tev, Operations) {
  struct Case {
    const char* name;
    StageWords words;
    Rgba expected;
  };
  const Case cases[] = {
      // Texture 2 is mid-grey: add signed of two mid-greys is mid-grey.
      {"add signed of greys",
       {.source = 0x00550055, .combine = 3 | 3 << 16},
       Rgba{0.5F, 0.5F, 0.5F, 0.5F}},
      // Constant zero: add signed of zeros is 0, not negative.
      {"add signed of zeros", {.source = 0x00EE00EE, .combine = 3 | 3 << 16}, Rgba{0, 0, 0, 0}},
      // Subtract floors at 0 (texture 0 less texture 1); add caps at 1 (texture 1 twice).
      {"subtract", {.source = 0x00430043, .combine = 5 | 5 << 16}, Rgba{0, 0, 0, 0}},
      {"add", {.source = 0x00440044, .combine = 2 | 2 << 16}, Rgba{1, 1, 1, 1}},
      // Dot product into RGBA of texture 3 (0, 1, 0) with itself: 1 + 1 + 1 limited to 1, in
      // every channel, whatever the alpha operation, then times the alpha scale.
      {"dot3 rgba", {.source = 0x00000066, .combine = 7 | 5 << 16, .scale = 0}, Rgba{1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    TevRegs regs;
    regs.stage(0, c.words);
    EXPECT_EQ(run(regs), c.expected) << c.name;
  }

  // Dot product of (0.75, 0.5, 0.5) with itself: 0.25, limited, then scaled by 2 in alpha.
  TevRegs dot;
  dot.stage(
      0, {.source = 0x00EE00EE, .combine = 7 | 1 << 16, .constant = 0x008080C0, .scale = 1u << 16});
  const float c0 = 0xC0 / 255.0F;
  const float c1 = 0x80 / 255.0F;
  const float dp =
      (2 * c0 - 1) * (2 * c0 - 1) + (2 * c1 - 1) * (2 * c1 - 1) + (2 * c1 - 1) * (2 * c1 - 1);
  EXPECT_EQ(run(dot), (Rgba{dp, dp, dp, dp * 2.0F}));
}

TEST(Tev, LightingInputs) {
  // Stage 0: RGB from the primary fragment colour, alpha from the secondary.
  TevRegs regs;
  regs.stage(0, {.source = 0x00020001});
  const TevConfig config = TevConfig::compile(regs.view());
  EXPECT_TRUE(config.uses_fragment_lighting());
  // Absent lighting: the primary is the vertex colour, the secondary (0, 0, 0, 1).
  EXPECT_EQ(run(regs), (Rgba{VERTEX[0], VERTEX[1], VERTEX[2], 1.0F}));
  const FragmentLighting lit{true, {0.1F, 0.2F, 0.3F, 0.4F}, {0.6F, 0.7F, 0.8F, 0.9F}};
  EXPECT_EQ(run(regs, lit), (Rgba{0.1F, 0.2F, 0.3F, 0.9F}));

  // A lighting colour in an input the operation does not read does not count.
  TevRegs unused;
  unused.stage(0, {.source = 0x01200120});  // replace reads only input 1, the vertex colour
  EXPECT_FALSE(TevConfig::compile(unused.view()).uses_fragment_lighting());
  // With a dot product into RGBA the alpha inputs are not read.
  TevRegs dot;
  dot.stage(0, {.source = 0x00100033, .combine = 7 | 1 << 16});
  EXPECT_FALSE(TevConfig::compile(dot.view()).uses_fragment_lighting());
  dot.stage(0, {.source = 0x00100033, .combine = 6 | 1 << 16});
  EXPECT_TRUE(TevConfig::compile(dot.view()).uses_fragment_lighting());
}

TEST(Tev, CacheKeyedOnTheExactWords) {
  TevCache cache;
  TevRegs regs;
  regs.stage(0, {.source = replace_source(3)});
  const TevConfig first = compile_tev_cached(cache, regs.view());
  EXPECT_EQ(first, TevConfig::compile(regs.view()));

  // An equal key is served from the cache: a marked entry comes back as it is.
  cache.entry->config.pass_through[5] = 7;
  EXPECT_EQ(compile_tev_cached(cache, regs.view()).pass_through[5], 7);
  // A word outside the key changes nothing.
  regs.words[0xC5] = 0x1234;
  EXPECT_EQ(compile_tev_cached(cache, regs.view()).pass_through[5], 7);

  // Changing only the buffer colour, or only the update word, recompiles.
  regs.words[0xFD] = 0xFF;
  EXPECT_EQ(compile_tev_cached(cache, regs.view()), TevConfig::compile(regs.view()));
  cache.entry->config.pass_through[5] = 7;
  regs.words[0xE0] = 1u << 9;
  EXPECT_EQ(compile_tev_cached(cache, regs.view()), TevConfig::compile(regs.view()));

  cache.clear();
  EXPECT_FALSE(cache.entry.has_value());
}

TEST(Tev, SeededSkippingAndLightingUse) {
  std::mt19937 rng(20261215);
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  const auto colour = [&] { return Rgba{unit(rng), unit(rng), unit(rng), unit(rng)}; };
  int checked_lighting = 0;
  for (int round = 0; round < 2000; ++round) {
    TevRegs regs;
    for (std::size_t s = 0; s < 6; ++s) {
      // Half the stages pass through, so that skipping is exercised.
      if (rng() % 2 == 0) continue;
      regs.stage(s, {.source = static_cast<std::uint32_t>(rng()),
                     .operand = static_cast<std::uint32_t>(rng()),
                     .combine = static_cast<std::uint32_t>(rng()),
                     .constant = static_cast<std::uint32_t>(rng()),
                     .scale = static_cast<std::uint32_t>(rng())});
    }
    regs.words[0xE0] = static_cast<std::uint32_t>(rng());
    regs.words[0xFD] = static_cast<std::uint32_t>(rng());
    const TevConfig config = TevConfig::compile(regs.view());
    TevConfig unskipped = config;
    unskipped.pass_through.fill(0);

    const Rgba vertex = colour();
    const std::array<Rgba, 4> textures = {colour(), colour(), colour(), colour()};
    const FragmentLighting lit{true, colour(), colour()};
    const Rgba skipped = config.combine(vertex, textures, lit);
    const Rgba full = unskipped.combine(vertex, textures, lit);
    for (std::size_t i = 0; i < 4; ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(skipped[i]), std::bit_cast<std::uint32_t>(full[i]))
          << round;

    if (!config.uses_fragment_lighting()) {
      ++checked_lighting;
      const Rgba unlit = config.combine(vertex, textures, FragmentLighting{});
      for (std::size_t i = 0; i < 4; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(unlit[i]), std::bit_cast<std::uint32_t>(skipped[i]))
            << round;
    }
  }
  EXPECT_GT(checked_lighting, 100);
}

}  // namespace
}  // namespace velmor::gpu::raster
