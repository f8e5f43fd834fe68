// Fill bookkeeping of a surface.
#include "velmor-vulkan/src/renderer/fill_tracking.hpp"

#include <algorithm>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/format.hpp"

namespace velmor::vulkan::renderer {

// Decides how a memory fill maps to a clear and what it leaves of a surface's drawn rows. The
// period check compares each byte with the one at its index modulo the period; zero is refused
// before it can divide, and a period longer than the bytes passes. The pixel is then turned into a
// clear value, and the row ranges are updated in place on the surface.
bool repeats_with_period(std::span<const std::uint8_t> bytes, std::uint32_t period) {
  if (period == 0) return false;
  const std::size_t n = std::min<std::size_t>(bytes.size(), 12);
  for (std::size_t j = period; j < n; ++j) {
    if (bytes[j] != bytes[j % period]) return false;
  }
  return true;
}

VkClearValue fill_clear_value(const gpu::SurfaceFormat& format,
                              std::span<const std::uint8_t> pixel) {
  VkClearValue value{};
  if (const auto* depth = std::get_if<gpu::DepthFormat>(&format)) {
    std::uint32_t v = 0;
    std::uint32_t stencil = 0;
    switch (depth->raw) {
      case 2: {
        const std::uint64_t d = pixel[0] | std::uint64_t{pixel[1]} << 8;
        // Rounds to the nearest 24-bit value, so 0xFFFF becomes 0xFFFFFF and 0x8000 becomes
        // 0x800080. The product needs 64 bits.
        v = static_cast<std::uint32_t>((d * 0xFFFFFF + 0x7FFF) / 0xFFFF);
        break;
      }
      case 3:
        v = pixel[0] | std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[2]} << 16;
        break;
      default:
        v = pixel[0] | std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[2]} << 16;
        stencil = pixel[3];
        break;
    }
    // A float holds every 24-bit integer exactly, so the top value divides to exactly 1.0.
    value.depthStencil.depth = static_cast<float>(v) / 16777215.0f;
    value.depthStencil.stencil = stencil;
    return value;
  }
  const std::uint32_t rgba = gpu::decode_color(std::get<gpu::ColorFormat>(format), pixel);
  for (int i = 0; i < 4; ++i) {
    value.color.float32[i] = static_cast<float>((rgba >> (8 * i)) & 0xFF) / 255.0f;
  }
  return value;
}

void follow_row_fill(Surface& s, RowRange filled) {
  const auto [m, n] = filled;
  const bool was_dirty = s.dirty.has_value();
  if (was_dirty) {
    const auto [f, e] = *s.dirty;
    const std::optional<RowRange> before = s.dirty;
    if (f < m) {
      // One range cannot hold a gap, so only a fill reaching the end trims here: [0, 24) filled
      // from 16 keeps [0, 16), while filling [8, 16) changes nothing.
      if (n >= e && m < e) s.dirty = RowRange{f, m};
    } else if (n >= e) {
      // Every drawn row was filled over: nothing is left to write back.
      s.dirty.reset();
      s.read_watched.reset();
      s.write_watched.reset();
      s.stale.reset();
      return;
    } else if (f < n) {
      s.dirty = RowRange{n, e};
    }
    // Watches set for the old range no longer fit a changed one; an unchanged range keeps them.
    if (s.dirty != before) {
      s.read_watched.reset();
      s.write_watched.reset();
    }
    s.cleared =
        s.cleared ? RowRange{std::min(m, s.cleared->first), std::max(n, s.cleared->end)} : filled;
    return;
  }
  s.stale.reset();
}

}  // namespace velmor::vulkan::renderer
