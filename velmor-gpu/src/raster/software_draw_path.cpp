// The software draw path's calls.
#include "velmor-gpu/src/raster/software_draw_path.hpp"

#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/draw_entry.hpp"
#include "velmor-gpu/src/raster/end_frame.hpp"
#include "velmor-gpu/src/raster/shade_ahead.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"

namespace velmor::gpu::raster {
namespace {

// The geometry unit while geometry shading is on.
const shader::ShaderUnit* geometry_in_use(const Gpu& gpu) {
  // Both low bits are compared: 0x6 masks to 2 and gives the unit, while 0x3 stays 3 and gives
  // null.
  return ((*gpu.regs)[REG_GEOMETRY_STAGE] & 3) == 2 ? &gpu.geometry_unit : nullptr;
}

// Draws pair only while the renderer holds the pairing flag.
bool pairing(const Gpu& gpu) {
  return gpu.renderer != nullptr && gpu.renderer->pairing();
}

}  // namespace

// The raster:: prefix is needed here and in the other forwarding methods: inside the class the
// plain name finds the member, not the free function. The free function also takes its two
// arguments in the other order.
bool SoftwareDrawPath::finish_pending_draw(Gpu& gpu, const MemoryContext& memory) {
  return raster::finish_pending_draw(memory, gpu);
}

void SoftwareDrawPath::draw_immediate(Gpu& gpu, const MemoryContext& memory) {
  raster::draw_immediate(gpu, memory);
}

std::uint64_t SoftwareDrawPath::draw_arrays(Gpu& gpu, const MemoryContext& memory, bool indexed,
                                            bool without_interpolator) {
  // The mode has to be set before the draw runs. marker_ itself is kept, so later array draws use
  // the same marker until set_pass_marker changes it.
  if (gpu.renderer) gpu.renderer->set_draw_mode(marker_);
  const std::uint64_t count = raster::draw_arrays(gpu, memory, indexed, without_interpolator);
  // Immediate and pending draws between two array draws are plain ones.
  if (gpu.renderer && marker_ != 0) gpu.renderer->set_draw_mode(0);
  // Held in a local because the mode is reset between the draw and the return.
  return count;
}

bool SoftwareDrawPath::replaying(const Gpu& gpu) const {
  return gpu.renderer != nullptr && gpu.renderer->records_frames();
}

// Gives nothing without an interpolator, without a renderer, or when the renderer has no recorded
// items to blend.
std::optional<UniformBlock> SoftwareDrawPath::replayed_draw_uniforms(Gpu& gpu) {
  if (!gpu.interpolation || !gpu.renderer) return std::nullopt;
  const auto deltas = gpu.renderer->recorded_draw_items();
  if (!deltas) return std::nullopt;
  return gpu.interpolation->blend_uniforms(*deltas, gpu.vertex_unit.float_uniforms, 0.0F);
}

std::optional<UniformBlock> SoftwareDrawPath::midpoint_uniforms(Gpu& gpu) {
  if (!gpu.interpolation) return std::nullopt;
  // Whether geometry shading is on is read from the registers here, whereas match_draw is told by
  // its caller; pairing is worked out the same way in both.
  return gpu.interpolation->midpoint_uniforms(*gpu.regs, gpu.vertex_unit, geometry_in_use(gpu),
                                              pairing(gpu));
}

void SoftwareDrawPath::recycle_uniforms(Gpu& gpu, UniformBlock block) {
  // Switched off since the block was made: it goes with the call.
  if (gpu.interpolation) gpu.interpolation->recycle_uniforms(std::move(block));
}

// Passes the interpolator's match for this draw on to the renderer. With interpolation off it
// returns early and leaves the renderer's deltas untouched.
void SoftwareDrawPath::match_draw(Gpu& gpu, bool with_geometry) {
  if (!gpu.interpolation) return;
  auto deltas = gpu.interpolation->match_draw(
      *gpu.regs, gpu.vertex_unit, with_geometry ? &gpu.geometry_unit : nullptr, pairing(gpu));
  // The call is made without a match too, with an empty list, so that a draw with no match does
  // not go by deltas handed over for an earlier one.
  if (gpu.renderer)
    gpu.renderer->set_draw_deltas(deltas ? std::move(*deltas)
                                         : std::vector<interpolation::UniformDelta>{});
}

void SoftwareDrawPath::end_frame(Gpu& gpu, const MemoryContext& memory) {
  raster::end_frame(memory, gpu);
}

}  // namespace velmor::gpu::raster
