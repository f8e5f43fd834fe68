// What makes two draws of consecutive frames the same draw: the programs, the vertex layout and
// the draw's shape and target, and the output registers that carry geometry and texture
// coordinates.
#pragma once

#include <cstdint>
#include <span>

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::gpu::interpolation {

// The programs and entries, the attribute formats and buffer layouts (not their addresses), the
// index size, vertex count and first vertex, primitive, geometry stage, framebuffer size and
// formats, and texture 0's address.
[[nodiscard]] std::uint64_t draw_fingerprint(std::span<const std::uint32_t> registers,
                                             const shader::ShaderUnit& vertex,
                                             const shader::ShaderUnit* geometry);

// Output-register masks: the registers carrying position, quaternion and view, and those
// carrying texture coordinates 0 (u, v, w), 1 and 2.
struct OutputRegisters {
  std::uint16_t geometry = 0;
  std::uint16_t texture = 0;
};
[[nodiscard]] OutputRegisters output_registers(std::span<const std::uint32_t> registers);

}  // namespace velmor::gpu::interpolation
