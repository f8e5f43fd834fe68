/*
 * Runs geometry programs and collects the triangles they emit, choosing between the scalar
 * interpreter, the batch interpreter and compiled code. A single invocation runs on the scalar
 * interpreter with the caller's state and emitter, and resetting or restarting that state decides
 * what survives from the invocation before. Many primitives use compiled code when it is ready,
 * the scalar interpreter under NaN tracing, and otherwise batches of eight lanes. Groups that
 * compiled code gives back go through a callback to the batch interpreter. A unit without a
 * decoded program is still shaded, at the cost of decoding it on each call.
 */
#include "velmor-gpu/src/shader/geometry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velmor-gpu/src/shader/batch/batch.hpp"
#include "velmor-gpu/src/shader/interpreter.hpp"
#include "velmor-gpu/src/shader/jit/jit.hpp"
#include "velmor-gpu/src/shader/jit/runners.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/shading_scratch.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader {
namespace {

using isa::OpCode;

// The unit's decoded program, or one decoded into `holder` for this call.
const Program& program_of(const ShaderUnit& unit, std::optional<Program>& holder) {
  // The result refers into the unit or into `holder`, so the caller keeps `holder` alive as long
  // as it uses the program.
  if (unit.decoded) return *unit.decoded;
  return holder.emplace(Program::decode(unit));
}

// Calls so far per (program fingerprint, entry point), shared by all threads under `lock`. Entries
// are added and not removed, and lookup is a linear search.
struct ReportCounts {
  std::mutex lock;
  std::vector<std::pair<std::pair<std::uint64_t, std::uint32_t>, std::uint32_t>> counts;
};

// Walks addresses upward from the entry without following jumps, and stops after the first End or
// at the end of program memory. Subroutines placed behind that End are not listed. A loop at
// address 1 ending at 6 reads " 1:Loop(6,0)".
std::string flow_listing(const Program& program, std::uint32_t entry) {
  std::string text;
  for (std::uint32_t pc = entry; pc < PROGRAM_SIZE; ++pc) {
    const Op& op = program.ops[pc];
    switch (op.opcode.kind()) {
      case OpCode::End:
      case OpCode::SetEmit:
      case OpCode::Emit:
        text += fmt::format(" {}:{}", pc, isa::to_string(op.opcode));
        break;
      case OpCode::Loop:
      case OpCode::Call:
      case OpCode::CallU:
      case OpCode::CallC:
      case OpCode::JmpC:
      case OpCode::JmpU:
      case OpCode::IfC:
      case OpCode::IfU:
      case OpCode::Break:
      case OpCode::BreakC: {
        const auto [dest, count] = op.instruction.flow_target();
        text += fmt::format(" {}:{}({},{})", pc, isa::to_string(op.opcode), dest, count);
        break;
      }
      default:
        break;
    }
    if (op.opcode == OpCode::End) break;
  }
  return text;
}

// The batch interpreter over a group of invocations that compiled code gave back; its uniform
// view is made at the first give-back of the call.
struct GeometryBatchFallback {
  // The references point at objects of the calling function, which has to outlive the compiled run
  // that uses this struct.
  const ShaderUnit& unit;
  const Program& program;
  ShadingScratch& scratch;
  std::optional<batch::Uniforms> uniforms;

  // Static with a `self` pointer so that it can be passed as a plain function beside its context.
  // It appends one list per invocation at the end of `lists`, so the output stays in primitive
  // order only when groups are handed over in that order.
  static void run(void* self, std::span<const Registers> in,
                  std::vector<std::vector<Triangle>>& lists) {
    auto& f = *static_cast<GeometryBatchFallback*>(self);
    if (!f.uniforms) f.uniforms.emplace(f.unit);
    // Made new for each group, so no slots or triangles carry from one group to the next; the
    // finished lists are moved out below.
    auto emitters = std::make_unique<batch::Emitters>();
    batch::run_geometry(f.unit, *f.uniforms, f.program, in, f.scratch.batch, *emitters,
                        f.scratch.blocks, f.scratch.forks);
    for (std::size_t i = 0; i < in.size(); ++i) lists.push_back(std::move(emitters->triangles[i]));
  }
};

}  // namespace

// Resets the shader state but not the emitter, which goes on as the caller left it, with the
// triangles it already holds.
void run_geometry(const ShaderUnit& unit, ShaderState& state, Emitter& emitter) {
  std::optional<Program> holder;
  const Program& program = program_of(unit, holder);
  state.reset();
  execute_kept(unit, program, state, &emitter);
}

