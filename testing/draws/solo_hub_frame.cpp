/*
 * Builds one top-screen frame from the DRAWS table and computes the screen expected from it.
 * blobs() and command_list() both walk that table in order, so entry i is drawn from the ith quad
 * of vertex data. top_screen() paints the panel and corner from the same table, either in place or
 * with the panel moved and the corner left out. screen_equals() then compares the words read back
 * with that expectation.
 */
#include "testing/draws/solo_hub_frame.hpp"

#include <bit>
#include <cstddef>

#include "testing/draws/screen_pictures.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/shader_asm/shader_asm.hpp"

// Named, not unnamed: the library's files share one unity batch.
namespace velmor::testing::solo_hub_frame_parts {

constexpr std::uint32_t VRAM_PHYSICAL = 0x18000000;
constexpr std::uint32_t QUAD_BYTES = 6 * 8 * 4;  // six vertices: clip position, then colour
// Exactly the La4 256 x 128 corner texture at one byte a texel, the largest in DRAWS.
constexpr std::uint32_t TEXTURE_BYTES = 256 * 128;

std::uint32_t f24(float f) {
  if (f == 0.0F) return 0;
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return (bits >> 31) << 23 | (((bits >> 23) & 0xFF) - 64) << 16 | ((bits >> 7) & 0xFFFF);
}

// Lowest byte first, whatever the host's own byte order.
void put_float(std::vector<std::uint8_t>& out, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
}

float channel(std::uint32_t colour, int shift) {
  return static_cast<float>((colour >> shift) & 0xFF) / 255.0F;
}

// The two triangles of the draw's quad.
void put_quad(std::vector<std::uint8_t>& out, const SoloHubFrame::Draw& d) {
  // The pairs are (v, u), the reverse of the usual order, and the loop below unpacks them the same
  // way. Both triangles share the diagonal from the low corner to the high one.
  const std::array<std::array<float, 2>, 6> corners{{{d.v_low, d.u_low},
                                                     {d.v_high, d.u_low},
                                                     {d.v_high, d.u_high},
                                                     {d.v_low, d.u_low},
                                                     {d.v_high, d.u_high},
                                                     {d.v_low, d.u_high}}};
  for (const auto& [v, u] : corners) {
    for (const float f : {(240 - v) / 120 - 1, (400 - u) / 200 - 1, -0.5F, 1.0F}) put_float(out, f);
    for (const int shift : {24, 16, 8, 0}) put_float(out, channel(d.colour, shift));
  }
}

// The window rectangle (x along 240, y along 400) of a quad given in (v, u).
struct Window {
  float x0, y0, x1, y1;
};

// Both axes are flipped, so the high edge gives the low window bound. Swapping them would leave x0
// above x1, and paint() would fill nothing.
Window window_of(float v_low, float u_low, float v_high, float u_high) {
  return {240 - v_high, 400 - u_high, 240 - v_low, 400 - u_low};
}

// The solo hub's move of the panel: v' = (v - 177) 0.78 + 42, u' = (u - 357) 0.73125 + 46.
Window laid_out_panel(const SoloHubFrame::Draw& d) {
  // The corner (177, 357) lands on (42, 46) whatever the scales are. The opposite corner (140.25,
  // 301.25) goes to about (13.34, 5.23), so the window spans x 198 to 226.67 and y 354 to 394.77.
  const auto v = [](float x) { return (x - 177) * 0.78F + 42; };
  const auto u = [](float x) { return (x - 357) * 0.73125F + 46; };
  return window_of(v(d.v_low), u(d.u_low), v(d.v_high), u(d.u_high));
}

// Row 0 has its centre at y 399.5 and the last row at 0.5. Bounds are strict, so a pixel centre
// exactly on an edge stays unpainted.
void paint(std::vector<std::uint32_t>& screen, const Window& w, std::uint32_t colour) {
  for (std::uint32_t row = 0; row < SoloHubFrame::HEIGHT; ++row) {
    // Rows run from the top, the window's y up.
    const float y = static_cast<float>(SoloHubFrame::HEIGHT - 1 - row) + 0.5F;
    if (y <= w.y0 || y >= w.y1) continue;
    for (std::uint32_t x = 0; x < SoloHubFrame::WIDTH; ++x) {
      const float cx = static_cast<float>(x) + 0.5F;
      if (cx > w.x0 && cx < w.x1) screen[std::size_t{row} * SoloHubFrame::WIDTH + x] = colour;
    }
  }
}

}  // namespace velmor::testing::solo_hub_frame_parts

