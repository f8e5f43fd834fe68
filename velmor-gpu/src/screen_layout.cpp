// Screen placement. Everything is f32 arithmetic; "round" is to the nearest integer with
// halves away from zero (std::round).
#include "velmor-gpu/src/screen_layout.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::gpu {
namespace {

constexpr float BOTTOM_WIDTH = 320.0F;
constexpr float SCREEN_HEIGHT = 240.0F;
constexpr Rect WHOLE = {0.0F, 0.0F, 1.0F, 1.0F};

// A layout fitted into a window: s is window pixels per console pixel, ox and oy the window
// position of the layout's top left corner.
struct Canvas {
  float s;
  float ox;
  float oy;
};

// The layout's size in console pixels.
std::array<float, 2> layout_size(LayoutKind kind, float top_width) {
  switch (kind) {
    case LayoutKind::Stacked:
      return {std::max(top_width, BOTTOM_WIDTH), 2.0F * SCREEN_HEIGHT};
    case LayoutKind::SideBySide:
      return {top_width + BOTTOM_WIDTH, SCREEN_HEIGHT};
    case LayoutKind::TopOnly:
    case LayoutKind::BottomOverTop:
      return {top_width, SCREEN_HEIGHT};
    case LayoutKind::BottomOnly:
      return {BOTTOM_WIDTH, SCREEN_HEIGHT};
    case LayoutKind::LargeTop:
      // The bottom screen is drawn at about half scale here, so it adds half of its 320 pixels.
      return {top_width + 160.0F, SCREEN_HEIGHT};
    // Fuse, Split, Deck and the remaining kinds share the wide canvas and ignore top_width.
    default:
      return {WIDE_WIDTH, SCREEN_HEIGHT};
  }
}

// Largest uniform scale at which an l by m layout fits in w by h, centred. Stacked (400 x 480) in
// 1280 x 720: min(3.2, 1.5) = 1.5, so ox = (1280 - 600) / 2 = 340 and oy = 0.
Canvas fit(float w, float h, float l, float m, bool integer_scale) {
  // fmin takes the other operand when one is not a number.
  float s = std::fmin(w / l, h / m);
  // Scales below 1 stay fractional, since flooring them would give 0 and the screens would vanish.
  if (integer_scale && s >= 1.0F) s = std::floor(s);
  float ox = (w - s * l) / 2.0F;
  float oy = (h - s * m) / 2.0F;
  // Centring can leave half a pixel; whole offsets keep the enlarged console pixels on window
  // pixel borders.
  if (integer_scale) {
    ox = std::floor(ox);
    oy = std::floor(oy);
  }
  return {s, ox, oy};
}

// The Fuse layout: a crop of the top screen on the left, a column on the right.
struct FuseGeometry {
  Rect top;
  Rect strip1;
  Rect strip2;
  Rect bottom;
  Rect column;  // the column's whole extent
};

// Each extent is rounded on its own and the column is then stacked from the rounded heights, so
// its pieces never overlap and the gaps stay equal. At s = 3 the heights are 39, 200 and 422 with
// gaps of 1, a total of 663; in a 720-pixel window y0 = round(28.5) = 29, and the pieces start at
// 29, 69 and 270.
FuseGeometry fuse_geometry(const Canvas& c) {
  const float s = c.s;
  FuseGeometry g;
  g.top = {std::round(c.ox + 3.5F * s), std::round(c.oy + 24.547615F * s), std::round(228.0F * s),
           std::round(190.90477F * s)};
  const float strip1 = std::round(13.125F * s);
  // Below a scale of about 1.11 the rounding would give 0, so one pixel is the minimum.
  const float gap = std::max(std::round(0.45F * s), 1.0F);
  const float strip2 = std::round(66.78082F * s);
  const float bottom = std::round(140.625F * s);
  const float total = strip1 + gap + strip2 + gap + bottom;
  const float x = std::round(c.ox + 235.5F * s);
  const float width = std::round(187.5F * s);
  const float y0 = std::round(c.oy + (SCREEN_HEIGHT * s - total) / 2.0F);
  g.strip1 = {x, y0, width, strip1};
  g.strip2 = {x, y0 + strip1 + gap, width, strip2};
  g.bottom = {x, y0 + strip1 + gap + strip2 + gap, width, bottom};
  g.column = {x, y0, width, total};
  return g;
}

Rect top_rect(const ScreenLayout& l) {
  return {l.top_position[0], l.top_position[1], l.top_size[0], l.top_size[1]};
}
Rect bottom_rect(const ScreenLayout& l) {
  return {l.bottom_position[0], l.bottom_position[1], l.bottom_size[0], l.bottom_size[1]};
}

// The pieces of one (possibly half-width) window, the top screen showing `top`.
void layout_pieces(std::vector<LayoutPiece>& out, std::uint32_t width, std::uint32_t height,
                   LayoutKind kind, float top_width, bool integer_scale, std::uint8_t top) {
  // Fuse is the one kind that cuts up the top picture, so it bypasses compute, which has room for
  // a single top rectangle.
  if (kind == LayoutKind::Fuse) {
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    const auto g = fuse_geometry(fit(w, h, WIDE_WIDTH, SCREEN_HEIGHT, integer_scale));
    // For a 400 x 240 top picture the sources are 252 x 211 pixels from the origin, the full-width
    // 28 rows from row 212, and 146 x 52 pixels from column 254. What lies between these cuts is
    // not shown.
    out.push_back({g.top, {0.0F, 0.0F, 0.63F, 0.87916666F}, top});
    out.push_back({g.strip1, {0.0F, 0.8833333F, 1.0F, 0.11666667F}, top});
    out.push_back({g.strip2, {0.635F, 0.0F, 0.365F, 0.21666667F}, top});
    out.push_back({g.bottom, WHOLE, PICTURE_BOTTOM});
    return;
  }
  const auto l = ScreenLayout::compute(width, height, kind, top_width, integer_scale);
  if (l.top_shown) out.push_back({top_rect(l), WHOLE, top});
  if (l.bottom_shown) out.push_back({bottom_rect(l), WHOLE, PICTURE_BOTTOM});
}

bool shows_top(std::uint8_t picture) {
  return picture != PICTURE_BOTTOM;
}

}  // namespace

