// Compiled vertex programs against the batch interpreter through the draw entry
// (shader::run_vertices_into), over seeded random programs of 4,096 vertices each. Counters:
//   speedup          batch time / compiled time over every program
//   straight_speedup the same over the programs none of whose groups gave back
//   given_back       the share of groups of four the compiled code handed back
//   given_back_ns    what one given-back group costs on the compiled path (the run up to the
//                    give-back and the batch interpreter over its four vertices)
//   batch_group_ns   what the batch interpreter alone pays for those four vertices
// "random" programs have every kind of flow; "arithmetic" ones none. Inputs and float uniforms
// are finite, as a draw's are: NaNs come only from what the programs compute.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/context.hpp"
#include "velmor-gpu/src/shader/jit/jit.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/shader/vertex_shading.hpp"

namespace {

namespace sa = velmor::testing::shader_asm;
using namespace velmor::gpu::shader;
using Clock = std::chrono::steady_clock;

constexpr std::size_t PROGRAMS = 1200;
constexpr std::size_t VERTICES = 4096;
constexpr int ROUNDS = 3;  // the fastest of these, for shades under LONG
constexpr double LONG = 0.02;
constexpr std::uint64_t SEED = 0x5EED'0167;

// The draw entry, each vertex's registers as they come.
void shade(const ShaderUnit& unit, std::span<const Registers> in, std::span<Registers> out) {
  run_vertices_into(unit, in, out, [](const Registers& r) { return r; });
}

double seconds_of(const auto& shade) {
  const auto start = Clock::now();
  shade();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Programs that run to the instruction budget take seconds: those are timed once.
double fastest(const auto& shade) {
  double best = seconds_of(shade);
  for (int round = 1; round < ROUNDS && best < LONG; ++round)
    best = std::min(best, seconds_of(shade));
  return best;
}

// The groups of four whose compiled run gives back, as the runner forms them.
std::vector<std::size_t> given_back_groups(const jit::Compiled& code, const ShaderUnit& unit,
                                           std::span<const Registers> in) {
  const Program& program = *unit.decoded;
  auto context = std::make_unique<jit::JitContext>();
  std::vector<std::size_t> groups;
  for (std::size_t at = 0; at < in.size(); at += jit::JIT_LANES) {
    *context = jit::JitContext{};
    context->uniforms = unit.float_uniforms.data();
    context->bools = unit.bool_uniforms;
    context->ints = unit.int_uniforms;
    context->put_inputs(program.inputs, in.subspan(at, jit::JIT_LANES));
    if (code.function(context.get()) != jit::JIT_DONE) groups.push_back(at);
  }
  return groups;
}

struct Totals {
  double batch = 0;
  double compiled = 0;
  double straight_batch = 0;
  double straight_compiled = 0;
  std::uint64_t groups = 0;
  std::uint64_t given_back = 0;
  std::uint64_t straight_programs = 0;
  double given_back_seconds = 0;  // compiled path over given-back groups only
  double given_back_batch = 0;    // batch over the same vertices
  std::uint64_t given_back_groups = 0;
};

void compiled_against_batch(benchmark::State& state, bool flow) {
  velmor::log::set_filter("warn");
  for (auto _ : state) {
    Totals t;
    std::vector<Registers> in(VERTICES);
    std::vector<Registers> out(VERTICES);
    std::vector<Registers> back_in;
    std::vector<Registers> back_out;
    for (std::size_t n = 0; n < PROGRAMS; ++n) {
      std::mt19937_64 rng(SEED + n);
      const std::string source = sa::random_program(rng, {.flow = flow});
      ShaderUnit unit;
      sa::load(unit, sa::assemble_or_die(source));
      sa::randomize_uniforms(unit, rng);
      sa::randomize_finite_uniforms(unit, rng);
      unit.prepare();
      for (auto& v : in) {
        for (std::size_t r = 0; r < 8; ++r) v[r] = sa::random_finite_vec4(rng);
      }
      static_cast<void>(jit::compiled(unit, unit.decoded));
      jit::wait_for_compiles();
      const auto code = jit::compiled(unit, unit.decoded);
      if (!code) continue;
      // Given up shows the draw entry the batch interpreter; the compiled side is kept from
      // giving up, so that it runs the compiled code every time.
      const auto on_compiled = [&](std::span<const Registers> i, std::span<Registers> o) {
        return fastest([&] {
          code->given_up = false;
          shade(unit, i, o);
        });
      };
      const auto on_batch = [&](std::span<const Registers> i, std::span<Registers> o) {
        return fastest([&] {
          code->given_up = true;
          shade(unit, i, o);
        });
      };
      const std::vector<std::size_t> back = given_back_groups(*code, unit, in);
      const std::size_t given_back = back.size();
      const double compiled = on_compiled(in, out);
      const double batch = on_batch(in, out);
      t.compiled += compiled;
      t.batch += batch;
      t.groups += VERTICES / jit::JIT_LANES;
      t.given_back += given_back;
      if (given_back == 0) {
        t.straight_compiled += compiled;
        t.straight_batch += batch;
        ++t.straight_programs;
        continue;
      }
      back_in.clear();
      for (const std::size_t at : back) {
        back_in.insert(back_in.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                       in.begin() + static_cast<std::ptrdiff_t>(at + jit::JIT_LANES));
      }
      back_out.resize(back_in.size());
      const double back_compiled = on_compiled(back_in, back_out);
      const double back_batch = on_batch(back_in, back_out);
      t.given_back_seconds += back_compiled;
      t.given_back_batch += back_batch;
      t.given_back_groups += back_in.size() / jit::JIT_LANES;
    }
    state.SetIterationTime(t.compiled + t.batch);
    state.counters["speedup"] = t.batch / t.compiled;
    state.counters["straight_speedup"] = t.straight_batch / t.straight_compiled;
    state.counters["straight_programs"] = static_cast<double>(t.straight_programs);
    state.counters["given_back"] =
        static_cast<double>(t.given_back) / static_cast<double>(t.groups);
    const auto per_group = [&](double seconds) {
      return t.given_back_groups == 0 ? 0.0
                                      : seconds * 1e9 / static_cast<double>(t.given_back_groups);
    };
    state.counters["given_back_ns"] = per_group(t.given_back_seconds);
    state.counters["batch_group_ns"] = per_group(t.given_back_batch);
  }
}

void BM_CompiledAgainstBatch_Random(benchmark::State& state) {
  compiled_against_batch(state, true);
}
BENCHMARK(BM_CompiledAgainstBatch_Random)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CompiledAgainstBatch_Arithmetic(benchmark::State& state) {
  compiled_against_batch(state, false);
}
BENCHMARK(BM_CompiledAgainstBatch_Arithmetic)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
