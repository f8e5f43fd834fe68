/*
 * Feeds shader invocations to a compiled function in groups of JIT_LANES and reshades with the
 * caller's fallback each group the function hands back. A runner resets one JitContext with the
 * unit's uniforms, loads each group's inputs, calls the function and reads its answer: JIT_DONE
 * means the results are taken, anything else counts as a give-back. The fixed-primitive runner has
 * no fallback; it stops at the first give-back and restores the caller's list. Run totals live in
 * the shared Compiled as atomics, are added once at the end of a call, and then decide whether the
 * program is given up.
 */
#include "velmor-gpu/src/shader/jit/runners.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/context.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::jit {
namespace {

log::Logger& runner_log() {
  static auto& l = log::logger("velmor_gpu::shader::jit");
  return l;
}

// The context keeps a bare pointer to the uniforms, so the array behind it must outlive the
// compiled calls. run_geometry_fixed relies on that pointer: it rewrites its array between calls
// without preparing again.
void prepare(JitContext& context, const ShaderUnit& unit, const Vec4* uniforms) {
  context = JitContext{};
  context.uniforms = uniforms;
  context.bools = unit.bool_uniforms;
  context.ints = unit.int_uniforms;
}

// Rounds both lengths up to whole groups and takes the smaller, so that `g * JIT_LANES` is a valid
// start in both spans. With four lanes, 5 in and 5 out make (5 + 3) / 4 = 2 groups; a length of 0
// makes none.
std::size_t group_count(std::size_t in, std::size_t out) {
  return std::min((in + JIT_LANES - 1) / JIT_LANES, (out + JIT_LANES - 1) / JIT_LANES);
}

// Only the JIT_PARTED answer is tallied here. The caller counts each give-back in its own
// `given_back`, whatever the reason, so `parted` is a subset of that total.
void count_give_back(Compiled& compiled, std::int32_t result) {
  if (result == JIT_PARTED) compiled.parted.fetch_add(1, std::memory_order_relaxed);
}

void add_runs(Compiled& compiled, std::uint32_t runs, std::uint32_t given_back) {
  // fetch_add returns the value before the addition, so the increment is added again to get the
  // new total that the rule is judged on.
  const std::uint32_t r = compiled.runs.fetch_add(runs, std::memory_order_relaxed) + runs;
  const std::uint32_t g =
      compiled.given_back.fetch_add(given_back, std::memory_order_relaxed) + given_back;
  apply_give_up_rule(compiled, r, g);
}

}  // namespace

void apply_give_up_rule(Compiled& compiled, std::uint32_t runs, std::uint32_t given_back) {
  // Fewer than 64 runs are too few to judge. A quarter exactly is still tolerated: 16 of 64 gives
  // 64 <= 64 and returns, 17 gives 68 and goes on. The product is widened to 64 bits so that a
  // large count cannot wrap.
  if (runs < 64 || std::uint64_t{given_back} * 4 <= runs) return;
  if (compiled.given_up.load(std::memory_order_relaxed)) return;
  // The exchange lets one caller alone see false, so the message is logged once even when several
  // cross the limit together; the load above merely spares later calls the exchange. Setting the
  // flag stops no run by itself, as the runners here do not read it.
  if (!compiled.given_up.exchange(true)) {
    runner_log().info(
        "a program whose vertices part ways {} times in {} goes back to the "
        "interpreter",
        given_back, runs);
  }
}

namespace {

// The vertex groups through the compiled code or the fallback; `target` gives each group's
// output blocks (`blocks`) and takes them once written (`done`).
template <class Target>
void run_vertex_groups(Compiled& compiled, const ShaderUnit& unit, const Program& program,
                       std::span<const Registers> inputs, std::size_t groups,
                       VertexFallback fallback, Target& target) {
  if (groups == 0) return;
  JitContext context;
  prepare(context, unit, unit.float_uniforms.data());
  std::uint32_t given_back = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t at = g * JIT_LANES;
    // The last group may be short: with 5 inputs, the group at 4 has a single register block.
    const auto in = inputs.subspan(at, std::min(JIT_LANES, inputs.size() - at));
    const std::span<Registers> out = target.blocks(at);
    context.put_inputs(program.inputs, in);
    const std::int32_t result = compiled.function(&context);
    // Outputs are copied out of the context on JIT_DONE alone, so whatever a group computed before
    // giving back never reaches `out`.
    if (result == JIT_DONE) {
      context.take_outputs(program.outputs, out);
    } else {
      count_give_back(compiled, result);
      ++given_back;
      target.before_fallback(out);
      fallback.run(fallback.context, in, out);
    }
    // Called on both paths, which is what keeps a sink's groups complete and in order even when
    // some came from the fallback.
    target.done(at, out);
  }
  add_runs(compiled, static_cast<std::uint32_t>(groups), given_back);
}

}  // namespace

