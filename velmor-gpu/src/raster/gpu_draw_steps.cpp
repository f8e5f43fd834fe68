// The renderer steps that hand a draw to the host GPU: its geometry program, its vertex program,
// or its CPU-shaded triangles (in chunks when the draw samples its own target).
#include <algorithm>
#include <utility>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/fill_request.hpp"
#include "velmor-gpu/src/raster/gather.hpp"
#include "velmor-gpu/src/raster/raster_log.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/renderer_caches.hpp"
#include "velmor-gpu/src/raster/renderer_steps.hpp"
#include "velmor-gpu/src/shader/geometry.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {
namespace {

// The geometry stage's outputs and the fixed-primitive mode's uniforms end at uniform 96.
constexpr std::uint32_t FLOAT_UNIFORMS = 96;

// Only the value 2 in the low two bits counts. draw_geometry_on_gpu requires it and shade_on_gpu
// refuses it, so a draw can pass at most one of those two steps.
bool geometry_on(RegisterFile regs) {
  return (regs[0x229] & 3) == 2;
}

// The pointer is borrowed from c.gpu, which keeps ownership. Null tells the calling step to
// decline the draw.
HardwareRenderer* gpu_shading_renderer(const RendererStepContext& c) {
  HardwareRenderer* r = c.gpu.renderer.get();
  if (r == nullptr || !r->shades_vertices_on_gpu() || !c.whole_tiles()) return nullptr;
  return r;
}

// The renderer's draw, timed.
base::Status<std::string> timed_draw(HardwareRenderer& renderer, const MemoryContext& memory,
                                     const RendererRequest& request) {
  const base::PerfTimer timer(base::PerfTime::Draw);
  return renderer.draw(memory, request);
}

// Lends one of the Gpu's lists to a step and hands it back on every way out.
template <class T>
class ListLoan {
 public:
  // Moving the vector out and back keeps its allocation from draw to draw, since clear() drops the
  // elements but not the capacity. While the loan lasts, the home list is empty, so a list must
  // not be lent twice at once: the loan that ends last would overwrite what the other handed back.
  explicit ListLoan(std::vector<T>& home) : home_(home), list_(std::move(home)) { list_.clear(); }
  ~ListLoan() { home_ = std::move(list_); }
  ListLoan(const ListLoan&) = delete;
  ListLoan& operator=(const ListLoan&) = delete;

  std::vector<T>& operator*() { return list_; }

 private:
  std::vector<T>& home_;
  std::vector<T> list_;
};

// Vertices each invocation of mode 0 or 2 reads, when its program may run on the host GPU.
std::optional<std::uint32_t> geometry_invocation_size(RegisterFile regs, bool translates) {
  // The result is at least 1 whenever there is one, so draw_geometry_on_gpu can divide by it.
  if (!translates) return std::nullopt;
  const std::uint32_t outputs = (regs[0x24A] & 0xF) + 1;
  // Mode 2 reads its vertices from float uniforms, starting at `first`, and they must end by
  // uniform 96. With 4 outputs and 3 vertices, a first uniform of 80 ends at 92 and passes; 85
  // would end at 97 and is declined.
  if ((regs[0x252] & 0xFF) == 2) {
    const std::uint32_t per = ((regs[0x252] >> 8) & 0xF) + 1;
    const std::uint32_t first = (regs[0x252] >> 16) & 0xFF;
    if (outputs * per + first > FLOAT_UNIFORMS) return std::nullopt;
    return per;
  }
  // Mode 0 rounds up to whole vertices: 10 inputs fed by 4 outputs per vertex take (10 + 4 - 1) /
  // 4 = 3 vertices.
  const std::uint32_t inputs = (regs[0x289] & 0xF) + 1;
  return (inputs + outputs - 1) / outputs;
}

}  // namespace

