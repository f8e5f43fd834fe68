// A frame of a menu screen's bottom patches, built as one command list: the top-screen draws
// whose textures tell the scene (file select or solo hub, each a quad of no area), then the
// screen's bottom draws, each a quad in its vertex colour. The bottom screen the display
// transfer writes (tiled Rgba8 to linear Rgba8 rows) is computed here with the quads where the
// list puts them, or with the key background and each quad at its patch's move.
//
// Places are given as the patches name them: u along the bottom screen's 240-pixel axis (window
// x = 240 - u), v along its 320-pixel axis (window y = 320 - v).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmor::testing {

class MenuFrame {
 public:
  enum class Scene : std::uint8_t { FileSelect, SoloHub };

  // VRAM offsets.
  static constexpr std::uint32_t TOP_BUFFER = 0x000000;     // 240 x 400 Rgba8, tiled
  static constexpr std::uint32_t BOTTOM_BUFFER = 0x080000;  // 240 x 320 Rgba8, tiled
  static constexpr std::uint32_t TEXTURE = 0x100000;        // zeros, large enough for each kind
  static constexpr std::uint32_t VERTICES = 0x140000;
  static constexpr std::uint32_t TOP_SCREEN = 0x200000;     // 240 x 400 Rgba8, linear rows
  static constexpr std::uint32_t BOTTOM_SCREEN = 0x280000;  // 240 x 320 Rgba8, linear rows
  static constexpr std::uint32_t WIDTH = 240;
  static constexpr std::uint32_t TOP_HEIGHT = 400;
  static constexpr std::uint32_t HEIGHT = 320;
  static constexpr std::uint32_t TOP_BUFFER_BYTES = WIDTH * TOP_HEIGHT * 4;
  static constexpr std::uint32_t BOTTOM_BUFFER_BYTES = WIDTH * HEIGHT * 4;
  static constexpr std::uint32_t FILL = 0x204060FF;  // Rgba8 words, red in the high byte

  struct Draw {
    bool textured;
    std::uint32_t dims, format;
    float u_low, v_low, u_high, v_high;
    std::uint32_t colour;
    // The patch's move: u' = (u - a) k + b, v' = 0.75 ((v - c) k + d); k 0 paints the key.
    float a, k, b, c, d;
  };

  explicit MenuFrame(Scene scene) : scene_(scene) {}

  // The scene's bottom draws in list order.
  [[nodiscard]] std::vector<Draw> bottom_draws() const;

  // The vertices with their VRAM offset, the texture's zeros with theirs.
  [[nodiscard]] std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blobs() const;
  // The frame's command list, its addresses physical.
  [[nodiscard]] std::vector<std::uint32_t> command_list() const;

  // The bottom screen's words, rows from the top: the quads as drawn, or laid out.
  [[nodiscard]] std::vector<std::uint32_t> bottom_screen(bool laid_out) const;

  // `got` against `want`, whole screens; a PNG named `name` when they differ.
  [[nodiscard]] static ::testing::AssertionResult screen_equals(std::span<const std::uint32_t> got,
                                                                std::span<const std::uint32_t> want,
                                                                const std::string& name);

 private:
  Scene scene_;
};

// A top-screen frame of the crucible intensity screen, sharing the menu frame's buffers: the
// three draws that tell the scene, then the bar strip (300 vertices of Etc1 128 x 64) at one
// intensity: 49 quads off the screen at its start and one red band on it. The top screen is
// computed with the band at that intensity as drawn or re-laid toward the left.
class CrucibleFrame {
 public:
  static constexpr int FROM = 3;
  static constexpr int TO = 4;
  static constexpr float SPACING = 356.6287F;
  static constexpr float STRIP_ORIGIN = 21.02F;
  static constexpr float BAND_FROM = 1410.25F;  // past the strip's start
  static constexpr float BAND_TO = 1429.75F;
  static constexpr std::uint32_t BAND_COLOUR = 0xFF0000FF;

  struct Band {
    float u0, v0, u1, v1;
  };
  [[nodiscard]] static Band band(int intensity, bool laid_out);

  // The vertices of both strips (FROM and TO) with their VRAM offset, the texture's zeros.
  [[nodiscard]] static std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blobs();
  // The frame's command list with the strip at FROM or TO.
  [[nodiscard]] static std::vector<std::uint32_t> command_list(int intensity);
  // The top screen's words with the strip's band alone at the intensity.
  [[nodiscard]] static std::vector<std::uint32_t> top_screen(int intensity, bool laid_out);
};

}  // namespace velmor::testing
