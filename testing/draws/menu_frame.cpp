/*
 * Builds the vertex data and GPU command lists of two kinds of test frame, and computes separately
 * the screens those lists should produce. For both frames, blobs() lays quads one after another
 * and command_list() addresses them by position, so the two must agree on order and count.
 * begin_list() must come first in a list: it sets the shader, vertex layout, texture address and
 * top-screen target the later draws rely on. The expected screens come from the same quad
 * coordinates, filled by pixel centre, and screen_equals() turns both word arrays into pictures
 * for comparison.
 */
#include "testing/draws/menu_frame.hpp"

#include <bit>
#include <cstddef>

#include "testing/draws/screen_pictures.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/shader_asm/shader_asm.hpp"

// Named, not unnamed: the library's files share one unity batch.
namespace velmor::testing::menu_frame_parts {

// Blobs are placed by VRAM offset but the list holds physical addresses, so this base is added
// before the shift by 3. The shift drops the low three bits, so addresses must be multiples of 8,
// as VERTICES plus whole 192-byte quads is.
constexpr std::uint32_t VRAM_PHYSICAL = 0x18000000;
constexpr std::uint32_t QUAD_BYTES = 6 * 8 * 4;  // six vertices: clip position, then colour
// The largest texture named is L4 512 x 256, at half a byte a texel exactly 65536 bytes.
constexpr std::uint32_t TEXTURE_BYTES = 256 * 256;
constexpr std::uint32_t CYAN = 0x00FFFFFF;  // the screens' words
constexpr std::uint32_t MAGENTA = 0xFF00FFFF;
// The bits of 213.3333. As a move's d it sends v = c to 0.75 x 213.3333 = 160, the middle of the
// 320-pixel axis.
const float THIRDS = std::bit_cast<float>(0x43555555U);

struct SceneDraw {
  std::uint32_t dims, format;
};

// Top-screen draws that turn the scene on.
constexpr std::array<SceneDraw, 4> FILE_SELECT_SEQUENCE{
    {{64u << 16 | 64, 12}, {8u << 16 | 16, 10}, {64u << 16 | 8, 3}, {512u << 16 | 256, 10}}};
constexpr std::array<SceneDraw, 3> SOLO_HUB_SEQUENCE{
    {{16u << 16 | 32, 3}, {64u << 16 | 64, 4}, {128u << 16 | 128, 10}}};

// Packs a float into 24 bits: sign, 7-bit exponent, 16-bit mantissa, the low 7 mantissa bits cut
// off. The exponent bias falls from 127 to 63, hence the 64: 120.0 has exponent field 133, which
// becomes 69, giving 0x45E000. Zero returns early because its exponent field of 0 would wrap below
// zero; other inputs need a field from 64 to 191.
std::uint32_t f24(float f) {
  if (f == 0.0F) return 0;
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return (bits >> 31) << 23 | (((bits >> 23) & 0xFF) - 64) << 16 | ((bits >> 7) & 0xFFFF);
}

void put_float(std::vector<std::uint8_t>& out, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
}

float channel(std::uint32_t colour, int shift) {
  return static_cast<float>((colour >> shift) & 0xFF) / 255.0F;
}

// The two triangles of a quad on a target of `rows` rows.
void put_quad(std::vector<std::uint8_t>& out, float u0, float v0, float u1, float v1, float rows,
              std::uint32_t colour) {
  const std::array<std::array<float, 2>, 6> corners{
      {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v0}, {u1, v1}, {u0, v1}}};
  for (const auto& [u, v] : corners) {
    // Clip space runs from -1 to 1, so with 240 pixels u = 60 gives 180 / 120 - 1 = 0.5, which is
    // window x 180. Depth and w are the same for all corners, so the quad is flat and undistorted.
    for (const float f : {(240 - u) / 120 - 1, (rows - v) / (rows / 2) - 1, -0.5F, 1.0F}) {
      put_float(out, f);
    }
    for (const int shift : {24, 16, 8, 0}) put_float(out, channel(colour, shift));
  }
}

// A pixel is filled when its centre lies strictly inside, as u 100.25 to 130.75 takes centres
// 100.5 to 130.5, 31 columns. Later calls overwrite earlier ones, so callers must paint in draw
// order.
void paint(std::vector<std::uint32_t>& screen, float u0, float v0, float u1, float v1,
           std::uint32_t colour) {
  // Window x = 240 - u; rows run from the top, window y = 320 - v up, so row r holds v = r + 0.5.
  for (std::uint32_t row = 0; row < MenuFrame::HEIGHT; ++row) {
    const float v = static_cast<float>(row) + 0.5F;
    if (v <= v0 || v >= v1) continue;
    for (std::uint32_t x = 0; x < MenuFrame::WIDTH; ++x) {
      const float u = 240 - (static_cast<float>(x) + 0.5F);
      if (u > u0 && u < u1) screen[std::size_t{row} * MenuFrame::WIDTH + x] = colour;
    }
  }
}

