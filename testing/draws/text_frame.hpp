// A frame of the game's two HUD kinds on the top screen, built as one command list: glyph rows
// of an A4 texture drawn into a 512 x 128 Rgba8 text picture, that picture shown on the top
// screen's right column as two quads (texture coordinate 2 telling the strip's quads apart), and
// a flat textured quad in a corner of the top screen. The top screen the display transfer writes
// (tiled Rgba8 to linear Rgba8 rows) is computed here: as drawn, or as the HUD layer moves it
// (each text line's piece centred on the middle and narrowed over its shadow one pixel off, the
// flat quad scaled about its corner).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmor::testing {

class TextFrame {
 public:
  // VRAM offsets.
  static constexpr std::uint32_t TOP_BUFFER = 0x000000;    // 240 x 400 Rgba8, tiled
  static constexpr std::uint32_t TEXT_PICTURE = 0x100000;  // 512 x 128 Rgba8, tiled
  static constexpr std::uint32_t GLYPHS = 0x140000;        // 32 x 32 A4
  static constexpr std::uint32_t TOP_SCREEN = 0x200000;    // 240 x 400 Rgba8, linear rows
  static constexpr std::uint32_t VERTICES = 0x300000;
  static constexpr std::uint32_t TEXT_PICTURE_BYTES = 512 * 128 * 4;
  static constexpr std::uint32_t TOP_BUFFER_BYTES = 240 * 400 * 4;
  // The top buffer's fill and the flat quad's colour as Rgba8 words (red in the high byte).
  static constexpr std::uint32_t FILL = 0x336699FF;
  static constexpr std::uint32_t FLAT = 0xFFC020FF;

  // How the HUD layer is to have moved the frame.
  struct Moved {
    float squeeze = 1;    // along the top screen's 400-pixel axis
    float hud_scale = 1;  // of the flat HUD
  };

  // The glyph texture and the vertices, each with its VRAM offset.
  [[nodiscard]] static std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blobs();
  // The frame's command list, its addresses physical: the glyph rows, the flat quad, the strip.
  [[nodiscard]] static std::vector<std::uint32_t> command_list();

  // The top screen's words, rows from the top: as drawn without `moved`. Fails when a pixel
  // centre or a texel sample lies too near an edge to say which side it falls on.
  [[nodiscard]] static ::testing::AssertionResult top_screen(const std::optional<Moved>& moved,
                                                             std::vector<std::uint32_t>& out);

  // `got` against `want` (both the top screen's words); a PNG named `name` when they differ.
  [[nodiscard]] static ::testing::AssertionResult top_screen_equals(
      std::span<const std::uint32_t> got, std::span<const std::uint32_t> want,
      const std::string& name);
};

}  // namespace velmor::testing
