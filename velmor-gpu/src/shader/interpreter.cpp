/*
 * Executes a decoded shader program one instruction at a time on the caller's ShaderState, which
 * holds both the working registers and the results. The main loop first closes blocks that end at
 * pc, then picks the opcode's case: flow cases choose the next pc, while arithmetic fetches its
 * operands, computes and writes under a mask. Calls, ifs and loops share the state's block stack.
 * Compares leave flags there for later conditional flow, and address registers set by Mova or a
 * loop shift later uniform reads.
 */
#include "velmor-gpu/src/shader/interpreter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/arithmetic.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader {
namespace {

using isa::OpCode;

// Nops and flow instructions count too, so a jump to itself also ends. Spending the budget is no
// error: run() returns with the registers and open blocks as they stand.
constexpr std::uint32_t BUDGET = 0x10000;

log::Logger& nan_log() {
  static auto& l = log::logger("velmor_gpu::shader::nan");
  return l;
}

struct Interpreter {
  const ShaderUnit& unit;
  const Program& program;
  ShaderState& s;
  Emitter* emitter;

  // The register an operand names, after any address-register offset, unswizzled.
  [[nodiscard]] Vec4 read(const Operand& operand) const {
    std::uint32_t reg = operand.register_;
    if (reg >= 0x20 && operand.index != 0) {
      const auto offset = static_cast<std::uint32_t>(s.address[operand.index - 1]);
      // A negative offset wraps to a huge value, so one comparison rejects both ends: c1 with
      // offset -2 gives 0xFFFFFFFF and reads as zero.
      const std::uint32_t u = (reg - 0x20) + offset;  // wrapping
      if (u >= FLOAT_UNIFORMS) return ZERO;
      reg = 0x20 + u;
    }
    if (reg < 0x10) return s.input[reg];
    if (reg < 0x20) return s.temp[reg - 0x10];
    const std::uint32_t u = reg - 0x20;
    return u < FLOAT_UNIFORMS ? unit.float_uniforms[u] : ZERO;
  }

  [[nodiscard]] Vec4 fetch(const Operand& operand) const {
    const Vec4 v = read(operand);
    Vec4 out;
    for (std::size_t c = 0; c < 4; ++c) out[c] = v[operand.swizzle[c]];
    if (operand.negate) {
      for (float& f : out) f = -f;
    }
    return out;
  }

  // Components outside the mask keep their old value. Bit 8 is x and bit 1 is w, so mask 0b1010
  // writes x and z.
  void write(const Op& op, const Vec4& value) {
    Vec4* dst = nullptr;
    if (op.destination < 0x10) {
      dst = &s.output[op.destination];
    } else if (op.destination < 0x20) {
      dst = &s.temp[op.destination - 0x10];
    } else {
      return;
    }
    for (std::size_t c = 0; c < 4; ++c) {
      if ((op.mask & (8U >> c)) != 0) (*dst)[c] = value[c];
    }
  }

  static Vec4 all(float f) { return {f, f, f, f}; }

