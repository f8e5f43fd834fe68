// The buffers that array draws reuse, so that a steady stream of draws allocates nothing new.
// The draw entry moves the whole record out of the Gpu for the call and back at every exit.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/raster/fetch_layout.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu::raster {

struct ArrayDrawScratch {
  GpuArrays arrays;
  std::vector<std::uint8_t> index_bytes;
  // Per guest index: the generation that last saw it, and its place in the unique list.
  std::vector<std::uint32_t> stamps;
  std::vector<std::uint32_t> slots;
  std::vector<std::uint32_t> unique;     // guest indices, first-seen order
  std::vector<std::uint64_t> positions;  // per drawn vertex, into `unique`
  std::vector<VertexInputs> inputs;      // per unique vertex
  std::vector<std::uint32_t> rebased;    // indices of GpuInputs
  FetchLayoutCache layouts;
  std::uint32_t generation = 0;
};

}  // namespace velmor::gpu::raster
