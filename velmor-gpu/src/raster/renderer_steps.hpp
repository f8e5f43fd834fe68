// The draw routine's steps that belong to a hardware renderer: textures held by the host GPU,
// the CPU-shading statistics, geometry and vertex programs on the host GPU, the host GPU's draw
// of CPU-shaded triangles, and the coherence work before a software draw. Each declines (the
// draw goes on in software) until the renderer's side of them lands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/assembly.hpp"
#include "velmor-gpu/src/raster/draw_target.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/raster/fragment_state.hpp"

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::gpu::raster {

// A guest byte range a draw writes; 64 bits, so a guest-sized buffer cannot wrap it.
struct WrittenRange {
  std::uint32_t address = 0;
  std::uint64_t length = 0;

  bool operator==(const WrittenRange&) const = default;
};

// What the renderer steps read of a draw. Filled as the routine goes: `state` is null before
// the fragment state is built (step 4), `assembly` before the triangles are assembled.
struct RendererStepContext {
  RegisterFile regs;
  const MemoryContext& memory;
  Gpu& gpu;
  const DrawVertices& vertices;
  const DrawTargetSetup& target;  // W and H: the framebuffer's
  std::uint64_t count = 0;        // DrawVertices::count
  // The colour buffer and (while depth is accessed) the depth buffer the draw writes.
  WrittenRange color_written;
  std::optional<WrittenRange> depth_written;
  // Texture units sampled from a renderer surface (step 3); none without a renderer.
  std::array<bool, 3> sampled_from_surface{};
  const FragmentState* state = nullptr;
  const AssemblyLists* assembly = nullptr;

  [[nodiscard]] bool whole_tiles() const {
    return target.target.width % 8 == 0 && target.target.height % 8 == 0;
  }
};

// Step 3: marks the units the draw samples from renderer surfaces and writes back surfaces
// drawn over the other units' bytes.
void prepare_surface_textures(RendererStepContext& context);

// Step 6: counts a CPU-shaded draw under VELMOR_CPU_SHADE_LOG.
void count_cpu_shading(const RendererStepContext& context);

// Step 7: the draw's result when its geometry program ran on the host GPU.
[[nodiscard]] std::optional<DrawResult> draw_geometry_on_gpu(RendererStepContext& context);

// Step 8: the draw's result when its vertex program ran on the host GPU.
[[nodiscard]] std::optional<DrawResult> shade_on_gpu(RendererStepContext& context);

// Step 12: the draw's result when the host GPU drew its CPU-shaded triangles.
[[nodiscard]] std::optional<DrawResult> draw_triangles_on_gpu(RendererStepContext& context);

// Step 13: the draw's result when it ends before the software draw (nothing drawn in an
// in-between pass, or redrawn without the renderer); surfaces are written back first.
[[nodiscard]] std::optional<DrawResult> before_software_draw(RendererStepContext& context);

// The fingerprint of a unit's program: its decoded program's, else the hash of its words.
[[nodiscard]] std::uint64_t program_fingerprint(const shader::ShaderUnit& unit);

}  // namespace velmor::gpu::raster