  // Both operands are fetched before anything is written, so the destination may also be a source.
  void arithmetic(const Op& op) {
    const Vec4 a = fetch(op.sources[0]);
    const Vec4 b = fetch(op.sources[1]);
    Vec4 r{};
    const auto each = [&](auto&& f) {
      for (std::size_t c = 0; c < 4; ++c) r[c] = f(a[c], b[c]);
    };
    switch (op.opcode.kind()) {
      case OpCode::Add:
        each([](float x, float y) { return x + y; });
        break;
      case OpCode::Mul:
        each(shader_mul);
        break;
      case OpCode::Max:
        // With a NaN on either side the comparison is false and y, the second operand, results.
        // std::max would return its first argument then.
        each([](float x, float y) { return x > y ? x : y; });
        break;
      case OpCode::Min:
        each([](float x, float y) { return x < y ? x : y; });
        break;
      case OpCode::Sge:
      case OpCode::SgeI:
        each([](float x, float y) { return x >= y ? 1.0F : 0.0F; });
        break;
      case OpCode::Slt:
      case OpCode::SltI:
        each([](float x, float y) { return x < y ? 1.0F : 0.0F; });
        break;
      case OpCode::Dp3:
        // The parentheses fix the order of the additions: float sums depend on it, and the other
        // engines have to match bit for bit.
        r = all((shader_mul(a[0], b[0]) + shader_mul(a[1], b[1])) + shader_mul(a[2], b[2]));
        break;
      case OpCode::Dp4:
        r = all(((shader_mul(a[0], b[0]) + shader_mul(a[1], b[1])) + shader_mul(a[2], b[2])) +
                shader_mul(a[3], b[3]));
        break;
      case OpCode::Dph:
      case OpCode::DphI:
        // The w of b is added unmultiplied and the w of a is ignored: (1, 2, 3, 99) and (1, 1, 1,
        // 4) give 10.
        r = all(((shader_mul(a[0], b[0]) + shader_mul(a[1], b[1])) + shader_mul(a[2], b[2])) +
                b[3]);
        break;
      case OpCode::Dst:
      case OpCode::DstI:
        r = {1.0F, shader_mul(a[1], b[1]), a[2], b[3]};
        break;
      case OpCode::Mov:
        r = a;
        break;
      case OpCode::Flr:
        each([](float x, float) { return std::floor(x); });
        break;
      case OpCode::Rcp:
        r = all(1.0F / a[0]);
        break;
      case OpCode::Rsq:
        r = all(1.0F / std::sqrt(a[0]));
        break;
      case OpCode::Ex2:
        r = all(std::exp2(a[0]));
        break;
      case OpCode::Lg2:
        r = all(std::log2(a[0]));
        break;
      case OpCode::LitP:
        // The flags use >= but the result uses >, so an x of 0 sets its flag and still yields 0.
        // NaN fails both tests, giving false and 0.
        s.condition = {a[0] >= 0.0F, a[3] >= 0.0F};
        r = {a[0] > 0.0F ? a[0] : 0.0F, lit_clamp(a[1]), 0.0F, a[3] > 0.0F ? a[3] : 0.0F};
        break;
      case OpCode::Mova:
        if ((op.mask & 8) != 0) s.address[0] = to_address(a[0]);
        if ((op.mask & 4) != 0) s.address[1] = to_address(a[1]);
        return;
      case OpCode::Cmp: {
        const auto modes = op.instruction.compare_modes();
        s.condition = {compare(modes[0], a[0], b[0]), compare(modes[1], a[1], b[1])};
        return;
      }
      default: {
        static auto& shader_log = log::logger("velmor_gpu::shader");
        shader_log.debug("unimplemented shader opcode {}", isa::to_string(op.opcode));
        return;
      }
    }
    write(op, r);
  }

  // All three operands are read before the write, so r0 can be both source and destination.
  void multiply_add(const Op& op) {
    const Vec4 a = fetch(op.sources[0]);
    const Vec4 b = fetch(op.sources[1]);
    const Vec4 c = fetch(op.sources[2]);
    Vec4 r;
    for (std::size_t k = 0; k < 4; ++k) r[k] = shader_mul(a[k], b[k]) + c[k];
    write(op, r);
  }

  // The U forms test a boolean uniform, which stays fixed during a run. The C forms reach the
  // default and combine the two flags last set by Cmp or LitP.
  [[nodiscard]] bool flow_condition(const Op& op) const {
    const isa::Instruction in = op.instruction;
    switch (op.opcode.kind()) {
      case OpCode::Call:
        return true;
      case OpCode::CallU:
      case OpCode::IfU:
        return ((unit.bool_uniforms >> in.bool_index()) & 1) != 0;
      case OpCode::JmpU:
        return jmpu_taken(in, unit.bool_uniforms);
      default:
        return condition_holds(in, s.condition[0], s.condition[1]);
    }
  }

  // Pops blocks up to and including the innermost loop; with none the stack ends empty.
  void break_loop(std::uint32_t& next) {
    // With no loop open, `next` is left alone and the break falls through to the following
    // instruction, though any call and if blocks it popped are gone. A broken loop does not add
    // its step to address[2].
    while (!s.blocks.empty()) {
      const Block b = s.blocks.back();
      s.blocks.pop_back();
      if (b.is_loop) {
        next = b.return_address;
        return;
      }
    }
  }

  [[nodiscard]] bool any_nan() const {
    const auto has = [](const Registers& r) {
      return std::ranges::any_of(r, [](const Vec4& v) {
        return std::ranges::any_of(v, [](float f) { return std::isnan(f); });
      });
    };
    return has(s.temp) || has(s.output);
  }

  void report_nan(std::uint32_t pc, const Op& op, const std::string& operands) const {
    nan_log().trace(
        "first NaN at pc {}: 0x{:08X} {}, operands {}, address registers {}, temporaries {}", pc,
        op.instruction.word, isa::to_string(op.opcode), operands, base::debug(s.address),
        base::debug(s.temp));
  }

  [[nodiscard]] std::string operand_text(const Op& op, std::size_t count) const {
    std::string text = "[";
    for (std::size_t k = 0; k < count; ++k) {
      if (k != 0) text += ", ";
      text += fmt::format("({}, {})", op.sources[k].register_, base::debug(read(op.sources[k])));
    }
    return text + "]";
  }

