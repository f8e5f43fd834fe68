/*
 * Builds artificial draws from a register array and a list of quad vertices, runs them through the
 * three passes and the texture tests, and checks both the returned vertices and the state changes.
 * Draws that should be left alone are compared byte for byte, while moved ones are converted back
 * to (u, v) and compared within a tolerance. Most inputs sit just inside or just outside a limit,
 * so changing a threshold in the passes means revisiting the matching case here. State is created
 * afresh for each case, except in the glyph and corner test, which carries one through several
 * calls.
 */
#include "qel-common/src/hud/scene_element_passes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "qel-common/src/hud/pica_regs.hpp"

namespace qel::hud {
namespace {

using Vertices = std::vector<velmor::gpu::shader::OutputVertex>;

// `count` vertices of the quad's two triangles over and over, at (u, v) of the target of `rows`
// (u along 240); the corner (u0, v0) is first.
Vertices element_quad(float u0, float v0, float u1, float v1, float rows, std::size_t count = 6) {
  // Indices 0 and 2 are opposite corners, which lets a test check scale and offset on both axes
  // from two vertices. The v values may run downwards: a quad from v 60 to v 10 has vertex 0 at
  // 60, though its box still starts at 10.
  const std::array<PatchPoint, 6> corners{
      {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v0}, {u1, v1}, {u0, v1}}};
  Vertices out;
  // A count that is not a multiple of 6 stops partway through the quad. Seven vertices are a full
  // quad plus its first corner again, which changes the count but not the box.
  for (std::size_t i = 0; i < count; ++i) {
    velmor::gpu::shader::OutputVertex vertex;
    vertex.position = {0, 0, -0.5F, 1};
    vertex.color = {1, 0.5F, 0.25F, 1};
    patch_write_back(vertex, corners[i % 6], rows);
    out.push_back(vertex);
  }
  return out;
}

// `a` is taken by value, so the caller's list stays as it was and can serve later as the expected
// result.
Vertices element_joined(Vertices a, const Vertices& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Texture unit 0 on with the texture, or off.
std::vector<std::uint32_t> element_regs(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t format, bool enabled = true) {
  // Everything not set here is zero. Words 0x80, 0x82 and 0x8E are the enable bit, the packed size
  // and the format that the texture tests read.
  std::vector<std::uint32_t> regs(0x300, 0);
  regs[0x80] = enabled ? 1 : 0;
  regs[0x82] = width << 16 | height;
  regs[0x8E] = format;
  return regs;
}

const std::vector<std::uint32_t> UNTEXTURED = element_regs(0, 0, 0, false);

// Comparing raw bytes shows that a list was handed through untouched; even a rounding difference
// from converting a point and writing it back would fail. The sizes are compared first so that
// memcmp stays within both lists.
bool element_same(const Vertices& a, const Vertices& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(velmor::gpu::shader::OutputVertex)) == 0;
}

// The tolerance covers the rounding of the trip from (u, v) to a vertex position and back.
void expect_at(const velmor::gpu::shader::OutputVertex& vertex, float rows, float u, float v) {
  const PatchPoint p = patch_point(vertex, rows);
  EXPECT_NEAR(p.u, u, 2e-3F);
  EXPECT_NEAR(p.v, v, 2e-3F);
}

TEST(SceneElementPasses, TheIconPairIsPlacedByTheTextBandsSpan) {
  const std::vector<std::uint32_t> icons = element_regs(32, 32, TEX_LA4);
  // Drawn with 6 vertices it is not the pair.
  {
    HudState state;
    const Vertices six = element_quad(49, 20, 59, 76.8F, TOP_ROWS);
    const std::optional<Vertices> got = hud_pass_tex32x32(icons, state, six);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(element_same(*got, six));
  }
  // `lo`, `hi` and `k` are the span and scale the pass is expected to settle on, which differ from
  // `icon_span` when the usual place is used.
  struct Placed {
    const char* name;
    std::array<float, 2> icon_span;
    float v_low;  // the pair's lowest v
    float lo, hi, k;
  };
  // The usual span worked out by hand: (63.1 + 15.5) / 94.9 = 0.82824. The check below ties the
  // formula to that number.
  const float unset_k = (93.2F - 30.1F + 15.5F) / 94.9F;
  EXPECT_NEAR(unset_k, 0.82824F, 1e-5F);
  // Starting at v 20 or v 10 picks one or the other layout, as the limit is 17.5. The clamp cases
  // would otherwise give 215 / 94.9 = 2.27 and 36 / 94.9 = 0.38.
  const std::vector<Placed> cases{
      {"unset, from v 20", {0, 0}, 20, 30.1F, 93.2F, unset_k},
      {"unset, from v 10", {0, 0}, 10, 30.1F, 93.2F, unset_k},
      {"a span of 20 is none", {40, 60}, 20, 30.1F, 93.2F, unset_k},
      {"the text band's span", {40, 100}, 20, 40, 100, (60 + 15.5F) / 94.9F},
      {"a wide span at the clamp", {0.5F, 200}, 20, 0.5F, 200, 0.9F},
      {"a narrow span at the clamp", {40, 60.5F}, 20, 40, 60.5F, 0.72F},
  };
  for (const Placed& c : cases) {
    SCOPED_TRACE(c.name);
    HudState state;
    state.icon_span = c.icon_span;
    const Vertices pair = element_quad(49, c.v_low, 59, 76.8F, TOP_ROWS, 12);
    const std::optional<Vertices> got = hud_pass_tex32x32(icons, state, pair);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 12u);
    // The expected position is computed again from the constants of the pass, so a change to them
    // there has to be repeated here.
    const bool low = c.v_low > 17.5F;
    const float e = low ? 44.1F : 42.6F;
    const float d = low ? 49 : 47.2F;
    const float cv = low ? 66.8F : 61.45F;
    const float centre = (c.lo + c.hi) / 2 + (low ? 1.6F : 0);
    // Opposite corners are checked, so a wrong scale cannot be hidden by a matching offset. The
    // colour check shows that moving a vertex leaves its other data alone.
    expect_at((*got)[0], TOP_ROWS, (49 - d) * 0.82F + e, (c.v_low - cv) * c.k + centre);
    expect_at((*got)[2], TOP_ROWS, (59 - d) * 0.82F + e, (76.8F - cv) * c.k + centre);
    EXPECT_EQ((*got)[2].color, pair[2].color);
  }
}

