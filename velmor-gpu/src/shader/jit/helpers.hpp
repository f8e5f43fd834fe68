// The routines compiled shader code calls: floor, 2^x, log2 and the lit clamps on the context's
// scratch floats, and the geometry emits.
#pragma once

#include <cstdint>

namespace velmor::gpu::shader::jit {
struct JitContext;
}

extern "C" {
void velmor_floor(velmor::gpu::shader::jit::JitContext* context);
void velmor_exp2(velmor::gpu::shader::jit::JitContext* context);
void velmor_log2(velmor::gpu::shader::jit::JitContext* context);
void velmor_lit(velmor::gpu::shader::jit::JitContext* context);
void velmor_set_emit(velmor::gpu::shader::jit::JitContext* context, std::int32_t slot,
                     std::int32_t completes);
void velmor_emit(velmor::gpu::shader::jit::JitContext* context);
}
