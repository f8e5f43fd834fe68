// Geometry shading entry points: one primitive, the next invocation of a strip that keeps its
// state, many primitives at once, the fixed-primitive mode, and a report on slow programs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-gpu/src/shader/emitter.hpp"
#include "velmor-gpu/src/shader/state.hpp"

namespace velmor::gpu::shader {

class ShaderUnit;

// Resets the state and runs the program from the entry point with the emitter.
void run_geometry(const ShaderUnit& unit, ShaderState& state, Emitter& emitter);

// Clears only address registers, flags and blocks: temporaries, outputs and the emitter carry
// over from the previous invocation of the same draw.
void continue_geometry(const ShaderUnit& unit, ShaderState& state, Emitter& emitter);

// Each primitive's triangles, in order, as if each ran alone.
[[nodiscard]] std::vector<std::vector<Triangle>> run_geometry_many(
    const ShaderUnit& unit, std::span<const Registers> primitives);

// All primitives' triangles through compiled code, each primitive's vertices placed in the float
// uniforms from `start`; nothing when that cannot run (tracing, unprepared, past c95, not
// compiled), and the caller shades another way.
[[nodiscard]] std::optional<std::vector<Triangle>> run_geometry_fixed(
    const ShaderUnit& unit, std::uint32_t start, std::span<const std::vector<Vec4>> primitives);

[[nodiscard]] bool fixed_carries_across_invocations(const ShaderUnit& unit);

// A text on the 1st and the 200th call for a (program, entry point), else nothing.
[[nodiscard]] std::optional<std::string> geometry_report(const ShaderUnit& unit);

}  // namespace velmor::gpu::shader