TEST(SceneElementPasses, TheGlyphsNoteTheTextBandAndTheCornerIsDropped) {
  HudState state;
  Vertices glyphs;
  // (u, v): both bands twice, the wider band by row and by column, neither.
  for (const auto& [u, v] : std::vector<std::array<float, 2>>{
           {30, 50}, {40, 80}, {30, 120}, {26, 300}, {70, 60}, {30, 396}}) {
    // Both corners are the same point and only one vertex is taken, giving a lone vertex at (u,
    // v).
    const Vertices one = element_quad(u, v, u, v, TOP_ROWS, 1);
    glyphs.push_back(one[0]);
  }
  const std::optional<Vertices> got =
      hud_pass_tex32x32(element_regs(256, 256, TEX_A4), state, glyphs);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(element_same(*got, glyphs));
  // The furthest v in the wider band is 300, from (26, 300). The points at u 70 and v 396 lie
  // outside it, or the end would read 396.
  EXPECT_NEAR(state.text_band_end, 300, 1e-3F);
  // Only (30, 50) and (40, 80) are in the narrower band: 120 is past its row limit of 106, and u
  // 26 is below its first column of 28.
  EXPECT_NEAR(state.text_band_span[0], 50, 1e-3F);
  EXPECT_NEAR(state.text_band_span[1], 80, 1e-3F);

  const std::vector<std::uint32_t> sheet = element_regs(256, 128, TEX_LA4);
  EXPECT_FALSE(hud_pass_tex32x32(sheet, state, element_quad(0, 380, 14, 400, TOP_ROWS)));
  EXPECT_EQ(state.corner_icon_seen, 1);
  // The flag is cleared so that the next check can tell whether the 7-vertex draw sets it again.
  // The box is unchanged there, so only the count can keep the draw.
  state.corner_icon_seen = 0;
  const Vertices seven = element_quad(0, 380, 14, 400, TOP_ROWS, 7);
  EXPECT_TRUE(element_same(hud_pass_tex32x32(sheet, state, seven).value(), seven));
  EXPECT_EQ(state.corner_icon_seen, 0);
}

struct BottomCase {
  const char* name;
  std::vector<std::uint32_t> regs;
  Vertices list;
  // For a dropped draw there is no vertex to compare, so its `u` and `v` stay at 0 and are not
  // read.
  bool dropped;
  float u, v;  // where vertex 0 lands
};

