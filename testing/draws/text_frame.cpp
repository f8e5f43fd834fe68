#include "testing/draws/text_frame.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>

#include "testing/draws/screen_pictures.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/shader_asm/shader_asm.hpp"

namespace velmor::testing {
namespace {

constexpr std::uint32_t PHYSICAL_VRAM = 0x18000000;
constexpr int TOP_WIDTH = 240;
constexpr int TOP_HEIGHT = 400;

// Window pixels, y up.
struct Box {
  double x0, y0, x1, y1;
};

// Glyphs in pixels of the text picture: two lines, the second one's middle glyph shorter.
constexpr std::array<Box, 6> GLYPH_QUADS{{
    {64, 16, 100, 48},
    {110, 16, 150, 48},
    {160, 16, 192, 48},
    {200, 72, 290, 112},
    {300, 76, 380, 108},
    {390, 72, 456, 112},
}};
// The lines' boxes as the glyphs make them: rows, then columns.
struct Line {
  double row0, row1, column0, column1;
};
constexpr std::array<Line, 2> LINES{{{16, 48, 64, 192}, {72, 112, 200, 456}}};

// The strip's two quads on the top buffer: x runs along the picture's rows (v), y along its
// columns (u). The same part of the picture in both.
constexpr std::array<double, 2> STRIP_X0{8.375, 44.375};
constexpr double STRIP_WIDTH = 32;
constexpr double STRIP_Y0 = 72.25;
constexpr double STRIP_LENGTH = 256;
// The flat quad: u 11.25-39.75 and v 21.25-69.75 of the top screen, the top-left corner group.
constexpr Box FLAT_QUAD{200.25, 330.25, 228.75, 378.75};

constexpr std::uint32_t GLYPH_VERTICES = 6 * GLYPH_QUADS.size();
constexpr std::uint32_t VERTEX_BYTES = 24;

std::uint32_t to_f24(float f) {
  if (f == 0.0F) return 0;
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return (bits >> 31) << 23 | (((bits >> 23) & 0xFF) - 64) << 16 | ((bits >> 7) & 0xFFFF);
}

// Six vertices over the box of a `width` x `height` viewport, each with its (u, v).
struct Corner {
  double x, y, u, v;
};
void put_quad(std::vector<std::uint8_t>& out, const std::array<Corner, 4>& c, double width,
              double height) {
  const auto put = [&out](double value) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  };
  for (const std::size_t k : {0, 1, 2, 0, 2, 3}) {
    put(c[k].x / (width / 2) - 1);
    put(c[k].y / (height / 2) - 1);
    put(-0.5);
    put(1.0);
    put(c[k].u);
    put(c[k].v);
  }
}

std::array<Corner, 4> plain_corners(const Box& b) {
  return {{{b.x0, b.y0, 0, 0}, {b.x1, b.y0, 1, 0}, {b.x1, b.y1, 1, 1}, {b.x0, b.y1, 0, 1}}};
}

// The strip's quad: u along y, v along x.
std::array<Corner, 4> strip_corners(double x0) {
  const double x1 = x0 + STRIP_WIDTH;
  const double y1 = STRIP_Y0 + STRIP_LENGTH;
  return {{{x0, STRIP_Y0, 0, 0}, {x1, STRIP_Y0, 0, 1}, {x1, y1, 1, 1}, {x0, y1, 1, 0}}};
}

// One draw's own words: target, viewport, texture unit 0, combiner stage 0 and blending.
struct DrawSetUp {
  std::uint32_t target, target_dims, viewport_w, viewport_h;
  std::uint32_t texture, texture_dims, texture_format;
  std::uint32_t tev_source, tev_constant;
  bool blend;
  std::uint32_t first, count;
};

void put_draw(CommandListWriter& list, const DrawSetUp& d) {
  list.put(0x11D, (PHYSICAL_VRAM + d.target) >> 3)
      .put(0x117, 0)
      .put(0x11E, d.target_dims)
      .put(0x41, to_f24(static_cast<float>(d.viewport_w) / 2))
      .put(0x43, to_f24(static_cast<float>(d.viewport_h) / 2))
      .put(0x68, 0);
  // Nearest, clamped to the edge.
  list.put(0x80, 1)
      .put(0x82, d.texture_dims)
      .put(0x83, 0)
      .put(0x85, (PHYSICAL_VRAM + d.texture) >> 3)
      .put(0x8E, d.texture_format);
  list.put(0xC0, d.tev_source).put(0xC1, 0).put(0xC2, 0).put(0xC3, d.tev_constant).put(0xC4, 0);
  // Colour: source x source alpha + destination x (1 - source alpha); alpha kept.
  list.put(0x100, d.blend ? 0x00E40100 : 0x00E40000).put(0x101, 0x10760000);
  list.put(0x203, d.first * VERTEX_BYTES).put(0x228, d.count).put(0x22A, 0).put(0x22E, 1);
}

// Blending as the rasteriser does it, in floats, written back as truncated bytes.
std::uint8_t blend_byte(std::uint8_t src, float src_factor, std::uint8_t dst, float dst_factor) {
  const float s = static_cast<float>(src) / 255.0F;
  const float d = static_cast<float>(dst) / 255.0F;
  const float v = std::clamp(src_factor * s + dst_factor * d, 0.0F, 1.0F) * 255.0F;
  return static_cast<std::uint8_t>(v);
}

// Over the Rgba8 word `dst`: the colour (r, g, b) at `alpha`, the alpha kept.
std::uint32_t blend_over(std::uint32_t dst, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                         std::uint8_t alpha) {
  const float sa = static_cast<float>(alpha) / 255.0F;
  const std::array<std::uint8_t, 3> src{r, g, b};
  std::uint32_t out = dst & 0xFF;
  for (int c = 0; c < 3; ++c) {
    const auto d = static_cast<std::uint8_t>(dst >> (24 - 8 * c));
    out |= std::uint32_t{blend_byte(src[static_cast<std::size_t>(c)], sa, d, 1.0F - sa)}
           << (24 - 8 * c);
  }
  return out;
}

// Whether the text picture's texel (column, row) is a glyph's.
bool glyph_texel(int column, int row) {
  const double cx = column + 0.5;
  const double cy = row + 0.5;
  return std::any_of(GLYPH_QUADS.begin(), GLYPH_QUADS.end(), [&](const Box& g) {
    return cx > g.x0 && cx < g.x1 && cy > g.y0 && cy < g.y1;
  });
}

// Decides on which side of the edges a sample lies; false when too near one to tell.
constexpr double MARGIN = 0.005;
bool clear_of(double value) {
  return std::fabs(value - std::round(value)) > MARGIN;
}

// One shown rectangle of the text picture: window x0-x1 shows rows v0-v1 (along x), window
// y0-y1 columns 0-1 (along y).
struct Piece {
  Box at;
  double v0, v1;
};

// Whether the pixel centre (cx, cy) lies inside, and the texel it samples there.
struct Sample {
  bool inside = false;
  bool opaque = false;
};
bool sample_piece(const Piece& p, double cx, double cy, Sample& out) {
  if (!clear_of(cx - p.at.x0) || !clear_of(cx - p.at.x1) || !clear_of(cy - p.at.y0) ||
      !clear_of(cy - p.at.y1)) {
    return false;
  }
  out.inside = cx > p.at.x0 && cx < p.at.x1 && cy > p.at.y0 && cy < p.at.y1;
  if (!out.inside) return true;
  const double column = (cy - p.at.y0) / (p.at.y1 - p.at.y0) * 512;
  const double row = (p.v0 + (cx - p.at.x0) / (p.at.x1 - p.at.x0) * (p.v1 - p.v0)) * 128;
  // On a texel's edge, both texels it may take must agree.
  const auto texels = [](double at) {
    return clear_of(at) ? std::array<int, 2>{static_cast<int>(at), static_cast<int>(at)}
                        : std::array<int, 2>{static_cast<int>(std::round(at)) - 1,
                                             static_cast<int>(std::round(at))};
  };
  const std::array<int, 2> columns = texels(column);
  const std::array<int, 2> rows = texels(row);
  out.opaque = glyph_texel(columns[0], rows[0]);
  for (const int c : columns) {
    for (const int r : rows) {
      if (glyph_texel(c, r) != out.opaque) return false;
    }
  }
  return true;
}

// The strip's pieces: as drawn, the two quads; moved, one piece per line of each quad, cut
// between the lines, the line's centre on the middle, then narrowed.
std::vector<Piece> strip_pieces(const std::optional<TextFrame::Moved>& moved) {
  std::vector<Piece> pieces;
  if (!moved) {
    for (const double x0 : STRIP_X0) {
      pieces.push_back({{x0, STRIP_Y0, x0 + STRIP_WIDTH, STRIP_Y0 + STRIP_LENGTH}, 0, 1});
    }
    return pieces;
  }
  const double y0 = STRIP_Y0 / 200 - 1;
  const double dy = STRIP_LENGTH / 200;
  const std::array<double, 3> cuts{0, (LINES[0].row1 + LINES[1].row0) / 2 / 128, 1};
  for (const double x0 : STRIP_X0) {
    for (std::size_t i = 0; i < LINES.size(); ++i) {
      const double f = y0 + dy * (LINES[i].column0 + LINES[i].column1) / 2 / 512;
      const double k = moved->squeeze;
      pieces.push_back({{x0 + cuts[i] * STRIP_WIDTH, ((y0 - f) * k + 1) * 200,
                         x0 + cuts[i + 1] * STRIP_WIDTH, ((y0 + dy - f) * k + 1) * 200},
                        cuts[i],
                        cuts[i + 1]});
    }
  }
  return pieces;
}

// The flat quad, scaled about the top-left corner (u 0, v 0 of the top screen) with the
// squeeze along v.
Box flat_box(const std::optional<TextFrame::Moved>& moved) {
  if (!moved) return FLAT_QUAD;
  const double m = moved->hud_scale;
  const double l = moved->squeeze;
  const auto along_u = [m](double x) { return 240 - (240 - x) * m; };
  const auto along_v = [m, l](double y) { return 400 - (400 - y) * m * l; };
  return {along_u(FLAT_QUAD.x0), along_v(FLAT_QUAD.y0), along_u(FLAT_QUAD.x1),
          along_v(FLAT_QUAD.y1)};
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> TextFrame::blobs() {
  // Every glyph texel opaque.
  std::vector<std::uint8_t> glyphs(32 * 32 / 2, 0xFF);
  std::vector<std::uint8_t> vertices;
  for (const Box& g : GLYPH_QUADS) put_quad(vertices, plain_corners(g), 512, 128);
  put_quad(vertices, plain_corners(FLAT_QUAD), 240, 400);
  for (const double x0 : STRIP_X0) put_quad(vertices, strip_corners(x0), 240, 400);
  return {{GLYPHS, std::move(glyphs)}, {VERTICES, std::move(vertices)}};
}

std::vector<std::uint32_t> TextFrame::command_list() {
  CommandListWriter list;
  list.put(0x113, 1).put(0x107, 0xF00).put(0x102, 3).put(0x4D, to_f24(1.0F) | 1u << 23);
  for (const std::uint32_t stage : {0xC8u, 0xD0u, 0xD8u, 0xF0u, 0xF8u}) {
    list.put(stage, 0x000F000F);
  }
  list.put(0x8F, 0);
  // Position, texture coordinate 0 and texture coordinate 2 from the vertex's (u, v), from entry
  // point 1.
  const shader_asm::Assembled program =
      shader_asm::assemble_or_die("mov o0, v0\nmov o0, v0\nmov o1, v1\nmov o2, v1\nend\n");
  list.put(0x2CB, 0);
  for (const std::uint32_t w : program.program) list.put(0x2CC, w);
  list.put(0x2D5, 0);
  for (const std::uint32_t w : program.descriptors) list.put(0x2D6, w);
  list.put(0x4F, 3)
      .put(0x50, 0x03020100)
      .put(0x51, 0x1F1F0D0C)
      .put(0x52, 0x1F1F1716)
      .put(0x2BD, 7)
      .put(0x24A, 2);
  // Four floats to v0, two to v1, interleaved in loader 0.
  list.put(0x200, (PHYSICAL_VRAM + VERTICES) >> 3)
      .put(0x201, 0xF | 0x7 << 4)
      .put(0x202, 1u << 28)
      .put(0x204, 0x10)
      .put(0x205, VERTEX_BYTES << 16 | 2u << 28)
      .put(0x2BA, 1)
      .put(0x2BB, 0x10);

  constexpr std::uint32_t TOP_DIMS = 240 | 399u << 12;
  // The glyphs: white, the texture's alpha.
  put_draw(list, {TEXT_PICTURE, 512 | 127u << 12, 512, 128, GLYPHS, 32u << 16 | 32, 11, 0x0003000E,
                  0xFFFFFFFF, false, 0, GLYPH_VERTICES});
  // The flat quad: the constant's colour (R in the low byte), the texture's alpha.
  put_draw(list, {TOP_BUFFER, TOP_DIMS, 240, 400, GLYPHS, 32u << 16 | 32, 11, 0x0003000E,
                  0xFF20C0FF, false, GLYPH_VERTICES, 6});
  // The strip: the text picture blended over the screen.
  put_draw(list, {TOP_BUFFER, TOP_DIMS, 240, 400, TEXT_PICTURE, 0x02000080, 0, 0x00030003, 0, true,
                  GLYPH_VERTICES + 6, 12});
  return list.words;
}

::testing::AssertionResult TextFrame::top_screen(const std::optional<Moved>& moved,
                                                 std::vector<std::uint32_t>& out) {
  out.assign(static_cast<std::size_t>(TOP_WIDTH) * TOP_HEIGHT, FILL);
  const std::vector<Piece> pieces = strip_pieces(moved);
  const Box flat = flat_box(moved);
  for (int row = 0; row < TOP_HEIGHT; ++row) {
    for (int x = 0; x < TOP_WIDTH; ++x) {
      const double cx = x + 0.5;
      const double cy = TOP_HEIGHT - 1 - row + 0.5;
      std::uint32_t& word = out[static_cast<std::size_t>(row * TOP_WIDTH + x)];
      const auto unclear = [&]() {
        return ::testing::AssertionFailure()
               << "the pixel (" << x << ", " << cy - 0.5 << ") lies on an edge or a texel's";
      };
      if (!clear_of(cx - flat.x0) || !clear_of(cx - flat.x1) || !clear_of(cy - flat.y0) ||
          !clear_of(cy - flat.y1)) {
        return unclear();
      }
      if (cx > flat.x0 && cx < flat.x1 && cy > flat.y0 && cy < flat.y1) word = FLAT;
      // The shadow: the pieces drawn a pixel towards x 0 and a pixel up, black at 192/255 of
      // the picture's alpha.
      if (moved) {
        for (const Piece& p : pieces) {
          Sample s;
          if (!sample_piece(p, cx + 1, cy - 1, s)) return unclear();
          if (s.inside) word = blend_over(word, 0, 0, 0, s.opaque ? 192 : 0);
        }
      }
      for (const Piece& p : pieces) {
        Sample s;
        if (!sample_piece(p, cx, cy, s)) return unclear();
        if (s.inside) {
          word = s.opaque ? blend_over(word, 255, 255, 255, 255) : blend_over(word, 0, 0, 0, 0);
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TextFrame::top_screen_equals(std::span<const std::uint32_t> got,
                                                        std::span<const std::uint32_t> want,
                                                        const std::string& name) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " words, not " << want.size();
  }
  const auto picture = [](std::span<const std::uint32_t> words) {
    Picture p(TOP_WIDTH, TOP_HEIGHT);
    for (std::size_t i = 0; i < words.size(); ++i) p.pixels[i] = std::byteswap(words[i]);
    return p;
  };
  return screen_equals(picture(got), picture(want), name);
}

}  // namespace velmor::testing
