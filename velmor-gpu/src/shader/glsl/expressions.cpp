/*
 * Turns one decoded instruction into GLSL text. instruction() writes a braced block: it copies the
 * sources, spelled by operand(), into locals a, b and c, then sets the address registers, the
 * condition or the masked destination from them. operand() also records the inputs it names, so a
 * Translator carries state from one call to the next. taken() and compare() build the boolean
 * texts, and the small helpers spell masks and registers.
 */
#include "velmor-gpu/src/shader/glsl/expressions.hpp"

#include <fmt/format.h>

#include "velmor-gpu/src/shader/glsl/translator.hpp"
#include "velmor-gpu/src/shader/program.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

using isa::OpCode;

constexpr std::string_view LETTERS = "xyzw";

// Zero means that the opcode has no arithmetic block: instruction() then returns without writing,
// which is how nop, flow instructions and unknown words give no text.
std::size_t source_count(OpCode opcode) {
  switch (opcode.kind()) {
    case OpCode::Mad:
    case OpCode::MadI:
      return 3;
    case OpCode::Add:
    case OpCode::Dp3:
    case OpCode::Dp4:
    case OpCode::Dph:
    case OpCode::DphI:
    case OpCode::Dst:
    case OpCode::DstI:
    case OpCode::Mul:
    case OpCode::Sge:
    case OpCode::SgeI:
    case OpCode::Slt:
    case OpCode::SltI:
    case OpCode::Max:
    case OpCode::Min:
    case OpCode::Cmp:
      return 2;
    case OpCode::Ex2:
    case OpCode::Lg2:
    case OpCode::LitP:
    case OpCode::Flr:
    case OpCode::Rcp:
    case OpCode::Rsq:
    case OpCode::Mov:
    case OpCode::Mova:
      return 1;
    default:
      return 0;
  }
}

// The value an arithmetic opcode writes, from the sources a, b and c.
std::string_view result_of(OpCode opcode) {
  // Mova and Cmp have sources but no text here, as instruction() writes the address or the
  // condition for them instead of a result.
  switch (opcode.kind()) {
    case OpCode::Add:
      return "a + b";
    case OpCode::Dp3:
      return "vec4(dot3(a, b))";
    case OpCode::Dp4:
      return "vec4(dot4(a, b))";
    case OpCode::Dph:
    case OpCode::DphI:
      return "vec4(dot3(a, b) + b.w)";
    case OpCode::Dst:
    case OpCode::DstI:
      return "vec4(zero + 1.0, multiply(a.y, b.y), a.z, b.w)";
    // A scalar result is spread over all four components, so the write mask can pick any of them.
    case OpCode::Ex2:
      return "vec4(exp2(a.x))";
    case OpCode::Lg2:
      return "vec4(log2(a.x))";
    case OpCode::LitP:
      // Comparisons, not max and clamp: those are undefined for NaN and may keep -0.0, where the
      // console gives +0.0 in x and w and keeps a NaN y.
      return "vec4((a.x > 0.0 ? a.x : 0.0), "
             "(a.y > 127.9961 ? 127.9961 : (a.y < -127.9961 ? -127.9961 : a.y)), zero, "
             "(a.w > 0.0 ? a.w : 0.0))";
    case OpCode::Mul:
      return "multiply4(a, b)";
    case OpCode::Sge:
    case OpCode::SgeI:
      return "vec4(greaterThanEqual(a, b))";
    case OpCode::Slt:
    case OpCode::SltI:
      return "vec4(lessThan(a, b))";
    case OpCode::Flr:
      return "floor(a)";
    // The first source only when the comparison holds, so NaN picks as on the console.
    case OpCode::Max:
      return "vec4(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z, "
             "a.w > b.w ? a.w : b.w)";
    case OpCode::Min:
      return "vec4(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z, "
             "a.w < b.w ? a.w : b.w)";
    case OpCode::Rcp:
      return "vec4(1.0 / a.x)";
    case OpCode::Rsq:
      return "vec4(1.0 / sqrt(a.x))";
    case OpCode::Mov:
      return "a";
    case OpCode::Mad:
    case OpCode::MadI:
      return "multiply4(a, b) + c";
    default:
      return {};
  }
}

}  // namespace

