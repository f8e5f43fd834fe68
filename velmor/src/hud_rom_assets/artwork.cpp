// Composing the supported game's icon. Every failure is silent: no picture, or the gradient in
// place of the scene.
#include "velmor/src/hud_rom_assets/artwork.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/hud_rom_assets/cgfx.hpp"
#include "velmor/src/hud_rom_assets/darc.hpp"
#include "velmor/src/hud_rom_assets/lz11.hpp"
#include "velmor/src/icon_upscale/edge_smooth.hpp"
#include "velmor/src/icon_upscale/lanczos.hpp"

namespace velmor::hud_rom_assets {
namespace {

using icon_upscale::to_byte;

// The order is the priority: when a game holds several of these folders, the first one listed
// wins. The array has static lifetime, so the span from known_regions stays valid.
constexpr std::array<const char*, 5> REGIONS = {"us", "eu_en", "eu", "jp", "us_en"};

// Asks only whether the file is listed; its content is not read, so a region can pass here and
// still fail in read_logo.
bool has_probe(const fs::RomFs& romfs, const std::string& region) {
  return romfs.find_file(region + "/info/common.zrc").has_value();
}

// Brightness from 0 to 765, the scale on which matte_logo's limits 12, 25 and 48 are set. The
// caller keeps x and y inside the image.
std::uint32_t sum_rgb(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + image.at(x, y);
  return std::uint32_t{p[0]} + p[1] + p[2];
}

// Flips left to right by copying whole 4-byte pixels: in a picture 4 wide, column 0 takes column
// 3. It reads from the input and writes to a copy, so no pixel is overwritten before it is read.
RgbaImage mirrored(const RgbaImage& image) {
  RgbaImage out = image;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::copy_n(image.pixels.begin() + static_cast<long>(image.at(image.width - 1 - x, y)), 4,
                  out.pixels.begin() + static_cast<long>(out.at(x, y)));
    }
  }
  return out;
}

// One cloud placed in the scene. stage_scene fills it by position, so a change in the order of the
// fields silently changes the meaning of its numbers.
struct Overlay {
  bool mirror;
  std::uint32_t width, height, margin;
  std::int32_t x, y;
  std::uint32_t tint;
};

// Feathering comes after the resize, so `margin` counts pixels of the scene and not of the cloud
// texture. The scene is changed in place, and later overlays blend over earlier ones.
void draw_overlay(RgbaImage& scene, const RgbaImage& cloud, const Overlay& o) {
  const RgbaImage source = o.mirror ? mirrored(cloud) : cloud;
  draw_image_over(scene, feather_edges(resize_bilinear(source, o.width, o.height), o.margin), o.x,
                  o.y, o.tint);
}

}  // namespace

std::span<const char* const> known_regions() {
  return REGIONS;
}

std::optional<std::string> find_region(const fs::RomFs& romfs, bool scan) {
  for (const char* region : REGIONS) {
    if (has_probe(romfs, region)) return std::string(region);
  }
  if (!scan) return std::nullopt;
  auto top = romfs.root();
  if (!top) return std::nullopt;
  auto dirs = romfs.dirs_in(*top);
  if (!dirs) return std::nullopt;
  // When the top directory has a child with an empty name, that child's folders are searched in
  // place of the top's own.
  const auto unnamed = std::find_if(dirs->begin(), dirs->end(),
                                    [](const fs::RomfsDirEntry& d) { return d.name.empty(); });
  if (unnamed != dirs->end()) {
    auto inner = romfs.dirs_in(*unnamed);
    if (!inner) return std::nullopt;
    // `unnamed` points into the list replaced here, so it must not be used after this line.
    dirs = std::move(inner);
  }
  for (const fs::RomfsDirEntry& d : *dirs) {
    // The probe path starts with the folder's own name, even when the folder was found below the
    // empty-named directory.
    if (!d.name.empty() && has_probe(romfs, d.name)) return d.name;
  }
  return std::nullopt;
}

