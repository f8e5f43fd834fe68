// The folded bottom screen's whole draws as test-built command lists, and the top image they
// leave once the HUD layer has queued them and drawn them there: the picture layer (a blended
// 256 x 256 Etc1 quad) shown small against the top image's row 0 with its far rows faded, and a
// small element in the bottom screen's upper-right corner unstretched against U = 400.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "testing/draws/corner_element.hpp"

namespace velmor::testing {

class FoldPicture {
 public:
  // The layer's box on the bottom screen: rows along 240, columns along 320, a little inside
  // the screen (its centre column 100.5: anchored by its low columns at U = 0).
  static constexpr float ROW_LOW = 0.625F;
  static constexpr float ROW_HIGH = 239.375F;
  static constexpr float COLUMN_LOW = 0.625F;
  static constexpr float COLUMN_HIGH = 200.375F;
  static constexpr std::uint32_t TEXTURE_BYTES = 256 * 256 / 2;
  // The layer's vertex colour: magenta, opaque.
  static constexpr std::uint32_t COLOUR = 0xFF00FFFF;
  // The picture scale while the panel is not held.
  static constexpr float SCALE = 0.4F;

  // A white La4 element in the upper-right corner, columns chosen so that its unstretched edges
  // fall between pixel centres at a squeeze of 1 and of 2/3.
  static constexpr CornerElement::Draw CORNER{32u << 16 | 32, 9,        2.25F, 249.875F,
                                              29.75F,         318.125F, 1};

  // The text label's tail: four bright La4 quads from row 43, whose span the text label of the
  // 512 x 128 Rgba8 picture (CornerElement::TEXT_LABEL) lies along, so that it is lifted.
  static constexpr CornerElement::Draw TAIL{64u << 16 | 64, 9, 43, 150, 60, 160, 4};

  struct Places {
    std::uint32_t buffer;  // 240 x 320 Rgba8
    std::uint32_t texture;
    std::uint32_t vertices;
  };
  // White Etc1 blocks: bright enough that the layer's alpha taken from brightness is full.
  [[nodiscard]] static std::vector<std::uint8_t> layer_texture();
  // Clip position then colour, four floats each, for the quad's two triangles.
  [[nodiscard]] static std::vector<std::uint8_t> layer_vertices();
  // The layer: alpha of stage 2 the texture's plus the vertex's times the vertex's, as the
  // title's layer draws are; blended over what is there.
  [[nodiscard]] static std::vector<std::uint32_t> layer_list(const Places& at);

  // The layer's word at the top image's pixel (x along 240, y along 400), shown at `alpha` over
  // `fill` with the squeeze `s`; nothing where it does not cover the pixel.
  [[nodiscard]] static std::optional<std::uint32_t> layer_word(std::uint32_t x, std::uint32_t y,
                                                               std::uint32_t fill, float alpha,
                                                               float s);
  // The lifted text label's word there with no squeeze, not moved after the right column: white
  // at 0.92 over its five outlines, black at the opaque picture's alpha times 0.92 x 145 one
  // pixel off along each axis and 0.92 x 195 off along both, all written as they are; nothing
  // where neither covers the pixel.
  [[nodiscard]] static std::optional<std::uint32_t> lifted_label_word(std::uint32_t x,
                                                                      std::uint32_t y);
  // The corner element's word there, drawn white and opaque against U = 400 by the squeeze.
  [[nodiscard]] static std::optional<std::uint32_t> corner_word(std::uint32_t x, std::uint32_t y,
                                                                float s);
};

}  // namespace velmor::testing
