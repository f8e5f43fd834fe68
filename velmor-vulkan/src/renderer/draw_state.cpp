// A draw's fixed-function state from its registers.
#include "velmor-vulkan/src/renderer/draw_state.hpp"

#include <vulkan/vulkan_core.h>

#include "velmor-gpu/src/raster/blend.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/renderer/draw_recorder.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Derives a draw's depth, stencil and colour state from raw register words, facts about the depth
// buffer and the switches. Depth is settled in steps that build on each other: which tests and
// writes are on, whether their result matters, and last whether the viewport range or the fragment
// shader supplies the depth. Colour state is independent of depth and falls back to the write mask
// where the device has no logic ops.
constexpr std::uint8_t LOGIC_NOOP = 6;

bool in_unit_range(float v) {
  return v >= 0.0F && v <= 1.0F;
}

}  // namespace

DrawSwitches DrawSwitches::from_environment() {
  return {.depth_test_nowrite = device::depth_test_nowrite(),
          .hw_wbuffer = device::hw_wbuffer(),
          .keep_copy_blend = device::keep_copy_blend(),
          .no_lighting = device::no_lighting(),
          .dynamic_lighting = device::dynamic_lighting()};
}

DepthState depth_state(std::span<const std::uint32_t, REGISTER_WORDS> regs, const DepthInputs& in,
                       const DrawSwitches& switches) {
  DepthState d;
  const std::uint32_t mask = regs[0x107];
  const bool test_on = (mask & 1) != 0;
  d.buffer_writable = regs[0x115] != 0;
  const bool depth_writes = (mask & (1U << 12)) != 0 && d.buffer_writable;
  d.stencil_on = in.has_depth && in.depth_bytes == 4 && (regs[0x105] & 1) != 0;

  d.compare = VK_COMPARE_OP_ALWAYS;
  if (test_on && (depth_writes || switches.depth_test_nowrite)) {
    d.compare = vulkan_compare_op((mask >> 4) & 7);
  }
  // Vulkan writes no depth while the depth test is disabled, so a draw that only writes keeps the
  // test on with the ALWAYS compare.
  d.depth_test = in.has_depth && (test_on || depth_writes);
  d.depth_write = in.has_depth && depth_writes;
  d.matters = in.has_depth && (depth_writes || (test_on && d.compare != VK_COMPARE_OP_ALWAYS));

  const gpu::DepthMap& map = in.depth_map;
  d.depth_mode =
      (map.w_buffer ? DEPTH_MODE_W_BUFFER : 0) | (in.gpu_shaded ? DEPTH_MODE_GPU_SHADED : 0);
  if (map.w_buffer) {
    d.in_shader = d.matters && !switches.hw_wbuffer;
  } else if (in.gpu_shaded) {
    // Scale -0.5 with offset 0.25 gives a near depth of 0.25 and a far depth of 0.75.
    const float n = map.offset;
    const float f = map.offset - map.scale;
    // Core Vulkan limits viewport depths to 0..1, so a range past it goes to the shader unless the
    // device lifts the limit.
    if ((in_unit_range(n) && in_unit_range(f)) || in.depth_range_unrestricted) {
      d.min_depth = n;
      d.max_depth = f;
    } else {
      d.in_shader = d.matters;
    }
  }
  return d;
}

ColourState colour_state(std::span<const std::uint32_t, REGISTER_WORDS> regs, bool logic_op_feature,
                         const DrawSwitches& switches) {
  ColourState c;
  c.color_mask = regs[0x113] != 0 ? (regs[0x107] >> 8) & 0xF : 0;
  const bool blending = (regs[0x100] & (1U << 8)) != 0;
  c.blend_word = blending ? regs[0x101] & 0xFFFF0707 : 0;
  c.blend_enable = blending && (c.blend_word != COPY_BLEND_WORD || switches.keep_copy_blend);
  c.logic_op = gpu::raster::effective_logic_op(regs);
  if (!logic_op_feature) {
    // Must run before the op is overwritten below: NoOp leaves the target as it is, which an empty
    // mask reproduces.
    if (c.logic_op == LOGIC_NOOP) c.color_mask = 0;
    c.logic_op = NO_LOGIC_OP;
  }
  return c;
}

}  // namespace velmor::vulkan::renderer
