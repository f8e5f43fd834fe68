/*
 * Produces both sides of a drawing test: the memory contents and command list that go in, and the
 * screen that should come out. blobs and command_list must be called with the same `label`,
 * because the list finds each draw's vertices by adding up the counts of the draws before it.
 * bottom_screen works out the expected words from the same QUADS and COLOURS without running the
 * list, and screen_equals compares them with what was read back.
 */
#include "testing/draws/bottom_frame.hpp"

#include <bit>
#include <cstddef>

#include "testing/draws/screen_pictures.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/shader_asm/shader_asm.hpp"

// Named, not unnamed: the library's files share one unity batch.
namespace velmor::testing::bottom_frame_parts {

constexpr std::uint32_t VRAM_PHYSICAL = 0x18000000;
constexpr std::uint32_t RECORD_BYTES = 24;  // clip position, then (u, v)
constexpr std::uint32_t QUAD_VERTICES = 6;
// Half of the 240 x 320 target. The vertices are divided by these and the list passes them on as
// f24 words, so both uses must change together.
constexpr float HALF_WIDTH = 120;
constexpr float HALF_HEIGHT = 160;

// Packs a float into 24 bits: sign, 7 exponent bits, 16 mantissa bits. The exponent is rebased by
// 64, so 1.0 (exponent 127) becomes 0x3F0000; the low 7 mantissa bits are cut off. Zero is handled
// apart because its exponent would wrap below zero. Magnitudes must stay within the 7-bit
// exponent.
std::uint32_t f24(float f) {
  if (f == 0.0F) return 0;
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return (bits >> 31) << 23 | (((bits >> 23) & 0xFF) - 64) << 16 | ((bits >> 7) & 0xFFFF);
}

void put_float(std::vector<std::uint8_t>& out, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
}

// `count` vertices: the quad's two triangles over and over, on the bottom target.
void put_repeated_quad(std::vector<std::uint8_t>& out, const BottomFrame::Quad& q,
                       std::uint32_t count) {
  const std::array<std::array<float, 4>, 4> corners{
      {{q.x0, q.y0, 0, 0}, {q.x1, q.y0, 1, 0}, {q.x1, q.y1, 1, 1}, {q.x0, q.y1, 0, 1}}};
  // Two triangles sharing the diagonal from corner 0 to corner 2. A count of 144 gives 24 whole
  // quads; 145 adds a lone corner 0, which completes no triangle and leaves the picture unchanged.
  constexpr std::array<std::size_t, QUAD_VERTICES> ORDER{0, 1, 2, 0, 2, 3};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::array<float, 4>& c = corners[ORDER[i % QUAD_VERTICES]];
    // Maps window pixels to -1..1: x 0 gives -1, 120 gives 0 and 240 gives 1.
    put_float(out, c[0] / HALF_WIDTH - 1);
    put_float(out, c[1] / HALF_HEIGHT - 1);
    put_float(out, -0.5F);
    put_float(out, 1.0F);
    put_float(out, c[2]);
    put_float(out, c[3]);
  }
}

// `offset` counts from the start of VRAM. `dims` holds two 16-bit sizes: 0x02000080 is 512 and
// 128.
struct Texture {
  std::uint32_t offset, dims, format;
};

// The draws' textures: La4, La4, A4 (32 x 32) and the 512 x 128 Rgba8 text picture.
constexpr std::array<Texture, BottomFrame::DRAWS> TEXTURES{{
    {BottomFrame::LA4_TEXTURE, 32u << 16 | 32, 9},
    {BottomFrame::LA4_TEXTURE, 32u << 16 | 32, 9},
    {BottomFrame::A4_TEXTURE, 32u << 16 | 32, 11},
    {BottomFrame::TEXT_PICTURE, 0x02000080, 0},
}};

// The register's constant colour (red in the low byte) of a Rgba8 word.
std::uint32_t constant_of(std::uint32_t rgba) {
  // Green, 0x00FF00FF, becomes 0xFF00FF00.
  return std::byteswap(rgba);
}

}  // namespace velmor::testing::bottom_frame_parts

namespace velmor::testing {

namespace parts = bottom_frame_parts;

std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> BottomFrame::blobs(bool label) {
  std::vector<std::uint8_t> vertices;
  // LABEL is the last draw, so stopping there leaves out just the label. The vertices lie back to
  // back in draw order, as command_list expects.
  for (std::size_t d = 0; d < (label ? DRAWS : LABEL); ++d) {
    parts::put_repeated_quad(vertices, QUADS[d], VERTEX_COUNTS[d]);
  }
  // Every texel opaque.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> out{
      {LA4_TEXTURE, std::vector<std::uint8_t>(32 * 32, 0xFF)},
      {A4_TEXTURE, std::vector<std::uint8_t>(32 * 32 / 2, 0xFF)},
      {VERTICES, std::move(vertices)}};
  if (label) out.emplace_back(TEXT_PICTURE, std::vector<std::uint8_t>(TEXT_PICTURE_BYTES, 0xFF));
  return out;
}