TEST(SceneElementPasses, SceneCsBottomScreenSqueezesEachElementOnce) {
  const std::vector<std::uint32_t> plain = element_regs(32, 32, TEX_RGBA4);
  const std::vector<std::uint32_t> strip = element_regs(16, 64, TEX_LA4);
  const std::vector<std::uint32_t> etc1 = element_regs(256, 128, TEX_ETC1);
  // The short strip's centre of 125 mapped by hand: 44.9 / 163.8 * 198 + 44, about 98.27.
  const float t = std::clamp((125 - 80.1F) / 163.8F, 0.0F, 1.0F) * 198 + 44;
  // Neighbouring cases differ in one respect. Starting at u 189 instead of 190 loses the
  // right-hand rule, so v 60 goes to 115 rather than 28.65. The drop cases sit just past their
  // limits: 201 vertices, 201 columns for the large texture, and 181 columns by 309 rows for the
  // untextured band.
  const std::vector<BottomCase> cases{
      {"right, low rows from u 190", plain, element_quad(190, 60, 200, 10, BOTTOM_ROWS), false, 190,
       (60 - 3) * 0.45F + 3},
      {"right, low rows from u 189", plain, element_quad(189, 60, 200, 10, BOTTOM_ROWS), false, 189,
       (60 - 160) * 0.45F + 160},
      {"right, high rows", plain, element_quad(190, 220, 200, 300, BOTTOM_ROWS), false,
       (190 - 195) * 1.32F + 195, (220 - 286) * 0.594F + 280},
      {"La4 16 x 64, a long strip", strip, element_quad(190, 70, 200, 200, BOTTOM_ROWS), false, 190,
       (70 - 80.1F) / 163.8F * 198 + 44},
      {"La4 16 x 64, a short strip", strip, element_quad(190, 100, 200, 150, BOTTOM_ROWS), false,
       190, (100 - 125) * 0.45F + t},
      {"another texture's strip", plain, element_quad(190, 100, 200, 150, BOTTOM_ROWS), false, 190,
       (100 - 160) * 0.45F + 160},
      {"Etc1 256 x 128 of 201 vertices", etc1, element_quad(10, 0, 20, 1200, BOTTOM_ROWS, 201),
       true, 0, 0},
      {"Etc1 256 x 128 past 1200 rows", etc1, element_quad(10, -700, 20, 601, BOTTOM_ROWS, 201),
       false, 10, -700},
      {"Etc1 256 x 256 across the screen", element_regs(256, 256, TEX_ETC1),
       element_quad(0, 10, 201, 20, BOTTOM_ROWS), true, 0, 0},
      {"an untextured band", UNTEXTURED, element_quad(0, 10, 181, 319, BOTTOM_ROWS), true, 0, 0},
  };
  for (const BottomCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Vertices> got = hud_pass_tex256x128_etc1(c.regs, c.list);
    ASSERT_EQ(got.has_value(), !c.dropped);
    if (got) {
      // Only vertex 0 is checked, which is why the table gives a single landing point per case.
      expect_at(got->front(), BOTTOM_ROWS, c.u, c.v);
    }
  }
}

