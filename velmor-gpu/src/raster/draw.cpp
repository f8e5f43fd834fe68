// The draw routine, step by step.
#include "velmor-gpu/src/raster/draw.hpp"

#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/assembly.hpp"
#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/raster/draw_result_log.hpp"
#include "velmor-gpu/src/raster/draw_target.hpp"
#include "velmor-gpu/src/raster/fragment_state.hpp"
#include "velmor-gpu/src/raster/gather.hpp"
#include "velmor-gpu/src/raster/hud_layer.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/renderer_steps.hpp"
#include "velmor-gpu/src/raster/software_raster.hpp"
#include "velmor-gpu/src/raster/texture_log.hpp"
#include "velmor-gpu/src/raster/vertex_reuse.hpp"

namespace velmor::gpu::raster {
namespace {

// Lends the Gpu's working lists to one draw and hands them back on every way out. A nested
// draw (a pass, a redraw without the renderer) borrows what is left and hands back its own.
class ScratchLoan {
 public:
  explicit ScratchLoan(Gpu& gpu) : gpu_(gpu), scratch_(std::move(gpu.raster_scratch)) {}
  ~ScratchLoan() { gpu_.raster_scratch = std::move(scratch_); }
  ScratchLoan(const ScratchLoan&) = delete;
  ScratchLoan& operator=(const ScratchLoan&) = delete;

  RasterScratch& operator*() { return scratch_; }
  RasterScratch* operator->() { return &scratch_; }

 private:
  Gpu& gpu_;
  RasterScratch scratch_;
};

std::optional<WrittenRange> depth_range(const FragmentState& state) {
  if (state.depth_access == DEPTH_UNUSED) return std::nullopt;
  const DrawTarget& t = state.target;
  return WrittenRange{state.depth_address, std::uint64_t{t.width} * t.height * state.depth_bytes};
}

WrittenRange color_range(const DrawTarget& t) {
  return WrittenRange{t.color_address,
                      std::uint64_t{t.width} * t.height * bytes_per_pixel(t.color_format)};
}

}  // namespace

void drain_pending_draws(Gpu& gpu, const MemoryContext& memory) {
  while (finish_pending_draw(memory, gpu)) {
  }
}

DrawResult draw_in_order(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                         const DrawVertices& vertices) {
  drain_pending_draws(gpu, memory);
  return draw(regs, memory, gpu, vertices);
}

DrawResult draw(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                const DrawVertices& vertices) {
  base::check(regs.size() >= PICA_REGS, "a draw reads the whole register file");
  const RegisterFile file = regs.first<PICA_REGS>();

  // 1. The HUD passes, which keep their own replaying state, may take the draw over.
  if (portraits() && gpu.hud) {
    if (std::optional<DrawResult> taken = gpu.hud->take_over(regs, memory, gpu, vertices)) {
      return *taken;
    }
  }

  // 2. Target and viewport.
  const std::uint64_t count = vertices.count();
  const std::optional<DrawTargetSetup> setup = draw_target_setup(regs, memory.linear_heap_base);
  if (!setup) return DrawResult{true, 0};
  log_draw_start(regs, *setup, count);
  ScratchLoan scratch(gpu);
  RendererStepContext context{.regs = file,
                              .memory = memory,
                              .gpu = gpu,
                              .vertices = vertices,
                              .target = *setup,
                              .count = count,
                              .color_written = color_range(setup->target),
                              .depth_written = std::nullopt,
                              .sampled_from_surface = {},
                              .state = nullptr,
                              .assembly = nullptr};

  // 3. Textures held by the host GPU.
  prepare_surface_textures(context);

  // 4. Fragment state, the texture log, and the buffers the draw writes.
  FragmentSources sources{gpu.tev_cache, gpu.lighting_cache, gpu.lighting, gpu.fog,
                          gpu.proctex,   gpu.textures,       memory,       filter_rule()};
  sources.surfaces = context.surfaces;
  const FragmentState state = build_fragment_state(file, sources, setup->target);
  if (log_draws()) log_draw_textures(regs, memory, *setup);
  note_written_ranges(gpu.textures, state);
  context.state = &state;
  context.depth_written = depth_range(state);

  // 5. Primitive set-up.
  const PrimitiveMode mode = primitive_mode_from_regs(regs);
  const std::uint32_t cull_mode = cull_mode_from_regs(regs);

  // 6-8. The host GPU's statistics and its own shading.
  count_cpu_shading(context);
  if (std::optional<DrawResult> r = draw_geometry_on_gpu(context)) return *r;
  if (std::optional<DrawResult> r = shade_on_gpu(context)) return *r;

  // 9-10. CPU vertices, a repeated draw's list reused; raw arrays only the host GPU can draw.
  const SharedVertices reused = reused_shading(regs, gpu, vertices);
  std::optional<CpuVertices> cpu = reused ? cpu_vertices(regs, with_shaded(vertices, *reused))
                                          : cpu_vertices(regs, vertices, gpu.shading_options);
  if (!cpu) return DrawResult{false, 0};
  context.cpu = &*cpu;

  // 11. Assembly.
  AssemblyLists& lists = scratch->assembly;
  assemble(AssemblyInput{.vertices = cpu->vertices,
                         .indices = cpu->indices,
                         .mode = mode,
                         .cull_mode = cull_mode,
                         .viewport = setup->viewport,
                         .has_renderer = gpu.renderer != nullptr},
           lists);
  context.assembly = &lists;
  DrawStats stats{
      .vertices = count,
      .triangles = triangle_count(mode, cpu->indices ? cpu->indices->size() : cpu->vertices.size()),
      .clipped_away = lists.clipped,
      .culled = lists.culled};

  // 12-13. The host GPU's draw of the triangles, and coherence before a software draw.
  if (std::optional<DrawResult> r = draw_triangles_on_gpu(context)) return *r;
  if (std::optional<DrawResult> r = before_software_draw(context)) return *r;

  // 14. Software draw.
  scratch->triangles = gather_triangles(lists.triangles, lists.screens);
  ThreadPool& pool = gpu.band_pool != nullptr ? *gpu.band_pool : default_pool();
  const FragmentCounters counters =
      draw_in_software(memory, state, scratch->triangles, *scratch, pool);
  stats.pixels_written = counters.pixels_written;
  stats.failed_depth = counters.failed_depth;
  stats.failed_stencil = counters.failed_stencil;
  stats.failed_alpha = counters.failed_alpha;
  log_draw_result(regs, state, stats, cpu->vertices, setup->viewport);
  return DrawResult{true, stats.pixels_written};
}

}  // namespace velmor::gpu::raster
