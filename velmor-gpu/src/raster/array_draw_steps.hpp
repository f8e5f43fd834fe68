// The steps of an array draw that other parts of the draw path take over: raw arrays for a
// renderer that shades on the host GPU, the vertex cache, and shading ahead. Each answers true
// when it finished the draw; until they land each declines, and the draw is fetched and drawn.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/array_draw_scratch.hpp"
#include "velmor-gpu/src/raster/fetch_layout.hpp"

namespace velmor::gpu::raster {

// One array draw in progress.
struct ArrayDraw {
  std::span<const std::uint32_t> regs;
  const MemoryContext& memory;
  Gpu& gpu;
  ArrayDrawScratch& scratch;  // index bytes read; unique and position lists once deduplicated
  const FetchLayout& layout;
  std::uint32_t attribute_base = 0;  // physical
  std::uint32_t count = 0;
  std::uint32_t first = 0;
  std::uint32_t highest = 0;  // of the unique list, once deduplicated
  bool indexed = false;
  bool wide_indices = false;
  bool may_shade_ahead = false;
};

// Offered before dedupe when the renderer shades on the host GPU and no geometry shader runs.
bool draw_gpu_arrays(ArrayDraw& draw);
// Offered after dedupe for large draws that the vertex cache may hold.
bool draw_cached_vertices(ArrayDraw& draw);
// Offered after the vertex fetch: queues the draw to be shaded on other threads.
bool queue_shade_ahead(ArrayDraw& draw);

}  // namespace velmor::gpu::raster