// The state every draw of the frames shares, the top-screen target and viewport.
void begin_list(CommandListWriter& list) {
  // Bit 23 is the sign in f24's layout, so the last value is -1.0.
  list.put(0x113, 1).put(0x107, 0xF00).put(0x102, 3).put(0x4D, f24(1.0F) | 1u << 23);
  for (const std::uint32_t stage : {0xC8u, 0xD0u, 0xD8u, 0xF0u, 0xF8u}) {
    list.put(stage, 0x000F000F);
  }
  list.put(0xC0, 0).put(0xC1, 0).put(0xC2, 0).put(0xC4, 0).put(0x8F, 0);
  // The position move stands twice because the program is entered at instruction 1; the second one
  // still writes o0.
  const shader_asm::Assembled program =
      shader_asm::assemble_or_die("mov o0, v0\nmov o0, v0\nmov o1, v1\nend\n");
  // The index is set to 0 before the words go one by one through a single data register; the
  // descriptors follow the same pattern.
  list.put(0x2CB, 0);
  for (const std::uint32_t w : program.program) list.put(0x2CC, w);
  list.put(0x2D5, 0);
  for (const std::uint32_t w : program.descriptors) list.put(0x2D6, w);
  // o0 the position, o1 the colour.
  list.put(0x4F, 2).put(0x50, 0x03020100).put(0x51, 0x0B0A0908).put(0x2BD, 3).put(0x24A, 1);
  // Two attributes of four floats each, 32 bytes a vertex, matching what put_quad() writes. A
  // change to either side needs the other changed too.
  list.put(0x201, 0xF | 0xF << 4)
      .put(0x202, 1u << 28)
      .put(0x203, 0)
      .put(0x204, 0x10)
      .put(0x205, 32u << 16 | 2u << 28)
      .put(0x2BA, 1)
      .put(0x2BB, 0x10);
  // The target's height is stored less one, and the viewport as half sizes: 120 and 200 for 240 x
  // 400.
  list.put(0x11D, (VRAM_PHYSICAL + MenuFrame::TOP_BUFFER) >> 3)
      .put(0x117, 0)
      .put(0x11E, MenuFrame::WIDTH | (MenuFrame::TOP_HEIGHT - 1) << 12)
      .put(0x41, f24(120))
      .put(0x43, f24(200))
      .put(0x68, 0)
      .put(0x85, (VRAM_PHYSICAL + MenuFrame::TEXTURE) >> 3)
      .put(0x83, 0)
      .put(0x100, 0x00E40000)
      .put(0x101, 0x10760000);
}

}  // namespace velmor::testing::menu_frame_parts