// Places each screen as one rectangle, starting from a result with neither shown. A kind that
// leaves a screen out keeps its flag false and its rectangle zero, so callers must test the flags
// first.
ScreenLayout ScreenLayout::compute(std::uint32_t width, std::uint32_t height, LayoutKind kind,
                                   float top_width, bool integer_scale) {
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  const auto [l, m] = layout_size(kind, top_width);
  const Canvas c = fit(w, h, l, m, integer_scale);
  const float s = c.s;

  ScreenLayout out;
  auto top = [&](float x, float y, float tw, float th) {
    out.top_shown = true;
    out.top_position = {x, y};
    out.top_size = {tw, th};
  };
  auto bottom = [&](float x, float y, float bw, float bh) {
    out.bottom_shown = true;
    out.bottom_position = {x, y};
    out.bottom_size = {bw, bh};
  };
  const float tw = s * top_width;
  const float sh = SCREEN_HEIGHT * s;

  switch (kind) {
    case LayoutKind::Stacked:
      top(c.ox, c.oy, tw, sh);
      // Centred below the top screen: with a 400-wide top at s = 1.5 the bottom moves right by 1.5
      // * 80 / 2 = 60 pixels.
      bottom(c.ox + s * (l - BOTTOM_WIDTH) / 2.0F, c.oy + sh, BOTTOM_WIDTH * s, sh);
      break;
    case LayoutKind::SideBySide:
      top(c.ox, c.oy, tw, sh);
      bottom(c.ox + tw, c.oy, BOTTOM_WIDTH * s, sh);
      break;
    case LayoutKind::TopOnly:
      top(c.ox, c.oy, tw, sh);
      break;
    case LayoutKind::BottomOnly:
      bottom(c.ox, c.oy, BOTTOM_WIDTH * s, sh);
      break;
    case LayoutKind::LargeTop: {
      // Half the top's scale, floored under integer scaling only from 1 up: s = 3 gives 1, while s
      // = 1 keeps 0.5. The y below lines up the lower edges of both screens whatever b becomes.
      float b = s / 2.0F;
      if (integer_scale && b >= 1.0F) b = std::floor(b);
      top(c.ox, c.oy, tw, sh);
      bottom(c.ox + tw, c.oy + sh - SCREEN_HEIGHT * b, BOTTOM_WIDTH * b, SCREEN_HEIGHT * b);
      break;
    }
    case LayoutKind::BottomOverTop:
      // The bottom screen at 0.9 of its size, centred over the top.
      top(c.ox, c.oy, tw, sh);
      bottom(c.ox + (tw - 288.0F * s) / 2.0F, c.oy + (sh - 216.0F * s) / 2.0F, 288.0F * s,
             216.0F * s);
      break;
    // Only the large crop is reported as the top screen; the two strips come from pieces alone.
    case LayoutKind::Fuse: {
      const auto g = fuse_geometry(c);
      top(g.top.x, g.top.y, g.top.width, g.top.height);
      bottom(g.bottom.x, g.bottom.y, g.bottom.width, g.bottom.height);
      break;
    }
    case LayoutKind::Split:
      top(c.ox, c.oy, WIDE_WIDTH * s, sh);
      // Keeps the bottom screen's 4:3 shape and ends on the canvas's lower edge, as 13 + 227 =
      // 240.
      bottom(c.ox + 62.22222F * s, c.oy + 13.0F * s, 302.66666F * s, 227.0F * s);
      break;
    case LayoutKind::Deck:
      top(c.ox, c.oy, WIDE_WIDTH * s, sh);
      // Centred across the canvas, with 18.67 left on either side, and ending 1.5 above its lower
      // edge.
      bottom(c.ox + 18.67F * s, c.oy + 111.0F * s, 389.33F * s, 127.5F * s);
      break;
    default:
      // The game's own screens: both pictures fill the wide canvas.
      top(c.ox, c.oy, WIDE_WIDTH * s, sh);
      bottom(c.ox, c.oy, WIDE_WIDTH * s, sh);
      break;
  }
  return out;
}