std::vector<std::uint32_t> BottomFrame::command_list(bool label) {
  using parts::f24;
  CommandListWriter list;
  // Bit 23 is the sign in f24's layout, so the last word is -1.0.
  list.put(0x113, 1).put(0x107, 0xF00).put(0x102, 3).put(0x4D, f24(1.0F) | 1u << 23);
  for (const std::uint32_t stage : {0xC8u, 0xD0u, 0xD8u, 0xF0u, 0xF8u}) {
    list.put(stage, 0x000F000F);
  }
  list.put(0x8F, 0);
  // Position, texture coordinate 0 and texture coordinate 2 from the vertex's (u, v).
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
  list.put(0x200, (parts::VRAM_PHYSICAL + VERTICES) >> 3)
      .put(0x201, 0xF | 0x7 << 4)
      .put(0x202, 1u << 28)
      .put(0x204, 0x10)
      .put(0x205, parts::RECORD_BYTES << 16 | 2u << 28)
      .put(0x2BA, 1)
      .put(0x2BB, 0x10);
  // Into the bottom buffer: the draw's colour with its texture's alpha, nearest, no blending.
  list.put(0x11D, (parts::VRAM_PHYSICAL + BOTTOM_BUFFER) >> 3)
      .put(0x117, 0)
      .put(0x11E, WIDTH | (HEIGHT - 1) << 12)
      .put(0x41, f24(parts::HALF_WIDTH))
      .put(0x43, f24(parts::HALF_HEIGHT))
      .put(0x68, 0)
      .put(0x80, 1)
      .put(0x83, 0)
      .put(0xC0, 0x0003000E)
      .put(0xC1, 0)
      .put(0xC2, 0)
      .put(0xC4, 0)
      .put(0x100, 0x00E40000)
      .put(0x101, 0x10760000);
  std::uint32_t first = 0;
  for (std::size_t d = 0; d < (label ? DRAWS : LABEL); ++d) {
    const parts::Texture& t = parts::TEXTURES[d];
    // Addresses are put in units of 8 bytes, so offsets must be multiples of 8.
    list.put(0x82, t.dims)
        .put(0x85, (parts::VRAM_PHYSICAL + t.offset) >> 3)
        .put(0x8E, t.format)
        .put(0xC3, parts::constant_of(COLOURS[d]));
    // Byte offset of the draw's first vertex: 0, 3456, 6936 and, for the label, 7080.
    list.put(0x203, first * parts::RECORD_BYTES)
        .put(0x228, VERTEX_COUNTS[d])
        .put(0x22A, 0)
        .put(0x22E, 1);
    first += VERTEX_COUNTS[d];
  }
  return list.words;
}

// Tests pixel centres against the quads. Rows count from the top while y points up, so row 203 has
// its centre at y 116.5, the topmost one inside the band's 100.25 to 116.75. The quads' edges miss
// the centres by a quarter pixel, so no centre falls on an edge and the choice of < or <= does not
// matter.
std::vector<std::uint32_t> BottomFrame::bottom_screen(const std::array<bool, DRAWS>& drawn) {
  std::vector<std::uint32_t> out(std::size_t{WIDTH} * HEIGHT, FILL);
  for (std::size_t d = 0; d < DRAWS; ++d) {
    if (!drawn[d]) continue;
    const Quad& q = QUADS[d];
    for (std::uint32_t row = 0; row < HEIGHT; ++row) {
      const float cy = static_cast<float>(HEIGHT - 1 - row) + 0.5F;
      if (cy < q.y0 || cy > q.y1) continue;
      for (std::uint32_t x = 0; x < WIDTH; ++x) {
        const float cx = static_cast<float>(x) + 0.5F;
        if (cx > q.x0 && cx < q.x1) out[std::size_t{row} * WIDTH + x] = COLOURS[d];
      }
    }
  }
  return out;
}

::testing::AssertionResult BottomFrame::screen_equals(std::span<const std::uint32_t> got,
                                                      std::span<const std::uint32_t> want,
                                                      const std::string& name) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " words, not " << want.size();
  }
  const auto picture = [](std::span<const std::uint32_t> words) {
    // The words must form whole rows, as the height is their number divided by WIDTH: 4080 words
    // of the band give 17 rows.
    Picture p(static_cast<int>(WIDTH), static_cast<int>(words.size() / WIDTH));
    for (std::size_t i = 0; i < words.size(); ++i) p.pixels[i] = std::byteswap(words[i]);
    return p;
  };
  // Qualified because the plain name would find this member function instead.
  return velmor::testing::screen_equals(picture(got), picture(want), name);
}

}  // namespace velmor::testing
