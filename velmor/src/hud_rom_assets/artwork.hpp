// The supported game's window icon composed from its own logo and first stage's scenery, and
// the steps it is made of.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-fs/src/romfs.hpp"
#include "velmor/src/hud_rom_assets/image_ops.hpp"

namespace velmor::fs {
struct GameImage;
}

namespace velmor::hud_rom_assets {

inline constexpr std::uint32_t SCENE_WIDTH = 640;
inline constexpr std::uint32_t SCENE_HEIGHT = 360;
inline constexpr std::uint32_t ICON_SIDE = 256;

// The region folders tried first, in order.
[[nodiscard]] std::span<const char* const> known_regions();

// The first known region holding "{}/info/common.zrc"; else, with `scan`, the first named
// subdirectory of the top directory that holds it.
[[nodiscard]] std::optional<std::string> find_region(const fs::RomFs& romfs, bool scan);

// The logo texture: FB_020, else FB_001, else FB_000 of the region's info archive.
[[nodiscard]] std::optional<RgbaImage> read_logo(std::span<const std::uint8_t> image,
                                                 const fs::RomFs& romfs, const std::string& region);

// Dark pixels reachable from the border through 4-neighbours, one flag a pixel.
[[nodiscard]] std::vector<bool> backdrop_mask(const RgbaImage& logo);

// The logo cut out of its background: background clear, inner pixels opaque, edge pixels
// given an alpha by their brightness against their neighbourhood's brightest.
[[nodiscard]] RgbaImage matte_logo(const RgbaImage& logo, const std::vector<bool>& mask);

// The left and top margins cut: to 2 pixels before alpha 12, then to alpha 8.
[[nodiscard]] RgbaImage trim_logo(const RgbaImage& matte);

// The region's first stage backdrop at 640 x 360 with its cloud overlays; none when the
// archive, its inner archives or the backdrop cannot be read.
[[nodiscard]] std::optional<RgbaImage> stage_scene(std::span<const std::uint8_t> image,
                                                   const fs::RomFs& romfs,
                                                   const std::string& region);

// The blue vertical gradient in place of the scene.
[[nodiscard]] RgbaImage fallback_scene();

// The scene's centre square at 256 x 256, its colours graded, opaque.
[[nodiscard]] RgbaImage grade_square(const RgbaImage& scene);

// The trimmed logo scaled to 256 wide and sharpened; none when it would be taller than the
// largest side a texture has (2048), which no logo of the game comes near.
[[nodiscard]] std::optional<RgbaImage> scale_logo(const RgbaImage& trimmed);

// The logo's drop shadow, 2 rows below it, blurred twice.
[[nodiscard]] std::vector<float> logo_shadow(const RgbaImage& logo);

// The shadow and the logo (its first two rows cut off) over the square.
[[nodiscard]] RgbaImage compose_icon(const RgbaImage& square, const RgbaImage& logo,
                                     const std::vector<float>& shadow);

// The 256 x 256 opaque icon, or none when the game's region or logo cannot be read.
[[nodiscard]] std::optional<RgbaImage> extract_hud_assets(const fs::GameImage& game);

}  // namespace velmor::hud_rom_assets