// Builds the list of rectangles to draw for one frame. The two side by side modes list every piece
// twice, first for the left half of the window and then for the right; the other modes list one
// set.
std::vector<LayoutPiece> ScreenLayout::pieces(std::uint32_t width, std::uint32_t height,
                                              LayoutKind kind, float top_width, bool integer_scale,
                                              bool swap_eyes, std::uint8_t stereo_mode,
                                              bool stereo_active) {
  // Without active stereo both eyes show the left picture, which makes swap_eyes irrelevant.
  std::uint8_t e1 = PICTURE_TOP_LEFT;
  std::uint8_t e2 = PICTURE_TOP_LEFT;
  if (stereo_active) {
    e1 = swap_eyes ? PICTURE_TOP_RIGHT : PICTURE_TOP_LEFT;
    e2 = swap_eyes ? PICTURE_TOP_LEFT : PICTURE_TOP_RIGHT;
  }
  const std::uint8_t combined = stereo_active ? PICTURE_TOP_STEREO : PICTURE_TOP_LEFT;

  std::vector<LayoutPiece> out;
  // The longest list is Fuse's four pieces for two eyes.
  out.reserve(8);
  switch (stereo_mode) {
    case STEREO_OFF:
      layout_pieces(out, width, height, kind, top_width, integer_scale, PICTURE_TOP_LEFT);
      break;
    case STEREO_SIDE_BY_SIDE: {
      // The layout is fitted afresh into half the window, so shapes are kept. An odd width leaves
      // the last column uncovered: 1281 gives two halves of 640.
      const std::uint32_t half = width / 2;
      layout_pieces(out, half, height, kind, top_width, integer_scale, e1);
      // The count is taken before the loop because the loop appends to the same list.
      const std::size_t first = out.size();
      for (std::size_t i = 0; i < first; ++i) {
        LayoutPiece p = out[i];
        p.destination.x += static_cast<float>(half);
        if (shows_top(p.picture)) p.picture = e2;
        out.push_back(p);
      }
      break;
    }
    case STEREO_HALF_SIDE_BY_SIDE: {
      // Laid out for the full window and then squeezed across only, heights untouched: a piece at
      // x 40, width 1200 becomes x 20, width 600, and its copy in a 1280-pixel window starts at
      // 660.
      layout_pieces(out, width, height, kind, top_width, integer_scale, e1);
      const float shift = static_cast<float>(width) / 2.0F;
      const std::size_t first = out.size();
      for (std::size_t i = 0; i < first; ++i) {
        out[i].destination.x /= 2.0F;
        out[i].destination.width /= 2.0F;
        LayoutPiece p = out[i];
        p.destination.x += shift;
        if (shows_top(p.picture)) p.picture = e2;
        out.push_back(p);
      }
      break;
    }
    // Anaglyph, interlaced and unknown mode numbers: one set of pieces, with the combined picture
    // when stereo is active.
    default:
      layout_pieces(out, width, height, kind, top_width, integer_scale, combined);
      break;
  }
  return out;
}

// Uses the same fit and fuse_geometry as the Fuse pieces, so the boxes line up with them as long
// as window size and integer_scale are the same.
std::array<LayoutBox, 4> ScreenLayout::wide_pieces(std::uint32_t width, std::uint32_t height,
                                                   bool integer_scale) {
  const Canvas c = fit(static_cast<float>(width), static_cast<float>(height), WIDE_WIDTH,
                       SCREEN_HEIGHT, integer_scale);
  const float s = c.s;
  const auto g = fuse_geometry(c);
  const float b = std::max(std::round(0.45F * s), 1.0F);
  const float v = std::max(std::round(0.35F * s), 1.0F);
  // Widens a rectangle by the border b on all four sides, so a rim stays visible once the picture
  // covers the middle.
  auto grow = [b](Rect r) {
    return Rect{r.x - b, r.y - b, r.width + 2.0F * b, r.height + 2.0F * b};
  };
  constexpr std::array<float, 4> FRAME = {0.45F, 0.39F, 0.25F, 1.0F};
  // The background comes first because it covers the whole canvas. The divider follows, centred on
  // 233.5, midway between the crop's right edge at 231.5 and the column at 235.5. The column's
  // frame spans all three pieces, so its colour also fills the gaps between them.
  return {{
      {{std::round(c.ox), std::round(c.oy), std::round(WIDE_WIDTH * s),
        std::round(SCREEN_HEIGHT * s)},
       {0.065F, 0.072F, 0.095F, 1.0F}},
      {{std::round(c.ox + 233.5F * s - v / 2.0F), std::round(c.oy + 10.0F * s), v,
        std::round(220.0F * s)},
       {0.24F, 0.23F, 0.27F, 1.0F}},
      {grow(g.top), FRAME},
      {grow(g.column), FRAME},
  }};
}

}  // namespace velmor::gpu
