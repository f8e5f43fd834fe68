#include "velmor-gpu/src/raster/texture_sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace velmor::gpu::raster {
namespace {

// Texel (x, y) holds red = x, green = y.
SampledTexture grid(std::uint32_t w, std::uint32_t h, TextureWrap s, TextureWrap t,
                    bool linear = false) {
  auto texels = std::make_shared<std::vector<std::uint32_t>>(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) (*texels)[y * w + x] = x | y << 8 | 0xFF000000;
  }
  SampledTexture tex;
  tex.border = {1.0F, 0.0F, 1.0F, 0.5F};
  tex.texel_count = texels->size();
  tex.texels = std::move(texels);
  tex.width = w;
  tex.height = h;
  tex.wrap_s = static_cast<std::uint8_t>(s);
  tex.wrap_t = static_cast<std::uint8_t>(t);
  tex.linear = linear;
  tex.present = true;
  return tex;
}

Rgba texel(std::uint32_t x, std::uint32_t y) {
  return {static_cast<float>(x) / 255.0F, static_cast<float>(y) / 255.0F, 0.0F, 1.0F};
}

TEST(TextureSample, NearestAndWrapModes) {
  using enum TextureWrap;
  const auto edge = grid(4, 4, ClampToEdge, ClampToEdge);
  EXPECT_EQ(sample(edge, 0.99F, 0.99F), texel(3, 0));
  // u = 0, v = 0 asks for row 4.
  EXPECT_EQ(sample(edge, 0.0F, 0.0F), texel(0, 3));
  EXPECT_EQ(sample(grid(4, 4, Repeat, Repeat), 0.0F, 0.0F), texel(0, 0));
  EXPECT_EQ(sample(grid(4, 4, ClampToBorder, ClampToBorder), 0.0F, 0.0F),
            (Rgba{1.0F, 0.0F, 1.0F, 0.5F}));

  // Column -1 and beyond on an 8-wide texture.
  const float column = 1.0F / 8.0F;
  const auto at = [&](TextureWrap mode, float x) {
    return sample(grid(8, 1, mode, ClampToEdge), (x + 0.5F) * column, 0.5F)[0] * 255.0F;
  };
  EXPECT_EQ(at(Repeat, -1), 7.0F);
  EXPECT_EQ(at(MirroredRepeat, -1), 0.0F);
  EXPECT_EQ(at(MirroredRepeat, 8), 7.0F);
  EXPECT_EQ(at(MirroredRepeat, 9), 6.0F);
  EXPECT_EQ(at(Repeat, 17), 1.0F);
  // A value above 3 mirrors.
  SampledTexture odd = grid(8, 1, ClampToEdge, ClampToEdge);
  odd.wrap_s = 7;
  EXPECT_EQ(sample(odd, 9.5F * column, 0.5F)[0] * 255.0F, 6.0F);
  // NaN and infinite coordinates saturate and then wrap or clamp.
  EXPECT_EQ(sample(edge, std::nanf(""), 0.99F), texel(0, 0));
  EXPECT_EQ(
      sample(edge, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()),
      texel(3, 3));
  EXPECT_EQ(sample(grid(4, 4, Repeat, Repeat), -std::numeric_limits<float>::infinity(), 0.99F)[3],
            1.0F);
}

TEST(TextureSample, Bilinear) {
  using enum TextureWrap;
  // The centre of texel (2, 1) of an 8 x 4 texture returns it unchanged.
  const auto tex = grid(8, 4, ClampToEdge, ClampToEdge, true);
  EXPECT_EQ(sample(tex, 2.5F / 8.0F, 1.0F - 1.5F / 4.0F), texel(2, 1));
  // Half way between columns 2 and 3.
  EXPECT_FLOAT_EQ(sample(tex, 3.0F / 8.0F, 1.0F - 1.5F / 4.0F)[0], 2.5F / 255.0F);

  // At the left edge with ClampToBorder half of the footprint lies outside in x: the border
  // mixes in by that half.
  const auto border = grid(8, 4, ClampToBorder, ClampToEdge, true);
  const Rgba c = sample(border, 0.0F, 1.0F - 1.5F / 4.0F);
  EXPECT_FLOAT_EQ(c[0], 0.5F * 1.0F + 0.5F * 0.0F);
  EXPECT_FLOAT_EQ(c[1], 0.5F * 0.0F + 0.5F * (1.0F / 255.0F));
  EXPECT_FLOAT_EQ(c[3], 0.5F * 0.5F + 0.5F * 1.0F);
}

}  // namespace
}  // namespace velmor::gpu::raster
