// A draw's vertex and geometry programs as one GLSL 450 vertex shader: each host vertex runs the
// vertex program for its invocation's input vertices, then the geometry program until the
// triangle it stands for is complete, and outputs that triangle's corner.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/shader/glsl/geometry_layout.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"

namespace velmor::gpu::shader {
class Program;
}

namespace velmor::gpu::shader::glsl {

// Drawn with invocations x layout.slots vertices taken three at a time; the semantics place the
// geometry program's outputs. Errors: either program's reachability error, vertex first, then
// its "{length} reachable instructions, more than 1024", then "the shading block changed".
[[nodiscard]] base::Result<std::string, std::string> translate_geometry(
    const Program& vertex, std::uint32_t vertex_entry, const Program& geometry,
    std::uint32_t geometry_entry, const GeometryLayout& layout,
    const std::array<std::uint32_t, SEMANTICS>& semantics);

}  // namespace velmor::gpu::shader::glsl
