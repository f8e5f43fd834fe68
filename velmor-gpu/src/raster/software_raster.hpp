// The software draw of assembled triangles: the rows they touch copied out of guest memory,
// rasterised with the draw's fragment state, and written back.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/fragment.hpp"
#include "velmor-gpu/src/raster/fragment_state.hpp"
#include "velmor-gpu/src/raster/raster_scratch.hpp"
#include "velmor-gpu/src/raster/screen_triangle.hpp"

namespace velmor::gpu {
class ThreadPool;
}

namespace velmor::gpu::raster {

// Rows [first, end) of the target that triangles can reach: the clip's rows narrowed to the
// corners' (NaN corners passed over). Empty when first >= end.
struct RowSpan {
  std::int64_t first = 0;
  std::int64_t end = 0;
};
[[nodiscard]] RowSpan touched_rows(std::span<const ScreenTriangle> triangles,
                                   const DrawTarget& target);

// Views of the touched lines of the colour buffer (when any channel is written) and the depth
// buffer (while depth is accessed).
void read_colour_rows(const MemoryContext& memory, const FragmentState& state, RowSpan rows,
                      TileBuffer& out);
void read_depth_rows(const MemoryContext& memory, const FragmentState& state, RowSpan rows,
                     TileBuffer& out);

// Rasterises the triangles (large draws in bands on `pool`) and writes back the colour rows
// when pixels were written and the depth rows when depth is writable.
[[nodiscard]] FragmentCounters draw_in_software(const MemoryContext& memory,
                                                const FragmentState& state,
                                                std::span<const ScreenTriangle> triangles,
                                                RasterScratch& scratch, ThreadPool& pool);

}  // namespace velmor::gpu::raster