namespace velmor::testing {

std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> SoloHubFrame::blobs() {
  using namespace solo_hub_frame_parts;
  std::vector<std::uint8_t> vertices;
  for (const Draw& d : DRAWS) put_quad(vertices, d);
  return {{TEXTURE, std::vector<std::uint8_t>(TEXTURE_BYTES, 0)}, {VERTICES, vertices}};
}

std::vector<std::uint32_t> SoloHubFrame::command_list() {
  using namespace solo_hub_frame_parts;
  CommandListWriter list;
  // This state must precede the draws, which set just their vertex address, texture size and
  // format. The last value is -1.0, as bit 23 is the sign in f24's layout.
  list.put(0x113, 1).put(0x107, 0xF00).put(0x102, 3).put(0x4D, f24(1.0F) | 1u << 23);
  for (const std::uint32_t stage : {0xC8u, 0xD0u, 0xD8u, 0xF0u, 0xF8u}) {
    list.put(stage, 0x000F000F);
  }
  list.put(0xC0, 0).put(0xC1, 0).put(0xC2, 0).put(0xC4, 0).put(0x8F, 0);
  const shader_asm::Assembled program =
      shader_asm::assemble_or_die("mov o0, v0\nmov o0, v0\nmov o1, v1\nend\n");
  list.put(0x2CB, 0);
  for (const std::uint32_t w : program.program) list.put(0x2CC, w);
  list.put(0x2D5, 0);
  for (const std::uint32_t w : program.descriptors) list.put(0x2D6, w);
  // o0 the position, o1 the colour.
  list.put(0x4F, 2).put(0x50, 0x03020100).put(0x51, 0x0B0A0908).put(0x2BD, 3).put(0x24A, 1);
  // Describes the vertices put_quad() writes: two attributes of four floats, 32 bytes in all.
  list.put(0x201, 0xF | 0xF << 4)
      .put(0x202, 1u << 28)
      .put(0x203, 0)
      .put(0x204, 0x10)
      .put(0x205, 32u << 16 | 2u << 28)
      .put(0x2BA, 1)
      .put(0x2BB, 0x10);
  list.put(0x11D, (VRAM_PHYSICAL + TOP_BUFFER) >> 3)
      .put(0x117, 0)
      .put(0x11E, WIDTH | (HEIGHT - 1) << 12)
      .put(0x41, f24(120))
      .put(0x43, f24(200))
      .put(0x68, 0)
      .put(0x80, 1)
      .put(0x85, (VRAM_PHYSICAL + TEXTURE) >> 3)
      .put(0x83, 0)
      .put(0x100, 0x00E40000)
      .put(0x101, 0x10760000);
  // The texture address was set once above, so all five draws read the same zeros under different
  // sizes and formats. Quad i starts 192 x i bytes into the vertices, a multiple of 8 that
  // survives the shift.
  for (std::size_t i = 0; i < DRAWS.size(); ++i) {
    const auto at = static_cast<std::uint32_t>(VRAM_PHYSICAL + VERTICES + i * QUAD_BYTES);
    list.put(0x200, at >> 3)
        .put(0x82, DRAWS[i].dims)
        .put(0x8E, DRAWS[i].format)
        .put(0x228, 6)
        .put(0x22A, 0)
        .put(0x22E, 1);
  }
  return list.words;
}

// The first three draws have no area and so leave no trace here. Panel and corner do not overlap
// as drawn, so the order of painting does not matter.
std::vector<std::uint32_t> SoloHubFrame::top_screen(bool laid_out) {
  using namespace solo_hub_frame_parts;
  std::vector<std::uint32_t> screen(std::size_t{WIDTH} * HEIGHT, FILL);
  const Draw& panel = DRAWS[PANEL];
  const Draw& corner = DRAWS[CORNER];
  paint(screen,
        laid_out ? laid_out_panel(panel)
                 : window_of(panel.v_low, panel.u_low, panel.v_high, panel.u_high),
        panel.colour);
  if (!laid_out) {
    paint(screen, window_of(corner.v_low, corner.u_low, corner.v_high, corner.u_high),
          corner.colour);
  }
  return screen;
}

::testing::AssertionResult SoloHubFrame::screen_equals(std::span<const std::uint32_t> got,
                                                       std::span<const std::uint32_t> want,
                                                       const std::string& name) {
  // Sizes are compared first because the pixel comparison needs pictures of equal size. The height
  // is worked out from the word count, which must be a whole number of 240-word rows.
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " words, not " << want.size();
  }
  const auto picture = [](std::span<const std::uint32_t> words) {
    Picture p(static_cast<int>(WIDTH), static_cast<int>(words.size() / WIDTH));
    for (std::size_t i = 0; i < words.size(); ++i) p.pixels[i] = std::byteswap(words[i]);
    return p;
  };
  return velmor::testing::screen_equals(picture(got), picture(want), name);
}

}  // namespace velmor::testing