namespace velmor::testing {

// Both the command list and the expected screen read this table, so a changed rectangle moves in
// both. Edges end in .25 or .75 to stay clear of pixel centres at .5, where coverage would hang on
// rounding.
std::vector<MenuFrame::Draw> MenuFrame::bottom_draws() const {
  using menu_frame_parts::THIRDS;
  constexpr std::uint32_t RGBA4_32 = 32u << 16 | 32;
  if (scene_ == Scene::FileSelect) {
    // Move H, E (in the element region), J, E (by texture) and H.
    return {
        {true, RGBA4_32, 4, 100.25F, 150.25F, 130.75F, 180.75F, 0xFF0000FF, 95, 0.66F, 178, 160,
         THIRDS},
        {true, RGBA4_32, 4, 200.25F, 100.25F, 230.75F, 130.75F, 0x00FF00FF, 220, 0.78F, 221, 258,
         370},
        {true, 64u << 16 | 32, 9, 20.25F, 20.25F, 60.75F, 40.75F, 0x0000FFFF, 218.7F, 0.85F, 219.5F,
         27, 26},
        {true, 128u << 16 | 64, 10, 10.25F, 280.25F, 50.75F, 300.75F, 0xFFFF00FF, 220, 0.78F, 221,
         258, 370},
        {true, 64u << 16 | 64, 4, 130.25F, 60.25F, 150.75F, 80.75F, 0xFFFFFFFF, 95, 0.66F, 178, 160,
         THIRDS},
    };
  }
  // The backdrop, then one element for each of the seven places by its centre.
  return {
      {true, 256u << 16 | 256, 12, 1.25F, 1.25F, 238.75F, 318.75F, 0x000000FF, 0, 0, 0, 0, 0},
      {false, 0, 0, 52.25F, 112.25F, 67.75F, 127.75F, 0xFF0000FF, 62, 0.44F, 165, 133, THIRDS},
      {false, 0, 0, 32.75F, 252.25F, 47.25F, 267.75F, 0x00FF00FF, 40, 0.84F, 38, 282, 368},
      {false, 0, 0, 122.25F, 22.25F, 137.75F, 37.75F, 0x0000FFFF, 145, 0.8F, 124, 34, 54},
      {false, 0, 0, 112.25F, 252.25F, 127.75F, 267.75F, 0xFFFF00FF, 128, 0.76F, 121, 256, 366},
      {false, 0, 0, 192.25F, 112.25F, 207.75F, 127.75F, 0xFFFFFFFF, 204, 0.76F, 196, 130, 76},
      {false, 0, 0, 192.25F, 252.25F, 207.75F, 267.75F, 0xFFFF00FF, 208, 0.74F, 210, 265, 368},
      {false, 0, 0, 202.25F, 22.25F, 217.25F, 37.75F, 0x00FFFFFF, 216, 0.86F, 218, 21, 22},
  };
}

std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> MenuFrame::blobs() const {
  using namespace menu_frame_parts;
  std::vector<std::uint8_t> vertices;
  const std::size_t scene_draws =
      scene_ == Scene::FileSelect ? FILE_SELECT_SEQUENCE.size() : SOLO_HUB_SEQUENCE.size();
  // All six corners fall on (10, 10), so these draws cover no pixel yet still take up 192 bytes
  // each, which keeps the later quads at the offsets command_list() computes.
  for (std::size_t i = 0; i < scene_draws; ++i) put_quad(vertices, 10, 10, 10, 10, 400, 0);
  for (const Draw& d : bottom_draws()) {
    put_quad(vertices, d.u_low, d.v_low, d.u_high, d.v_high, 320, d.colour);
  }
  return {{TEXTURE, std::vector<std::uint8_t>(TEXTURE_BYTES, 0)}, {VERTICES, vertices}};
}

std::vector<std::uint32_t> MenuFrame::command_list() const {
  using namespace menu_frame_parts;
  CommandListWriter list;
  begin_list(list);
  std::uint32_t quad = 0;
  const auto draw = [&](bool textured, std::uint32_t dims, std::uint32_t format) {
    // The counter advances with every draw, so the nth call reads the nth quad in blobs().
    const std::uint32_t at = VRAM_PHYSICAL + VERTICES + quad++ * QUAD_BYTES;
    list.put(0x200, at >> 3)
        .put(0x80, textured ? 1 : 0)
        .put(0x82, dims)
        .put(0x8E, format)
        .put(0x228, 6)
        .put(0x22A, 0)
        .put(0x22E, 1);
  };
  if (scene_ == Scene::FileSelect) {
    for (const SceneDraw& s : FILE_SELECT_SEQUENCE) draw(true, s.dims, s.format);
  } else {
    for (const SceneDraw& s : SOLO_HUB_SEQUENCE) draw(true, s.dims, s.format);
  }
  // Switches the target after the scene's draws. Both screens are 240 wide, so the half width of
  // 120 stands and just the half height changes, from 200 to 160.
  list.put(0x11D, (VRAM_PHYSICAL + BOTTOM_BUFFER) >> 3)
      .put(0x11E, WIDTH | (HEIGHT - 1) << 12)
      .put(0x43, f24(160));
  for (const Draw& d : bottom_draws()) draw(d.textured, d.dims, d.format);
  return list.words;
}

// Laid out, file select starts from cyan, while the solo hub starts from FILL and gets its key
// from the backdrop. The backdrop spans 1.25 to 238.75 by 1.25 to 318.75, so a border of FILL one
// pixel wide remains around it.
std::vector<std::uint32_t> MenuFrame::bottom_screen(bool laid_out) const {
  using namespace menu_frame_parts;
  std::vector<std::uint32_t> screen(std::size_t{WIDTH} * HEIGHT,
                                    laid_out && scene_ == Scene::FileSelect ? CYAN : FILL);
  for (const Draw& d : bottom_draws()) {
    if (!laid_out) {
      paint(screen, d.u_low, d.v_low, d.u_high, d.v_high, d.colour);
    } else if (d.k == 0) {
      paint(screen, d.u_low, d.v_low, d.u_high, d.v_high, MAGENTA);
    } else {
      // For the first file select quad, u 100.25 becomes (100.25 - 95) x 0.66 + 178 = 181.465, and
      // v 150.25 becomes 0.75 x ((150.25 - 160) x 0.66 + 213.333) = 155.17.
      const auto u = [&d](float x) { return (x - d.a) * d.k + d.b; };
      const auto v = [&d](float x) { return 0.75F * ((x - d.c) * d.k + d.d); };
      paint(screen, u(d.u_low), v(d.v_low), u(d.u_high), v(d.v_high), d.colour);
    }
  }
  return screen;
}

::testing::AssertionResult MenuFrame::screen_equals(std::span<const std::uint32_t> got,
                                                    std::span<const std::uint32_t> want,
                                                    const std::string& name) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " words, not " << want.size();
  }
  const auto picture = [](std::span<const std::uint32_t> words) {
    Picture p(static_cast<int>(WIDTH), static_cast<int>(words.size() / WIDTH));
    // The words hold red in the high byte and the pictures in the low one: 0x204060FF becomes
    // 0xFF604020.
    for (std::size_t i = 0; i < words.size(); ++i) p.pixels[i] = std::byteswap(words[i]);
    return p;
  };
  return velmor::testing::screen_equals(picture(got), picture(want), name);
}

