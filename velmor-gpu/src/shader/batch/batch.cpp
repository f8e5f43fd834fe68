/*
 * Interprets one decoded shader program over eight lanes at once. `run` and `run_geometry` reset
 * the caller's scratch with `start_chunk`, then `Runner::execute` steps through the ops, fetching
 * operands, computing into a local `Wide` and writing it back under the destination mask. While
 * the lanes agree on a flow decision they share one program counter and block stack. When they
 * disagree, the lanes that don't take the branch run to their end on a copy and leave a `Fork`.
 * `run` merges these outputs by lane mask; geometry programs deliver triangles during execution
 * instead.
 */
#include "velmor-gpu/src/shader/batch/batch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/shader/arithmetic.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::batch {
namespace {

using isa::OpCode;

// Instructions one path may execute before it is stopped. A split path inherits the count reached
// so far, so an endless jump ends on each path.
constexpr std::uint32_t BUDGET = 0x10000;
// The selectors (0, 1, 2, 3) read as one little-endian word.
constexpr std::uint32_t IDENTITY = 0x03020100;

template <class F>
void each_lane(Wide& r, const Wide& a, const Wide& b, F f) {
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < LANES; ++i) r.c[k][i] = f(a.c[k][i], b.c[k][i]);
  }
}

// Fills all four components with the scalar result, so any destination mask picks up the same
// value.
void broadcast(Wide& r, const Lanes& d) {
  for (auto& component : r.c) component = d;
}

// Products of the x, y, z (and w) components, added left to right.
Lanes dot(const Wide& a, const Wide& b, std::size_t components) {
  Lanes d;
  for (std::size_t i = 0; i < LANES; ++i) {
    // Starts from the first product, not from 0.0F, so a sum of negative zeros stays -0.0. Float
    // addition depends on order, so regrouping could change the last bits.
    float sum = shader_mul(a.c[0][i], b.c[0][i]) + shader_mul(a.c[1][i], b.c[1][i]);
    sum = sum + shader_mul(a.c[2][i], b.c[2][i]);
    if (components == 4) sum = sum + shader_mul(a.c[3][i], b.c[3][i]);
    d[i] = sum;
  }
  return d;
}

// Borrows everything it works on for the length of one run. Nested `execute` calls append to the
// same `forks`; `emitters` is null for runs that emit no triangles.
struct Runner {
  const Uniforms& uniforms;
  const ShaderUnit& unit;
  const Program& program;
  std::vector<Fork>& forks;
  Emitters* emitters;

  // Returns either the register itself or `scratch`, so the result is valid only while both live
  // and the register is unwritten. Callers therefore compute into a separate `Wide` before calling
  // `write`.
  const Wide& fetch(const Batch& b, const Operand& o, Wide& scratch) const {
    const Wide* src = nullptr;
    const std::uint32_t reg = o.register_;
    if (reg < 0x10) {
      src = &b.input[reg];
    } else if (reg < 0x20) {
      src = &b.temp[reg - 0x10];
    } else {
      // Register numbers from 0x20 up name float uniforms: 0x25 is uniform 5. Index 0 reads it
      // directly, 1 and 2 add a lane's address register, 3 adds the loop counter.
      const std::uint32_t n = reg - 0x20;
      if (o.index == 0) {
        src = n < FLOAT_UNIFORMS ? &uniforms.wide[n] : &ZERO;
      } else if (o.index == 3) {
        // The unsigned sum turns a negative index into a huge one, so a single comparison covers
        // both ends: 5 with counter -2 reads uniform 3, 0 with counter -1 reads `ZERO`.
        const std::uint32_t m = n + static_cast<std::uint32_t>(b.loop_counter);
        src = m < FLOAT_UNIFORMS ? &uniforms.wide[m] : &ZERO;
      } else {
        // Lanes may hold different addresses, so each picks its own uniform and the values are
        // gathered lane by lane.
        const auto& row = b.address[o.index - 1];
        for (std::size_t i = 0; i < LANES; ++i) {
          const std::uint32_t m = n + static_cast<std::uint32_t>(row[i]);
          const Vec4& v = m < FLOAT_UNIFORMS ? uniforms.plain[m] : shader::ZERO;
          for (std::size_t k = 0; k < 4; ++k) scratch.c[k][i] = v[k];
        }
        src = &scratch;
      }
    }
    if (std::bit_cast<std::uint32_t>(o.swizzle) == IDENTITY && !o.negate) return *src;
    if (src == &scratch) {
      // Swizzling in place would read overwritten components: for (1, 0, 2, 3), y would receive
      // the new x. The copy keeps the gathered values intact.
      const Wide gathered = scratch;
      for (std::size_t k = 0; k < 4; ++k) scratch.c[k] = gathered.c[o.swizzle[k]];
    } else {
      for (std::size_t k = 0; k < 4; ++k) scratch.c[k] = src->c[o.swizzle[k]];
    }
    // Negation comes after the swizzle and touches only `scratch`, never the source register.
    if (o.negate) {
      for (auto& component : scratch.c) {
        for (float& f : component) f = -f;
      }
    }
    return scratch;
  }

