// Static analyses over a decoded program: reachability, the uniforms that feed outputs, and
// whether a fixed-primitive geometry program carries state between invocations.
#include <algorithm>
#include <set>
#include <utility>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/shader/program.hpp"

namespace velmor::gpu::shader {
namespace {

using isa::OpCode;

bool bool_set(std::uint16_t bools, std::uint32_t index) {
  return ((bools >> index) & 1) != 0;
}

// How many source fields really feed the result. Program::decode counts two for one-operand
// writers, but here the unused field would bring in registers and uniforms that have no effect.
// The default of 2 also catches opcodes that write nothing; uniforms_feeding filters those out
// first.
std::size_t feeding_sources(OpCode opcode) {
  switch (opcode.kind()) {
    case OpCode::Mad:
    case OpCode::MadI:
      return 3;
    case OpCode::Mov:
    case OpCode::Rcp:
    case OpCode::Rsq:
    case OpCode::Ex2:
    case OpCode::Lg2:
    case OpCode::Flr:
    case OpCode::LitP:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

// The max keeps the then range from running backwards: a destination at or before pc leaves it
// empty instead of giving an end below its start.
IfRanges if_ranges(std::uint32_t pc, std::uint32_t destination, std::uint32_t count) {
  return IfRanges{{pc + 1, std::max(pc + 1, destination)},
                  {destination, destination + count},
                  destination + count};
}

// Works through a stack of address ranges. Each is scanned in a straight line, and calls, jumps,
// ifs and loops push further ranges to scan later.
std::vector<bool> Program::reached(std::uint32_t entry, std::optional<std::uint16_t> bools) const {
  base::check(ops.size() == PROGRAM_SIZE, "a decoded program holds every program word");
  std::vector<bool> reached(PROGRAM_SIZE, false);
  std::set<std::pair<std::uint32_t, std::uint32_t>> walked;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{entry, PROGRAM_SIZE}};
  const auto size = static_cast<std::uint32_t>(PROGRAM_SIZE);
  while (!stack.empty()) {
    const auto range = stack.back();
    stack.pop_back();
    // A range already scanned is skipped. This is what ends the walk when calls recurse or jumps
    // lead back.
    if (!walked.insert(range).second) continue;
    const std::uint32_t end = range.second;
    std::uint32_t pc = range.first;
    // The second bound matters because a call or if can name a range that runs past the program's
    // last word.
    while (pc < end && pc < size) {
      reached[pc] = true;
      const Op& op = ops[pc];
      const auto [dest, count] = op.instruction.flow_target();
      const auto take_if = [&](bool then_part, bool else_part) {
        const IfRanges r = if_ranges(pc, dest, count);
        if (then_part) stack.emplace_back(r.then_range[0], r.then_range[1]);
        if (else_part) stack.emplace_back(r.else_range[0], r.else_range[1]);
        return r.continuation;
      };
      switch (op.opcode.kind()) {
        // End stops this range only. Ranges already on the stack are still scanned, so code after
        // a call counts as reached even if the callee ends the program.
        case OpCode::End:
          pc = size;
          continue;
        case OpCode::Call:
        case OpCode::CallC:
          stack.emplace_back(dest, dest + count);
          break;
        case OpCode::CallU:
          if (!bools || bool_set(*bools, op.instruction.bool_index())) {
            stack.emplace_back(dest, dest + count);
          }
          break;
        // The condition isn't known here, so the target is pushed and the scan also falls through.
        case OpCode::JmpC:
          stack.emplace_back(dest, end);
          break;
        case OpCode::JmpU:
          if (bools) {
            // The low bit of `count` inverts the test: clear, the jump is taken when the boolean
            // is set; set, when it is clear.
            const bool taken = bool_set(*bools, op.instruction.bool_index()) == ((count & 1) == 0);
            if (taken) {
              // A target inside the range keeps the range's end, so a jump to the end of an if
              // body gives an empty range and leaves the rest to the continuation. A target past
              // the end would give a backward range, so it is scanned to the end of the program.
              stack.emplace_back(dest, dest <= end ? end : size);
              pc = size;
              continue;
            }
          } else {
            stack.emplace_back(dest, end);
          }
          break;
        case OpCode::IfC:
        case OpCode::IfU: {
          bool then_part = true;
          bool else_part = true;
          if (op.opcode == OpCode::IfU && bools) {
            then_part = bool_set(*bools, op.instruction.bool_index());
            else_part = !then_part;
          }
          const std::uint32_t next = take_if(then_part, else_part);
          // A continuation that doesn't move forward would keep this scan going round, so the
          // range ends here.
          if (next <= pc) {
            pc = size;
          } else {
            pc = next;
          }
          continue;
        }
        case OpCode::Loop:
          // `dest` is the loop's last instruction, hence the + 1. The body is scanned once, since
          // repeating it reaches nothing new.
          stack.emplace_back(pc + 1, dest + 1);
          if (dest < pc) {
            pc = size;
          } else {
            pc = dest + 1;
          }
          continue;
        default:
          break;
      }
      ++pc;
    }
  }
  return reached;
}

// Works backwards from the wanted outputs: a reachable write to a wanted register makes its source
// temporaries wanted and records its source uniforms. Write masks are ignored and a later write
// doesn't cancel an earlier one, so the answer may name more uniforms than needed.
UniformsFeeding Program::uniforms_feeding(std::uint32_t entry, std::uint16_t wanted_outputs,
                                          std::optional<std::uint16_t> bools) const {
  const std::vector<bool> live = reached(entry, bools);
  std::uint32_t wanted = wanted_outputs;  // registers 0x00-0x1F: outputs, then temporaries
  UniformMask uniforms;
  UniformMask indexed;
  // Repeats until a pass adds nothing, because a temporary may become wanted only after the pass
  // has gone by the instruction that writes it. The sets only grow, so this ends.
  for (;;) {
    const std::uint32_t wanted_before = wanted;
    const UniformMask uniforms_before = uniforms;
    const UniformMask indexed_before = indexed;
    for (std::size_t pc = 0; pc < PROGRAM_SIZE; ++pc) {
      if (!live[pc]) continue;
      const Op& op = ops[pc];
      if (!op.opcode.writes()) continue;
      // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
      if (op.destination >= 0x20 || ((wanted >> op.destination) & 1) == 0) continue;
      const std::size_t counted = feeding_sources(op.opcode);
      for (std::size_t s = 0; s < counted; ++s) {
        const Operand& src = op.sources[s];
        // Sources below 0x10 are inputs and end the chain. They must not enter `wanted`, where
        // those bits stand for outputs.
        if (src.register_ >= 0x10 && src.register_ < 0x20) {
          wanted |= 1U << src.register_;
        } else if (src.register_ >= 0x20) {
          const std::uint32_t n = src.register_ - 0x20;
          if (src.index != 0) {
            // An address register can reach any uniform from the named one on.
            for (std::uint32_t u = n; u < 128; ++u) indexed.set(u);
          } else {
            uniforms.set(n);
          }
        }
      }
    }
    if (wanted == wanted_before && uniforms == uniforms_before && indexed == indexed_before) break;
  }
  // Indexed reads mark bits up to 127, so both masks are cut to the uniforms that exist.
  UniformMask cut;
  for (std::size_t u = 0; u < FLOAT_UNIFORMS; ++u) cut.set(u);
  return UniformsFeeding{uniforms & cut, indexed & cut};
}

// Looks for two signs: a reachable branch on b15, and a primitive completed before all three
// vertex slots have been filled, which would use vertices left by an earlier invocation.
bool Program::carries_across_invocations(std::uint32_t entry) const {
  const std::vector<bool> live = reached(entry, std::nullopt);
  for (std::size_t pc = 0; pc < PROGRAM_SIZE; ++pc) {
    if (!live[pc]) continue;
    const auto kind = ops[pc].opcode.kind();
    // The draw sets b15 on every invocation but the first.
    if ((kind == OpCode::IfU || kind == OpCode::JmpU || kind == OpCode::CallU) &&
        ops[pc].instruction.bool_index() == 15) {
      return true;
    }
  }
  unsigned emitted = 0;
  bool completing = false;
  std::uint32_t slot = 0;
  // Reads the emits in address order from the entry point, without following branches, up to the
  // first End or until all slots are filled.
  for (std::size_t pc = entry; pc < PROGRAM_SIZE; ++pc) {
    const Op& op = ops[pc];
    const auto kind = op.opcode.kind();
    if (kind == OpCode::End) break;
    if (kind == OpCode::SetEmit) {
      // Slot 3 counts as slot 2, which keeps `emitted` within the three bits compared with 7.
      slot = std::min<std::uint32_t>(op.instruction.emit_vertex(), 2);
      completing = op.instruction.emit_primitive();
    } else if (kind == OpCode::Emit) {
      emitted |= 1U << slot;
      // Filling slots 0 and 2 and then completing gives 5, not 7, so slot 1 would come from
      // before.
      if (completing && emitted != 7) return true;
      if (emitted == 7) break;
    }
  }
  return false;
}

bool Program::predicable(std::uint32_t start, std::uint32_t end, std::uint32_t depth) const {
  if (depth > 8 || end > PROGRAM_SIZE) return false;
  std::uint32_t p = start;
  while (p < end) {
    const Op& op = ops[p];
    const auto kind = op.opcode.kind();
    // The first comparison relies on the order of the opcode values: everything up to SltI passes
    // as arithmetic.
    if (kind <= isa::OpCode::SltI || kind == isa::OpCode::Cmp || kind == isa::OpCode::MadI ||
        kind == isa::OpCode::Mad || kind == isa::OpCode::Unknown || kind == isa::OpCode::Nop) {
      ++p;
      continue;
    }
    if (kind != isa::OpCode::IfU && kind != isa::OpCode::IfC) return false;
    const auto [d, n] = op.instruction.flow_target();
    // The if must end after p, or the loop would not advance, and within the range, or its
    // branches would escape the caller's block.
    if (!(p < d + n && d + n <= end)) return false;
    if (!predicable(p + 1, std::max(p + 1, d), depth + 1) || !predicable(d, d + n, depth + 1)) {
      return false;
    }
    p = d + n;
  }
  return true;
}

}  // namespace velmor::gpu::shader