// Empty means the step declined or the renderer failed, and the caller has to draw some other way.
// Each test up to the request returns before anything has been handed to the renderer.
std::optional<DrawResult> draw_geometry_on_gpu(RendererStepContext& c) {
  const auto* inputs = std::get_if<DrawVertices::Inputs>(&c.vertices.source);
  HardwareRenderer* renderer = gpu_shading_renderer(c);
  if (inputs == nullptr || renderer == nullptr || !renderer->translates_shaders() ||
      !gpu_geometry() || !geometry_on(c.regs) || c.state == nullptr) {
    return std::nullopt;
  }
  const RegisterFile regs = c.regs;
  const std::uint32_t mode = regs[0x252] & 0xFF;
  if (mode != 0 && mode != 2) return std::nullopt;
  if (mode == 2 && shader::fixed_carries_across_invocations(*inputs->geometry_unit)) {
    return std::nullopt;
  }
  HardwareDrawState& hw = c.gpu.hardware_draw;
  const std::optional<std::uint32_t> slots =
      geometry_slots_cached(hw.geometry_slots, *inputs->geometry_unit);
  // An empty `slots` makes this empty too, so past the next check both can be dereferenced.
  const std::optional<std::uint32_t> per = geometry_invocation_size(regs, slots.has_value());
  if (!per) return std::nullopt;

  GeometryLayout layout{
      .outputs = shader::vertex_output_layout(regs, static_cast<std::uint16_t>(regs[0x28D])),
      .input_config = regs[0x289],
      .input_maps = {regs[0x28B], regs[0x28C]},
      .vertex_outputs = regs[0x2BD],
      .vertex_output_count = regs[0x24A],
      .config = regs[0x252],
      .per_invocation = *per,
      .slots = *slots};
  const OutputLayout vertex_layout = cached_output_layout(hw.output_layout, regs);
  // The program is looked up with the same layouts the request carries below; a change to one
  // after this point would no longer match the program.
  std::shared_ptr<const TranslatedProgram> program = renderer->translated_program(
      *inputs->vertex_unit, *inputs->geometry_unit, layout, vertex_layout);
  if (!program) return std::nullopt;

  // Puts the inputs in draw order, so that the renderer needs no index list: positions 2, 0, 2
  // give three entries, the first and last being copies of input 2. Without positions the inputs
  // are already in order.
  ListLoan<VertexInputs> ordered(hw.geometry_inputs);
  if (inputs->positions) {
    for (const std::uint64_t p : *inputs->positions) {
      base::check(p < inputs->inputs.size(), "a draw position past its inputs");
      (*ordered).push_back(inputs->inputs[static_cast<std::size_t>(p)]);
    }
  } else {
    (*ordered).assign(inputs->inputs.begin(), inputs->inputs.end());
  }
  ListLoan<std::uint32_t> slot_list(hw.geometry_slot_list);
  // The division comes first, so vertices that don't fill an invocation are dropped. With 8
  // vertices, 3 per invocation and 6 slots, 8 / 3 * 6 gives 12 entries; multiplying first would
  // give 16.
  const std::size_t entries = (*ordered).size() / *per * *slots;
  (*slot_list).resize(entries);
  for (std::size_t k = 0; k < entries; ++k) (*slot_list)[k] = static_cast<std::uint32_t>(k);

  // Both loans are declared before the request and so outlive it, which keeps the lists in place
  // during the draw. `program` is moved from here and is empty afterwards.
  const RendererRequest request =
      fill_renderer_request(regs, *c.state,
                            GpuGeometryProgram{.vertex_unit = inputs->vertex_unit,
                                               .geometry_unit = inputs->geometry_unit,
                                               .inputs = *ordered,
                                               .slots = *slot_list,
                                               .layout = layout,
                                               .vertex_layout = vertex_layout,
                                               .program = std::move(program),
                                               .viewport = c.target.viewport,
                                               .cull_mode = cull_mode_from_regs(regs)});
  if (auto drawn = timed_draw(*renderer, c.memory, request); drawn) {
    ++hw.geometry_draws;
    // Counted from the slots, three to a triangle, not from what the program emitted: 12 entries
    // report 4 triangles.
    return DrawResult{true, static_cast<std::uint32_t>(entries / 3)};
  } else if (drawn.error() != GEOMETRY_SHADER_NOT_READY) {
    // A shader that isn't ready yet falls back silently; other errors are logged first.
    raster_log().error("the GPU could not draw a geometry shader's draw, {}, drawing it on the CPU",
                       drawn.error());
  }
  return std::nullopt;
}