// Unwraps one layer at a time: LZ11 file, DARC archive, CGFX container, texture. A failure in the
// outer layers gives none, but a texture that is missing or does not decode only moves on to the
// next name.
std::optional<RgbaImage> read_logo(std::span<const std::uint8_t> image, const fs::RomFs& romfs,
                                   const std::string& region) {
  const auto archive = read_romfs_file_lz11(image, romfs, region + "/info/a010.zrc");
  if (!archive) return std::nullopt;
  const auto cgfx = find_darc_file(*archive, "info/00.bcres");
  if (!cgfx) return std::nullopt;
  for (const char* name : {"FB_020", "FB_001", "FB_000"}) {
    if (auto texture = read_cgfx_texture(*cgfx, name)) return std::move(*texture);
  }
  return std::nullopt;
}

std::vector<bool> backdrop_mask(const RgbaImage& logo) {
  const std::uint32_t w = logo.width;
  const std::uint32_t h = logo.height;
  std::vector<bool> mask(std::size_t{w} * h, false);
  const auto dark = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = logo.pixels.data() + logo.at(x, y);
    // Two limits: each channel below 19, and red plus green below 29. So (14, 14, 18) is dark,
    // while (18, 18, 0) is not, its sum being 36.
    return std::max({p[0], p[1], p[2]}) < 19 && p[0] + p[1] < 29;
  };
  std::deque<std::pair<std::uint32_t, std::uint32_t>> queue;
  // The flag is set when a pixel is queued, not when it is taken out, so each pixel enters the
  // queue at most once and the fill ends. Dark areas enclosed by the logo are never reached and
  // stay part of it.
  const auto seed = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = std::size_t{y} * w + x;
    if (mask[i] || !dark(x, y)) return;
    mask[i] = true;
    queue.emplace_back(x, y);
  };
  for (std::uint32_t x = 0; x < w; ++x) {
    seed(x, 0);
    if (h > 0) seed(x, h - 1);
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    seed(0, y);
    if (w > 0) seed(w - 1, y);
  }
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    // The coordinates are unsigned, so the bounds are tested before the step; 0 - 1 would wrap to
    // a huge column. Diagonals are not followed, so the fill cannot slip through an outline whose
    // pixels touch only at the corners.
    if (x > 0) seed(x - 1, y);
    if (x + 1 < w) seed(x + 1, y);
    if (y > 0) seed(x, y - 1);
    if (y + 1 < h) seed(x, y + 1);
  }
  return mask;
}

// `mask` must hold one flag a pixel, row by row, for this same logo, as backdrop_mask returns it.
// Coordinates are signed here because the neighbour loops step to -1.
RgbaImage matte_logo(const RgbaImage& logo, const std::vector<bool>& mask) {
  const std::int64_t w = logo.width;
  const std::int64_t h = logo.height;
  RgbaImage out = RgbaImage::blank(logo.width, logo.height);
  const auto background = [&](std::int64_t x, std::int64_t y) {
    return static_cast<bool>(mask[static_cast<std::size_t>(y * w + x)]);
  };
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      const auto ux = static_cast<std::uint32_t>(x);
      const auto uy = static_cast<std::uint32_t>(y);
      std::uint8_t* dst = out.pixels.data() + out.at(ux, uy);
      if (background(x, y)) continue;
      const std::uint8_t* src = logo.pixels.data() + logo.at(ux, uy);
      bool edge = false;
      for (std::int64_t dy = -1; dy <= 1 && !edge; ++dy) {
        for (std::int64_t dx = -1; dx <= 1 && !edge; ++dx) {
          const std::int64_t nx = x + dx;
          const std::int64_t ny = y + dy;
          // Any of the eight neighbours counts, diagonals included. Positions outside the picture
          // do not, so a logo pixel at the border is no edge for that reason alone.
          edge = nx >= 0 && ny >= 0 && nx < w && ny < h && background(nx, ny);
        }
      }
      if (!edge) {
        std::copy_n(src, 3, dst);
        dst[3] = 255;
        continue;
      }
      const std::uint32_t s = sum_rgb(logo, ux, uy);
      // Edge pixels this dark are dropped like background; their colour would be mostly noise once
      // divided by a small alpha.
      if (s < 25) continue;
      // The brightest sum in the 5 x 5 square around the pixel, background left out. The pixel
      // itself is included, so m is at least s.
      std::uint32_t m = 0;
      for (std::int64_t ny = std::max<std::int64_t>(y - 2, 0); ny <= std::min(y + 2, h - 1); ++ny) {
        for (std::int64_t nx = std::max<std::int64_t>(x - 2, 0); nx <= std::min(x + 2, w - 1);
             ++nx) {
          if (!background(nx, ny)) {
            m = std::max(
                m, sum_rgb(logo, static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny)));
          }
        }
      }
      // Nearly as bright as its surroundings means a solid part of the logo, not a blend with the
      // dark background.
      if (m <= s + 48) {
        std::copy_n(src, 3, dst);
        dst[3] = 255;
        continue;
      }
      // Treats the pixel as its neighbourhood's colour faded towards black: s = 112 and m = 412
      // give 100 / 400 = 0.25. The test above leaves m over 73, so the divisor cannot be zero. The
      // lower bound 0.12 limits the brightening below to about 8.3 times.
      const float a = std::clamp((static_cast<float>(s) - 12.0F) / (static_cast<float>(m) - 12.0F),
                                 0.12F, 1.0F);
      // Dividing by alpha undoes the fade, so drawing with that alpha does not darken the edge
      // twice: at 0.25 a channel of 40 becomes 160.
      for (std::size_t c = 0; c < 3; ++c) dst[c] = to_byte(static_cast<float>(src[c]) / a);
      dst[3] = to_byte(a * 255.0F);
    }
  }
  return out;
}

