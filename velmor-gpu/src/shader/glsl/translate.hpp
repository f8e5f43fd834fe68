// A decoded vertex program from one entry point as the text of a GLSL 450 vertex shader.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"

namespace velmor::gpu::shader {
class Program;
}

namespace velmor::gpu::shader::glsl {

// The shader, its outputs placed by `semantics` (the renderer's output layout); or why the
// program stays on the interpreting shader: "its flow goes more than 65536 ways" or
// "{length} reachable instructions, more than 1024".
[[nodiscard]] base::Result<std::string, std::string> translate(
    const Program& program, std::uint32_t entry_point,
    const std::array<std::uint32_t, SEMANTICS>& semantics);

}  // namespace velmor::gpu::shader::glsl