  void run() {
    const bool trace = nan_tracing();
    bool reported = false;
    std::uint32_t pc = unit.entry_point;
    std::uint32_t budget = 0;
    for (;;) {
      // Closing one block can land on the end of the one around it, hence a loop and not an if.
      // Just the top block is compared, so a jump out of a block leaves it open.
      while (!s.blocks.empty() && s.blocks.back().end == pc) {
        Block& top = s.blocks.back();
        // Unsigned arithmetic makes the sum wrap, where signed overflow would be undefined. The
        // step is added after the last pass too: start 2, step 1 and four passes leave 6.
        s.address[2] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.address[2]) +
                                                 static_cast<std::uint32_t>(top.increment));
        // `repeat` counts the passes still to come after this one, so a loop count of 2 runs the
        // body three times.
        if (top.repeat == 0) {
          pc = top.return_address;
          s.blocks.pop_back();
        } else {
          --top.repeat;
          pc = top.start;
        }
      }
      if (pc >= PROGRAM_SIZE || budget >= BUDGET) return;
      ++budget;
      const Op& op = program.ops[pc];
      std::uint32_t next = pc + 1;
      const auto [dest, count] = op.instruction.flow_target();
      switch (op.opcode.kind()) {
        case OpCode::End:
          return;
        case OpCode::Nop:
          break;
        case OpCode::SetEmit:
          if (emitter != nullptr) {
            emitter->slot = std::min<std::uint32_t>(op.instruction.emit_vertex(), 2);
            emitter->completes_primitive = op.instruction.emit_primitive();
          }
          break;
        case OpCode::Emit:
          if (emitter != nullptr) {
            // The slots are not cleared after a triangle, so the next one can replace one vertex
            // and reuse the other two.
            emitter->slots[emitter->slot] = s.output;
            if (emitter->completes_primitive) emitter->triangles.push_back({emitter->slots});
          }
          break;
        case OpCode::Call:
        case OpCode::CallC:
        case OpCode::CallU:
          if (flow_condition(op)) next = s.enter(dest, count, pc + 1);
          break;
        case OpCode::JmpC:
        case OpCode::JmpU:
          if (flow_condition(op)) next = dest;
          break;
        case OpCode::IfC:
        case OpCode::IfU:
          if (flow_condition(op)) {
            // With the if at 4, dest 8 and count 2, the then-part is 5 to 7, the else-part 8 to 9,
            // and both go on at 10. The max gives length 0 where a dest before pc + 1 would wrap
            // the unsigned subtraction.
            next = s.enter(pc + 1, std::max(pc + 1, dest) - (pc + 1), dest + count);
          } else {
            next = s.enter(dest, count, dest + count);
          }
          break;
        case OpCode::Loop: {
          const auto& i = unit.int_uniforms[op.instruction.integer_index()];
          s.address[2] = i[1];
          // The body runs from pc + 1 up to and including dest. The step is cast to signed, so a
          // byte of 255 counts down by 1.
          s.blocks.push_back(
              Block{dest + 1, dest + 1, i[0], static_cast<std::int8_t>(i[2]), pc + 1, true});
          break;
        }
        case OpCode::Break:
          break_loop(next);
          break;
        case OpCode::BreakC:
          if (flow_condition(op)) break_loop(next);
          break;
        case OpCode::Mad:
        case OpCode::MadI: {
          std::string operands;
          // Taken before execution, because the destination may overwrite an operand.
          if (trace && !reported) operands = operand_text(op, 3);
          multiply_add(op);
          // The scan covers all temporaries and outputs, not just this result, so a NaN already
          // present in a state that was not reset is reported at the first arithmetic instruction.
          if (trace && !reported && any_nan()) {
            report_nan(pc, op, operands);
            reported = true;
          }
          break;
        }
        default: {
          std::string operands;
          if (trace && !reported) operands = operand_text(op, 2);
          arithmetic(op);
          if (trace && !reported && any_nan()) {
            report_nan(pc, op, operands);
            reported = true;
          }
          break;
        }
      }
      pc = next;
    }
  }
};

}  // namespace

bool nan_tracing() {
  return nan_log().enabled(log::Level::Trace);
}

void execute_kept(const ShaderUnit& unit, const Program& program, ShaderState& state,
                  Emitter* emitter) {
  Interpreter{unit, program, state, emitter}.run();
}

void execute(const ShaderUnit& unit, const Program& program, ShaderState& state, Emitter* emitter) {
  state.reset();
  execute_kept(unit, program, state, emitter);
}

// For an unprepared unit the decoded program lasts for this call alone and is built again on the
// next.
void run(const ShaderUnit& unit, ShaderState& state) {
  if (unit.decoded) {
    execute(unit, *unit.decoded, state);
    return;
  }
  const Program program = Program::decode(unit);
  execute(unit, program, state);
}

}  // namespace velmor::gpu::shader
