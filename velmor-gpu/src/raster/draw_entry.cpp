// The array and immediate draw entries.
#include "velmor-gpu/src/raster/draw_entry.hpp"

#include <fmt/format.h>

#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/array_draw_steps.hpp"
#include "velmor-gpu/src/raster/dedupe.hpp"
#include "velmor-gpu/src/raster/draw.hpp"
#include "velmor-gpu/src/raster/draw_log.hpp"
#include "velmor-gpu/src/raster/guest_view.hpp"
#include "velmor-gpu/src/raster/hud_layer.hpp"
#include "velmor-gpu/src/raster/raster_log.hpp"
#include "velmor-gpu/src/raster/vertex_inputs.hpp"

namespace velmor::gpu::raster {
namespace {

// These are word indices into the Gpu's register file, so `regs[REG_VERTEX_COUNT]` is the register
// a command list writes as 0x228.
constexpr std::size_t REG_ATTRIBUTE_BASE = 0x200;
constexpr std::size_t REG_INDEX_BUFFER = 0x227;
constexpr std::size_t REG_VERTEX_COUNT = 0x228;
constexpr std::size_t REG_GEOMETRY_STAGE = 0x229;
constexpr std::size_t REG_FIRST_VERTEX = 0x22A;
constexpr std::size_t REG_IMMEDIATE_ATTRIBUTES = 0x242;
// Draws with more unique vertices than this may be served by the vertex cache.
constexpr std::size_t CACHED_ABOVE = 127;

// Only the low two bits decide: 2 and 6 both answer true, 3 answers false.
bool geometry_on(std::span<const std::uint32_t> regs) {
  return (regs[REG_GEOMETRY_STAGE] & 3) == 2;
}

bool renderer_shades_on_gpu(const Gpu& gpu) {
  return gpu.renderer != nullptr && gpu.renderer->shades_vertices_on_gpu();
}

// The HUD layer's classification and bottom-screen rules: true drops the draw.
bool hud_drops(Gpu& gpu, std::span<const std::uint32_t> regs, std::uint32_t count) {
  if (!gpu.hud) return false;
  // The layer is shown the draw before it is asked about it, so it also sees the draws it then
  // drops.
  gpu.hud->note_draw_kind(regs);
  return gpu.hud->drops_bottom_draw(regs, count);
}

// Lends the Gpu's scratch to one array draw and hands it back on every exit.
struct ArrayScratchLoan {
  // Moving the scratch out leaves the Gpu's own member in a moved-from state while the loan lives,
  // so the draw has to work through `scratch` here. The move back keeps the grown buffers and
  // cached layouts for the next draw.
  explicit ArrayScratchLoan(Gpu& g) : gpu(g), scratch(std::move(g.array_scratch)) {}
  ~ArrayScratchLoan() { gpu.array_scratch = std::move(scratch); }
  // A copy would bring a second destructor, which would hand back its own scratch over the first
  // one's.
  ArrayScratchLoan(const ArrayScratchLoan&) = delete;
  ArrayScratchLoan& operator=(const ArrayScratchLoan&) = delete;

