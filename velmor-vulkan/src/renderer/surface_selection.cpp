// The selection functions over the renderer's surfaces, their log texts, and invalidation.
#include "velmor-vulkan/src/renderer/surface_selection.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-gpu/src/texture_format.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Empty ranges overlap nothing.
bool byte_ranges_overlap(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
  // The first two tests are what excludes empty ranges: [5, 5) against [0, 8) would pass the last
  // two. Ranges that only touch do not overlap.
  return a0 < a1 && b0 < b1 && a0 < b1 && b0 < a1;
}

bool surface_bytes_overlap(const Surface& s, std::uint32_t start, std::uint32_t len) {
  // Widening `start` before the addition keeps a range near the top of the address space from
  // wrapping: 0xFFFFFFF0 + 0x20 would otherwise end at 0x10.
  return byte_ranges_overlap(s.address, s.end_address(), start, std::uint64_t{start} + len);
}

// Calls `pick` once per surface in index order, which is what makes the returned lists ascending.
template <class Pick>
SurfaceList pick_surfaces(std::span<const Surface> surfaces, Pick pick) {
  SurfaceList picked;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    if (pick(surfaces[i])) picked.push_back(i);
  }
  return picked;
}

}  // namespace

SurfaceList surfaces_overlapping(std::span<const Surface> surfaces, std::uint32_t start,
                                 std::uint32_t len) {
  return pick_surfaces(surfaces,
                       [&](const Surface& s) { return surface_bytes_overlap(s, start, len); });
}

SurfaceList depth_surfaces_overlapping(std::span<const Surface> surfaces, std::uint32_t start,
                                       std::uint32_t len) {
  return pick_surfaces(surfaces, [&](const Surface& s) {
    return s.is_depth() && surface_bytes_overlap(s, start, len);
  });
}

SurfaceList dirty_overlapping(std::span<const Surface> surfaces, const SurfaceList& list,
                              std::uint32_t start, std::uint32_t len) {
  SurfaceList picked;
  for (const std::size_t i : list) {
    // The index is checked before use, so a list made for a longer set of surfaces is tolerated.
    // The result keeps the order of `list`.
    if (i < surfaces.size() && surfaces[i].dirty_overlap(start, len)) picked.push_back(i);
  }
  return picked;
}

SurfaceList dirty_surfaces(std::span<const Surface> surfaces) {
  return pick_surfaces(surfaces, [](const Surface& s) { return s.dirty.has_value(); });
}

SurfaceList dirty_color_surfaces(std::span<const Surface> surfaces,
                                 std::span<const gpu::GuestRange> ranges) {
  return pick_surfaces(surfaces, [&](const Surface& s) {
    if (s.is_depth() || !s.dirty) return false;
    // The empty test is needed because any_of over no ranges is false, which would pick nothing
    // instead of every dirty colour surface.
    return ranges.empty() || std::ranges::any_of(ranges, [&](const gpu::GuestRange& r) {
             return s.dirty_overlap(r.address, r.size);
           });
  });
}

bool fill_needs_write_back(const Surface& s, std::uint32_t start, std::uint32_t len,
                           std::uint64_t fill_end, std::uint32_t pattern_width) {
  // Without drawn bytes under the fill there is nothing to save, whatever the pattern or the
  // strips.
  if (!s.dirty_overlap(start, len)) return false;
  // Wholly inside the fill: the GPU clears the whole surface.
  if (s.address >= start && fill_end >= s.end_address()) return false;
  // The pattern must repeat evenly within a pixel for one clear value to reproduce it. Two bytes
  // fit a 4-byte pixel, but in 3-byte pixels they would give neighbouring pixels different values.
  // The zero test guards the remainder.
  if (pattern_width == 0 || s.bytes_per_pixel() % pattern_width != 0) return true;
  // The last condition is that the range maps to tile rows; when it does not, as for part of a
  // strip, the surface is written back.
  return !s.tile_rows_of_range(start, len).has_value();
}

SurfaceList fill_write_back_candidates(std::span<const Surface> surfaces, std::uint32_t start,
                                       std::uint32_t len, std::uint64_t fill_end,
                                       std::uint32_t pattern_width) {
  return pick_surfaces(surfaces, [&](const Surface& s) {
    return fill_needs_write_back(s, start, len, fill_end, pattern_width);
  });
}

