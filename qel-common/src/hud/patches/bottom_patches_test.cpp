/*
 * Runs the four bottom-screen patches one call at a time on a 240 x 320 target and compares the
 * pixels they leave. A test sets the texture registers, builds a list of quads, calls a patch with
 * the fixture's state and checks for one rectangle of a colour on a plain ground. Rectangles are
 * in u, v, counted from the far corner of the target, and moved ones are computed with the factors
 * in the tables. The Gpu's marks and the HudState last for a whole test, so where a patch lays a
 * background once a frame, an opening call uses that up before the table runs.
 */
#include "qel-common/src/hud/patches/bottom_patches.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace qel::hud {
namespace {

using Vertices = std::vector<velmor::gpu::shader::OutputVertex>;

constexpr std::uint32_t BLANK = 0x00000000;
constexpr std::uint32_t CYAN_PIXEL = 0x00FFFFFF;  // decoded words: red in the high byte
constexpr std::uint32_t MAGENTA_PIXEL = 0xFF00FFFF;
constexpr std::uint32_t BLUE_PIXEL = 0x0000FFFF;
constexpr std::uint32_t RED = 0xFF0000FF;
// 213.33 as an exact bit pattern. As D with C = 160 it keeps the middle row in place whatever k
// is, because 0.75 * 213.33 = 160.
const float THIRDS = std::bit_cast<float>(0x43555555U);

struct Rect {
  float u0, v0, u1, v1;
};

// A bottom-screen move as the patches give it, (A, k, B; C, D).
Rect moved(Rect r, float a, float k, float b, float c, float d) {
  // Scales about A and puts A at B. The column axis takes k alone, while the row axis below takes
  // k and a further 0.75, so a moved element is also flattened.
  const auto u = [&](float x) { return (x - a) * k + b; };
  const auto v = [&](float x) { return 0.75F * ((x - c) * k + d); };
  return {u(r.u0), v(r.v0), u(r.u1), v(r.v1)};
}

// The fixture is built anew for each test, so marks and state start fresh there but carry over
// between the calls inside one test.
class BottomPatches : public velmor::gpu::raster::test::DrawFixture {
 protected:
  BottomPatches() {
    target(240, 320);
    // The register takes the address in units of 8 bytes, hence the shift.
    regs()[0x85] = (velmor::memory::VRAM_BASE + TEXTURE_AT) >> 3;
  }
  static constexpr std::uint32_t TEXTURE_AT = 0x200000;  // zeros; the combiner takes the colour

  void texture(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
    regs()[0x80] = 1;
    // Width goes in the high half and height in the low half.
    regs()[0x82] = width << 16 | height;
    regs()[0x8E] = format;
  }
  // Only this word changes. The size and format of an earlier case stay in the registers, so an
  // untextured case runs with stale values in them.
  void untextured() { regs()[0x80] = 0; }