// Differs from run_geometry in calling restart() instead of reset(). A strip relies on this: slots
// 0 and 1 filled by one invocation can be completed by slot 2 of the next.
void continue_geometry(const ShaderUnit& unit, ShaderState& state, Emitter& emitter) {
  std::optional<Program> holder;
  const Program& program = program_of(unit, holder);
  state.restart();
  execute_kept(unit, program, state, &emitter);
}

std::vector<std::vector<Triangle>> run_geometry_many(const ShaderUnit& unit,
                                                     std::span<const Registers> primitives) {
  std::optional<Program> holder;
  const Program& program = program_of(unit, holder);
  const bool trace = nan_tracing();
  std::vector<std::vector<Triangle>> lists;
  lists.reserve(primitives.size());
  // Compiled code belongs to the unit's own decoded program, so a program decoded just for this
  // call skips it, and so does a traced run.
  if (unit.decoded && !trace) {
    if (const auto code = jit::compiled(unit, unit.decoded)) {
      ScratchBorrow scratch;
      GeometryBatchFallback fallback{unit, program, *scratch, std::nullopt};
      jit::run_geometry(*code, unit, program, primitives, lists,
                        {&GeometryBatchFallback::run, &fallback});
      return lists;
    }
  }
  if (trace) {
    // Fresh state and emitter per primitive, so that nothing carries over and the result equals
    // that of the batched paths.
    for (const Registers& inputs : primitives) {
      ShaderState state;
      state.input = inputs;
      Emitter emitter;
      execute(unit, program, state, &emitter);
      lists.push_back(std::move(emitter.triangles));
    }
    return lists;
  }
  ScratchBorrow scratch;
  // One view of the uniforms serves all batches, as the unit does not change during the call.
  const batch::Uniforms uniforms(unit);
  // Twenty primitives run as batches of 8, 8 and 4. Just the first n lists are taken from each,
  // which leaves out the spare lanes.
  for (std::size_t at = 0; at < primitives.size(); at += batch::LANES) {
    const std::size_t n = std::min(batch::LANES, primitives.size() - at);
    auto emitters = std::make_unique<batch::Emitters>();
    batch::run_geometry(unit, uniforms, program, primitives.subspan(at, n), scratch->batch,
                        *emitters, scratch->blocks, scratch->forks);
    for (std::size_t i = 0; i < n; ++i) lists.push_back(std::move(emitters->triangles[i]));
  }
  return lists;
}

std::optional<std::vector<Triangle>> run_geometry_fixed(
    const ShaderUnit& unit, std::uint32_t start, std::span<const std::vector<Vec4>> primitives) {
  if (nan_tracing() || !unit.decoded) return std::nullopt;
  // Checked before compilation is asked for: such a draw never runs compiled.
  for (const auto& vertices : primitives) {
    // Added in 64 bits so that a large `start` cannot wrap round and pass. With 96 uniforms, start
    // 92 takes four vertices (96) but not five (97).
    if (std::uint64_t{start} + vertices.size() > FLOAT_UNIFORMS) return std::nullopt;
  }
  const auto code = jit::compiled(unit, unit.decoded);
  if (!code) return std::nullopt;
  std::vector<Triangle> triangles;
  // All or nothing: when the compiled run reports failure, the triangles gathered so far are
  // dropped with the local vector, and the caller can shade the whole draw again without
  // duplicates.
  if (!jit::run_geometry_fixed(*code, unit, *unit.decoded, start, primitives, triangles)) {
    return std::nullopt;
  }
  return triangles;
}

bool fixed_carries_across_invocations(const ShaderUnit& unit) {
  std::optional<Program> holder;
  return program_of(unit, holder).carries_across_invocations(unit.entry_point);
}

std::optional<std::string> geometry_report(const ShaderUnit& unit) {
  if (!unit.decoded) return std::nullopt;
  static ReportCounts reports;
  const auto key = std::make_pair(unit.decoded->fingerprint, unit.entry_point);
  std::uint32_t count = 0;
  {
    // Held for the counting alone. The count is copied out, and the text is built after the lock
    // is released.
    std::lock_guard guard(reports.lock);
    auto it = std::ranges::find(reports.counts, key, [](const auto& e) { return e.first; });
    if (it == reports.counts.end()) {
      reports.counts.emplace_back(key, 0);
      it = std::prev(reports.counts.end());
    }
    // Saturates: a wrapped count would report again.
    if (it->second != UINT32_MAX) ++it->second;
    count = it->second;
  }
  // The first call shows the program before it has a history, the 200th shows the compiled code's
  // counters after some use.
  if (count != 1 && count != 200) return std::nullopt;
  return fmt::format("jit {}; program {:016X} entry {}, flow:{}", jit::report(unit, *unit.decoded),
                     unit.decoded->fingerprint, unit.entry_point,
                     flow_listing(*unit.decoded, unit.entry_point));
}

}  // namespace velmor::gpu::shader