  Gpu& gpu;
  ArrayDrawScratch scratch;
};

}  // namespace

std::string loader_triples(const FetchLayout& layout) {
  std::string out = "[";
  for (std::size_t k = 0; k < layout.loaders.size(); ++k) {
    const AttributeLoader& l = layout.loaders[k];
    // The separator is written before each loader except the first, so an empty layout gives "[]".
    fmt::format_to(std::back_inserter(out), "{}({}, {}, {})", k == 0 ? "" : ", ", l.offset,
                   l.stride, l.record_size);
  }
  out += ']';
  return out;
}

std::uint32_t draw_arrays(Gpu& gpu, const MemoryContext& memory, bool indexed,
                          bool may_shade_ahead) {
  const base::PerfTimer timer(base::PerfTime::ArrayDraw);
  base::add_perf_count(base::PerfCount::ArrayDraws);
  const std::span<const std::uint32_t> regs(*gpu.regs);
  const std::uint32_t count = regs[REG_VERTEX_COUNT];
  // Refused counts return before the tally, the HUD layer and any guest read, though the call is
  // already counted above. 65536 passes and 65537 answers 0.
  if (count == 0 || count > MAX_DRAW_VERTICES) return 0;
  if (draw_log()) {
    if (auto line = note_draw_size(count); line && raster_log().enabled(log::Level::Info)) {
      raster_log().info("{}", *line);
    }
  }
  if (hud_drops(gpu, regs, count)) return count;

  // The register holds the base in units of 8 bytes: 0x04000BE0 shifted left by three is
  // 0x20005F00. The mask clears bit 31.
  const std::uint32_t attribute_base = (regs[REG_ATTRIBUTE_BASE] << 3) & 0x7FFFFFF8;
  const std::uint32_t index_word = regs[REG_INDEX_BUFFER];
  // Bit 31 is the index width and the low 28 bits are a byte offset from the attribute base:
  // 0x80000900 means 16-bit indices 0x900 bytes above it.
  const bool wide = (index_word >> 31) != 0;
  const std::uint32_t index_address =
      to_guest_address(attribute_base + (index_word & 0x0FFFFFFF), memory.linear_heap_base);

  // Several returns follow, and the loan's destructor gives the scratch back on each of them.
  ArrayScratchLoan loan(gpu);
  ArrayDrawScratch& scratch = loan.scratch;
  scratch.index_bytes.clear();
  if (indexed) {
    // Five indices take 10 bytes when wide and 5 when not.
    scratch.index_bytes.resize(std::size_t{count} * (wide ? 2 : 1));
    read_guest(memory, index_address, scratch.index_bytes);
  }
  const FetchLayout& layout = fetch_layout(scratch.layouts, regs, gpu.fixed_attributes);
  if (raster_log().enabled(log::Level::Trace)) {
    raster_log().trace(
        "array draw: {} vertices from 0x{:08X}, indexed {}, formats 0x{:08X}{:08X}, arrays {}",
        count, attribute_base, indexed, regs[0x202], regs[0x201], loader_triples(layout));
  }

  ArrayDraw draw{.regs = regs,
                 .memory = memory,
                 .gpu = gpu,
                 .scratch = scratch,
                 .layout = layout,
                 .attribute_base = attribute_base,
                 .count = count,
                 .first = regs[REG_FIRST_VERTEX],
                 .indexed = indexed,
                 .wide_indices = wide,
                 .may_shade_ahead = may_shade_ahead};
  const bool geometry = geometry_on(regs);
  // This is tried before the indices are deduplicated, so a draw taken here skips the CPU fetch. A
  // false answer falls through to the steps below.
  if (renderer_shades_on_gpu(gpu) && !geometry && draw_gpu_arrays(draw)) return count;

  // Both branches fill `scratch.unique`, which the cache test and the fetch below rely on. Indices
  // 2, 0, 2, 5, 0 leave the unique vertices 2, 0, 5 and the positions 0, 1, 0, 2, 1. The
  // first-vertex register is passed only to the sequential branch.
  draw.highest = indexed ? dedupe_indices(scratch, scratch.index_bytes, wide)
                         : sequential_vertices(scratch, draw.first, count);
  if (draw_log()) {
    if (auto line = note_unique_vertices(scratch.unique.size());
        line && raster_log().enabled(log::Level::Info)) {
      raster_log().info("{}", *line);
    }
  }
  const bool overlay = gpu.hud && gpu.hud->is_overlay_draw(regs);
  // `draw_cached_vertices` stands last so that it runs only once every other condition holds: 127
  // unique vertices skip it, 128 may reach it. When it answers false the draw is fetched as usual.
  if (gpu.reuse.vertex_cache && scratch.unique.size() > CACHED_ABOVE && !geometry && !overlay &&
      !renderer_shades_on_gpu(gpu) && draw_cached_vertices(draw)) {
    return count;
  }

  fetch_vertex_inputs(memory, layout, attribute_base, scratch.unique, draw.highest, scratch.inputs);
  // This needs the fetched inputs, so it follows the fetch. True ends the call with the draw still
  // pending.
  if (queue_shade_ahead(draw)) return count;
  std::optional<std::span<const std::uint64_t>> positions;
  // An indexed draw passes one position per index into the unique inputs. A sequential draw leaves
  // this empty, because its inputs are already in draw order.
  if (indexed) positions = scratch.positions;
  draw_in_order(regs, memory, gpu,
                DrawVertices{DrawVertices::Inputs{positions, &gpu.vertex_unit, &gpu.geometry_unit,
                                                  scratch.inputs}});
  return count;
}

void draw_immediate(Gpu& gpu, const MemoryContext& memory) {
  // The list is taken out first, so the Gpu's own list is empty while this draw runs.
  std::vector<VertexInputs> vertices = std::exchange(gpu.immediate_vertices, {});
  if (vertices.empty()) return;
  const auto count = static_cast<std::uint32_t>(vertices.size());
  // Counting comes before the HUD layer's answer, so a dropped draw is in the statistics too.
  ++gpu.stats.draws;
  gpu.stats.vertices += count;
  const std::span<const std::uint32_t> regs(*gpu.regs);
  gpu.vertex_unit.prepare();
  if (geometry_on(regs)) gpu.geometry_unit.prepare();

  if (!hud_drops(gpu, regs, count)) {
    // The low four bits hold the attribute count less one: 2 means three attributes, and the range
    // is 1 to 16.
    const std::uint32_t attributes = (regs[REG_IMMEDIATE_ATTRIBUTES] & 0xF) + 1;
    raster_log().trace("immediate draw: {} vertices of {} attributes", count, attributes);
    const std::vector<VertexInputs> inputs = immediate_vertex_inputs(vertices, regs, attributes);
    draw_in_order(regs, memory, gpu,
                  DrawVertices{DrawVertices::Inputs{std::nullopt, &gpu.vertex_unit,
                                                    &gpu.geometry_unit, inputs}});
  }
  // Hands the list's storage back for the next vertices.
  vertices.clear();
  // The storage goes back only if no new vertices were collected meanwhile, since a swap would
  // lose them. It is cleared first, or the vertices just drawn would be pending again.
  if (gpu.immediate_vertices.empty()) gpu.immediate_vertices.swap(vertices);
}

}  // namespace velmor::gpu::raster