  // Two triangles over u0..u1, v0..v1 of the bottom target, `copies` times.
  Vertices quad_at(Rect r, std::uint32_t colour = RED, std::size_t copies = 1) const {
    Vertices out;
    // The colour word has red in its high byte and alpha in its low byte; each becomes a fraction
    // of 255.
    const std::array<float, 4> c{
        static_cast<float>(colour >> 24) / 255, static_cast<float>((colour >> 16) & 0xFF) / 255,
        static_cast<float>((colour >> 8) & 0xFF) / 255, static_cast<float>(colour & 0xFF) / 255};
    // Turning u, v into target positions swaps the ends: u 100.25 to 130.75 becomes x 109.25 to
    // 139.75. The copies lie exactly on one another, so they change the vertex count, 6 for each,
    // and not the area covered.
    for (std::size_t i = 0; i < copies; ++i)
      quad(out, 240 - r.u1, 320 - r.v1, 240 - r.u0, 320 - r.v0, c);
    return out;
  }
  void clear(std::uint32_t colour = BLANK) {
    for (std::uint32_t y = 0; y < 320; ++y) {
      for (std::uint32_t x = 0; x < 240; ++x) {
        // The buffer is tiled, so the place of a pixel comes from the index function and not from
        // y * 240 + x. Only pixels are reset here; marks and state stay.
        const std::size_t at =
            color_offset + 4 * velmor::gpu::raster::tiled_pixel_index(x, y, 240, 320);
        for (std::size_t b = 0; b < 4; ++b) {
          vram()[at + b] = static_cast<std::uint8_t>(colour >> (8 * b));
        }
      }
    }
  }
  // Pixels whose centre lies inside the rectangle hold `colour`, all others `outside` (both
  // with red in the high byte); centres on an edge are left to the rasteriser's rule.
  ::testing::AssertionResult shows(Rect r, std::uint32_t colour, std::uint32_t outside = BLANK,
                                   std::uint32_t mask = 0xFFFFFFFF) {
    std::uint32_t wrong = 0;
    std::string first;
    for (std::uint32_t y = 0; y < 320; ++y) {
      for (std::uint32_t x = 0; x < 240; ++x) {
        // The centre of a pixel in u, v: x = 0 gives u = 239.5.
        const float u = 240 - (static_cast<float>(x) + 0.5F);
        const float v = 320 - (static_cast<float>(y) + 0.5F);
        // The tests are strict, so a zero rectangle contains no pixel and the whole target must
        // then hold `outside`. That is how the cases state that nothing was drawn.
        const bool inside = u > r.u0 && u < r.u1 && v > r.v0 && v < r.v1;
        const auto on = [](float p, float edge) { return std::abs(p - edge) < 0.01F; };
        // Skips the full line of pixels along an edge, also beyond the rectangle's corners.
        // Corners at .25 and .75 keep centres, which lie at .5, off the edges, so unmoved
        // rectangles lose no pixels to this.
        if (on(u, r.u0) || on(u, r.u1) || on(v, r.v0) || on(v, r.v1)) continue;
        // Decoded words hold red in the low byte.
        if ((pixel(x, y) & std::byteswap(mask)) !=
            (std::byteswap(inside ? colour : outside) & std::byteswap(mask))) {
          if (wrong++ == 0) first = std::to_string(u) + ", " + std::to_string(v);
        }
      }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels wrong, the first at u, v " << first;
  }
  // A reference, so tests can both preset and read a mark. For file select, mark 0 records the
  // background fill, mark 1 the marker draw and mark 2 the switch to move I.
  bool& mark(std::size_t i) { return gpu.screen_pass.bottom_marks.at(i); }

  HudState state;
};

// The whole file-select frame starts with one cyan fill; the table's draws then follow it.
TEST_F(BottomPatches, FileSelectFillsOnceThenMovesOrDropsEachDraw) {
  // Lies past u 350, where the patch drops the draw, so the first call leaves nothing but the fill
  // on the target.
  const Rect off{351, 10, 360, 20};
  texture(32, 32, 4);
  EXPECT_EQ(draw_patch_1(*gpu.regs, context, gpu, state, quad_at(off)),
            (velmor::gpu::raster::DrawResult{true, 0}));
  EXPECT_TRUE(shows({-1, -1, 241, 321}, CYAN_PIXEL));
  EXPECT_TRUE(mark(0));
  // Without this reset the cyan of the first call would still be there and a second fill could not
  // be told apart.
  clear();
  (void)draw_patch_1(*gpu.regs, context, gpu, state, quad_at(off));
  EXPECT_TRUE(shows({0, 0, 0, 0}, BLANK)) << "one fill a frame";

  struct Case {
    const char* name;
    std::uint32_t width, height, format;  // width 0: untextured
    Rect at;
    float alpha;
    bool marker_before, shrink_before;
    bool drawn;
    std::array<float, 5> move;  // k 0: unmoved
    bool shrink_after;
  };
  // Each move lists A, k, B, C, D. With e, a left edge at u 180 goes to (180 - 220) * 0.78 + 221 =
  // 189.8.
  const std::array<float, 5> e{220, 0.78F, 221, 258, 370};
  const std::array<float, 5> h{95, 0.66F, 178, 160, THIRDS};
  const std::array<float, 5> i{120, 0.5F, 179, 160, THIRDS};
  const std::array<float, 5> j{218.7F, 0.85F, 219.5F, 27, 26};
  const std::array<float, 5> none{0, 0, 0, 0, 0};
  const Rect overlay{5.25F, 5.25F, 235.75F, 315.75F};
  const Rect high{100.25F, 20.25F, 130.75F, 40.75F};  // outside the element region
  const Rect region{200.25F, 100.25F, 230.75F, 130.75F};
  // Several rows sit in pairs on either side of a limit: umin 179.9 takes move h and 180 takes e,
  // and an overlay at alpha 0.5 sets mark 2 while one at 0.95 does not. The 256 x 256 A4 draw is
  // dropped with mark 1 alone, but with mark 2 set as well it is moved by i.
  for (const Case& c : std::vector<Case>{
           {"an overlay at alpha 0.5", 0, 0, 0, overlay, 0.5F, false, false, true, none, true},
           {"an overlay at alpha 0.95", 0, 0, 0, overlay, 0.95F, false, false, true, none, false},
           {"a 32 x 64 L4 marker", 32, 64, 10, high, 1, false, false, false, none, false},
           {"a 256 x 256 A4 after the marker",
            256,
            256,
            11,
            {190.25F, 60.25F, 230.75F, 250.75F},
            1,
            true,
            false,
            false,
            none,
            false},
           {"a 128 x 256 L4", 128, 256, 10, high, 1, false, false, false, none, false},
           {"umin past 350",
            32,
            32,
            4,
            {350.25F, 10, 360, 20},
            1,
            false,
            false,
            false,
            none,
            false},
           {"Rgba4 at umin 179.9",
            32,
            32,
            4,
            {179.9F, 20.25F, 199.75F, 40.75F},
            1,
            false,
            false,
            true,
            h,
            false},
           {"Rgba4 at umin 180",
            32,
            32,
            4,
            {180, 20.25F, 199.75F, 40.75F},
            1,
            false,
            false,
            true,
            e,
            false},
           {"La4 64 x 32", 64, 32, 9, high, 1, false, false, true, j, false},
           {"128 x 64 L4 in the region", 128, 64, 10, region, 1, false, false, true, e, false},
           {"untextured in the region", 0, 0, 0, region, 1, false, false, true, i, true},
           {"after move I", 32, 32, 4, high, 1, false, true, true, i, true},
           {"after move I, the A4 rule has passed", 256, 256, 11, region, 1, true, true, true, i,
            true},
       }) {
    SCOPED_TRACE(c.name);
    clear();
    // Both marks are preset for every row, so a row does not depend on the one before it. Mark 0
    // is left set from the opening calls; another cyan fill would spoil the blank ground each row
    // expects.
    mark(1) = c.marker_before;
    mark(2) = c.shrink_before;
    if (c.width == 0) {
      untextured();
    } else {
      texture(c.width, c.height, c.format);
    }
    // Red with the row's alpha in the low byte, rounded to nearest: 0.5 gives 128 and 0.95 gives
    // 242.
    const std::uint32_t colour = 0xFF000000 | static_cast<std::uint32_t>(c.alpha * 255 + 0.5F);
    (void)draw_patch_1(*gpu.regs, context, gpu, state, quad_at(c.at, colour));
    const Rect want =
        c.move[1] == 0 ? c.at : moved(c.at, c.move[0], c.move[1], c.move[2], c.move[3], c.move[4]);
    // Alpha is interpolated from the vertices: only the colour is compared.
    EXPECT_TRUE(shows(c.drawn ? want : Rect{0, 0, 0, 0}, colour, BLANK, 0xFFFFFF00));
    EXPECT_EQ(mark(2), c.shrink_after);
    // The patch must take back the redraw guard before it returns, as the draw routine runs no
    // pass while it is set.
    EXPECT_EQ(state.redraw_in_progress, 0);
  }
  EXPECT_TRUE(mark(1)) << "the marker draw sets its mark";
}

TEST_F(BottomPatches, ModeSelectPaintsTheBackdropBlueAndShrinksTheRest) {
  texture(32, 32, 4);
  (void)draw_patch_2(*gpu.regs, context, gpu, state, quad_at({0, 0, 240, 320}));
  EXPECT_TRUE(shows(moved({0, 0, 240, 320}, 0, 0.81F, 2, 0, 74), RED));
  // Checks the helper itself against numbers worked by hand: u1 = 240 * 0.81 + 2 = 196.4 and v1 =
  // 0.75 * (320 * 0.81 + 74) = 249.9.
  const Rect corners = moved({0, 0, 240, 320}, 0, 0.81F, 2, 0, 74);
  EXPECT_FLOAT_EQ(corners.u0, 2);
  EXPECT_FLOAT_EQ(corners.v0, 55.5F);
  EXPECT_FLOAT_EQ(corners.u1, 196.4F);
  EXPECT_NEAR(corners.v1, 249.9F, 1e-4);

  clear();
  texture(128, 256, 10);
  const Rect backdrop{10.25F, 10.25F, 100.75F, 200.75F};
  (void)draw_patch_2(*gpu.regs, context, gpu, state, quad_at(backdrop));
  // The backdrop keeps its place and only its colour changes.
  EXPECT_TRUE(shows(backdrop, BLUE_PIXEL));

  // Untextured: as issued, even with a bad w.
  clear();
  untextured();
  Vertices bad = quad_at(backdrop);
  (void)draw_patch_2(*gpu.regs, context, gpu, state, bad);
  EXPECT_TRUE(shows(backdrop, RED));
  // With w at 0 the quad has no defined picture to compare, so only the handled result is checked.
  bad[0].position = {0, 0, 0, 0};
  clear();
  EXPECT_TRUE(draw_patch_2(*gpu.regs, context, gpu, state, bad).handled);
}

TEST_F(BottomPatches, SoloHubKeysTheBackdropAndPlacesEachElementByItsCentre) {
  struct Case {
    const char* name;
    bool etc1;
    std::size_t copies;  // of the quad: 6 vertices each
    Rect at;
    int place;  // -1 unmoved, -2 magenta
  };
  // Indexed by `place`, each row as A, k, B, C, D.
  const std::array<std::array<float, 5>, 7> places{{{62, 0.44F, 165, 133, THIRDS},
                                                    {40, 0.84F, 38, 282, 368},
                                                    {145, 0.8F, 124, 34, 54},
                                                    {128, 0.76F, 121, 256, 366},
                                                    {204, 0.76F, 196, 130, 76},
                                                    {208, 0.74F, 210, 265, 368},
                                                    {216, 0.86F, 218, 21, 22}}};
  // Elements of 10 x 10 about their centres.
  const auto around = [](float cu, float cv) { return Rect{cu - 5, cv - 5, cu + 5, cv + 5}; };
  // The first three rows differ in one property each: 6 vertices spanning 317.5 rows are keyed,
  // while 12 vertices, or a span of 314 rows, leave the draw as issued. Centres at u 195 and 194.9
  // on the same row fall to places 6 and 2.
  for (const Case& c : std::vector<Case>{
           {"the backdrop", true, 1, {1.25F, 1.25F, 238.75F, 318.75F}, -2},
           {"the backdrop of 12 vertices", true, 2, {1.25F, 1.25F, 238.75F, 318.75F}, -1},
           {"the backdrop 3 short", true, 1, {1.25F, 1.25F, 238.75F, 315.25F}, -1},
           {"centre 195, 69.9", false, 1, around(195, 69.9F), 6},
           {"centre 194.9, 69.9", false, 1, around(194.9F, 69.9F), 2},
           {"centre 70, 60", false, 1, around(70, 60), 0},
           {"centre 210, 120", false, 1, around(210, 120), 4},
           {"centre 40, 250", false, 1, around(40, 250), 1},
           {"centre 150, 250", false, 1, around(150, 250), 3},
           {"centre 200, 250", false, 1, around(200, 250), 5},
           {"230 wide, 100 high", false, 1, {5.25F, 150.25F, 235.25F, 250.25F}, 3},
       }) {
    SCOPED_TRACE(c.name);
    clear();
    if (c.etc1) {
      texture(256, 256, 12);
    } else {
      untextured();
    }
    (void)draw_patch_3(*gpu.regs, context, gpu, state, quad_at(c.at, RED, c.copies));
    if (c.place == -2) {
      EXPECT_TRUE(shows(c.at, MAGENTA_PIXEL));
    } else if (c.place == -1) {
      EXPECT_TRUE(shows(c.at, RED));
    } else {
      // For the centre 210, 120 in place 4, u becomes (210 - 204) * 0.76 + 196 = 200.56 and v
      // becomes 0.75 * ((120 - 130) * 0.76 + 76) = 51.3.
      const auto& m = places.at(static_cast<std::size_t>(c.place));
      EXPECT_TRUE(shows(moved(c.at, m[0], m[1], m[2], m[3], m[4]), RED));
    }
  }
}

TEST_F(BottomPatches, WeaponSelectClampsShiftsMirrorsFiltersAndKeys) {
  // The first call of the frame lays the magenta background.
  texture(32, 32, 4);
  state.weapon_select_kind = 0;
  const Rect element{100.25F, 100.25F, 130.75F, 130.75F};
  (void)draw_patch_4(*gpu.regs, context, gpu, state, quad_at(element));
  // Red on magenta shows that the background goes down before the element, which kind 0 leaves
  // where it was.
  EXPECT_TRUE(shows(element, RED, MAGENTA_PIXEL));

  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint32_t width, height, format;  // width 0: untextured
    std::size_t copies;
    Rect at;
    Rect want;  // a zero rectangle: nothing drawn
    // Rows that expect the key colour name it; the others keep the colour they were drawn in.
    std::uint32_t colour = RED;
  };
  const Rect gone{0, 0, 0, 0};
  const Rect far{100.25F, 451, 130.75F, 460};
  const Rect left{10, 20.25F, 60.75F, 40.75F};
  const Rect tall{20.25F, 5.25F, 60.75F, 310.75F};
  // The expected rectangles tell the edits apart. A clamp moves one edge, as u 10 to 29 in kind 1;
  // a shift moves both, as v 100.25 to 52.25, which is 48 less; the mirror takes v to 320 - v, so
  // 100.25 to 130.75 becomes 189.25 to 219.75. The last two rows use the texture that kind 2
  // mirrors and expect no change.
  for (const Case& c : std::vector<Case>{
           {"v past 450", 1, 32, 32, 4, 1, far, gone},
           {"kind 1 L4 of 24 vertices", 1, 256, 128, 10, 4, left, {29, 20.25F, 60.75F, 40.75F}},
           {"kind 1 L4 of 30 vertices", 1, 256, 128, 10, 5, left, left},
           {"kind 1 64 x 8 Rgb565 of 12 vertices", 1, 64, 8, 3, 2, element, element, MAGENTA_PIXEL},
           {"kind 2 64 x 8 Rgb565", 2, 64, 8, 3, 2, element, gone},
           {"kind 2 L4 64 x 256 mirrored",
            2,
            64,
            256,
            10,
            1,
            element,
            {100.25F, 320 - 130.75F, 130.75F, 320 - 100.25F}},
           {"kind 2 untextured 18 vertices over 401",
            2,
            0,
            0,
            0,
            3,
            {20.25F, -40.5F, 60.75F, 360.75F},
            gone},
           {"kind 2 untextured 12 vertices",
            2,
            0,
            0,
            0,
            2,
            element,
            {100.25F, 52.25F, 130.75F, 82.75F}},
           {"kind 2 La4 64 x 32", 2, 64, 32, 9, 1, element, {100.25F, 104.25F, 130.75F, 134.75F}},
           {"kind 2 128 x 128 L4", 2, 128, 128, 10, 1, element, gone},
           {"kind 4 Etc1 of 6 vertices",
            4,
            64,
            64,
            12,
            1,
            {20.25F, 0.25F, 60.75F, 310.75F},
            {25.5F, 146.5F, 60.75F, 307.5F}},
           {"kind 4 Etc1 of 12 vertices", 4, 64, 64, 12, 2, tall, tall, MAGENTA_PIXEL},
           {"kind 4 right of 200.5",
            4,
            32,
            32,
            4,
            1,
            {201.25F, 20.25F, 220.75F, 40.75F},
            {197.75F, 20.25F, 217.25F, 40.75F}},
           {"kind 0", 0, 64, 256, 10, 1, element, element},
           {"kind 3", 3, 64, 256, 10, 1, element, element},
       }) {
    SCOPED_TRACE(c.name);
    // The ground is blank again and must stay so: the opening call has used the frame's magenta
    // fill, and a second one would fail each row.
    clear();
    state.weapon_select_kind = c.kind;
    if (c.width == 0) {
      untextured();
    } else {
      texture(c.width, c.height, c.format);
    }
    regs()[0x40] = 2;  // culls the mirrored quad unless the patch turns culling off
    Vertices list = quad_at(c.at, RED, c.copies);
    if (c.copies == 3) list.resize(18);
    (void)draw_patch_4(*gpu.regs, context, gpu, state, list);
    EXPECT_TRUE(shows(c.want, c.colour));
  }
  // Culling goes back off so that it plays no part in the triangle checks below.
  regs()[0x40] = 0;