  // Mask bit 8 is x and bit 1 is w, so mask 0xA replaces x and z and leaves y and w as they were.
  // Destinations from 0x20 up are dropped.
  static void write(Batch& b, const Op& op, const Wide& r) {
    Wide* dst = nullptr;
    if (op.destination < 0x10) {
      dst = &b.output[op.destination];
    } else if (op.destination < 0x20) {
      dst = &b.temp[op.destination - 0x10];
    } else {
      return;
    }
    for (std::size_t k = 0; k < 4; ++k) {
      if ((op.mask & (8U >> k)) != 0) dst->c[k] = r.c[k];
    }
  }

  // Results collect in `r` because a source may be the very register being written. Opcodes that
  // set address registers or flags return before the final `write`.
  void arithmetic(Batch& b, const Op& op) const {
    Wide sa;
    Wide sb;
    const Wide& a = fetch(b, op.sources[0], sa);
    const Wide& c = fetch(b, op.sources[1], sb);
    Wide r;
    switch (op.opcode.kind()) {
      case OpCode::Add:
        each_lane(r, a, c, [](float x, float y) { return x + y; });
        break;
      case OpCode::Mul:
        each_lane(r, a, c, shader_mul);
        break;
      // The comparison fails when either side is NaN, so the second operand wins: (NaN, 1) gives 1
      // but (1, NaN) gives NaN. Swapping operands or using another maximum would change that; Min
      // follows the same rule.
      case OpCode::Max:
        each_lane(r, a, c, [](float x, float y) { return x > y ? x : y; });
        break;
      case OpCode::Min:
        each_lane(r, a, c, [](float x, float y) { return x < y ? x : y; });
        break;
      case OpCode::Sge:
      case OpCode::SgeI:
        each_lane(r, a, c, [](float x, float y) { return x >= y ? 1.0F : 0.0F; });
        break;
      case OpCode::Slt:
      case OpCode::SltI:
        each_lane(r, a, c, [](float x, float y) { return x < y ? 1.0F : 0.0F; });
        break;
      case OpCode::Dp3:
        broadcast(r, dot(a, c, 3));
        break;
      case OpCode::Dp4:
        broadcast(r, dot(a, c, 4));
        break;
      // Treats the first operand's w as 1: the three-component dot product plus the second
      // operand's w, added last.
      case OpCode::Dph:
      case OpCode::DphI: {
        Lanes d = dot(a, c, 3);
        for (std::size_t i = 0; i < LANES; ++i) d[i] = d[i] + c.c[3][i];
        broadcast(r, d);
        break;
      }
      case OpCode::Dst:
      case OpCode::DstI:
        r.c[0].fill(1.0F);
        for (std::size_t i = 0; i < LANES; ++i) r.c[1][i] = shader_mul(a.c[1][i], c.c[1][i]);
        r.c[2] = a.c[2];
        r.c[3] = c.c[3];
        break;
      case OpCode::Mov:
        r = a;
        break;
      case OpCode::Flr:
        each_lane(r, a, a, [](float x, float) { return std::floor(x); });
        break;
      // Reads only the x component and spreads the result over all four.
      case OpCode::Rcp:
      case OpCode::Rsq:
      case OpCode::Ex2:
      case OpCode::Lg2: {
        Lanes d;
        const auto kind = op.opcode.kind();
        for (std::size_t i = 0; i < LANES; ++i) {
          const float x = a.c[0][i];
          d[i] = kind == OpCode::Rcp   ? 1.0F / x
                 : kind == OpCode::Rsq ? 1.0F / std::sqrt(x)
                 : kind == OpCode::Ex2 ? std::exp2(x)
                                       : std::log2(x);
        }
        broadcast(r, d);
        break;
      }
      // The flags test >= 0 while the results test > 0, so x = 0 sets its flag and yields 0. A NaN
      // clears the flag and also yields 0. The flags ignore the destination mask.
      case OpCode::LitP:
        for (std::size_t i = 0; i < LANES; ++i) {
          const float x = a.c[0][i];
          const float w = a.c[3][i];
          b.condition[0][i] = x >= 0.0F ? 1 : 0;
          b.condition[1][i] = w >= 0.0F ? 1 : 0;
          r.c[0][i] = x > 0.0F ? x : 0.0F;
          r.c[1][i] = lit_clamp(a.c[1][i]);
          r.c[2][i] = 0.0F;
          r.c[3][i] = w > 0.0F ? w : 0.0F;
        }
        break;
      // Only the x and y mask bits count here; an address component left out of the mask keeps its
      // earlier value.
      case OpCode::Mova:
        for (std::size_t k = 0; k < 2; ++k) {
          if ((op.mask & (8U >> k)) == 0) continue;
          for (std::size_t i = 0; i < LANES; ++i) b.address[k][i] = to_address(a.c[k][i]);
        }
        return;
      // Sets both flags in every lane, x from the first component pair and y from the second,
      // whatever the destination mask says.
      case OpCode::Cmp: {
        const auto modes = op.instruction.compare_modes();
        for (std::size_t k = 0; k < 2; ++k) {
          for (std::size_t i = 0; i < LANES; ++i) {
            b.condition[k][i] = compare(modes[k], a.c[k][i], c.c[k][i]) ? 1 : 0;
          }
        }
        return;
      }
      default: {
        static auto& batch_log = log::logger("velmor_gpu::shader::batch");
        batch_log.debug("unimplemented shader opcode {}", isa::to_string(op.opcode));
        return;
      }
    }
    write(b, op, r);
  }