// Takes vertices either as fetched inputs or as raw arrays. The source is a variant, so at most
// one of the two pointers is set.
std::optional<DrawResult> shade_on_gpu(RendererStepContext& c) {
  const auto* inputs = std::get_if<DrawVertices::Inputs>(&c.vertices.source);
  const auto* raw = std::get_if<DrawVertices::GpuInputs>(&c.vertices.source);
  HardwareRenderer* renderer = gpu_shading_renderer(c);
  if ((inputs == nullptr && raw == nullptr) || renderer == nullptr || geometry_on(c.regs) ||
      c.state == nullptr) {
    return std::nullopt;
  }
  const RegisterFile regs = c.regs;
  HardwareDrawState& hw = c.gpu.hardware_draw;
  ListLoan<std::uint32_t> list(hw.indices);
  std::optional<std::span<const std::uint32_t>> indices32;
  std::optional<std::span<const std::uint64_t>> indices64;
  if (raw != nullptr) {
    indices32 = raw->indices;
  } else {
    // Positions may be absent for fetched inputs; then neither index span is set.
    indices64 = inputs->positions;
  }
  // The mode's vertices become a plain triangle list. The span may point into the loaned list, so
  // the loan has to last until the draw is done.
  const std::span<const std::uint32_t> triangles =
      triangle_list_indices(primitive_mode_from_regs(regs), static_cast<std::size_t>(c.count),
                            indices32, indices64, *list);
  GpuShadedVertices geometry{.vertex_unit = raw != nullptr ? raw->vertex_unit : inputs->vertex_unit,
                             .inputs = {},
                             .arrays = raw != nullptr ? raw->arrays : nullptr,
                             .indices = triangles,
                             .layout = cached_output_layout(hw.output_layout, regs),
                             .viewport = c.target.viewport,
                             .cull_mode = cull_mode_from_regs(regs)};
  // Exactly one of `inputs` and `arrays` is filled in, matching the source.
  if (inputs != nullptr) geometry.inputs = inputs->inputs;
  const RendererRequest request = fill_renderer_request(regs, *c.state, geometry);
  if (auto drawn = timed_draw(*renderer, c.memory, request); !drawn) {
    raster_log().error("the GPU could not shade, {}, shading on the CPU", drawn.error());
    return std::nullopt;
  }
  return DrawResult{true, static_cast<std::uint32_t>(triangles.size() / 3)};
}

// The vertices are already shaded, so unlike the other two steps this one doesn't ask whether the
// renderer can shade them.
std::optional<DrawResult> draw_triangles_on_gpu(RendererStepContext& c) {
  HardwareRenderer* renderer = c.gpu.renderer.get();
  if (renderer == nullptr || !c.whole_tiles() || c.assembly == nullptr || c.state == nullptr) {
    return std::nullopt;
  }
  const std::span<const std::uint32_t> all = c.assembly->triangles;
  const std::size_t triangles = all.size() / 3;
  // An empty draw counts as done, which keeps it from falling through to the software path.
  if (triangles == 0) return DrawResult{true, 0};

  // The switch wins over the Gpu's own setting; 0 and 1 both leave the draw whole.
  std::uint32_t chunks = self_chunks().value_or(c.gpu.self_draw_chunks);
  chunks = std::max<std::uint32_t>(chunks, 1);
  const std::optional<SurfaceReference>& unit0 = c.surfaces[0];
  // Only texture unit 0 is compared, and only by the low 24 address bits, so 0x18000000 and
  // 0x1F000000 count as the same place.
  const bool samples_own_target =
      (c.regs[0x80] & 1) != 0 && unit0.has_value() &&
      (unit0->address & 0xFFFFFF) == (c.target.raw_color_address & 0xFFFFFF);
  // Rounded up so that there are never more than `chunks` requests: 10 triangles in 4 chunks go
  // out as 3, 3, 3 and 1.
  const std::size_t per = chunks >= 2 && samples_own_target
                              ? std::max<std::size_t>((triangles + chunks - 1) / chunks, 1)
                              : triangles;
  for (std::size_t first = 0; first < triangles; first += per) {
    const std::size_t n = std::min(per, triangles - first);
    // Each chunk gets the full vertex list because its indices refer to the whole draw; only the
    // index span is cut.
    const RendererRequest request =
        fill_renderer_request(c.regs, *c.state,
                              ShadedTriangles{.vertices = c.assembly->screens,
                                              .triangles = all.subspan(3 * first, 3 * n)});
    if (auto drawn = timed_draw(*renderer, c.memory, request); !drawn) {
      raster_log().error("the GPU could not draw, {}, drawing in software", drawn.error());
      return std::nullopt;
    }
  }
  return DrawResult{true, static_cast<std::uint32_t>(triangles)};
}

}  // namespace velmor::gpu::raster