  // Kind 1's A4 triangles: whole triangles inside u 30..192.5 stay.
  state.weapon_select_kind = 1;
  texture(256, 256, 11);
  const Rect inside{40.25F, 20.25F, 60.75F, 40.75F};
  const Rect reaching{150.25F, 20.25F, 200.75F, 40.75F};
  Vertices two = quad_at(inside);
  // Keeps one triangle of the quad. With three vertices of the second quad and one spare, the list
  // has 7 vertices: two whole triangles and a remainder.
  two.resize(3);
  const Vertices other = quad_at(reaching);
  // Three corners of a rectangle always include both of its u ends, so this triangle reaches
  // 200.75, past the limit of 192.5.
  two.insert(two.end(), other.begin(), other.begin() + 3);
  two.push_back(other[3]);  // a trailing vertex is ignored
  clear();
  (void)draw_patch_4(*gpu.regs, context, gpu, state, two);
  // Red reads the same in either byte order, so the pixel can be compared without a swap. The kept
  // triangle covers about 20.5 * 20.5 / 2 = 210 pixels, well above the 100 asked for, and the
  // count does not depend on which half of the quad it is.
  std::uint32_t red = 0;
  for (std::uint32_t y = 0; y < 320; ++y) {
    for (std::uint32_t x = 0; x < 240; ++x) red += pixel(x, y) == RED ? 1 : 0;
  }
  EXPECT_GT(red, 100U);
  // The probed pixel has its centre at u 179.5, v 34.5, within the bounds of the second quad.
  EXPECT_EQ(pixel(240 - 180, 320 - 35), BLANK) << "the reaching triangle is gone";
  clear();
  // When the filter leaves no triangle, the draw still counts as handled and does not fall back to
  // the list as issued.
  EXPECT_EQ(draw_patch_4(*gpu.regs, context, gpu, state, quad_at(reaching)),
            (velmor::gpu::raster::DrawResult{true, 0}));
  EXPECT_TRUE(shows(gone, RED));
  // A full-height backdrop turns the filter off for the frame.
  untextured();
  (void)draw_patch_4(*gpu.regs, context, gpu, state, quad_at({0.25F, 0.25F, 239.75F, 350}));
  // The flag stays set in the state, and the next call reads it.
  EXPECT_EQ(state.weapon_select_big_backdrop, 1);
  texture(256, 256, 11);
  // Wipes the backdrop's own pixels so that only the quad that follows is compared. It is the same
  // one the filter removed before, and it now appears whole.
  clear();
  (void)draw_patch_4(*gpu.regs, context, gpu, state, quad_at(reaching));
  EXPECT_TRUE(shows(reaching, RED));
}

}  // namespace
}  // namespace qel::hud
