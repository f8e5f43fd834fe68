// What the GLSL translator can do with a geometry program: whether it translates for the host
// GPU and how many emit slots each invocation has.
#pragma once

#include <cstdint>
#include <optional>

namespace velmor::gpu::shader {
class Program;
}

namespace velmor::gpu::shader::glsl {

// The emit slots per invocation of a program that translates; none for one that does not.
[[nodiscard]] std::optional<std::uint32_t> geometry_slots(const Program& program,
                                                          std::uint32_t entry_point);

}  // namespace velmor::gpu::shader::glsl
