// A top-screen frame of the solo hub, built as one command list: the three draws whose textures
// tell the scene (Rgb565 16 x 32, Rgba4 64 x 64, L4 128 x 128, each a quad of no area), then a
// red Rgba4 64 x 64 panel quad in the screen's lower right and the green La4 256 x 128 corner
// element, each drawn in its vertex colour. The top screen the display transfer writes (tiled
// Rgba8 to linear Rgba8 rows) is computed here with the two quads where the list puts them, or
// with the panel moved by the solo hub's layout and the corner element gone.
//
// Places are given as the scene passes name them: v along the top screen's 240-pixel axis
// (window x = 240 - v), u along its 400-pixel axis (window y = 400 - u).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmor::testing {

class SoloHubFrame {
 public:
  // VRAM offsets.
  static constexpr std::uint32_t TOP_BUFFER = 0x000000;  // 240 x 400 Rgba8, tiled
  static constexpr std::uint32_t TEXTURE = 0x100000;     // zeros, large enough for each kind
  static constexpr std::uint32_t VERTICES = 0x110000;
  static constexpr std::uint32_t TOP_SCREEN = 0x200000;  // 240 x 400 Rgba8, linear rows
  static constexpr std::uint32_t WIDTH = 240;
  static constexpr std::uint32_t HEIGHT = 400;
  static constexpr std::uint32_t TOP_BUFFER_BYTES = WIDTH * HEIGHT * 4;
  static constexpr std::uint32_t FILL = 0x204060FF;  // Rgba8 words, red in the high byte
  static constexpr std::uint32_t PANEL_COLOUR = 0xFF0000FF;
  static constexpr std::uint32_t CORNER_COLOUR = 0x00FF00FF;

  struct Draw {
    std::uint32_t dims, format;
    float v_low, u_low, v_high, u_high;
    std::uint32_t colour;
  };
  // The panel's corner (177, 357) is the one the solo hub's move keeps in place, at (42, 46).
  static constexpr std::array<Draw, 5> DRAWS{{
      {16u << 16 | 32, 3, 10, 10, 10, 10, 0},
      {64u << 16 | 64, 4, 10, 10, 10, 10, 0},
      {128u << 16 | 128, 10, 10, 10, 10, 10, 0},
      {64u << 16 | 64, 4, 140.25F, 301.25F, 177, 357, PANEL_COLOUR},
      {256u << 16 | 128, 9, 2.25F, 380.25F, 14.75F, 398.75F, CORNER_COLOUR},
  }};
  static constexpr std::size_t PANEL = 3;
  static constexpr std::size_t CORNER = 4;

  // The vertices with their VRAM offset, the texture's zeros with theirs.
  [[nodiscard]] static std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blobs();
  // The frame's command list, its addresses physical.
  [[nodiscard]] static std::vector<std::uint32_t> command_list();

  // The top screen's words, rows from the top: the panel and the corner as drawn, or laid out.
  [[nodiscard]] static std::vector<std::uint32_t> top_screen(bool laid_out);

  // `got` against `want`, whole screens; a PNG named `name` when they differ.
  [[nodiscard]] static ::testing::AssertionResult screen_equals(std::span<const std::uint32_t> got,
                                                                std::span<const std::uint32_t> want,
                                                                const std::string& name);
};

}  // namespace velmor::testing
