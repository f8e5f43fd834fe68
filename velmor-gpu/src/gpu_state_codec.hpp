// The GPU's part of a save state in the compact encoding: both register blocks, both shader
// units, the vertex-attribute upload, the pending jump, the screens' registers, the counters
// and the lookup tables. Sizes are not judged here: Gpu::check_state does that.
#pragma once

#include <cstddef>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-gpu/src/gpu_state.hpp"
#include "velmor-gpu/src/shader/unit_state.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu {

// Room a list reserves before its elements arrive (about 1 MiB each).
inline constexpr std::size_t U32_LIST_RESERVATION = 0x40000;
inline constexpr std::size_t VEC4_LIST_RESERVATION = 0x10000;
inline constexpr std::size_t PAIR_LIST_RESERVATION = 0x20000;
inline constexpr std::size_t VERTEX_LIST_RESERVATION = 43690;

// Never fails.
base::Status<base::WireError> write_gpu_state(base::WireWriter& w, const GpuState& state);
[[nodiscard]] base::Result<GpuState, base::WireError> read_gpu_state(base::WireReader& r);

void write_unit_state(base::WireWriter& w, const shader::UnitState& unit);
[[nodiscard]] base::Result<shader::UnitState, base::WireError> read_unit_state(base::WireReader& r);

// Seven varints: buffer 0 left and right, buffer 1 left and right, stride, format, shown buffer.
void write_framebuffer_regs(base::WireWriter& w, const ScreenRegs& regs);
[[nodiscard]] base::Result<ScreenRegs, base::WireError> read_framebuffer_regs(base::WireReader& r);

// The five counters frames, draws, fills, transfers and vertices, as u64 varints.
void write_gpu_counters(base::WireWriter& w, const GpuState& state);
// Into `state`'s counters, which are unspecified after an error.
[[nodiscard]] base::Status<base::WireError> read_gpu_counters(base::WireReader& r, GpuState& state);

}  // namespace velmor::gpu
