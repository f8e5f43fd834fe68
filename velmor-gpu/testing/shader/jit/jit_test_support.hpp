// Shared by the JIT's tests: compiling assembler source and running compiled code over vertices
// in groups of four, as the runner does.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/context.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::jit::test {

// The context a runner prepares for the unit.
inline void prepare_context(JitContext& context, const ShaderUnit& unit) {
  context = JitContext{};
  context.uniforms = unit.float_uniforms.data();
  context.bools = unit.bool_uniforms;
  context.ints = unit.int_uniforms;
}

struct CompiledRun {
  std::vector<Registers> outputs;
  std::vector<std::int32_t> results;  // one per group of four
};

// Groups of four, the last repeating its last vertex; outputs of groups that gave back are
// left zero.
inline CompiledRun run_compiled(const Compiled& compiled, const ShaderUnit& unit,
                                const Program& program, std::span<const Registers> in) {
  CompiledRun run;
  run.outputs.resize(in.size());
  // One context for every group, as a runner keeps it: nothing a call leaves may show in the next.
  auto context = std::make_unique<JitContext>();
  prepare_context(*context, unit);
  for (std::size_t at = 0; at < in.size(); at += JIT_LANES) {
    const std::size_t n = std::min(JIT_LANES, in.size() - at);
    context->put_inputs(program.inputs, in.subspan(at, n));
    const std::int32_t result = compiled.function(context.get());
    run.results.push_back(result);
    if (result == JIT_DONE) {
      context->take_outputs(program.outputs, std::span(run.outputs).subspan(at, n));
    }
  }
  return run;
}

}  // namespace velmor::gpu::shader::jit::test
