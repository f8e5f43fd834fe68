// The code generator's side of a compile: one program from one entry point to machine code in
// the process's code runtime.
#pragma once

#include <cstdint>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"

namespace velmor::gpu::shader {
class Program;
}

namespace velmor::gpu::shader::jit {

// What the translation answers for a program it will not compile.
inline constexpr const char* TOO_MANY_WAYS = "it goes too many ways or too deep";

struct Generated {
  CodeModulePtr module;
  ShaderFunction function = nullptr;
};

// Makes the one code runtime now: whatever holds `Compiled`s past their users makes it first, so
// that it is torn down after them.
void prepare_code_runtime();

// The instruction forms of generated code: with AVX, three-operand forms and uniforms splat by
// one broadcast load; else two-operand forms and a scalar load and a shuffle per splat.
enum class Encoding { Avx, Sse };
[[nodiscard]] Encoding host_encoding();

// With `dump`, the machine code's text goes to standard error, followed by a line end.
[[nodiscard]] base::Result<Generated, std::string> generate(const Program& program,
                                                            std::uint32_t entry, bool dump,
                                                            Encoding encoding = host_encoding());

}  // namespace velmor::gpu::shader::jit
