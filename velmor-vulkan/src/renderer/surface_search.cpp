// The texture, display-transfer and framebuffer searches over the renderer's surfaces.
#include "velmor-vulkan/src/renderer/surface_search.hpp"

#include <algorithm>
#include <tuple>

namespace velmor::vulkan::renderer {
namespace {

// A colour surface serves only its own format, while depth kinds 4 and 3 stand in for Rgba8 and
// Rgb8; a depth surface of another kind, such as 2, is refused for every texture format.
bool accepts_format(const gpu::SurfaceFormat& format, gpu::ColorFormat wanted) {
  if (const auto* colour = std::get_if<gpu::ColorFormat>(&format)) return *colour == wanted;
  const std::uint32_t depth = std::get<gpu::DepthFormat>(format).raw;
  return (wanted == gpu::ColorFormat::Rgba8 && depth == 4) ||
         (wanted == gpu::ColorFormat::Rgb8 && depth == 3);
}

// Rows are half-open and compared in 64 bits. The `first < end` test on the dirty range matters
// because an empty range such as [4, 4) would otherwise pass as overlapping [0, 8).
bool dirty_rows_overlap(const Surface& s, std::uint64_t first, std::uint64_t end) {
  return s.dirty && s.dirty->first < s.dirty->end && s.dirty->first < end && first < s.dirty->end;
}

// A byte range of guest memory for the overlap tests, cut to 32 bits.
std::uint32_t overlap_length(std::uint64_t n) {
  // Clamping, not truncating: a length of 0x100000000 cast directly would become 0 and so overlap
  // nothing.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFF));
}

}  // namespace

std::optional<SurfaceAt> find_surface(std::span<const Surface> surfaces, const TextureKey& key) {
  // Bytes in one strip, widened before multiplying so that large widths do not wrap. 32 RGBA8
  // pixels across give 8 * 32 * 4 = 1,024.
  const std::uint64_t strip = std::uint64_t{STRIP_ROWS} * key.width * bytes_per_pixel(key.format);
  // A zero width would make the remainder and division below divide by zero.
  if (strip == 0) return std::nullopt;
  std::optional<SurfaceAt> best;
  std::tuple<bool, bool, std::uint32_t> best_rank{};
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const Surface& s = surfaces[i];
    if (!s.tiled || s.width != key.width || !accepts_format(s.format, key.format)) continue;
    // The address comparison has to come first, since the subtraction is unsigned and would wrap
    // for a surface that starts after the texture.
    if (key.address < s.address || (key.address - s.address) % strip != 0) continue;
    // With 1,024-byte strips, a texture 1,024 bytes into the surface starts at row 8.
    const std::uint64_t first = STRIP_ROWS * ((key.address - s.address) / strip);
    if (first >= s.height) continue;
    const std::uint64_t end = first + key.rows;
    const bool all_rows = end <= s.height;
    if (s.is_depth() && !all_rows) continue;
    // Tuples compare left to right, so holding all rows outweighs drawn rows, and those outweigh
    // height. The `>=` below lets a later equal surface replace the earlier one.
    const std::tuple rank{all_rows, dirty_rows_overlap(s, first, end), s.height};
    if (!best || rank >= best_rank) {
      best = SurfaceAt{i, static_cast<std::uint32_t>(first)};
      best_rank = rank;
    }
  }
  return best;
}