  // The product goes through `shader_mul` before the addition, so zero times infinity plus 2 gives
  // 2, not NaN.
  void multiply_add(Batch& b, const Op& op) const {
    Wide s1;
    Wide s2;
    Wide s3;
    const Wide& a = fetch(b, op.sources[0], s1);
    const Wide& m = fetch(b, op.sources[1], s2);
    const Wide& c = fetch(b, op.sources[2], s3);
    Wide r;
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t i = 0; i < LANES; ++i) {
        r.c[k][i] = shader_mul(a.c[k][i], m.c[k][i]) + c.c[k][i];
      }
    }
    write(b, op, r);
  }

  // The lanes that would take a flow instruction.
  [[nodiscard]] LaneMask taking(const Batch& b, const Op& op) const {
    const isa::Instruction in = op.instruction;
    switch (op.opcode.kind()) {
      case OpCode::Break:
      case OpCode::Call:
        return ALL_LANES;
      case OpCode::CallU:
      case OpCode::IfU:
        // Boolean uniforms are shared by the whole batch, so the answer is all lanes or none and
        // can't split them.
        return ((unit.bool_uniforms >> in.bool_index()) & 1) != 0 ? ALL_LANES : 0;
      case OpCode::JmpU:
        return jmpu_taken(in, unit.bool_uniforms) ? ALL_LANES : 0;
      // Tests each lane's own flags; if lanes 0 and 2 hold, the mask is 0x05. Lanes no longer on
      // this path are included too, so `execute` masks the result.
      default: {
        LaneMask m = 0;
        for (std::size_t i = 0; i < LANES; ++i) {
          if (condition_holds(in, b.condition[0][i] != 0, b.condition[1][i] != 0)) {
            m = static_cast<LaneMask>(m | (1U << i));
          }
        }
        return m;
      }
    }
  }

  // Drops the blocks opened inside the innermost loop together with the loop itself, then
  // continues at its return address. With no loop on the stack, all blocks go and `next` stays
  // unchanged.
  static void break_loop(std::vector<Block>& blocks, std::uint32_t& next) {
    while (!blocks.empty()) {
      const Block top = blocks.back();
      blocks.pop_back();
      if (top.is_loop) {
        next = top.return_address;
        return;
      }
    }
  }

  // Stores the vertex in the slot chosen by the lane's last SetEmit. Completing a primitive copies
  // all three slots and leaves them filled, so a later triangle can reuse earlier vertices.
  void emit(const Batch& b, LaneMask lanes) const {
    for (std::size_t i = 0; i < LANES; ++i) {
      if ((lanes & (1U << i)) == 0) continue;
      Registers& slot = emitters->slots[i][emitters->slot[i]];
      for (std::size_t r = 0; r < OUTPUT_REGISTERS; ++r) {
        if (((program.outputs >> r) & 1) == 0) continue;
        for (std::size_t k = 0; k < 4; ++k) slot[r][k] = b.output[r].c[k][i];
      }
      if (emitters->completes_primitive[i]) {
        emitters->triangles[i].push_back(Triangle{emitters->slots[i]});
      }
    }
  }

  // Runs until End, the program's limit or the budget, and returns the lanes still on this path.
  // Lanes split off on the way are in `forks`, with their own outputs.
  LaneMask execute(Batch& b, std::vector<Block>& blocks, std::uint32_t pc, std::uint32_t budget,
                   LaneMask lanes) const {
    for (;;) {
      // Closes blocks before the next instruction is read. It repeats because nested blocks may
      // end at the same address, or a return address may itself end an outer block.
      while (!blocks.empty() && blocks.back().end == pc) {
        Block& top = blocks.back();
        // The step is also added after the last pass. A loop with integers (2, 10, 3) runs its
        // body three times with counters 10, 13 and 16, and leaves 19. Unsigned addition wraps
        // where signed overflow would be undefined.
        b.loop_counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(b.loop_counter) +
                                                   static_cast<std::uint32_t>(top.increment));
        if (top.repeat == 0) {
          pc = top.return_address;
          blocks.pop_back();
        } else {
          --top.repeat;
          pc = top.start;
        }
      }
      if (pc >= PROGRAM_SIZE || budget >= BUDGET) return lanes;
      ++budget;
      const Op& op = program.ops[pc];
      std::uint32_t next = pc + 1;
      const auto [dest, count] = op.instruction.flow_target();
      const auto kind = op.opcode.kind();
      switch (kind) {
        case OpCode::End:
          return lanes;
        case OpCode::Nop:
          break;
        case OpCode::SetEmit:
          if (emitters != nullptr) {
            for (std::size_t i = 0; i < LANES; ++i) {
              if ((lanes & (1U << i)) == 0) continue;
              // Each lane has three vertex slots, so a vertex number of 3 is clamped to 2 to stay
              // in range.
              emitters->slot[i] = std::min<std::uint32_t>(op.instruction.emit_vertex(), 2);
              emitters->completes_primitive[i] = op.instruction.emit_primitive();
            }
          }
          break;
        case OpCode::Emit:
          if (emitters != nullptr) emit(b, lanes);
          break;
        case OpCode::Loop: {
          const auto& i = unit.int_uniforms[op.instruction.integer_index()];
          // Overwrites the counter without saving it, so an outer loop goes on from whatever an
          // inner loop leaves. The step is read as signed: 0xFF counts down by 1.
          b.loop_counter = i[1];
          blocks.push_back(
              Block{dest + 1, dest + 1, i[0], static_cast<std::int8_t>(i[2]), pc + 1, true});
          break;
        }
        case OpCode::Break:
        case OpCode::BreakC:
        case OpCode::Call:
        case OpCode::CallC:
        case OpCode::CallU:
        case OpCode::IfU:
        case OpCode::IfC:
        case OpCode::JmpC:
        case OpCode::JmpU: {
          // Masks out lanes that already left this path, so their stale flags can't cause another
          // split.
          const LaneMask take = static_cast<LaneMask>(taking(b, op) & lanes);
          if (take != lanes && take != 0) {
            // Only the conditional forms get here: the leaving lanes run to their end on a copy.
            auto copy = std::make_unique<Batch>(b);
            // The copied block stack lets the leaving lanes finish the calls and loops they are in
            // without disturbing this path's stack.
            std::vector<Block> copy_blocks = blocks;
            std::uint32_t at = pc + 1;
            if (kind == OpCode::IfC) {
              // Lanes failing IfC start in the else part at `dest`; for the other conditional
              // forms, not taking means going on at `pc + 1`.
              copy_blocks.push_back(Block{dest + count, dest + count, 0, 0, dest, false});
              at = dest;
            }
            const LaneMask ended =
                execute(*copy, copy_blocks, at, budget, static_cast<LaneMask>(lanes & ~take));
            forks.push_back(Fork{ended, copy->output});
            lanes = take;
          }
          // After a split the remaining lanes all take the branch, so one boolean decides for
          // every lane on this path.
          const bool taken = take != 0;
          switch (kind) {
            case OpCode::Break:
            case OpCode::BreakC:
              if (taken) break_loop(blocks, next);
              break;
            case OpCode::Call:
            case OpCode::CallC:
            case OpCode::CallU:
              if (taken) {
                // A call to 40 with count 6 runs 40 to 45, then resumes after the call.
                blocks.push_back(Block{dest + count, pc + 1, 0, 0, dest, false});
                next = dest;
              }
              break;
            case OpCode::IfU:
            case OpCode::IfC:
              if (taken) {
                // For an If at 10 with `dest` 15 and count 3, the taken part is 11 to 14 and
                // continues at 18, skipping the else part. A `dest` at or before the If makes the
                // block end at once instead of at an address already passed.
                blocks.push_back(Block{std::max(pc + 1, dest), dest + count, 0, 0, pc + 1, false});
              } else {
                blocks.push_back(Block{dest + count, dest + count, 0, 0, dest, false});
                next = dest;
              }
              break;
            // Jumps leave the block stack alone; an open block still closes only when the program
            // counter reaches its end.
            default:
              if (taken) next = dest;
              break;
          }
          break;
        }
        case OpCode::Mad:
        case OpCode::MadI:
          multiply_add(b, op);
          break;
        default:
          arithmetic(b, op);
          break;
      }
      pc = next;
    }
  }
};

