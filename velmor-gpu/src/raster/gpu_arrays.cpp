// Handing an array draw's raw attribute arrays to a renderer that fetches and shades vertices on
// the host GPU: one guest range per loader, the inputs the loaders feed, and indices rebased on
// the lowest index.
#include <algorithm>
#include <limits>

#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/array_draw_steps.hpp"
#include "velmor-gpu/src/raster/dedupe.hpp"
#include "velmor-gpu/src/raster/draw.hpp"
#include "velmor-gpu/src/raster/guest_view.hpp"
#include "velmor-gpu/src/raster/hud_layer.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"

namespace velmor::gpu::raster {
namespace {

// The most bytes of raw arrays one draw uploads.
constexpr std::uint64_t MAX_ARRAY_BYTES = 0x400000;

// The run of vertices a draw touches: `span` counts from the lowest index to the highest, both
// included, and 0 means there is nothing to draw.
struct IndexSpan {
  std::uint32_t lowest = 0;
  std::uint32_t span = 0;
};

// Indices 5, 9, 7 give lowest 5 and span 5; the unused vertices between them are counted too.
IndexSpan index_span(const ArrayDraw& draw) {
  if (!draw.indexed) return {draw.first, draw.count};
  const std::span<const std::uint8_t> bytes = draw.scratch.index_bytes;
  std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t highest = 0;
  const std::size_t width = draw.wide_indices ? 2 : 1;
  // Wide indices are low byte first; an odd last byte is ignored.
  for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
    const std::uint32_t index =
        draw.wide_indices ? std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 : bytes[i];
    lowest = std::min(lowest, index);
    highest = std::max(highest, index);
  }
  // Holds only when no index was read, as both bounds still have their starting values.
  if (lowest > highest) return {0, 0};
  return {lowest, highest - lowest + 1};
}

// Fills the arrays' slots and ranges; false when the ranges exceed MAX_ARRAY_BYTES in all or
// one leaves the direct views.
bool describe_arrays(const ArrayDraw& draw, IndexSpan indices, GpuArrays& arrays) {
  arrays.attributes.fill(std::nullopt);
  arrays.ranges.clear();
  arrays.defaults = draw.layout.defaults;
  std::uint64_t total = 0;
  for (const AttributeLoader& loader : draw.layout.loaders) {
    // The last record needs its own size, not a full stride: stride 16, span 5 and record size 12
    // give 4 * 16 + 12 = 76 bytes. A span of 0 would wrap, so the caller rules it out first.
    const std::uint64_t length =
        std::uint64_t{loader.stride} * (indices.span - 1) + loader.record_size;
    total += length;
    if (total > MAX_ARRAY_BYTES) return false;
    // The range starts at the lowest vertex, which is why the indices are rebased. The sum is
    // 64-bit so that an address past 32 bits is refused, not wrapped.
    const std::uint64_t physical = std::uint64_t{draw.attribute_base} + loader.offset +
                                   std::uint64_t{loader.stride} * indices.lowest;
    if (physical > std::numeric_limits<std::uint32_t>::max()) return false;
    const std::uint32_t start =
        to_guest_address(static_cast<std::uint32_t>(physical), draw.memory.linear_heap_base);
    if (direct_view(draw.memory, start, length) == nullptr) return false;
    for (const LoaderElement& e : loader.elements) {
      // The range is pushed after this loop, so the current size is the index it will get;
      // elements of one loader share it.
      arrays.attributes[e.input_register] = GpuAttribute{.range = arrays.ranges.size(),
                                                         .stride = loader.stride,
                                                         .offset = e.offset,
                                                         .type = e.type,
                                                         .count = e.count};
      arrays.defaults[e.input_register] = Vec4{0.0F, 0.0F, 0.0F, 1.0F};
    }
    arrays.ranges.push_back(GuestRange{start, static_cast<std::uint32_t>(length)});
  }
  return true;
}

}  // namespace

// Cheap refusals come before the index scan. False means the draw was not handled here, and the
// scratch arrays may then be partly filled.
bool draw_gpu_arrays(ArrayDraw& draw) {
  if (no_raw_inputs()) return false;
  Gpu& gpu = draw.gpu;
  if (gpu.hud && gpu.hud->keeps_arrays_on_cpu(draw.regs, draw.count)) return false;
  const IndexSpan indices = index_span(draw);
  if (indices.span == 0) return false;
  ArrayDrawScratch& scratch = draw.scratch;
  if (!describe_arrays(draw, indices, scratch.arrays)) return false;

  scratch.rebased.clear();
  if (!draw.indexed) {
    scratch.rebased.resize(draw.count);
    // The ranges already begin at draw.first, so a plain count from 0 selects the right vertices.
    for (std::uint32_t i = 0; i < draw.count; ++i) scratch.rebased[i] = i;
  } else if (draw.wide_indices) {
    // Subtracts the lowest index: 5, 9, 7 become 0, 4, 2.
    extend_indices_u16_rebased(scratch.index_bytes, indices.lowest, scratch.rebased);
  } else {
    extend_indices_u8_rebased(scratch.index_bytes, indices.lowest, scratch.rebased);
  }
  // The inputs point into the draw's scratch, which must stay unchanged during the call.
  const DrawResult result = draw_in_order(
      draw.regs, draw.memory, gpu,
      DrawVertices{DrawVertices::GpuInputs{&gpu.vertex_unit, &scratch.arrays, scratch.rebased}});
  return result.handled;
}

}  // namespace velmor::gpu::raster