std::optional<TextureSurface> texture_surface_state(std::span<const Surface> surfaces,
                                                    const TextureKey& key) {
  // Only the best-ranked surface is examined from here on; when it is refused, no lower-ranked one
  // is tried.
  const std::optional<SurfaceAt> at = find_surface(surfaces, key);
  if (!at) return std::nullopt;
  const Surface& s = surfaces[at->index];
  const std::uint64_t first = at->first_row;
  const std::uint64_t end = first + key.rows;
  if (s.cleared) {
    // Cuts the cleared rows to those the texture uses: rows 8-16 cleared under a texture over rows
    // 4-12 leave 8-12. A clear outside the texture leaves `from >= to` and is ignored.
    const std::uint64_t from = std::max<std::uint64_t>(s.cleared->first, first);
    const std::uint64_t to = std::min<std::uint64_t>(s.cleared->end, end);
    if (from < to) {
      if (!s.valid) return std::nullopt;
      const std::uint64_t start = s.address + from * s.stride();
      if (start <= 0xFFFFFFFF) {
        const auto start32 = static_cast<std::uint32_t>(start);
        const std::uint32_t len = overlap_length((to - from) * s.stride());
        for (std::size_t i = 0; i < surfaces.size(); ++i) {
          // The surface's own dirty rows are no conflict with itself, so its index is skipped.
          if (i != at->index && surfaces[i].dirty_overlap(start32, len)) return std::nullopt;
        }
      }
    }
  }
  // `stale` counts bytes from the surface's start, so the texture's rows are turned into offsets
  // without adding the address. Ranges that merely touch do not conflict.
  if (s.stale) {
    const std::uint64_t from = first * s.stride();
    const std::uint64_t to = end * s.stride();
    if (s.stale->start < to && from < s.stale->end) return std::nullopt;
  }
  // The dirty flag speaks for the whole surface, not just for the rows the texture covers.
  return TextureSurface{at->index, at->first_row, s.dirty.has_value()};
}

std::optional<ContainingSurface> best_surface_containing(std::span<const Surface> surfaces,
                                                         const ContainingQuery& q) {
  if (q.unit_bytes == 0) return std::nullopt;
  std::optional<ContainingSurface> best;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const Surface& s = surfaces[i];
    // Formats must be identical here, so unlike in find_surface a depth surface never stands in
    // for a colour one.
    if (s.format != q.format || s.tiled != q.tiled || s.width != q.width) continue;
    if (s.address > q.address || (q.address - s.address) % q.unit_bytes != 0) continue;
    // The division is exact because of the remainder test above. A buffer 256 bytes in, with
    // 64-byte units of one row, starts at row 4.
    const std::uint64_t first = (q.address - s.address) / q.unit_bytes * q.unit_rows;
    if (first + q.rows_needed > s.height) continue;
    // Only `rows_to_test` rows count as drawn, which can be fewer than the rows that must fit.
    const bool drawn = dirty_rows_overlap(s, first, first + q.rows_to_test);
    if (!best || std::tuple{drawn, s.height} >= std::tuple{best->drawn, best->height}) {
      best = ContainingSurface{drawn, s.height, i, static_cast<std::uint32_t>(first)};
    }
  }
  return best;
}

std::optional<FramebufferMatch> framebuffer_surface(std::span<const Surface> surfaces,
                                                    const FramebufferKey& key, base::Bytes bytes) {
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const Surface& s = surfaces[i];
    if (s.tiled || s.format != gpu::SurfaceFormat{key.format} || s.width != key.width ||
        s.width < key.min_width || s.address > key.address) {
      continue;
    }
    const std::uint64_t stride = s.stride();
    // The zero test guards the remainder and the division that follow.
    if (stride == 0 || (key.address - s.address) % stride != 0) continue;
    const std::uint64_t first = (key.address - s.address) / stride;
    if (first + key.rows > s.height) continue;
    // Dirty rows anywhere in the surface settle it without looking at `bytes`; otherwise the
    // framebuffer's rows, as offsets into the surface, are compared with its kept contents.
    const bool equal = s.dirty.has_value() ||
                       s.write_matches_contents(first * stride, (first + key.rows) * stride, bytes);
    // Returns even when `equal` is false, so a later surface with matching contents is not
    // considered.
    return FramebufferMatch{i, static_cast<std::uint32_t>(first), equal};
  }
  return std::nullopt;
}

}  // namespace velmor::vulkan::renderer
