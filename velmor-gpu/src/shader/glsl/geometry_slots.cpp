// Geometry programs and the translator. Only vertex programs translate so far, so every
// geometry draw is shaded on the CPU.
#include "velmor-gpu/src/shader/glsl/geometry_slots.hpp"

namespace velmor::gpu::shader::glsl {

std::optional<std::uint32_t> geometry_slots(const Program&, std::uint32_t) {
  return std::nullopt;
}

}  // namespace velmor::gpu::shader::glsl