RgbaImage trim_logo(const RgbaImage& matte) {
  // Finds the leftmost column and the topmost row separately, so they may come from different
  // pixels: hits at (5, 1) and (2, 9) give (2, 1). None when no pixel reaches `alpha`.
  const auto first_at =
      [](const RgbaImage& image,
         std::uint8_t alpha) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    std::optional<std::uint32_t> column;
    std::optional<std::uint32_t> row;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        if (image.pixels[image.at(x, y) + 3] < alpha) continue;
        column = std::min(column.value_or(x), x);
        row = std::min(row.value_or(y), y);
      }
    }
    if (!column) return std::nullopt;
    return std::pair{*column, *row};
  };
  RgbaImage trimmed = matte;
  // With the first strong pixel in column 10 the cut is at column 8, and never before 0. The right
  // and bottom margins stay, so they still count towards the width that scale_logo scales by.
  if (const auto at = first_at(trimmed, 12)) {
    const std::uint32_t x = at->first >= 2 ? at->first - 2 : 0;
    const std::uint32_t y = at->second >= 2 ? at->second - 2 : 0;
    trimmed = crop_image(trimmed, x, y, trimmed.width - x, trimmed.height - y);
  }
  // Runs on the result of the first cut, so it only removes what is left of the margin: if column
  // 9 of that example has alpha 9, one more column goes. A picture with no alpha of 8 or more
  // keeps its size.
  if (const auto at = first_at(trimmed, 8)) {
    if (trimmed.width > at->first && trimmed.height > at->second) {
      trimmed = crop_image(trimmed, at->first, at->second, trimmed.width - at->first,
                           trimmed.height - at->second);
    }
  }
  return trimmed;
}