TEST(SceneElementPasses, TheCrucibleGaugeKeepsItsNeedleAndTheSmallIconsGo) {
  const std::vector<std::uint32_t> sheet = element_regs(256, 128, TEX_RGBA4);
  // The needle within 6 rows of the gauge's centre 122.5, the dial around it.
  const Vertices needle = element_quad(5, 119, 15, 126, BOTTOM_ROWS);
  // With the needle's 6 vertices this makes 36, the fewest the gauge may have. The joined box
  // spans rows 100 to 145 and reaches column 80, all within the gauge's limits, and the dial
  // starts at column 20, beyond the needle's limit of 16.5.
  const Vertices dial = element_quad(20, 100, 80, 145, BOTTOM_ROWS, 30);
  {
    HudState state;
    const std::optional<Vertices> got =
        hud_pass_small_icons(sheet, state, element_joined(needle, dial));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(element_same(*got, needle));
    EXPECT_NEAR(state.crucible_gauge_centre, 122.5F, 1e-3F);
    EXPECT_EQ(state.crucible_gauge_seen, 1);
    EXPECT_EQ(state.scene_crucible_intensity, 1);
  }
  {
    // 35 vertices are not the gauge, and the needle's columns keep it.
    HudState state;
    // One vertex fewer fails the gauge test. The draw then meets the middle-column rule, which
    // would drop it if the needle did not bring the lowest u down to 5.
    const Vertices list = element_joined(needle, element_quad(20, 100, 80, 145, BOTTOM_ROWS, 29));
    EXPECT_TRUE(element_same(hud_pass_small_icons(sheet, state, list).value(), list));
    EXPECT_EQ(state.crucible_gauge_seen, 0);
    EXPECT_EQ(state.crucible_gauge_centre, 0);
  }
  {
    // The gauge without its needle is dropped, seen all the same.
    HudState state;
    EXPECT_FALSE(
        hud_pass_small_icons(sheet, state, element_quad(20, 100, 80, 145, BOTTOM_ROWS, 36)));
    EXPECT_EQ(state.crucible_gauge_seen, 1);
  }
  // A case that is not dropped must come back unchanged, so no landing point is needed.
  struct IconCase {
    const char* name;
    bool intensity, keep_fill;
    std::vector<std::uint32_t> regs;
    Vertices list;
    bool dropped;
  };
  // The first icon is only 20 rows high with 6 vertices, so it cannot be taken for the gauge and
  // reaches the column rule. Several draws appear twice with only the intensity or the keep-fill
  // flag changed, which shows that the flag decides the outcome.
  const std::vector<IconCase> cases{
      {"a sheet icon in the middle columns", false, false, sheet,
       element_quad(40, 10, 90, 30, BOTTOM_ROWS), true},
      {"Rgb565 64 x 64 in columns 28-92", false, false, element_regs(64, 64, TEX_RGB565),
       element_quad(28, 10, 92, 30, BOTTOM_ROWS), true},
      {"Rgb565 64 x 64 from column 27", false, false, element_regs(64, 64, TEX_RGB565),
       element_quad(27, 10, 92, 30, BOTTOM_ROWS), false},
      {"untextured fill", false, false, UNTEXTURED, element_quad(0, 0, 240, 320, BOTTOM_ROWS),
       false},
      {"untextured fill with the intensity", true, false, UNTEXTURED,
       element_quad(0, 0, 240, 320, BOTTOM_ROWS), true},
      {"the fill kept", true, true, UNTEXTURED, element_quad(0, 0, 240, 320, BOTTOM_ROWS), false},
      {"L4 128 x 128 past column 150", true, false, element_regs(128, 128, TEX_L4),
       element_quad(100, 10, 151, 30, BOTTOM_ROWS), true},
      {"L4 128 x 128 without the intensity", false, false, element_regs(128, 128, TEX_L4),
       element_quad(100, 10, 151, 30, BOTTOM_ROWS), false},
  };
  for (const IconCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state per case matters, since a pass that finds the gauge turns the intensity on and
    // would change the rules for the next case.
    HudState state;
    state.scene_crucible_intensity = c.intensity ? 1 : 0;
    state.crucible_keep_fill = c.keep_fill ? 1 : 0;
    const std::optional<Vertices> got = hud_pass_small_icons(c.regs, state, c.list);
    ASSERT_EQ(got.has_value(), !c.dropped);
    if (got) {
      EXPECT_TRUE(element_same(*got, c.list));
    }
  }
}

struct TextureCase {
  std::uint32_t width, height, format;
  bool hud, small;
};

TEST(HudTextureTests, TheHudAndSmallHudTextures) {
  // L4 of 8 x 16 belongs only to the small set, whose L4 row takes any size, while La4 of 256 x
  // 256 shows the sets differ by size too. The last rows pair a listed size with a format not
  // listed for it.
  const std::vector<TextureCase> cases{
      {64, 8, TEX_RGB565, true, false},    {16, 32, TEX_LA4, true, false},
      {256, 128, TEX_LA4, true, true},     {64, 64, TEX_RGBA4, true, false},
      {128, 128, TEX_RGBA8, true, false},  {128, 128, TEX_ETC1A4, true, false},
      {256, 256, TEX_A4, true, true},      {512, 256, TEX_L4, true, true},
      {32, 8, TEX_RGB565, false, true},    {8, 16, TEX_L4, false, true},
      {256, 256, TEX_LA4, false, true},    {64, 64, TEX_RGB565, false, false},
      {128, 128, TEX_L8, false, false},    {64, 8, TEX_RGBA4, false, false},
      {256, 128, TEX_ETC1A4, false, false}};
  for (const TextureCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " format " << c.format);
    const std::vector<std::uint32_t> on = element_regs(c.width, c.height, c.format);
    // The same texture with the unit off must fail both tests, even where the enabled one passes.
    const std::vector<std::uint32_t> off = element_regs(c.width, c.height, c.format, false);
    EXPECT_EQ(PicaRegs(on).is_hud_texture(), c.hud);
    EXPECT_EQ(PicaRegs(on).is_small_hud_texture(), c.small);
    EXPECT_FALSE(PicaRegs(off).is_hud_texture());
    EXPECT_FALSE(PicaRegs(off).is_small_hud_texture());
  }
  // The temporary array lives until the end of the full expression, so it outlasts the call that
  // reads it.
  EXPECT_TRUE(PicaRegs(element_regs(64, 64, TEX_RGB565)).is_tex64x64_rgb565());
  EXPECT_FALSE(PicaRegs(element_regs(64, 64, TEX_RGB565, false)).is_tex64x64_rgb565());
  EXPECT_FALSE(PicaRegs(element_regs(64, 64, TEX_L8)).is_tex64x64_rgb565());
}

