// The fixed texts of a translated vertex shader: its interface and helper functions, the block
// stack, the register reset and the epilogue that places the position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::gpu::shader::glsl {

// Outputs at locations 0-5, `Inputs` (set 0, binding 7), `Shading` (std140, set 0, binding 8)
// and the helper functions. The block closes with exactly "    vec4 defaults[16];\n};".
extern const std::string_view HEADER;

// The block stack of dispatcher code and `enter`, which pushes a call or if block.
extern const std::string_view BLOCKS;

// Temporaries (0, 0, 0, 1), outputs zero, address and condition registers cleared.
extern const std::string_view RESET;

// From `position` on: snapped to a sixteenth of a pixel, z put on the ends of the range the
// console draws when it misses them by rounding, then gl_Position.
extern const std::string_view EPILOGUE;

// HEADER, or with VELMOR_FAST_MUL present (read once) products without the zero-times-infinity
// guard.
[[nodiscard]] std::string_view header();

// Where one output component comes from: `fallback` for an absent one, "0.0" for one past the
// enabled registers, else "outputs[r].c".
[[nodiscard]] std::string semantic(std::uint32_t value, std::string_view fallback);

}  // namespace velmor::gpu::shader::glsl
