// The depth, stencil, colour-mask, blending and logic-op state of a draw, worked out from its
// registers, the device's capabilities and the draw switches.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-gpu/src/depth_map.hpp"
#include "velmor-vulkan/src/renderer/draw_call.hpp"
#include "velmor-vulkan/src/renderer/fragment_uniforms.hpp"

namespace velmor::vulkan::renderer {

// ONE/ZERO/ADD for colour and alpha: a copy.
inline constexpr std::uint32_t COPY_BLEND_WORD = 0x01010000;

struct DrawSwitches {
  bool depth_test_nowrite = true;  // a depth test without writes keeps its compare op
  bool hw_wbuffer = true;          // w-buffered depth from the pipeline, not the shader
  bool keep_copy_blend = false;    // a copy blend stays on
  bool no_lighting = false;        // lit draws drawn unlit
  bool dynamic_lighting = false;   // the lighting set-up read at run time, never specialised

  // Read from the environment once per process.
  [[nodiscard]] static DrawSwitches from_environment();
};

struct DepthInputs {
  bool has_depth = false;
  std::uint32_t depth_bytes = 2;
  gpu::DepthMap depth_map;
  bool gpu_shaded = false;
  bool depth_range_unrestricted = false;
};

struct DepthState {
  std::uint32_t compare = 0;  // VkCompareOp
  bool depth_test = false;
  bool depth_write = false;
  bool stencil_on = false;
  bool buffer_writable = false;  // register 0x115 non-zero
  bool matters = false;          // the draw's depth can change what is drawn or stored
  std::uint32_t depth_mode = 0;  // DEPTH_MODE_* bits
  bool in_shader = false;        // the fragment shader writes the depth
  float min_depth = 0;
  float max_depth = 1;

  // Whether the depth surface is written: depth, or the stencil through a writable buffer.
  [[nodiscard]] bool writes_buffer() const {
    return depth_write || (buffer_writable && stencil_on);
  }
};

[[nodiscard]] DepthState depth_state(std::span<const std::uint32_t, REGISTER_WORDS> regs,
                                     const DepthInputs& in, const DrawSwitches& switches);

struct ColourState {
  std::uint32_t color_mask = 0;  // bit 0 red to bit 3 alpha
  bool blend_enable = false;
  std::uint32_t blend_word = 0;
  std::uint8_t logic_op = NO_LOGIC_OP;
};

// `logic_op_feature`: the device draws logic ops; without it NoOp draws no colour.
[[nodiscard]] ColourState colour_state(std::span<const std::uint32_t, REGISTER_WORDS> regs,
                                       bool logic_op_feature, const DrawSwitches& switches);

}  // namespace velmor::vulkan::renderer