void mark_stale_or_keep(std::span<Surface> surfaces, SurfaceList& list, std::uint32_t start,
                        std::uint32_t len) {
  // The predicate also does the marking: returning true removes the index after its surface was
  // updated, returning false keeps it for a write-back and leaves the surface untouched.
  std::erase_if(list, [&](std::size_t i) {
    if (i >= surfaces.size()) return true;
    Surface& s = surfaces[i];
    const std::uint64_t fill_end = std::uint64_t{start} + len;
    // Cut to the surface's end, so the stale range never reaches past it: a fill of [0x5F0, 0x6F0)
    // over a 0x600-byte surface ends at 0x600.
    const std::uint64_t end = std::min(fill_end, s.end_address());
    const auto to = static_cast<std::uint32_t>(end > s.address ? end - s.address : 0);
    // Offsets count from the surface's start, and a fill that begins before it starts at 0 instead
    // of wrapping.
    const std::uint32_t from = start > s.address ? start - s.address : 0;
    // A second stale range cannot be kept apart from the first: write back before this fill.
    if (s.stale && (s.stale->end < from || to < s.stale->start)) return false;
    s.stale = s.stale ? ByteRange{std::min(s.stale->start, from), std::max(s.stale->end, to)}
                      : ByteRange{from, to};
    // Guest memory is about to differ from the surface, so it no longer counts as agreeing with
    // it.
    s.valid = false;
    return true;
  });
}

std::vector<std::string> describe_surfaces(std::span<const Surface> surfaces,
                                           const SurfaceList& list) {
  std::vector<std::string> lines;
  for (const std::size_t i : list) {
    if (i >= surfaces.size()) continue;
    const Surface& s = surfaces[i];
    lines.push_back(fmt::format("{:08x} {}x{} {} tiled {}", s.address, s.width, s.height,
                                base::debug(s.format), s.tiled));
  }
  return lines;
}

std::vector<std::string> describe_overlap(std::span<const Surface> surfaces,
                                          const SurfaceList& list) {
  std::vector<std::string> lines;
  for (const std::size_t i : list) {
    if (i >= surfaces.size()) continue;
    const Surface& s = surfaces[i];
    // A copy alone is not enough: the surface must also have dirty rows and the copy must be
    // marked current.
    const bool cap = s.cpu_copy.has_value() && s.dirty.has_value() && s.cpu_copy->current;
    lines.push_back(fmt::format(
        "#{}(addr=0x{:08x}..0x{:08x} {}x{} {} tiled={} dirty={} cleared={} stale={} cap={})", i,
        s.address, s.end_address(), s.width, s.height, base::debug(s.format), s.tiled,
        base::debug(s.dirty), base::debug(s.cleared), base::debug(s.stale), cap));
  }
  return lines;
}

void invalidate_overlapping_surfaces(std::span<Surface> surfaces, std::size_t index,
                                     std::uint32_t first, std::uint32_t end, bool spare,
                                     std::size_t other) {
  if (index >= surfaces.size()) return;
  const Surface& drawn = surfaces[index];
  // The drawn rows are widened to whole strips before they become bytes, so rows 9-15 count as
  // 8-16. This happens for linear surfaces too.
  const std::uint32_t first_row = strip_first_row(first, drawn.height);
  const std::uint32_t end_row = strip_end_row(end, drawn.height);
  const std::uint64_t start_byte = drawn.address + first_row * drawn.stride();
  // A reversed row range collapses to an empty byte range, which overlaps nothing, so the
  // subtraction-free comparison below leaves all surfaces alone.
  const std::uint64_t end_byte =
      end_row < first_row ? start_byte : drawn.address + end_row * drawn.stride();
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    // `other` is looked at only when `spare` is set, so callers without a second target may pass
    // any index.
    if (i == index || (spare && i == other)) continue;
    Surface& s = surfaces[i];
    // Only `valid` changes; dirty, cleared and stale ranges stay as they were, and a surface that
    // was already not valid is not restored.
    if (byte_ranges_overlap(s.address, s.end_address(), start_byte, end_byte)) s.valid = false;
  }
}

}  // namespace velmor::vulkan::renderer