void start_chunk(const Program& program, std::span<const Registers> inputs, Batch& batch,
                 std::vector<Block>& blocks, std::vector<Fork>& forks) {
  base::check(!inputs.empty() && inputs.size() <= LANES, "a batch takes 1 to 8 input blocks");
  blocks.clear();
  forks.clear();
  const Wide temp_start = splat(TEMP_START);
  // Resets only the registers in the program's masks. Others may hold values from an earlier
  // chunk, so the masks must cover every output and temporary the program uses.
  for (std::size_t r = 0; r < 16; ++r) {
    if (((program.outputs >> r) & 1) != 0) batch.output[r] = ZERO;
    if (((program.temps >> r) & 1) != 0) batch.temp[r] = temp_start;
  }
  batch.address = {};
  batch.loop_counter = 0;
  batch.condition = {};
  // Spare lanes repeat the last vertex, so they follow its path and never split from it.
  const std::size_t n = inputs.size();
  for (std::size_t r = 0; r < INPUT_REGISTERS; ++r) {
    if (((program.inputs >> r) & 1) == 0) continue;
    for (std::size_t i = 0; i < LANES; ++i) {
      // With 3 inputs, lanes 3 to 7 read input 2. `n - 1` relies on the check above that there is
      // at least one input.
      const Vec4& v = inputs[std::min(i, n - 1)][r];
      for (std::size_t k = 0; k < 4; ++k) batch.input[r].c[k][i] = v[k];
    }
  }
}

