// The scalar shader interpreter: one vertex or geometry invocation at a time, the reference
// semantics every other engine matches bit for bit.
#pragma once

#include "velmor-gpu/src/shader/emitter.hpp"
#include "velmor-gpu/src/shader/state.hpp"

namespace velmor::gpu::shader {

class Program;
class ShaderUnit;

// Runs the unit's decoded program (or one decoded now, when the unit is not prepared) on the
// state from a reset, without an emitter.
void run(const ShaderUnit& unit, ShaderState& state);

// Resets the state, then `execute_kept`.
void execute(const ShaderUnit& unit, const Program& program, ShaderState& state,
             Emitter* emitter = nullptr);

// Runs from the unit's entry point without resetting anything.
void execute_kept(const ShaderUnit& unit, const Program& program, ShaderState& state,
                  Emitter* emitter);

// Whether NaN tracing is on: every CPU path then shades with this interpreter.
[[nodiscard]] bool nan_tracing();

}  // namespace velmor::gpu::shader