// The textures sit one archive deeper than the logo's: a DARC inside the DARC. Only the backdrop
// is required; a cloud that cannot be read just leaves out its overlays.
std::optional<RgbaImage> stage_scene(std::span<const std::uint8_t> image, const fs::RomFs& romfs,
                                     const std::string& region) {
  const auto archive = read_romfs_file_lz11(image, romfs, region + "/stage/a0101.zrc");
  if (!archive) return std::nullopt;
  const auto bind = find_darc_file(*archive, "stage/bind00.arc");
  if (!bind) return std::nullopt;
  const auto cgfx = find_darc_file(*bind, "bind/00.bcres");
  if (!cgfx) return std::nullopt;
  const auto backdrop = read_cgfx_texture(*cgfx, "a01m01_bg00");
  if (!backdrop) return std::nullopt;
  RgbaImage scene = resize_bilinear(*backdrop, SCENE_WIDTH, SCENE_HEIGHT);
  if (const auto cloud = read_cgfx_texture(*cgfx, "a01m01_kumo00")) {
    draw_overlay(scene, *cloud, {false, 280, 210, 24, 24, 126, 0xFFFFFF76});
    // The same cloud mirrored, a little larger and further right, at x = 336 and y = 116, with a
    // feathered margin of 24.
    draw_overlay(scene, *cloud, {true, 300, 220, 24, 336, 116, 0xFFFFFF6C});
  }
  if (const auto cloud = read_cgfx_texture(*cgfx, "a01m01_kumo01")) {
    draw_overlay(scene, *cloud, {false, 340, 230, 28, 150, 134, 0xFFFFFF58});
  }
  return scene;
}

RgbaImage fallback_scene() {
  constexpr std::array<std::array<float, 3>, 4> STOPS = {{
      {28, 92, 178},
      {72, 152, 224},
      {152, 210, 244},
      {116, 198, 196},
  }};
  RgbaImage scene = RgbaImage::blank(SCENE_WIDTH, SCENE_HEIGHT);
  for (std::uint32_t r = 0; r < SCENE_HEIGHT; ++r) {
    // Spreads the rows over the three spans between four stops: row 0 gives 0 and row 359 gives 3.
    // The 359 is SCENE_HEIGHT - 1 written out, so it must change along with that constant.
    const float t = static_cast<float>(r) / 359.0F * 3.0F;
    // Capped at 2 so that the last row, where t is 3, still has a stop k + 1 to blend with; it
    // gets k = 2 and f = 1. Row 180 gives t of about 1.504, so k = 1 and red is 72 + 80 * 0.504,
    // about 112.
    const auto k = static_cast<std::size_t>(std::min(std::floor(t), 2.0F));
    const float f = std::clamp(t - static_cast<float>(k), 0.0F, 1.0F);
    std::array<std::uint8_t, 4> colour{0, 0, 0, 255};
    for (std::size_t c = 0; c < 3; ++c) {
      colour[c] = to_byte(STOPS[k][c] + (STOPS[k + 1][c] - STOPS[k][c]) * f);
    }
    for (std::uint32_t x = 0; x < SCENE_WIDTH; ++x) {
      std::copy(colour.begin(), colour.end(),
                scene.pixels.begin() + static_cast<long>(scene.at(x, r)));
    }
  }
  return scene;
}

// Expects the scene at 640 x 360: the crop starts at (640 - 360) / 2 = 140, and nothing here
// adapts to another size.
RgbaImage grade_square(const RgbaImage& scene) {
  RgbaImage square =
      icon_upscale::resize_lanczos3(crop_image(scene, 140, 0, 360, 360), ICON_SIDE, ICON_SIDE);
  for (std::size_t i = 0; i < square.pixels.size(); i += 4) {
    std::uint8_t* p = square.pixels.data() + i;
    // Taken before the channels are overwritten, since all three are pushed away from this one
    // brightness. For (200, 100, 50) it is 124.2; red becomes (75.8 * 1.12 + 124.2) * 1.03, about
    // 215, and blue drops to about 42. Greys only get brighter.
    const float l = 0.299F * static_cast<float>(p[0]) + 0.587F * static_cast<float>(p[1]) +
                    0.114F * static_cast<float>(p[2]);
    for (std::size_t c = 0; c < 3; ++c) {
      p[c] = to_byte(((static_cast<float>(p[c]) - l) * 1.12F + l) * 1.03F);
    }
    p[3] = 255;
  }
  return square;
}

