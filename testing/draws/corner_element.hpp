// A bright La4 element in the bottom screen's lower-left corner, built as one command list, and
// the top image it leaves once the HUD layer has queued it for the top image and drawn it there:
// scaled about the corner's anchors and faded over its last rows. The text label along the
// element's tail is built the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::testing {

class CornerElement {
 public:
  // A white element on the bottom screen: its texture, its rows (along 240) and its columns
  // (along 320).
  // With `quads` above 1, that many quads of 10 columns, 12 apart from `column_low`.
  struct Draw {
    std::uint32_t dims, format;
    float row_low, column_low, row_high, column_high;
    std::uint32_t quads;
  };
  static constexpr float ROW_LOW = 224.25F;
  static constexpr float ROW_HIGH = 239.75F;
  static constexpr float COLUMN_LOW = 20.25F;
  static constexpr float COLUMN_HIGH = 60.25F;
  // In the lower-left corner, La4 (32 x 32).
  static constexpr Draw CORNER{32u << 16 | 32, 9, ROW_LOW, COLUMN_LOW, ROW_HIGH, COLUMN_HIGH, 1};
  // The 512 x 128 Rgba8 text picture's label on the right.
  static constexpr Draw TEXT_LABEL{512u << 16 | 128, 0, 40.25F, 120.25F, 56.75F, 230.75F, 1};
  // The label's tail: four bright La4 (64 x 64) quads below row 42 that the switch sends above
  // the bar (top image rows 191-195, columns 314-335) or nowhere.
  static constexpr Draw TAIL{64u << 16 | 64, 9, 50, 150, 60, 160, 4};
  // The top image's pixels the corner covers: rows 228-236 by columns 110-131.
  static constexpr std::uint32_t COVERED = 9 * 22;

  // Where the list finds its buffers, physical addresses.
  struct Places {
    std::uint32_t buffer;  // 240 x `rows` Rgba8
    std::uint32_t texture;
    std::uint32_t vertices;
    std::uint32_t rows = 320;
  };
  // A quad of no area: drawn into the top buffer (rows 400) it covers nothing but makes that
  // buffer the top image.
  static constexpr Draw NO_AREA{32u << 16 | 32, 9, 10, 10, 10, 10, 1};

  // Clip position then colour, four floats each, for each quad's two triangles.
  [[nodiscard]] static std::vector<std::uint8_t> vertices(const Draw& e);
  // The element drawn in its vertex colour, stage 5 passing it through.
  [[nodiscard]] static std::vector<std::uint32_t> command_list(const Draw& e, const Places& at);

  // The corner element's word at the top image's pixel (x along 240, y along 400), drawn over
  // `fill` (Rgba8, red in the high byte); nothing where it does not cover the pixel.
  [[nodiscard]] static std::optional<std::uint32_t> top_word(std::uint32_t x, std::uint32_t y,
                                                             std::uint32_t fill);
  // Each channel within 2.
  [[nodiscard]] static bool close(std::uint32_t got, std::uint32_t want);
};

}  // namespace velmor::testing
