// Vertices per second through the scalar and the batch interpreter and compiled code on a
// transform program.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <span>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "testing/shader_asm/transform_program.hpp"
#include "velmor-gpu/src/shader/batch/batch.hpp"
#include "velmor-gpu/src/shader/interpreter.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/context.hpp"
#include "velmor-gpu/src/shader/jit/jit.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/shader/vertex_shading.hpp"

namespace {

namespace sa = velmor::testing::shader_asm;
using namespace velmor::gpu::shader;

// Runs one transform program over the same 1,024 random vertices by four routes: execute for
// single vertices, batch::run and a compiled function for groups of lanes, and run_vertices_into
// for the whole span. Each benchmark builds its own Fixture before timing, and the fixed seed
// makes their data equal, so the reported rates can be compared directly.
constexpr std::string_view TRANSFORM = sa::TRANSFORM_PROGRAM;

// Must be a multiple of batch::LANES and jit::JIT_LANES, because the loops take full groups with
// subspan and have no shorter last group. Four lanes make 1024 / 4 = 256 calls per iteration.
constexpr std::size_t VERTICES = 1024;

struct Fixture {
  Fixture() {
    sa::load(unit, sa::assemble_or_die(TRANSFORM));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0F, 1.0F);
    for (auto& v : unit.float_uniforms) v = {d(rng), d(rng), d(rng), d(rng)};
    unit.float_uniforms[9] = {0, 0, 0, 1};
    unit.prepare();
    inputs.resize(VERTICES);
    for (auto& v : inputs) {
      for (std::size_t r = 0; r < 4; ++r) v[r] = {d(rng), d(rng), d(rng), 1.0F};
    }
    // Sized here so that the timed loops write in place and never grow it.
    outputs.resize(VERTICES);
  }
  ShaderUnit unit;
  std::vector<Registers> inputs;
  std::vector<Registers> outputs;
};

void BM_ScalarTransform(benchmark::State& state) {
  Fixture f;
  ShaderState s;
  for (auto _ : state) {
    for (std::size_t i = 0; i < VERTICES; ++i) {
      s.input = f.inputs[i];
      execute(f.unit, *f.unit.decoded, s);
      f.outputs[i] = s.output;
    }
    benchmark::DoNotOptimize(f.outputs.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VERTICES));
}
BENCHMARK(BM_ScalarTransform);

void BM_BatchTransform(benchmark::State& state) {
  Fixture f;
  batch::Batch b;
  std::vector<Block> blocks;
  std::vector<batch::Fork> forks;
  // Room is reserved ahead and both vectors are reused by every call, so the first few entries
  // need no allocation while timing.
  blocks.reserve(16);
  forks.reserve(8);
  // Built once, which holds only while the unit's uniforms stay unchanged during the loop.
  const batch::Uniforms uniforms(f.unit);
  const std::span<const Registers> in(f.inputs);
  const std::span<Registers> out(f.outputs);
  for (auto _ : state) {
    for (std::size_t at = 0; at < VERTICES; at += batch::LANES) {
      batch::run(f.unit, uniforms, *f.unit.decoded, in.subspan(at, batch::LANES),
                 out.subspan(at, batch::LANES), b, blocks, forks);
    }
    benchmark::DoNotOptimize(f.outputs.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VERTICES));
}
BENCHMARK(BM_BatchTransform);

// Four lanes per call, the registers moved in and out as the runner moves them.
void BM_CompiledTransform(benchmark::State& state) {
  Fixture f;
  const auto compiled = jit::compile(f.unit.decoded, 0);
  if (!compiled) {
    state.SkipWithError("the transform did not compile");
    // Leaves before the code below can use the empty result.
    return;
  }
  const Program& program = *f.unit.decoded;
  auto context = std::make_unique<jit::JitContext>();
  // Points into the fixture, so f has to outlive the context's use.
  context->uniforms = f.unit.float_uniforms.data();
  const std::span<const Registers> in(f.inputs);
  const std::span<Registers> out(f.outputs);
  for (auto _ : state) {
    for (std::size_t at = 0; at < VERTICES; at += jit::JIT_LANES) {
      context->put_inputs(program.inputs, in.subspan(at, jit::JIT_LANES));
      // Outputs are taken only for a group that reports JIT_DONE; after another result its slots
      // in f.outputs keep their former values.
      if (compiled->function(context.get()) == jit::JIT_DONE) {
        context->take_outputs(program.outputs, out.subspan(at, jit::JIT_LANES));
      }
    }
    benchmark::DoNotOptimize(f.outputs.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VERTICES));
}
BENCHMARK(BM_CompiledTransform);

// The draw path: compiled once ready, the batch interpreter with VELMOR_SHADER_JIT=0.
void BM_RunVerticesInto(benchmark::State& state) {
  Fixture f;
  // The first result is dropped: the call comes before the wait so that the lookup for the label,
  // and the timed runs, come after pending compiles have ended.
  static_cast<void>(jit::compiled(f.unit, f.unit.decoded));
  jit::wait_for_compiles();
  state.SetLabel(jit::compiled(f.unit, f.unit.decoded) ? "compiled" : "batch");
  const std::span<const Registers> in(f.inputs);
  const std::span<Registers> out(f.outputs);
  for (auto _ : state) {
    // The output elements are whole Registers, so the conversion hands each result on unchanged.
    run_vertices_into(f.unit, in, out, [](const Registers& r) { return r; });
    benchmark::DoNotOptimize(f.outputs.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VERTICES));
}
BENCHMARK(BM_RunVerticesInto);

}  // namespace
