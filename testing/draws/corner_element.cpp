/*
 * Builds the vertices and command list for an element on the bottom screen, and predicts the
 * pixels the corner element leaves on the top image. The same Draw must go to vertices and
 * command_list, since its quad count sets both the amount of data and the number of vertices
 * drawn. top_word computes a word from the corner's constants alone, and close compares it with a
 * rendered one, allowing for rounding.
 */
#include "testing/draws/corner_element.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "testing/fixtures/command_list_writer.hpp"
#include "testing/shader_asm/shader_asm.hpp"

// Named, not unnamed: the library's files share one unity batch.
namespace velmor::testing::corner_element_parts {

// Packs sign, 7-bit exponent and 16-bit mantissa: 120 becomes 0x45E000 and 200, half of 400 rows,
// becomes 0x469000. Zero needs its own case, as its exponent would wrap.
std::uint32_t f24(float f) {
  if (f == 0.0F) return 0;
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return (bits >> 31) << 23 | (((bits >> 23) & 0xFF) - 64) << 16 | ((bits >> 7) & 0xFFFF);
}

}  // namespace velmor::testing::corner_element_parts

namespace velmor::testing {

std::vector<std::uint8_t> CornerElement::vertices(const Draw& e) {
  std::vector<std::uint8_t> out;
  const auto put = [&out](float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  };
  for (std::uint32_t k = 0; k < e.quads; ++k) {
    // With several quads column_high is ignored: TAIL covers columns 150-160, 162-172, 174-184 and
    // 186-196.
    const float low = e.quads == 1 ? e.column_low : e.column_low + 12.0F * static_cast<float>(k);
    const float high = e.quads == 1 ? e.column_high : low + 10;
    const std::array<std::array<float, 2>, 6> corners{{{e.row_low, low},
                                                       {e.row_high, low},
                                                       {e.row_high, high},
                                                       {e.row_low, low},
                                                       {e.row_high, high},
                                                       {e.row_low, high}}};
    for (const auto& [row, column] : corners) {
      // Eight floats make the 32-byte record that command_list declares. Rows run along x and
      // columns along y. The divisor 160 fits a buffer of 320 rows; with 400 rows, columns land
      // 1.25 times as far along.
      for (const float f : {row / 120 - 1, column / 160 - 1, -0.5F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F}) {
        put(f);
      }
    }
  }
  return out;
}

std::vector<std::uint32_t> CornerElement::command_list(const Draw& e, const Places& at) {
  using corner_element_parts::f24;
  CommandListWriter list;
  list.put(0x113, 1).put(0x107, 0xF00).put(0x102, 3).put(0x4D, f24(1.0F) | 1u << 23);
  for (const std::uint32_t stage : {0xC8u, 0xD0u, 0xD8u, 0xF0u, 0xF8u}) {
    list.put(stage, 0x000F000F);
  }
  list.put(0x8F, 0);
  const shader_asm::Assembled program =
      shader_asm::assemble_or_die("mov o0, v0\nmov o0, v0\nmov o1, v1\nend\n");
  list.put(0x2CB, 0);
  for (const std::uint32_t w : program.program) list.put(0x2CC, w);
  list.put(0x2D5, 0);
  for (const std::uint32_t w : program.descriptors) list.put(0x2D6, w);
  // o0 the position, o1 the colour.
  list.put(0x4F, 2).put(0x50, 0x03020100).put(0x51, 0x0B0A0908).put(0x2BD, 3).put(0x24A, 1);
  list.put(0x200, at.vertices >> 3)
      .put(0x201, 0xF | 0xF << 4)
      .put(0x202, 1u << 28)
      .put(0x203, 0)
      .put(0x204, 0x10)
      .put(0x205, 32u << 16 | 2u << 28)
      .put(0x2BA, 1)
      .put(0x2BB, 0x10);
  // `rows` sets both the buffer's size and the half height, which must agree. The three addresses
  // in `at` lose their low 3 bits, so they must be multiples of 8.
  list.put(0x11D, at.buffer >> 3)
      .put(0x117, 0)
      .put(0x11E, 240 | (at.rows - 1) << 12)
      .put(0x41, f24(120))
      .put(0x43, f24(static_cast<float>(at.rows) / 2))
      .put(0x68, 0)
      .put(0x80, 1)
      .put(0x82, e.dims)
      .put(0x85, at.texture >> 3)
      .put(0x8E, e.format)
      .put(0x83, 0)
      .put(0xC0, 0)
      .put(0xC1, 0)
      .put(0xC2, 0)
      .put(0xC4, 0)
      .put(0x100, 0x00E40000)
      .put(0x101, 0x10760000);
  list.put(0x228, 6 * e.quads).put(0x22A, 0).put(0x22E, 1);
  return list.words;
}

std::optional<std::uint32_t> CornerElement::top_word(std::uint32_t x, std::uint32_t y,
                                                     std::uint32_t fill) {
  // The top pixel back on the bottom screen through the corner's anchors: row 240 at 237,
  // column 124 at 168, scaled by 0.56. White over the fill at 0.62 of full alpha, falling to
  // nothing over the last 7 rows, times 0xE0 / 0xFF.
  const float row = 240 + (static_cast<float>(x) + 0.5F - 237) / 0.56F;
  const float column = 124 + (static_cast<float>(y) + 0.5F - 168) / 0.56F;
  if (row <= ROW_LOW || row >= ROW_HIGH || column <= COLUMN_LOW || column >= COLUMN_HIGH) {
    return std::nullopt;
  }
  // The clamp holds full strength up to row 233, from where it falls linearly towards row 240.
  const float alpha = 0.62F * std::clamp((240 - row) / 7, 0.0F, 1.0F) * (224.0F / 255.0F);
  std::uint32_t want = 0;
  for (const int shift : {24, 16, 8}) {
    const auto channel = static_cast<float>((fill >> shift) & 0xFF);
    // At pixel (228, 110) the row is about 224.8, so alpha is about 0.545 and a fill of 0x336699FF
    // gives 0xA2B9D18B. The low byte comes from alpha alone; the fill's own is not read.
    want |= static_cast<std::uint32_t>(std::lround(255 * alpha + channel * (1 - alpha))) << shift;
  }
  return want | static_cast<std::uint32_t>(std::lround(255 * alpha));
}

bool CornerElement::close(std::uint32_t got, std::uint32_t want) {
  return std::ranges::all_of(std::array{24, 16, 8, 0}, [&](int shift) {
    // Channels are compared one by one, since a step of 1 in the top byte would be a huge
    // difference between whole words. The casts to int keep a negative difference from wrapping:
    // 0xA2 against 0xA4 passes, against 0xA5 it fails.
    return std::abs(static_cast<int>((got >> shift) & 0xFF) -
                    static_cast<int>((want >> shift) & 0xFF)) <= 2;
  });
}

}  // namespace velmor::testing
