// The upscaler's stages on small hand-made pictures whose results are worked out here.
#include "velmor/src/icon_upscale/upscale_icon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "velmor/src/icon_upscale/edge_smooth.hpp"
#include "velmor/src/icon_upscale/icon_double.hpp"
#include "velmor/src/icon_upscale/lanczos.hpp"

namespace velmor::icon_upscale {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

RgbaImage filled(std::uint32_t w, std::uint32_t h, Rgba colour) {
  RgbaImage image = RgbaImage::blank(w, h);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    std::copy(colour.begin(), colour.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return image;
}

void set(RgbaImage& image, std::uint32_t x, std::uint32_t y, Rgba colour) {
  std::copy(colour.begin(), colour.end(),
            image.pixels.begin() + static_cast<std::ptrdiff_t>(image.at(x, y)));
}

Rgba get(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

PixelF f(Rgba c) {
  return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
          static_cast<float>(c[3])};
}

TEST(IconUpscale, AFlatIconStaysFlatThroughEveryStage) {
  const Rgba colour{37, 140, 201, 255};
  const RgbaImage flat = filled(48, 48, colour);
  EXPECT_EQ(double_icon(flat), filled(96, 96, colour));
  EXPECT_EQ(resize_lanczos3(filled(192, 192, colour), 256, 256), filled(256, 256, colour));
  EXPECT_EQ(resize_lanczos3(filled(50, 30, colour), 17, 9), filled(17, 9, colour));  // shrinking
  EXPECT_EQ(edge_smooth_pass(flat), flat);
  EXPECT_EQ(sharpen_icon(flat, 0.55F, 4.0F), flat);
  const auto up = upscale_icon(flat.pixels, 48);
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, filled(256, 256, colour));
}

TEST(IconUpscale, DoublingBlendsTowardsWhatTheNeighboursShare) {
  constexpr Rgba WHITE{255, 255, 255, 255};
  constexpr Rgba BLACK{0, 0, 0, 255};
  EXPECT_FLOAT_EQ(icon_distance(f(WHITE), f(BLACK)), 255.0F);
  EXPECT_FLOAT_EQ(icon_distance(f({0, 0, 0, 0}), f({0, 0, 0, 96})), 48.0F);  // alpha: 24/48

  // White among eight black neighbours: each output 0.35 white + 0.65 black.
  RgbaImage lone = filled(3, 3, BLACK);
  set(lone, 1, 1, WHITE);
  const RgbaImage doubled = double_icon(lone);
  for (std::uint32_t y = 2; y < 4; ++y) {
    for (std::uint32_t x = 2; x < 4; ++x) EXPECT_EQ(get(doubled, x, y), (Rgba{89, 89, 89, 255}));
  }

  // Neighbours within 14 but no corner rule: 0.86 E + 0.14 of the mean of V and H.
  const Rgba e{100, 100, 100, 255};
  const Rgba v{110, 104, 100, 255};
  const Rgba h{96, 100, 108, 255};
  const PixelF m = {(110.0F + 96.0F) * 0.5F, (104.0F + 100.0F) * 0.5F, (100.0F + 108.0F) * 0.5F,
                    255.0F};
  Rgba expected{};
  for (std::size_t c = 0; c < 4; ++c) {
    expected[c] = static_cast<std::uint8_t>(std::round(0.86F * f(e)[c] + 0.14F * m[c]));
  }
  EXPECT_EQ(blend_subpixel(f(e), f(v), f(h), f(e), f(e), f(e)), expected);
  // Far neighbours and no shared corner: E itself.
  EXPECT_EQ(blend_subpixel(f(e), f(WHITE), f(BLACK), f(e), f(e), f(e)), e);

  // The corner rule's weaker weight, when V and H each differ from their far diagonal.
  const float w = 0.48F;
  const auto weak = blend_subpixel(f(WHITE), f(BLACK), f(BLACK), f(BLACK), f(WHITE), f(WHITE));
  EXPECT_EQ(weak, (Rgba{static_cast<std::uint8_t>(std::round(255.0F * (1.0F - w))),
                        static_cast<std::uint8_t>(std::round(255.0F * (1.0F - w))),
                        static_cast<std::uint8_t>(std::round(255.0F * (1.0F - w))), 255}));
}

TEST(IconUpscale, TheMirroredNeighboursOfEachOutputCorner) {
  // White centre; towards corner (sx, sy) its V, H, C and FV pixels are black, FH white: that
  // output takes the corner rule's strong weight (89), the opposite one stays white (255), and
  // the two others blend 14 per cent towards grey (237).
  constexpr Rgba WHITE{255, 255, 255, 255};
  constexpr Rgba BLACK{0, 0, 0, 255};
  for (const int sy : {-1, 1}) {
    for (const int sx : {-1, 1}) {
      RgbaImage image = filled(3, 3, WHITE);
      const auto at = [](int d) { return static_cast<std::uint32_t>(1 + d); };
      set(image, at(0), at(sy), BLACK);    // V
      set(image, at(sx), at(0), BLACK);    // H
      set(image, at(sx), at(sy), BLACK);   // C
      set(image, at(-sx), at(sy), BLACK);  // FV
      const RgbaImage doubled = double_icon(image);
      const auto out = [](int s) { return static_cast<std::uint32_t>(s > 0 ? 3 : 2); };
      const std::string where = std::to_string(sx) + "," + std::to_string(sy);
      EXPECT_EQ(get(doubled, out(sx), out(sy)), (Rgba{89, 89, 89, 255})) << where;
      EXPECT_EQ(get(doubled, out(-sx), out(-sy)), WHITE) << where;
      EXPECT_EQ(get(doubled, out(-sx), out(sy)), (Rgba{237, 237, 237, 255})) << where;
      EXPECT_EQ(get(doubled, out(sx), out(-sy)), (Rgba{237, 237, 237, 255})) << where;
    }
  }
}

TEST(IconUpscale, UpscaleRefusesBytesThatDoNotMatchTheSide) {
  const std::vector<std::uint8_t> short_icon(9215, 200);
  const std::vector<std::uint8_t> icon(9216, 200);
  EXPECT_FALSE(upscale_icon(short_icon, 48));
  EXPECT_FALSE(upscale_icon(icon, 0));
  EXPECT_FALSE(upscale_icon({}, 0));
  const auto up = upscale_icon(icon, 48);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->width, 256U);
  EXPECT_EQ(up->height, 256U);
  EXPECT_EQ(up->pixels.size(), 256U * 256U * 4U);
}