std::string taken(const Op& op, std::string_view prefix) {
  const auto set = [&] {
    return fmt::format("(({}flags.x & {}u) != 0u)", prefix, 1U << op.instruction.bool_index());
  };
  switch (op.opcode.kind()) {
    case OpCode::Call:
    case OpCode::Break:
      return "true";
    case OpCode::CallU:
    case OpCode::IfU:
      return set();
    case OpCode::JmpU:
      // The low bit of the count turns the test around.
      return (op.instruction.word & 1U) != 0 ? "!" + set() : set();
    default:
      break;
  }
  // A false reference bit asks for the component to be false. With x true, y false and operation 1
  // the text is (condition.x && !condition.y).
  const auto reference = op.instruction.condition_reference();
  const std::string x = reference[0] ? "condition.x" : "!condition.x";
  const std::string y = reference[1] ? "condition.y" : "!condition.y";
  switch (op.instruction.condition_op()) {
    case 0:
      return fmt::format("({} || {})", x, y);
    case 1:
      return fmt::format("({} && {})", x, y);
    case 2:
      return x;
    default:
      return y;
  }
}

std::string compare(std::uint32_t mode, std::string_view a, std::string_view b) {
  switch (mode) {
    case 0:
      return fmt::format("{} == {}", a, b);
    case 1:
      // The console's not-equal holds for NaN; only the negated equality keeps that for sure.
      return fmt::format("!({} == {})", a, b);
    case 2:
      return fmt::format("{} < {}", a, b);
    case 3:
      return fmt::format("{} <= {}", a, b);
    case 4:
      return fmt::format("{} > {}", a, b);
    case 5:
      return fmt::format("{} >= {}", a, b);
    default:
      return "true";
  }
}

std::string mask(std::uint32_t mask) {
  std::string out;
  // Bit 3 is tested first, so the letters come out in xyzw order: 0b1010 gives xz.
  for (std::size_t c = 0; c < 4; ++c) {
    if ((mask & (8U >> c)) != 0) out += LETTERS[c];
  }
  return out;
}

std::string register_name(std::uint32_t destination) {
  if (destination < 0x10) return fmt::format("outputs[{}]", destination);
  return fmt::format("temps[{}]", destination - 0x10);
}

std::string Translator::operand(const Operand& source) {
  // Numbers below 0x10 are inputs, 0x10 to 0x1F temporaries, and those from 0x20 on float
  // uniforms.
  const std::uint32_t r = source.register_;
  std::string value;
  if (r < 0x10) {
    if ((packed & (1U << r)) == 0) {
      // Nothing is packed for it: the interpreting shader reads zero.
      value = "vec4(zero)";
    } else {
      value = fmt::format("v{}", r);
      // Skipped when nothing is packed, so read names just the inputs whose v variables appear in
      // the text.
      read = static_cast<std::uint16_t>(read | (1U << r));
    }
  } else if (r < 0x20) {
    value = fmt::format("temps[{}]", r - 0x10);
  } else {
    const std::uint32_t uniform = r - 0x20;
    if (source.index == 0) {
      // This pair is the first uniform and one past the last, not the vertex count and first
      // uniform of GeometryLayout::fixed. With {10, 20}, uniform 12 becomes gs_fixed[2], while 20
      // stays in floats.
      if (fixed && uniform >= (*fixed)[0] && uniform < (*fixed)[1]) {
        value = fmt::format("gs_fixed[{}]", uniform - (*fixed)[0]);
      } else {
        value = fmt::format("{}floats[{}]", prefix, uniform);
      }
    } else {
      // The address is known only when the shader runs, so picking the uniform is left to
      // uniform_at; source.index 1, 2 and 3 select address.x, y and z.
      value =
          fmt::format("{}uniform_at({} + address.{})", prefix, uniform, LETTERS[source.index - 1]);
    }
  }
  const auto& s = source.swizzle;
  if (s[0] != 0 || s[1] != 1 || s[2] != 2 || s[3] != 3) {
    value += '.';
    for (const std::uint8_t c : s) value += LETTERS[c & 3U];
  }
  return source.negate ? "-" + value : value;
}