CrucibleFrame::Band CrucibleFrame::band(int intensity, bool laid_out) {
  const float vmin = STRIP_ORIGIN - static_cast<float>(intensity) * SPACING;
  const auto u = [laid_out](float x) { return laid_out ? (x - 44) * 0.87741935F + 25 : x; };
  return {u(130.25F), vmin + BAND_FROM, u(150.75F), vmin + BAND_TO};
}

std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> CrucibleFrame::blobs() {
  using namespace menu_frame_parts;
  std::vector<std::uint8_t> vertices;
  for (std::size_t i = 0; i < 3; ++i) put_quad(vertices, 10, 10, 10, 10, 400, 0);
  for (const int n : {FROM, TO}) {
    const float vmin = STRIP_ORIGIN - static_cast<float>(n) * SPACING;
    // These 49 fillers sit at the strip's start, far outside v 0 to 400 for both intensities, so
    // they leave no pixels. With the band they make 50 quads, the 300 vertices of the strip's
    // draw.
    for (int i = 0; i < 49; ++i) put_quad(vertices, 130, vmin, 131, vmin + 1, 400, BAND_COLOUR);
    const Band b = band(n, false);
    put_quad(vertices, b.u0, b.v0, b.u1, b.v1, 400, BAND_COLOUR);
  }
  return {{MenuFrame::TEXTURE, std::vector<std::uint8_t>(TEXTURE_BYTES, 0)},
          {MenuFrame::VERTICES, vertices}};
}

std::vector<std::uint32_t> CrucibleFrame::command_list(int intensity) {
  using namespace menu_frame_parts;
  CommandListWriter list;
  begin_list(list);
  const auto draw = [&list](std::uint32_t offset, std::uint32_t count, std::uint32_t dims,
                            std::uint32_t format) {
    list.put(0x200, (VRAM_PHYSICAL + MenuFrame::VERTICES + offset) >> 3)
        .put(0x80, 1)
        .put(0x82, dims)
        .put(0x8E, format)
        .put(0x228, count)
        .put(0x22A, 0)
        .put(0x22E, 1);
  };
  // Etc1 128 x 64, La4 64 x 64, L4 256 x 256: the scene; then the strip, Etc1 128 x 64.
  draw(0, 6, 128u << 16 | 64, 12);
  draw(QUAD_BYTES, 6, 64u << 16 | 64, 9);
  draw(2 * QUAD_BYTES, 6, 256u << 16 | 256, 10);
  // Quads 0 to 2 are the scene's, 3 to 52 the FROM strip and 53 to 102 the TO strip. Any intensity
  // other than FROM selects the second, so callers should pass FROM or TO.
  const std::uint32_t strip = intensity == FROM ? 3 : 3 + 50;
  draw(strip * QUAD_BYTES, 300, 128u << 16 | 64, 12);
  return list.words;
}

std::vector<std::uint32_t> CrucibleFrame::top_screen(int intensity, bool laid_out) {
  using namespace menu_frame_parts;
  std::vector<std::uint32_t> screen(std::size_t{MenuFrame::WIDTH} * MenuFrame::TOP_HEIGHT,
                                    MenuFrame::FILL);
  const Band b = band(intensity, laid_out);
  // The loop is written out here because paint() stops at the bottom screen's 320 rows, and the
  // band at FROM lies below them.
  for (std::uint32_t row = 0; row < MenuFrame::TOP_HEIGHT; ++row) {
    const float v = static_cast<float>(row) + 0.5F;
    if (v <= b.v0 || v >= b.v1) continue;
    for (std::uint32_t x = 0; x < MenuFrame::WIDTH; ++x) {
      const float u = 240 - (static_cast<float>(x) + 0.5F);
      if (u > b.u0 && u < b.u1) screen[std::size_t{row} * MenuFrame::WIDTH + x] = BAND_COLOUR;
    }
  }
  return screen;
}

}  // namespace velmor::testing