void run_vertices(Compiled& compiled, const ShaderUnit& unit, const Program& program,
                  std::span<const Registers> inputs, std::span<Registers> outputs,
                  VertexFallback fallback) {
  // The blocks are slices of the caller's own span, so results land in place and both hooks have
  // nothing to do.
  struct Blocks {
    std::span<Registers> outputs;
    std::span<Registers> blocks(std::size_t at) const {
      return outputs.subspan(at, std::min(JIT_LANES, outputs.size() - at));
    }
    static void before_fallback(std::span<Registers>) {}
    static void done(std::size_t, std::span<Registers>) {}
  } target{outputs};
  run_vertex_groups(compiled, unit, program, inputs, group_count(inputs.size(), outputs.size()),
                    fallback, target);
}

void run_vertices_to(Compiled& compiled, const ShaderUnit& unit, const Program& program,
                     std::span<const Registers> inputs, VertexGroupSink sink,
                     VertexFallback fallback) {
  // One group's blocks, reused: the compiled path writes whole registers of the mask and
  // nothing else, so only the fallback's blocks are cleared first.
  struct Group {
    std::span<const Registers> inputs;
    VertexGroupSink sink;
    std::array<Registers, JIT_LANES> outputs{};
    std::span<Registers> blocks(std::size_t at) {
      return std::span(outputs).first(std::min(JIT_LANES, inputs.size() - at));
    }
    static void before_fallback(std::span<Registers> out) { std::ranges::fill(out, Registers{}); }
    // The span points into the reused array, so its contents last only until the next group; a
    // sink that wants to keep them must copy them during the call.
    void done(std::size_t at, std::span<Registers> out) const { sink.take(sink.context, at, out); }
  } target{inputs, sink};
  run_vertex_groups(compiled, unit, program, inputs, group_count(inputs.size(), inputs.size()),
                    fallback, target);
}

void run_geometry(Compiled& compiled, const ShaderUnit& unit, const Program& program,
                  std::span<const Registers> inputs, std::vector<std::vector<Triangle>>& lists,
                  GeometryFallback fallback) {
  const std::size_t groups = group_count(inputs.size(), inputs.size());
  if (groups == 0) return;
  JitContext context;
  prepare(context, unit, unit.float_uniforms.data());
  std::uint32_t given_back = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t at = g * JIT_LANES;
    const std::size_t n = std::min(JIT_LANES, inputs.size() - at);
    const auto in = inputs.subspan(at, n);
    context.put_inputs(program.inputs, in);
    JitEmitters emitters;
    emitters.lanes = n;
    emitters.mask = program.outputs;
    context.emitters = &emitters;
    const std::int32_t result = compiled.function(&context);
    // The emitters die with this loop pass, so the context must not keep their address.
    context.emitters = nullptr;
    if (result == JIT_DONE) {
      // Only the first `n` lanes stand for real invocations; lists emitted by the lanes beyond
      // them are dropped.
      for (std::size_t i = 0; i < n; ++i) lists.push_back(std::move(emitters.triangles[i]));
      continue;
    }
    count_give_back(compiled, result);
    ++given_back;
    // Triangles emitted before the give-back vanish with `emitters`, and the fallback appends this
    // group's lists instead, which keeps `lists` in invocation order.
    fallback.run(fallback.context, in, lists);
  }
  add_runs(compiled, static_cast<std::uint32_t>(groups), given_back);
}

bool run_geometry_fixed(Compiled& compiled, const ShaderUnit& unit, const Program& program,
                        std::uint32_t start, std::span<const std::vector<Vec4>> primitives,
                        std::vector<Triangle>& triangles) {
  // A private copy, because each primitive's vertices are written over it while the unit is const.
  // Entries past the unit's own uniforms stay zero.
  std::array<Vec4, FLOAT_UNIFORMS> uniforms{};
  std::copy_n(unit.float_uniforms.begin(), std::min(unit.float_uniforms.size(), FLOAT_UNIFORMS),
              uniforms.begin());
  JitContext context;
  prepare(context, unit, uniforms.data());
  JitEmitters emitters;
  emitters.lanes = 1;
  emitters.mask = program.outputs;
  // Lane 0 appends to the caller's list itself; it goes back however the call ends.
  const std::size_t kept = triangles.size();
  emitters.triangles[0].swap(triangles);
  context.emitters = &emitters;
  for (std::size_t k = 0; k < primitives.size(); ++k) {
    const std::vector<Vec4>& vertices = primitives[k];
    std::copy(vertices.begin(), vertices.end(), uniforms.begin() + start);
    // Emitter state is cleared per primitive so that no vertex slot carries over, but
    // `triangles[0]` is left alone because it gathers the output of the whole call.
    emitters.slot.fill(0);
    emitters.slots[0] = {};
    emitters.completes.fill(false);
    const std::int32_t result = compiled.function(&context);
    if (result == JIT_DONE) continue;
    count_give_back(compiled, result);
    // Drops the triangles of every primitive in this call, including those that finished, so the
    // caller can redo the whole list without duplicates.
    emitters.triangles[0].resize(kept);
    emitters.triangles[0].swap(triangles);
    // Primitives after `k` never ran. A give-back at k = 1 adds 2 runs and 1 give-back.
    add_runs(compiled, static_cast<std::uint32_t>(k + 1), 1);
    return false;
  }
  emitters.triangles[0].swap(triangles);
  add_runs(compiled, static_cast<std::uint32_t>(primitives.size()), 0);
  return true;
}

}  // namespace velmor::gpu::shader::jit