void Translator::instruction(std::string& out, std::uint32_t at, std::string_view indent) {
  const Op& op = ops[at];
  const OpCode opcode = op.opcode;
  const auto line = [&](std::string_view text) {
    out += indent;
    out += text;
    out += '\n';
  };
  // Outside geometry translations both emit opcodes go on to source_count, which gives 0, so they
  // write nothing.
  if (geometry && opcode == OpCode::SetEmit) {
    line(fmt::format("emit_slot = {}u;", std::min(op.instruction.emit_vertex(), 2U)));
    line(fmt::format("emit_completes = {};", op.instruction.emit_primitive()));
    return;
  }
  if (geometry && opcode == OpCode::Emit) {
    line("emit_vertex();");
    line("if (found) {");
    line("    return;");
    line("}");
    return;
  }
  const std::size_t count = source_count(opcode);
  if (count == 0) return;
  bool effect = (op.mask & 0xFU) != 0;
  // Bits 3 and 2 are x and y, the address components a Mova can write; mask 0b0011 therefore gives
  // no block.
  if (opcode == OpCode::Mova) effect = (op.mask & 0b1100U) != 0;
  // Both set the condition whatever their mask selects, so an empty mask must not drop them.
  if (opcode == OpCode::Cmp || opcode == OpCode::LitP) effect = true;
  // Returning before operand() runs keeps the inputs of an instruction without effect out of read.
  if (!effect) return;

  // The braces give each instruction its own scope, so the next block can declare a, b, c and
  // result again.
  line("{");
  // Sources picked by comparison have their denormals settled first (the header's `settle`),
  // as the interpreting shader settles them.
  const bool picks = opcode == OpCode::Max || opcode == OpCode::Min || opcode == OpCode::LitP;
  // All sources are copied before anything is written, so an instruction whose destination is also
  // a source, such as r1.xy from r1.yx, reads the old values.
  for (std::size_t s = 0; s < count; ++s) {
    const std::string value = operand(op.sources[s]);
    line(picks ? fmt::format("    vec4 {} = settle({});", "abc"[s], value)
               : fmt::format("    vec4 {} = {};", "abc"[s], value));
  }
  if (opcode == OpCode::Mova) {
    if ((op.mask & 8U) != 0) line("    address.x = to_int(a.x);");
    if ((op.mask & 4U) != 0) line("    address.y = to_int(a.y);");
  } else if (opcode == OpCode::Cmp) {
    const auto modes = op.instruction.compare_modes();
    line(fmt::format("    condition = bvec2({}, {});", compare(modes[0], "a.x", "b.x"),
                     compare(modes[1], "a.y", "b.y")));
  } else {
    if (opcode == OpCode::LitP) line("    condition = bvec2(a.x >= 0.0, a.w >= 0.0);");
    // `precise`: computed as written, as the interpreting shader computes it from registers the
    // compiler cannot see into; rewritten, x + -x or x * 0.0 would lose NaN and infinities.
    const std::string destination = register_name(op.destination);
    const std::uint32_t selected = op.mask & 0xFU;
    // Only LitP gets here with nothing selected; its block then ends after the condition.
    if (selected != 0) line(fmt::format("    precise vec4 result = {};", result_of(opcode)));
    if (selected == 0xF) {
      line(fmt::format("    {} = result;", destination));
    } else if (selected != 0) {
      // One assignment for each selected component leaves the others as they were.
      for (const char c : mask(selected)) {
        line(fmt::format("    {}.{} = result.{};", destination, c, c));
      }
    }
  }
  line("}");
}

}  // namespace velmor::gpu::shader::glsl