// Fills only the blocks whose lane is in `lanes`. Spare lanes lie beyond `outputs.size()` and are
// never copied.
void copy_out(const Program& program, const WideRegisters& from, LaneMask lanes,
              std::span<Registers> outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if ((lanes & (1U << i)) == 0) continue;
    for (std::size_t r = 0; r < OUTPUT_REGISTERS; ++r) {
      if (((program.outputs >> r) & 1) == 0) continue;
      for (std::size_t k = 0; k < 4; ++k) outputs[i][r][k] = from[r].c[k][i];
    }
  }
}

}  // namespace

// Gives every temporary its start value once; `start_chunk` later refreshes only those the
// program's mask names.
Batch::Batch() {
  temp.fill(splat(TEMP_START));
}

// Both spans view the unit's own storage, so the unit must outlive this object.
Uniforms::Uniforms(const ShaderUnit& unit) : wide(unit.wide_uniforms), plain(unit.float_uniforms) {}

void run(const ShaderUnit& unit, const Uniforms& uniforms, const Program& program,
         std::span<const Registers> inputs, std::span<Registers> outputs, Batch& batch,
         std::vector<Block>& blocks, std::vector<Fork>& forks) {
  base::check(outputs.size() <= LANES, "a batch fills at most 8 output blocks");
  start_chunk(program, inputs, batch, blocks, forks);
  const Runner runner{uniforms, unit, program, forks, nullptr};
  const LaneMask ended = runner.execute(batch, blocks, unit.entry_point, 0, ALL_LANES);
  if (forks.empty() && ended == ALL_LANES) {
    copy_out(program, batch.output, ALL_LANES, outputs);
    return;
  }
  // The main path joins as one more fork. Each lane belongs to exactly one mask, so the copying
  // order doesn't matter.
  forks.push_back(Fork{ended, batch.output});
  for (const Fork& fork : forks) copy_out(program, fork.output, fork.lanes, outputs);
}

// Triangles are stored as the program emits them, so the returned mask and fork outputs aren't
// needed. `emitters` isn't cleared here, and spare lanes emit repeats of the last input's
// triangles, so callers should read only the first `inputs.size()` lanes.
void run_geometry(const ShaderUnit& unit, const Uniforms& uniforms, const Program& program,
                  std::span<const Registers> inputs, Batch& batch, Emitters& emitters,
                  std::vector<Block>& blocks, std::vector<Fork>& forks) {
  start_chunk(program, inputs, batch, blocks, forks);
  const Runner runner{uniforms, unit, program, forks, &emitters};
  static_cast<void>(runner.execute(batch, blocks, unit.entry_point, 0, ALL_LANES));
}

}  // namespace velmor::gpu::shader::batch
