// A frame of bottom-screen draws, built as one command list: three textured quads of the kinds
// the folded view tells apart (a La4 draw of 144 vertices, a La4 draw of 145 and a small A4
// draw, each a quad repeated) and, when asked, the bottom text label (a quad of the 512 x 128
// Rgba8 text picture). Each draw writes its own colour with its texture's alpha. The bottom
// screen the display transfer writes (tiled Rgba8 to linear Rgba8 rows) is computed here for
// any choice of the draws that reach it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmor::testing {

class BottomFrame {
 public:
  // VRAM offsets.
  static constexpr std::uint32_t BOTTOM_BUFFER = 0x000000;  // 240 x 320 Rgba8, tiled
  static constexpr std::uint32_t LA4_TEXTURE = 0x080000;    // 32 x 32 La4
  static constexpr std::uint32_t A4_TEXTURE = 0x081000;     // 32 x 32 A4
  static constexpr std::uint32_t TEXT_PICTURE = 0x090000;   // 512 x 128 Rgba8, tiled
  static constexpr std::uint32_t BOTTOM_SCREEN = 0x100000;  // 240 x 320 Rgba8, linear rows
  static constexpr std::uint32_t VERTICES = 0x180000;
  static constexpr std::uint32_t BOTTOM_BUFFER_BYTES = 240 * 320 * 4;
  static constexpr std::uint32_t TEXT_PICTURE_BYTES = 512 * 128 * 4;
  static constexpr std::uint32_t WIDTH = 240;
  static constexpr std::uint32_t HEIGHT = 320;
  static constexpr std::uint32_t FILL = 0x336699FF;  // Rgba8 words, red in the high byte

  // The draws in list order.
  enum Draw : std::uint8_t { LA4_144, LA4_145, A4_SMALL, LABEL, DRAWS };
  static constexpr std::array<std::uint32_t, DRAWS> VERTEX_COUNTS{144, 145, 6, 6};
  static constexpr std::array<std::uint32_t, DRAWS> COLOURS{0xFF0000FF, 0x00FF00FF, 0x0000FFFF,
                                                            0xFFFF00FF};
  // Each draw's quad in window pixels of the bottom buffer (x along 240, y along 320, y up),
  // a quarter pixel off the pixel centres. The three kinds share the rows of one band.
  struct Quad {
    float x0, y0, x1, y1;
  };
  static constexpr std::array<Quad, DRAWS> QUADS{{{20.25F, 100.25F, 60.75F, 116.75F},
                                                  {80.25F, 100.25F, 120.75F, 116.75F},
                                                  {140.25F, 100.25F, 180.75F, 116.75F},
                                                  {40.25F, 120.25F, 56.75F, 230.75F}}};
  // The screen rows (from the top) that hold the band of the three kinds.
  static constexpr std::uint32_t BAND_FIRST_ROW = HEIGHT - 117;
  static constexpr std::uint32_t BAND_ROWS = 17;

  // The textures and the vertices, each with its VRAM offset; the text picture only with the
  // label.
  [[nodiscard]] static std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blobs(
      bool label);
  // The frame's command list, its addresses physical.
  [[nodiscard]] static std::vector<std::uint32_t> command_list(bool label);

  // The bottom screen's words, rows from the top, with the draws marked in `drawn`.
  [[nodiscard]] static std::vector<std::uint32_t> bottom_screen(
      const std::array<bool, DRAWS>& drawn);

  // `got` against `want`, both whole screens or both the band's rows; a PNG named `name` when
  // they differ.
  [[nodiscard]] static ::testing::AssertionResult screen_equals(std::span<const std::uint32_t> got,
                                                                std::span<const std::uint32_t> want,
                                                                const std::string& name);
};

}  // namespace velmor::testing
