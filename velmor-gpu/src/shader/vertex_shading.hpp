// Vertex shading entry points: the engine for each call (the scalar interpreter while NaNs are
// traced, compiled code once ready, else the batch interpreter in chunks of eight) and per-thread
// scratch, so a call allocates nothing.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader {

class ShaderUnit;

// Receives each shaded vertex's 16 output registers, in order.
using VertexSink = void (*)(void* context, std::size_t index, const Registers& outputs);

// Shades every vertex and hands its outputs to the sink; an output register the program never
// writes reads (0, 0, 0, 0) on every path.
void shade_vertices(const ShaderUnit& unit, std::span<const Registers> inputs, VertexSink sink,
                    void* context);

// Writes map(outputs) of each vertex into `outputs`, which must be as long as `inputs`.
template <class Out, class Map>
void run_vertices_into(const ShaderUnit& unit, std::span<const Registers> inputs,
                       std::span<Out> outputs, Map&& map) {
  base::check(outputs.size() == inputs.size(), "vertex shading needs one output per input");
  struct Context {
    std::span<Out> out;
    Map& map;
  } context{outputs, map};
  shade_vertices(
      unit, inputs,
      [](void* c, std::size_t i, const Registers& regs) {
        auto& ctx = *static_cast<Context*>(c);
        ctx.out[i] = ctx.map(regs);
      },
      &context);
}

template <class Map>
auto run_vertices_mapped(const ShaderUnit& unit, std::span<const Registers> inputs, Map&& map) {
  using Out = std::decay_t<decltype(map(std::declval<const Registers&>()))>;
  struct Context {
    std::vector<Out> out;
    Map& map;
  } context{{}, map};
  context.out.reserve(inputs.size());
  shade_vertices(
      unit, inputs,
      [](void* c, std::size_t, const Registers& regs) {
        auto& ctx = *static_cast<Context*>(c);
        ctx.out.push_back(ctx.map(regs));
      },
      &context);
  return std::move(context.out);
}

[[nodiscard]] inline std::vector<Registers> run_vertices(const ShaderUnit& unit,
                                                         std::span<const Registers> inputs) {
  return run_vertices_mapped(unit, inputs, [](const Registers& r) { return r; });
}

}  // namespace velmor::gpu::shader