TEST(IconUpscale, LanczosSamplesAStepLikeAResampler) {
  // A vertical step enlarged 3 / 2: columns further than the support from it keep their
  // values, a lobe overshoots on the bright side, rows stay equal.
  RgbaImage step = filled(12, 2, {0, 0, 0, 255});
  for (std::uint32_t x = 6; x < 12; ++x) {
    set(step, x, 0, {200, 200, 200, 255});
    set(step, x, 1, {200, 200, 200, 255});
  }
  const RgbaImage wide = resize_lanczos3(step, 18, 2);
  EXPECT_EQ(get(wide, 0, 0)[0], 0);
  EXPECT_EQ(get(wide, 17, 0)[0], 200);
  std::uint8_t brightest = 0;
  for (std::uint32_t x = 0; x < 18; ++x) {
    EXPECT_EQ(get(wide, x, 0), get(wide, x, 1)) << x;
    EXPECT_EQ(get(wide, x, 0)[3], 255) << x;
    brightest = std::max(brightest, get(wide, x, 0)[0]);
  }
  EXPECT_GT(brightest, 200);
  EXPECT_LT(get(wide, 8, 0)[0], get(wide, 9, 0)[0]);
}

// Rows of one colour each: a pixel of row 2 sees the strong edge of row 1 above it.
RgbaImage rows(const std::vector<Rgba>& colours) {
  RgbaImage image = RgbaImage::blank(3, static_cast<std::uint32_t>(colours.size()));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) set(image, x, y, colours[y]);
  }
  return image;
}

TEST(IconUpscale, EdgePassesMoveOnlyPixelsOnAStrongEnoughGradient) {
  // Row 2's gradient is 4 x (luma of row 3 - luma of row 1); row 1's is 4 x 50 = 200, which
  // is larger than row 3's (0), so row 2 moves towards row 1 when its own reaches 18.
  const Rgba above{100, 100, 100, 255};
  const Rgba centre{50, 50, 50, 255};
  struct Case {
    const char* name;
    Rgba below;  // row 3
    bool moves;
  };
  const Case cases[] = {
      {"g 17.8", {104, 104, 108, 255}, false},  // 4 x (104.456 - 100)
      {"g 20", {105, 105, 105, 255}, true},
  };
  for (const Case& c : cases) {
    const RgbaImage image = rows({{0, 0, 0, 255}, above, centre, c.below, centre});
    const RgbaImage smoothed = edge_smooth_pass(image);
    const auto moved =
        static_cast<std::uint8_t>(std::round(0.66F * 50.0F + 0.34F * 100.0F));  // S = above
    for (std::uint32_t x = 0; x < 3; ++x) {
      const Rgba expected = c.moves ? Rgba{moved, moved, moved, 255} : centre;
      EXPECT_EQ(get(smoothed, x, 2), expected) << c.name << " x " << x;
    }
  }
}

TEST(IconUpscale, SharpenStaysNearTheNeighbourhoodAndCopiesAlpha) {
  struct Case {
    const char* name;
    std::uint8_t centre;
    std::uint8_t around;
    std::uint8_t expected;
  };
  const Case cases[] = {
      // lap = (10 - 100) / 2 = -45: 10 - 24.75 clamps to min - 4 = 6, not 0.
      {"dark dot", 10, 100, 6},
      // lap = 45: 100 + 24.75 clamps to max + 4 = 104.
      {"bright dot", 100, 10, 104},
      // lap = 3 is not above the threshold 4.
      {"faint dot", 106, 100, 106},
  };
  for (const Case& c : cases) {
    RgbaImage image = filled(3, 3, {c.around, c.around, c.around, 77});
    set(image, 1, 1, {c.centre, c.centre, c.centre, 200});
    const RgbaImage sharp = sharpen_icon(image, 0.55F, 4.0F);
    EXPECT_EQ(get(sharp, 1, 1), (Rgba{c.expected, c.expected, c.expected, 200})) << c.name;
  }
  // The artwork's amount: 0.42 x 45 = 18.9 still clamps at 104.
  RgbaImage image = filled(3, 3, {10, 10, 10, 255});
  set(image, 1, 1, {100, 100, 100, 255});
  EXPECT_EQ(get(sharpen_icon(image, 0.42F, 3.0F), 1, 1), (Rgba{104, 104, 104, 255}));
}

}  // namespace
}  // namespace velmor::icon_upscale
