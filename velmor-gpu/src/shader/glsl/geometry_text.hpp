// The fixed texts of a translated geometry draw: the geometry unit's uniforms in `Shading`, the
// emitter's globals, the emit function and the corner of a triangle never completed.
#pragma once

#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::shader::glsl {

// `g_uniform_at` over g_floats, an empty line, the geometry globals and an empty line.
extern const std::string_view GEOMETRY_HEADER;

// `emit_vertex()`: the wanted corner taken from its slot's emit, the wanted triangle found.
extern const std::string_view EMIT;

// A corner whose triangle was never completed goes to (0, 0, 0, 1); then `position`.
extern const std::string_view GEOMETRY_EPILOGUE;

// `header` with g_floats, g_integers and g_flags closing `Shading`; or "the shading block
// changed" when it does not end the way the vertex header does.
[[nodiscard]] base::Result<std::string, std::string> with_geometry_block(std::string_view header);

}  // namespace velmor::gpu::shader::glsl
