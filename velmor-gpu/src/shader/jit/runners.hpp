// Running compiled code four lanes per call: vertex programs, geometry programs over many
// invocations and the geometry shader's fixed-primitive mode. A group that gives back is shaded
// by the caller's fallback; a program that gives back too often is given up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/shader/emitter.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader {
class Program;
class ShaderUnit;
}  // namespace velmor::gpu::shader

namespace velmor::gpu::shader::jit {

struct Compiled;

// Shades one group of 1 to 4 vertices, writing their outputs.
struct VertexFallback {
  void (*run)(void* context, std::span<const Registers> inputs, std::span<Registers> outputs);
  void* context;
};

// Receives the outputs of the vertices from `first` on, one group of 1 to 4 at a time.
struct VertexGroupSink {
  void (*take)(void* context, std::size_t first, std::span<const Registers> outputs);
  void* context;
};

// Shades one group of 1 to 4 invocations, appending one list per invocation.
struct GeometryFallback {
  void (*run)(void* context, std::span<const Registers> inputs,
              std::vector<std::vector<Triangle>>& lists);
  void* context;
};

// Writes the output registers in the program's `outputs` mask of each vertex; the rest of the
// blocks stay as they were. `outputs` is as long as `inputs`.
void run_vertices(Compiled& compiled, const ShaderUnit& unit, const Program& program,
                  std::span<const Registers> inputs, std::span<Registers> outputs,
                  VertexFallback fallback);

// As run_vertices, with each group's outputs handed to the sink in vertex order rather than
// written to the caller's blocks; registers outside the program's `outputs` mask read zero.
void run_vertices_to(Compiled& compiled, const ShaderUnit& unit, const Program& program,
                     std::span<const Registers> inputs, VertexGroupSink sink,
                     VertexFallback fallback);

// Appends one list of triangles per invocation, in order.
void run_geometry(Compiled& compiled, const ShaderUnit& unit, const Program& program,
                  std::span<const Registers> inputs, std::vector<std::vector<Triangle>>& lists,
                  GeometryFallback fallback);

// Runs each primitive with its vertices in the float uniforms from `start` on (callers keep
// them below 96). True with every primitive's triangles appended; false at the first give-back,
// `triangles` then as it was.
[[nodiscard]] bool run_geometry_fixed(Compiled& compiled, const ShaderUnit& unit,
                                      const Program& program, std::uint32_t start,
                                      std::span<const std::vector<Vec4>> primitives,
                                      std::vector<Triangle>& triangles);

// Gives the program up when the new totals say more than a quarter of its runs gave back.
void apply_give_up_rule(Compiled& compiled, std::uint32_t runs, std::uint32_t given_back);

}  // namespace velmor::gpu::shader::jit
