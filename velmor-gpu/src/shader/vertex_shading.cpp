#include "velmor-gpu/src/shader/vertex_shading.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "velmor-gpu/src/shader/interpreter.hpp"
#include "velmor-gpu/src/shader/jit/jit.hpp"
#include "velmor-gpu/src/shader/jit/runners.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/shading_scratch.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader {
namespace {

ShadingScratch& thread_scratch() {
  // On the heap: thread-local storage sits on the thread's stack, and shade helpers have small
  // stacks.
  thread_local std::unique_ptr<ShadingScratch> scratch = std::make_unique<ShadingScratch>();
  return *scratch;
}

// The batch interpreter over a group that compiled code gave back; its uniform view is made at
// the first give-back of the call.
struct BatchFallback {
  const ShaderUnit& unit;
  const Program& program;
  ShadingScratch& scratch;
  std::optional<batch::Uniforms> uniforms;

  static void run(void* self, std::span<const Registers> in, std::span<Registers> out) {
    auto& f = *static_cast<BatchFallback*>(self);
    if (!f.uniforms) f.uniforms.emplace(f.unit);
    batch::run(f.unit, *f.uniforms, f.program, in, out, f.scratch.batch, f.scratch.blocks,
               f.scratch.forks);
  }
};

// Each group's outputs straight from the runner to the sink.
struct GroupForward {
  VertexSink sink;
  void* context;

  static void take(void* self, std::size_t first, std::span<const Registers> outputs) {
    const auto& f = *static_cast<const GroupForward*>(self);
    for (std::size_t i = 0; i < outputs.size(); ++i) f.sink(f.context, first + i, outputs[i]);
  }
};

void shade_compiled(jit::Compiled& code, const ShaderUnit& unit, std::span<const Registers> inputs,
                    VertexSink sink, void* context) {
  ScratchBorrow scratch;
  BatchFallback fallback{unit, *unit.decoded, *scratch, std::nullopt};
  GroupForward forward{sink, context};
  jit::run_vertices_to(code, unit, *unit.decoded, inputs, {&GroupForward::take, &forward},
                       {&BatchFallback::run, &fallback});
}

}  // namespace

ScratchBorrow::ScratchBorrow() : scratch_(&thread_scratch()) {
  base::check(!scratch_->borrowed, "shading scratch borrowed twice on one thread");
  scratch_->borrowed = true;
  scratch_->blocks.clear();
  scratch_->forks.clear();
}

ScratchBorrow::~ScratchBorrow() {
  scratch_->borrowed = false;
}

void shade_vertices(const ShaderUnit& unit, std::span<const Registers> inputs, VertexSink sink,
                    void* context) {
  std::optional<Program> decoded_now;
  const Program* program = unit.decoded.get();
  if (program == nullptr) program = &decoded_now.emplace(Program::decode(unit));
  const bool trace = nan_tracing();
  // Compiled code is asked for only with the unit's prepared program.
  if (unit.decoded && !trace) {
    if (const auto code = jit::compiled(unit, unit.decoded)) {
      shade_compiled(*code, unit, inputs, sink, context);
      return;
    }
  }

  ScratchBorrow scratch;
  if (trace) {
    ShaderState state;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      state.input = inputs[i];
      execute(unit, *program, state);
      sink(context, i, state.output);
    }
    return;
  }
  const batch::Uniforms uniforms(unit);
  for (std::size_t at = 0; at < inputs.size(); at += batch::LANES) {
    const std::size_t n = std::min(batch::LANES, inputs.size() - at);
    const std::span<Registers> blocks = std::span(scratch->outputs).first(n);
    // The batch writes only what the program writes: clear what an earlier draw left.
    std::ranges::fill(blocks, Registers{});
    batch::run(unit, uniforms, *program, inputs.subspan(at, n), blocks, scratch->batch,
               scratch->blocks, scratch->forks);
    for (std::size_t i = 0; i < n; ++i) sink(context, at + i, blocks[i]);
  }
}

}  // namespace velmor::gpu::shader