TEST(HudTextureTests, EachRowOfTheWeaponSelectKinds) {
  struct KindCase {
    std::uint8_t kind;
    std::uint32_t width, height, format;
    std::size_t count;
    bool matches;
  };
  // Besides the listed textures, each kind gets a near miss. Kind 2 refuses its Etc1 512 x 256
  // with 6 vertices, and kind 4 accepts Etc1 of an unlisted 128 x 64 with 54 but not 53. Kinds 0
  // and 5 use an A4 texture that kinds 1 to 4 all accept, so only the kind number can fail them.
  const std::vector<KindCase> cases{
      {1, 64, 64, TEX_L4, 6, true},       {1, 256, 128, TEX_LA4, 6, true},
      {1, 256, 128, TEX_ETC1A4, 6, true}, {1, 256, 256, TEX_A4, 6, true},
      {1, 128, 128, TEX_L4, 6, false},    {2, 512, 256, TEX_ETC1, 12, true},
      {2, 512, 256, TEX_ETC1, 6, false},  {2, 128, 128, TEX_L4, 6, true},
      {2, 256, 128, TEX_LA4, 6, true},    {2, 256, 128, TEX_ETC1A4, 6, true},
      {2, 256, 256, TEX_A4, 6, true},     {2, 64, 64, TEX_L4, 6, false},
      {3, 8, 8, TEX_LA4, 6, true},        {3, 32, 32, TEX_LA4, 6, true},
      {3, 32, 32, TEX_L8, 6, true},       {3, 32, 32, TEX_L4, 6, false},
      {3, 64, 64, TEX_ETC1, 6, true},     {3, 64, 64, TEX_LA4, 6, true},
      {3, 128, 128, TEX_LA4, 6, true},    {3, 256, 128, TEX_LA4, 6, true},
      {3, 256, 128, TEX_ETC1A4, 6, true}, {3, 256, 256, TEX_A4, 6, true},
      {3, 256, 256, TEX_ETC1, 6, true},   {3, 128, 128, TEX_RGBA8, 6, false},
      {4, 64, 64, TEX_LA4, 6, true},      {4, 256, 128, TEX_LA4, 6, true},
      {4, 256, 128, TEX_LA4, 12, false},  {4, 256, 256, TEX_A4, 6, true},
      {4, 256, 256, TEX_ETC1, 6, true},   {4, 128, 64, TEX_ETC1, 54, true},
      {4, 16, 8, TEX_ETC1A4, 54, true},   {4, 128, 64, TEX_ETC1, 53, false},
      {4, 8, 8, TEX_LA4, 6, true},        {4, 16, 16, TEX_ETC1A4, 6, true},
      {4, 256, 32, TEX_ETC1A4, 6, true},  {4, 32, 32, TEX_ETC1, 6, true},
      {4, 32, 32, TEX_LA4, 6, true},      {4, 32, 32, TEX_L8, 6, false},
      {0, 256, 256, TEX_A4, 6, false},    {5, 256, 256, TEX_A4, 6, false},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "kind " << int{c.kind} << ", " << c.width << " x " << c.height << " format "
                 << c.format << ", " << c.count << " vertices");
    EXPECT_EQ(hud_texture_kind_matches(element_regs(c.width, c.height, c.format), c.kind, c.count),
              c.matches);
  }
  // With unit 0 off only kind 4's 6-vertex draws belong.
  const std::vector<std::uint32_t> off = element_regs(256, 256, TEX_A4, false);
  EXPECT_TRUE(hud_texture_kind_matches(off, 4, 6));
  EXPECT_FALSE(hud_texture_kind_matches(off, 4, 5));
  EXPECT_FALSE(hud_texture_kind_matches(off, 1, 6));
}

}  // namespace
}  // namespace qel::hud
