// The software draw's rows, rasterisation and write-back.
#include "velmor-gpu/src/raster/software_raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor-gpu/src/raster/fragment_pipeline.hpp"
#include "velmor-gpu/src/raster/tile_raster.hpp"
#include "velmor-gpu/src/raster/tile_setup.hpp"

namespace velmor::gpu::raster {
namespace {

// Lines of the buffer in memory order: row y lies on line H - 1 - y.
struct Lines {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

// Row y sits on line H - 1 - y, so the half-open span turns round: at height 240, rows [10, 30)
// become lines [210, 230). The sums are signed 64-bit and clamped to [0, height] before the cast,
// so rows outside the target cannot wrap to huge line numbers.
Lines lines_of(RowSpan rows, std::uint32_t height) {
  const auto h = std::int64_t{height};
  return Lines{static_cast<std::uint32_t>(std::clamp<std::int64_t>(h - rows.end, 0, h)),
               static_cast<std::uint32_t>(std::clamp<std::int64_t>(h - rows.first, 0, h))};
}

}  // namespace

RowSpan touched_rows(std::span<const ScreenTriangle> triangles, const DrawTarget& target) {
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  for (const ScreenTriangle& t : triangles) {
    for (const Screen& c : t.corners) {
      // Only the NaN corner is dropped; the other corners of its triangle still widen the range.
      if (std::isnan(c.y)) continue;
      low = std::min(low, c.y);
      high = std::max(high, c.y);
    }
  }
  // Rounding outwards keeps rows that are only partly covered: corners from 10.3 to 12.2 give [10,
  // 13), which a clip ending at 12 cuts to [10, 12).
  return RowSpan{std::max<std::int64_t>(target.clip_y0, saturate_i32(std::floor(low))),
                 std::min<std::int64_t>(target.clip_y1, saturate_i32(std::ceil(high)))};
}

void read_colour_rows(const MemoryContext& memory, const FragmentState& state, RowSpan rows,
                      TileBuffer& out) {
  const DrawTarget& t = state.target;
  const Lines lines = lines_of(rows, t.height);
  read_tile_rows(memory, t.color_address,
                 static_cast<std::uint32_t>(bytes_per_pixel(t.color_format)), t.width, t.height,
                 lines.first, lines.end, out);
}

// Depth has no size of its own here: it takes the colour target's width and height, so a given row
// falls on the same line number in both buffers.
void read_depth_rows(const MemoryContext& memory, const FragmentState& state, RowSpan rows,
                     TileBuffer& out) {
  const DrawTarget& t = state.target;
  const Lines lines = lines_of(rows, t.height);
  read_tile_rows(memory, state.depth_address, state.depth_bytes, t.width, t.height, lines.first,
                 lines.end, out);
}

FragmentCounters draw_in_software(const MemoryContext& memory, const FragmentState& state,
                                  std::span<const ScreenTriangle> triangles, RasterScratch& scratch,
                                  ThreadPool& pool) {
  FragmentCounters counters;
  if (triangles.empty()) return counters;
  const RowSpan rows = touched_rows(triangles, state.target);
  // Leaving here returns zeroed counters before any guest memory is read.
  if (rows.first >= rows.end) return counters;

  const bool color = state.any_color_write();
  const bool depth = state.depth_access != DEPTH_UNUSED;
  if (color) read_colour_rows(memory, state, rows, scratch.color);
  if (depth) read_depth_rows(memory, state, rows, scratch.depth);
  // The views are taken after the reads that fill the buffers. If a read was skipped, its view is
  // not used, because a null pointer is passed in its place.
  TileRows color_rows = scratch.color.rows();
  TileRows depth_rows = scratch.depth.rows();
  rasterize_triangles(color ? &color_rows : nullptr, depth ? &depth_rows : nullptr, triangles,
                      static_cast<std::uint32_t>(rows.first), static_cast<std::uint32_t>(rows.end),
                      raster_setup(state), FragmentPipeline{&state}, counters, pool);
  // This test needs the counters that rasterisation has just filled in, so write-back has to come
  // last.
  if (color && counters.pixels_written > 0) write_tile_rows(memory, scratch.color);
  // Depth that is accessed but not writable was loaded for the draw and is left unchanged in guest
  // memory. Unlike colour, writable depth goes back whatever the pixel count.
  if (state.depth_access == DEPTH_WRITABLE) write_tile_rows(memory, scratch.depth);
  return counters;
}

}  // namespace velmor::gpu::raster
