// The touch regions of the game's screens.
#include "qel-common/src/pointer/touch_regions.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "velmor-gpu/src/screen_layout.hpp"

namespace qel::pointer {
namespace {

using velmor::gpu::LayoutKind;
using velmor::gpu::ScreenLayout;

// Turns a pointer position in the window into a touch on the bottom screen, or into nothing where
// no touch belongs. PointerMapper::touch_point tries the zoomed file screen first and otherwise
// calls touch_regions, which computes the layout and expresses the pointer as fractions of the
// drawn rectangles. For the kinds from ChapterSelect to Pause, the bottom fraction is scaled to
// 426.66666 x 240 units, and touch_in_wide_units picks the function that undoes that screen's
// placement. Nothing here keeps state, so the answer depends on the arguments alone.
constexpr float WIDE = 426.66666F;
constexpr float HALF_WIDE = 213.33333F;
constexpr float HEIGHT = 240.0F;
constexpr float BOTTOM_W = 320.0F;
constexpr float BOTTOM_H = 240.0F;

struct Fractions {
  float u = 0;
  float v = 0;
  // The upper bounds are exclusive, so scaling by 320 x 240 stays on the screen. A rectangle of
  // zero size divides to infinity or NaN, and both fail these comparisons.
  [[nodiscard]] bool usable() const { return u >= 0 && u < 1 && v >= 0 && v < 1; }
};

Fractions fractions(float x, float y, std::array<float, 2> position, std::array<float, 2> size) {
  return {(x - position[0]) / size[0], (y - position[1]) / size[1]};
}

// Clamps before the cast because converting a float outside the range of uint16_t is undefined.
// The cast drops the fraction, so 159.9 becomes 159. The limit is the type's, not the screen's:
// callers must bring values within 319 x 239 themselves.
TouchPoint point(float x, float y) {
  const auto whole = [](float v) {
    return static_cast<std::uint16_t>(std::clamp(v, 0.0F, 65535.0F));
  };
  return {whole(x), whole(y)};
}

std::optional<TouchPoint> plain(Fractions f) {
  if (!f.usable()) return std::nullopt;
  return point(f.u * BOTTOM_W, f.v * BOTTOM_H);
}

bool inside_bottom(float x, float y) {
  return x >= 0 && x < BOTTOM_W && y >= 0 && y < BOTTOM_H;
}

// The solo hub's pieces: where each is drawn on the top, its scale, where it lies on the bottom
// screen, and the bottom-screen box a point must land in.
struct HubPiece {
  float top_x, top_y, scale, bottom_x, bottom_y, x0, x1, y0, y1;
};
constexpr std::array<HubPiece, 7> HUB_PIECES{{
    {213.33333F, 165, 0.44F, 133, 62, 34, 228, -22, 145},
    {368, 38, 0.84F, 282, 40, 220, 320, 0, 78},
    {54, 124, 0.8F, 34, 145, 0, 92, 88, 194},
    {366, 121, 0.76F, 256, 128, 195, 320, 68, 176},
    {76, 196, 0.76F, 130, 204, 82, 178, 176, 232},
    {368, 210, 0.74F, 265, 208, 192, 320, 172, 240},
    {22, 218, 0.86F, 21, 216, 0, 44, 194, 239},
}};

// Always yields a point, since values past an edge are clamped to it. From y 194 down, the row has
// three parts: the left is stretched about x 3 (12 becomes 23), the right about 286, and the
// middle maps 44-242 onto 80.1-243.9. Above the row, x is stretched about the centre, so 196
// becomes 240.
std::optional<TouchPoint> chapter_select(float u, float v) {
  float x = u * BOTTOM_W;
  const float y = std::clamp(v * 234.5F + 4, 0.0F, 239.0F);
  if (y >= 194) {
    if (x <= 34) {
      x = std::clamp((x - 3) / 0.45F + 3, 0.0F, 319.0F);
    } else if (x >= 254) {
      x = std::clamp(286 - (286 - x) / 0.45F, 0.0F, 319.0F);
    } else {
      x = 80.1F + 163.8F * std::clamp((x - 44) / 198, 0.0F, 1.0F);
    }
  } else {
    x = std::clamp((x - 160) / 0.45F + 160, 0.0F, 319.0F);
  }
  return point(x, y);
}

// Undoes each piece's placement in table order, and the first box that holds the result wins. Top
// point (54, 124) misses the first two pieces and gives (34, 145) through the third. Boxes may
// reach past the screen, as the first does with y from -22, hence the clamp to 2-317 and 2-237.
std::optional<TouchPoint> solo_hub(float x, float y) {
  for (const HubPiece& p : HUB_PIECES) {
    const float bx = (x - p.top_x) / p.scale + p.bottom_x;
    const float by = (y - p.top_y) / p.scale + p.bottom_y;
    if (bx >= p.x0 && bx <= p.x1 && by >= p.y0 && by <= p.y1) {
      return point(std::clamp(bx, 2.0F, 317.0F), std::clamp(by, 2.0F, 237.0F));
    }
  }
  return std::nullopt;
}

// The two corner areas must be tested first, as they answer with fixed points: at (312, 192) the
// general formula would give about (309, 116) instead of (258, 220). Elsewhere the 0.66 scale is
// undone about (213.33, 178), which lands on (160, 95).
std::optional<TouchPoint> file_select(float x, float y) {
  if (x <= 56 && y >= 195) return TouchPoint{27, 219};
  if (x >= 312 && y >= 192) return TouchPoint{258, 220};
  if (y < 114) return std::nullopt;
  const float tx = (x - HALF_WIDE) / 0.66F + 160;
  const float ty = (y - 178) / 0.66F + 95;
  if (tx < 0 || tx > 319 || ty < 0 || ty > 239) return std::nullopt;
  return point(tx, ty);
}

// The index chooses the left offset and the scale; the image sits against the bottom edge, so at
// 0.77 it begins at y 55.2.
std::optional<TouchPoint> weapon_select(float x, float y, std::uint8_t index) {
  float offset = 4;
  float scale = 0.77F;
  if (index == 2) {
    offset = 0;
    scale = 0.78F;
  } else if (index == 3) {
    scale = 0.78F;
  } else if (index == 4) {
    scale = 0.8F;
  }
  float tx = (x - offset) / scale;
  const float ty = (y - (HEIGHT - HEIGHT * scale)) / scale;
  if (!inside_bottom(tx, ty)) return std::nullopt;
  // Index 2 moves x after the first range check, so a second one is needed: 280 becomes 328 and is
  // refused.
  if (index == 2) tx = tx <= 56 && ty >= 194 ? tx - 4 : tx + 48;
  if (tx < 0 || tx >= BOTTOM_W) return std::nullopt;
  return point(tx, ty);
}

std::optional<TouchPoint> pause(float x, float y, std::uint8_t scene) {
  // touch_point passes HELD_TOUCH_SCENE while the scene hold is on, which ends here without a
  // touch.
  if (scene >= HELD_TOUCH_SCENE) return std::nullopt;
  if (scene == 9) {
    constexpr float LEFT = 338.66666F;
    if (x < LEFT || y < 210) return std::nullopt;
    // Stretches the lower right corner over x 222-319 and y 207-239; x 382.67 is halfway and gives
    // 271.
    return point(std::min(222 + 98 * std::min((x - LEFT) / 88, 1.0F), 319.0F),
                 std::min(207 + 33 * std::min((y - 210) / 30, 1.0F), 239.0F));
  }
  const bool small = scene >= 5 && scene <= 8;
  const float w = small ? 224 : 256;
  const float h = small ? 168 : 192;
  const float top = small ? 10 : 24;
  // The panel is centred across the wide image: the 256 wide one starts at x 85.33, the 224 wide
  // one at 101.33.
  const Fractions f{(x - (WIDE - w) / 2) / w, (y - top) / h};
  if (!f.usable()) return std::nullopt;
  return point(std::min(f.u * BOTTOM_W, 319.0F), std::min(f.v * BOTTOM_H, 239.0F));
}

LayoutKind placed_kind(std::uint8_t kind) {
  // The screen layout places the weapon and pause screens as the file screen.
  if (kind == static_cast<std::uint8_t>(LayoutKind::WeaponSelect) ||
      kind == static_cast<std::uint8_t>(LayoutKind::Pause)) {
    return LayoutKind::FileSelect;
  }
  return LayoutKind{kind};
}

}  // namespace

std::optional<TouchPoint> touch_in_wide_units(std::uint8_t kind, float x, float y,
                                              std::uint8_t touch_index, std::uint8_t touch_scene) {
  switch (LayoutKind{kind}) {
    case LayoutKind::ChapterSelect:
      return chapter_select(x / WIDE, y / HEIGHT);
    case LayoutKind::ModeSelect:
      if (y >= 202) return std::nullopt;
      // The picture covers x 74 to 333.2 and y 2 to 196.4; points beside it give no touch.
      if (const float tx = (x - 74) / 0.81F, ty = (y - 2) / 0.81F; inside_bottom(tx, ty)) {
        return point(tx, ty);
      }
      return std::nullopt;
    case LayoutKind::SoloHub:
      return solo_hub(x, y);
    case LayoutKind::FileSelect:
      return file_select(x, y);
    case LayoutKind::WeaponSelect:
      return weapon_select(x, y, touch_index);
    case LayoutKind::Pause:
      return pause(x, y, touch_scene);
    default:
      return plain({x / WIDE, y / HEIGHT});
  }
}

std::optional<TouchPoint> touch_regions(const WindowPoint& at, std::uint8_t kind,
                                        std::uint8_t touch_index, std::uint8_t touch_scene) {
  // Only the placement uses placed_kind. The tests below use the kind itself, so the weapon and
  // pause screens still reach their own mappings.
  const ScreenLayout s =
      ScreenLayout::compute(at.width, at.height, placed_kind(kind), at.top_width, at.integer_scale);
  const Fractions top = fractions(at.x, at.y, s.top_position, s.top_size);
  const Fractions bottom = fractions(at.x, at.y, s.bottom_position, s.bottom_size);
  if (kind == static_cast<std::uint8_t>(LayoutKind::TopOnly)) {
    if (!s.top_shown) return std::nullopt;
    // A 4:3 box centred in the top rectangle stands for the bottom screen.
    const float w = std::min(1.3333334F * s.top_size[1], s.top_size[0]);
    // In a 400 x 240 top rectangle the box is 320 wide and starts 40 in, so the strips on both
    // sides give no touch.
    return plain(fractions(at.x, at.y,
                           {s.top_position[0] + (s.top_size[0] - w) / 2, s.top_position[1]},
                           {w, s.top_size[1]}));
  }
  if (kind == static_cast<std::uint8_t>(LayoutKind::WardensCrucible)) {
    if (!s.top_shown) return std::nullopt;
    // This corner of the top image answers with a fixed touch before the bottom is looked at, so
    // it works even when the bottom is not shown.
    if (top.u >= 0 && top.u <= 0.109375F && top.v >= 0.8263889F && top.v <= 1) {
      return TouchPoint{16, 221};
    }
    if (!s.bottom_shown) return std::nullopt;
    return plain(bottom);
  }
  if (!s.bottom_shown) return std::nullopt;
  // Relies on the LayoutKind numbers running from ChapterSelect to Pause with only wide-image
  // kinds between them.
  if (kind >= static_cast<std::uint8_t>(LayoutKind::ChapterSelect) &&
      kind <= static_cast<std::uint8_t>(LayoutKind::Pause)) {
    if (!bottom.usable()) return std::nullopt;
    return touch_in_wide_units(kind, bottom.u * WIDE, bottom.v * HEIGHT, touch_index, touch_scene);
  }
  return plain(bottom);
}

PointerMapper PointerMapper::of(const AimModeState& state, std::uint8_t touch_scene) {
  return {.layout_kind = state.layout_kind,
          .zoom = state.prompt_seen != 0,
          .scene_hold = state.scene_hold != 0,
          .touch_index = state.item_count,
          .touch_scene = touch_scene};
}

std::optional<TouchPoint> PointerMapper::touch_point(const WindowPoint& at) const {
  constexpr auto FILE_SELECT = static_cast<std::uint8_t>(LayoutKind::FileSelect);
  if (layout_kind == FILE_SELECT && zoom) {
    const ScreenLayout s = ScreenLayout::compute(at.width, at.height, LayoutKind::FileSelect,
                                                 at.top_width, at.integer_scale);
    const Fractions f = fractions(at.x, at.y, s.bottom_position, s.bottom_size);
    if (s.bottom_shown && f.usable()) {
      // Undoes a 2x zoom about (213.33, 179), which becomes (160, 120). A point outside the zoomed
      // picture falls through to the ordinary mapping below.
      const float x = 2 * (f.u * WIDE - HALF_WIDE) + 160;
      const float y = 2 * (f.v * HEIGHT - 179) + 120;
      if (x >= 0 && x <= 319 && y >= 0 && y <= 239) return point(x, y);
    }
  }
  return touch_regions(at, layout_kind, touch_index, scene_hold ? HELD_TOUCH_SCENE : touch_scene);
}

}  // namespace qel::pointer
