// The seam to compiled shader code. The compiler is not part of the build yet: every program
// asked for is recorded and answered with nothing, as a compiler that refuses every program
// would answer, so callers shade with the interpreters.
#pragma once

#include <memory>
#include <string>

namespace velmor::gpu::shader {
class Program;
class ShaderUnit;
}  // namespace velmor::gpu::shader

namespace velmor::gpu::shader::jit {

// A compiled program; none exists until the compiler does.
struct Compiled;

// The ready compiled code of (fingerprint, entry point), or nothing. Asking records the key.
[[nodiscard]] std::shared_ptr<const Compiled> compiled(const ShaderUnit& unit,
                                                       const Program& program);

// The key's state for the geometry report: "not asked for" or "could not compile".
[[nodiscard]] std::string report(const ShaderUnit& unit, const Program& program);

}  // namespace velmor::gpu::shader::jit