std::optional<RgbaImage> scale_logo(const RgbaImage& trimmed) {
  // Width and height are kept at 1 or more, so an empty picture cannot divide by zero. A logo of
  // 512 x 200 becomes 256 x 100.
  const float w = static_cast<float>(std::max<std::uint32_t>(trimmed.width, 1));
  const float h = std::max(1.0F, std::round(static_cast<float>(trimmed.height) * 256.0F / w));
  // Compared while still a float, before the cast to an integer, which is undefined for values out
  // of range. A strip of 20 x 200 would be 2560 high and is refused.
  if (h > static_cast<float>(CGFX_SIDE_MAX)) return std::nullopt;
  const RgbaImage scaled =
      icon_upscale::resize_lanczos3(trimmed, ICON_SIDE, static_cast<std::uint32_t>(h));
  return icon_upscale::sharpen_icon(scaled, 0.42F, 3.0F);
}

std::vector<float> logo_shadow(const RgbaImage& logo) {
  std::vector<float> grid(BLUR_SIDE * BLUR_SIDE, 0.0F);
  // Starting at row 2 keeps `y - 2` from wrapping and puts logo row 0 on grid row 2. Logo parts
  // beyond the grid are left out, and an opaque pixel gives about 0.27 before the blur.
  for (std::uint32_t y = 2; y < BLUR_SIDE && y - 2 < logo.height; ++y) {
    for (std::uint32_t x = 0; x < BLUR_SIDE && x < logo.width; ++x) {
      grid[std::size_t{y} * BLUR_SIDE + x] =
          static_cast<float>(logo.pixels[logo.at(x, y - 2) + 3]) / 255.0F * 0.27450982F;
    }
  }
  return box_blur_256(box_blur_256(grid));
}

// Paints the shadow first and the logo over it. `shadow` must be a BLUR_SIDE square grid as
// logo_shadow returns it, and `square` no larger than that, because the lookup is not
// bounds-checked.
RgbaImage compose_icon(const RgbaImage& square, const RgbaImage& logo,
                       const std::vector<float>& shadow) {
  constexpr std::array<float, 3> SHADE = {10.0F, 18.0F, 40.0F};
  RgbaImage out = square;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint8_t* p = out.pixels.data() + out.at(x, y);
      const float s = shadow[std::size_t{y} * BLUR_SIDE + x];
      if (s > 0.001F) {
        for (std::size_t c = 0; c < 3; ++c) {
          p[c] = to_byte((1.0F - s) * static_cast<float>(p[c]) + s * SHADE[c]);
        }
      }
      // The logo is drawn two rows higher than it is stored: its row 10 lands on row 8, while its
      // shadow was laid around row 12.
      if (y + 2 < logo.height && x < logo.width) {
        const std::uint8_t* l = logo.pixels.data() + logo.at(x, y + 2);
        const float a = static_cast<float>(l[3]) / 255.0F;
        if (a > 0.001F) {
          for (std::size_t c = 0; c < 3; ++c) {
            // Ordinary blending by the logo's alpha: at alpha 51, which is 0.2, a logo value of
            // 200 over 100 gives 120.
            p[c] = to_byte(static_cast<float>(p[c]) * (1.0F - a) + static_cast<float>(l[c]) * a);
          }
          p[3] = 255;
        }
      }
    }
  }
  return out;
}

// The region and the logo are required and read first, so a game without them costs no work on the
// scene. The scene has a substitute and cannot make the icon fail.
std::optional<RgbaImage> extract_hud_assets(const fs::GameImage& game) {
  if (!game.romfs || !game.image) return std::nullopt;
  const fs::RomFs& romfs = *game.romfs;
  const std::span<const std::uint8_t> image = game.image->bytes();
  const auto region = find_region(romfs, true);
  if (!region) return std::nullopt;
  const auto logo = read_logo(image, romfs, *region);
  if (!logo) return std::nullopt;
  // The mask is made from the same logo it is applied to, which keeps their sizes equal. Trimming
  // comes before scaling so that the left and top margins take up none of the 256 columns.
  const auto scaled = scale_logo(trim_logo(matte_logo(*logo, backdrop_mask(*logo))));
  if (!scaled) return std::nullopt;
  auto scene = stage_scene(image, romfs, *region);
  if (!scene) scene = fallback_scene();
  return compose_icon(grade_square(*scene), *scaled, logo_shadow(*scaled));
}

}  // namespace velmor::hud_rom_assets
