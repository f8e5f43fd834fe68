// The draw's target from its registers.
#include "velmor-gpu/src/raster/draw_target.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::gpu::raster {
namespace {

// Indexed by the three-bit code. Codes 4 to 7 share Rgba4, so each possible code has an entry.
constexpr std::array<ColorFormat, 8> COLOR_BUFFER_FORMATS{
    ColorFormat::Rgba8, ColorFormat::Rgb8,  ColorFormat::Rgb5A1, ColorFormat::Rgb565,
    ColorFormat::Rgba4, ColorFormat::Rgba4, ColorFormat::Rgba4,  ColorFormat::Rgba4,
};

// First register of each texture unit's block. Size sits at +1 and address at +4; the format is at
// +5 for units 1 and 2, but in 0x8E for unit 0.
constexpr std::array<std::uint32_t, 3> UNIT_BASE{0x81, 0x91, 0x99};

std::uint32_t clamp_to_u32(std::int64_t v, std::uint32_t high) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, high));
}

}  // namespace

ColorFormat color_buffer_format(std::uint32_t reg117) {
  return COLOR_BUFFER_FORMATS[(reg117 >> 16) & 7];
}

// The limits are tested before the cast, since converting an out-of-range float to an integer is
// undefined. As a float the upper limit becomes 2147483648, so >= also catches the values that
// round up to it.
std::int64_t round_saturated(float v) {
  if (std::isnan(v)) return 0;
  constexpr auto low = static_cast<float>(std::numeric_limits<std::int32_t>::min());
  constexpr auto high = static_cast<float>(std::numeric_limits<std::int32_t>::max());
  if (v <= low) return std::numeric_limits<std::int32_t>::min();
  if (v >= high) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(std::round(v));
}

std::optional<DrawTargetSetup> draw_target_setup(std::span<const std::uint32_t> regs,
                                                 std::uint32_t linear_heap_base) {
  DrawTargetSetup s;
  s.viewport = Viewport::from_regs(regs);
  const Viewport& v = s.viewport;
  // Written as a negated > so that NaN is refused together with zero and negative sizes.
  if (!(v.width > 0.0F) || !(v.height > 0.0F)) return std::nullopt;
  // The register holds the address in units of 8 bytes: 0x03000000 stands for 0x18000000.
  s.raw_color_address = (regs[0x11D] << 3) & 0x7FFFFFF8;
  const std::uint32_t dimensions = regs[0x11E];
  s.framebuffer_width = dimensions & 0x7FF;
  // The height is stored less one, so 399 means 400 rows; the width is stored as it is.
  s.framebuffer_height = ((dimensions >> 12) & 0x3FF) + 1;

  DrawTarget& t = s.target;
  t.color_address = to_guest_address(s.raw_color_address, linear_heap_base);
  t.color_format = color_buffer_format(regs[0x117]);
  // The guest sized its buffer by the framebuffer: a viewport reaching past it is clipped,
  // never allowed to widen the rows or the stride.
  t.width = s.framebuffer_width;
  t.height = s.framebuffer_height;
  t.clip_x0 = clamp_to_u32(round_saturated(v.x), t.width);
  t.clip_y0 = clamp_to_u32(round_saturated(v.y), t.height);
  // The far edge is rounded from the sum, not from the width alone. With x -16 and width 64 the
  // clip runs from 0 to 48. A viewport wholly outside clamps both edges to the same value and
  // leaves an empty clip.
  t.clip_x1 = clamp_to_u32(round_saturated(v.x + v.width), t.width);
  t.clip_y1 = clamp_to_u32(round_saturated(v.y + v.height), t.height);
  return s;
}

std::optional<TextureRange> texture_guest_range(std::span<const std::uint32_t> regs,
                                                std::uint32_t linear_heap_base, std::size_t unit) {
  // The unit is checked first, which keeps the shift and the table index in range.
  if (unit >= UNIT_BASE.size() || (regs[0x80] & (1u << unit)) == 0) return std::nullopt;
  const std::uint32_t base = UNIT_BASE[unit];
  const std::uint32_t size = regs[base + 1];
  const std::uint64_t width = (size >> 16) & 0x7FF;
  const std::uint64_t height = size & 0x7FF;
  const std::uint32_t raw = (regs[base + 4] << 3) & 0x7FFFFFF8;
  if (width == 0 || height == 0 || raw == 0) return std::nullopt;
  const std::uint32_t format = unit == 0 ? regs[0x8E] : regs[base + 5];
  const std::uint64_t bits = width * height * bits_per_texel(texture_format_from(format));
  // Adding 4 rounds a leftover half byte up: one 4-bit texel gives (4 + 4) / 8 = 1 byte, while
  // 1024 bits still give 128.
  return TextureRange{to_guest_address(raw, linear_heap_base), (bits + 4) / 8};
}

}  // namespace velmor::gpu::raster
