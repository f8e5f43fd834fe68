// The GLSL of single instructions, operands, conditions and comparisons.
#include "velmor-gpu/src/shader/glsl/expressions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/glsl/shader_checks.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/glsl/translate.hpp"
#include "velmor-gpu/src/shader/glsl/translator.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;

// The program of one instruction, its descriptor's write mask replaced when given.
Program one_instruction(std::string_view line, std::optional<std::uint32_t> write_mask = {}) {
  ShaderUnit unit;
  // The added end completes the program, and the line itself becomes the instruction at address 0,
  // which the helpers and tests read.
  sa::Assembled assembled = sa::assemble_or_die(std::string(line) + "\nend\n");
  if (write_mask) {
    // The low four bits of a descriptor are its write mask; the other bits are kept. With one
    // instruction under test, the mask can be replaced in all descriptors alike.
    for (std::uint32_t& d : assembled.descriptors) d = (d & ~0xFU) | *write_mask;
  }
  sa::load(unit, assembled);
  return Program::decode(unit);
}

// Translates the instruction at address 0 alone, four spaces deep, so no declarations or flow
// surround the text. When given, read receives the inputs that operand() marked, one bit for each.
std::string statements_of(const Program& program, std::uint16_t* read = nullptr) {
  auto t = Translator::create(program, 0);
  EXPECT_TRUE(t.has_value());
  std::string out;
  t->instruction(out, 0, "    ");
  if (read != nullptr) *read = t->read;
  return out;
}

// One line of assembly and the exact block expected for it. An unset write_mask keeps the mask the
// assembler made, while 0 is a real mask that selects nothing. Empty statements mean that the
// instruction gives no block.
struct InstructionCase {
  std::string_view line;
  std::optional<std::uint32_t> write_mask;
  std::string_view statements;
};

// Each row is checked twice: its block must match to the character, indentation included, and the
// whole program translated around it must pass shader_problems. The second check sees the
// instruction inside a full shader, which the text comparison alone cannot.
TEST(GlslInstruction, Statements) {
  const InstructionCase cases[] = {
      {"mov o0, v1",
       {},
       "    {\n"
       "        vec4 a = v1;\n"
       "        precise vec4 result = a;\n"
       "        outputs[0] = result;\n"
       "    }\n"},
      // Only x and z are written: y and w keep their values.
      {"mov o1.xz, r2",
       {},
       "    {\n"
       "        vec4 a = temps[2];\n"
       "        precise vec4 result = a;\n"
       "        outputs[1].x = result.x;\n"
       "        outputs[1].z = result.z;\n"
       "    }\n"},
      {"mov r3, -r2.wzyx",
       {},
       "    {\n"
       "        vec4 a = -temps[2].wzyx;\n"
       "        precise vec4 result = a;\n"
       "        temps[3] = result;\n"
       "    }\n"},
      // The header's uniform_at gives zero for an index outside 0 to 95.
      {"add o2.w, c90[a0.x], r1.y",
       {},
       "    {\n"
       "        vec4 a = uniform_at(90 + address.x);\n"
       "        vec4 b = temps[1].yyyy;\n"
       "        precise vec4 result = a + b;\n"
       "        outputs[2].w = result.w;\n"
       "    }\n"},
      {"mad o3, v0, c7[aL], r4",
       {},
       "    {\n"
       "        vec4 a = v0;\n"
       "        vec4 b = uniform_at(7 + address.z);\n"
       "        vec4 c = temps[4];\n"
       "        precise vec4 result = multiply4(a, b) + c;\n"
       "        outputs[3] = result;\n"
       "    }\n"},
      {"madi o3, v0, r4, c7[a0.y]",
       {},
       "    {\n"
       "        vec4 a = v0;\n"
       "        vec4 b = temps[4];\n"
       "        vec4 c = uniform_at(7 + address.y);\n"
       "        precise vec4 result = multiply4(a, b) + c;\n"
       "        outputs[3] = result;\n"
       "    }\n"},
      // The inverted form: the uniform is the second source.
      {"dph r0, r1, c3",
       {},
       "    {\n"
       "        vec4 a = temps[1];\n"
       "        vec4 b = floats[3];\n"
       "        precise vec4 result = vec4(dot3(a, b) + b.w);\n"
       "        temps[0] = result;\n"
       "    }\n"},
      // NaN picks as on the console: max(NaN, 0) is 0, max(0, NaN) is NaN. The sources'
      // denormals are settled as the interpreting shader settles them.
      {"max o0, c1, r0",
       {},
       "    {\n"
       "        vec4 a = settle(floats[1]);\n"
       "        vec4 b = settle(temps[0]);\n"
       "        precise vec4 result = vec4(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, "
       "a.z > b.z ? a.z : b.z, a.w > b.w ? a.w : b.w);\n"
       "        outputs[0] = result;\n"
       "    }\n"},
      // NaN and -0.0 give +0.0 in x and w, a NaN y stays.
      {"litp o4, r1",
       {},
       "    {\n"
       "        vec4 a = settle(temps[1]);\n"
       "        condition = bvec2(a.x >= 0.0, a.w >= 0.0);\n"
       "        precise vec4 result = vec4((a.x > 0.0 ? a.x : 0.0), "
       "(a.y > 127.9961 ? 127.9961 : (a.y < -127.9961 ? -127.9961 : a.y)), zero, "
       "(a.w > 0.0 ? a.w : 0.0));\n"
       "        outputs[4] = result;\n"
       "    }\n"},
      // An empty mask writes nothing, except the condition LitP and Cmp set.
      {"mov o0, v1", 0, ""},
      {"rcp r0, v1", 0, ""},
      {"litp o4, r1", 0,
       "    {\n"
       "        vec4 a = settle(temps[1]);\n"
       "        condition = bvec2(a.x >= 0.0, a.w >= 0.0);\n"
       "    }\n"},
      {"cmp r0, r1, ne, lt", 0,
       "    {\n"
       "        vec4 a = temps[0];\n"
       "        vec4 b = temps[1];\n"
       "        condition = bvec2(!(a.x == b.x), a.y < b.y);\n"
       "    }\n"},
      {"cmp c2, r1, 6, 7",
       {},
       "    {\n"
       "        vec4 a = floats[2];\n"
       "        vec4 b = temps[1];\n"
       "        condition = bvec2(true, true);\n"
       "    }\n"},
      {"mova a0.xy, r5",
       {},
       "    {\n"
       "        vec4 a = temps[5];\n"
       "        address.x = to_int(a.x);\n"
       "        address.y = to_int(a.y);\n"
       "    }\n"},
      {"mova a0.y, r5",
       {},
       "    {\n"
       "        vec4 a = temps[5];\n"
       "        address.y = to_int(a.y);\n"
       "    }\n"},
      // A Mova whose mask selects only z and w writes nothing.
      {"mova a0.x, r5", 0b0011, ""},
      {"nop", {}, ""},
      {"emit", {}, ""},
      {"setemit 1, prim", {}, ""},
      {".word 0x44012345", {}, ""},
  };
  std::array<std::uint32_t, SEMANTICS> semantics{};
  // The identity map, entry i holding i, keeps all entries distinct.
  for (std::uint32_t i = 0; i < SEMANTICS; ++i) semantics[i] = i;
  for (const InstructionCase& c : cases) {
    const Program p = one_instruction(c.line, c.write_mask);
    EXPECT_EQ(statements_of(p), c.statements) << c.line;
    const auto shader = translate(p, 0, semantics);
    // A fatal check, as the next line reads the shader, which a failed translation does not hold.
    ASSERT_TRUE(shader.has_value()) << shader.error();
    EXPECT_EQ(velmor::testing::glsl::shader_problems(*shader), "") << c.line;
  }
}

// Covers opcodes whose blocks differ just in the sources and the text of the result. Rows with c2
// as second source expect the same text as those with r2, as the sources reach the formula already
// in the order a, b.
TEST(GlslInstruction, Results) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"dp3 r0, r1, r2", "vec4(dot3(a, b))"},
      {"dp4 r0, r1, r2", "vec4(dot4(a, b))"},
      {"dst r0, r1, r2", "vec4(zero + 1.0, multiply(a.y, b.y), a.z, b.w)"},
      {"dst r0, r1, c2", "vec4(zero + 1.0, multiply(a.y, b.y), a.z, b.w)"},
      {"ex2 r0, r1", "vec4(exp2(a.x))"},
      {"lg2 r0, r1", "vec4(log2(a.x))"},
      {"mul r0, r1, r2", "multiply4(a, b)"},
      {"sge r0, r1, r2", "vec4(greaterThanEqual(a, b))"},
      {"sge r0, r1, c2", "vec4(greaterThanEqual(a, b))"},
      {"slt r0, r1, r2", "vec4(lessThan(a, b))"},
      {"slt r0, r1, c2", "vec4(lessThan(a, b))"},
      {"flr r0, r1", "floor(a)"},
      {"min r0, r1, r2",
       "vec4(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z, "
       "a.w < b.w ? a.w : b.w)"},
      {"rcp r0, r1", "vec4(1.0 / a.x)"},
      {"rsq r0, r1", "vec4(1.0 / sqrt(a.x))"},
  };
  for (const auto& [line, result] : cases) {
    const std::string text = statements_of(one_instruction(line));
    // Searching for both lines together also shows that a full mask gives a single assignment of
    // the whole register.
    EXPECT_NE(text.find(fmt::format("        precise vec4 result = {};\n"
                                    "        temps[0] = result;\n",
                                    result)),
              std::string::npos)
        << line << "\n"
        << text;
  }
}

// Follows an input from the operand text to the read bits and on to the declarations in code(),
// first with both inputs packed, then with v3 missing. It ends with direct calls of operand()
// under the settings of a geometry translation.
TEST(GlslInstruction, OperandsMarkTheInputsTheyRead) {
  const Program p = one_instruction("add r0, v3, v9");
  std::uint16_t read = 0;
  const std::string text = statements_of(p, &read);
  EXPECT_NE(text.find("vec4 a = v3;\n"), std::string::npos);
  EXPECT_EQ(read, (1U << 3) | (1U << 9));

  // An input the renderer packs nothing for reads zero and is not fetched.
  auto t = Translator::create(p, 0);
  ASSERT_TRUE(t.has_value());
  // Set before instruction() runs, because operand() consults packed as it builds each source; bit
  // 9 alone leaves v3 without data.
  t->packed = static_cast<std::uint16_t>(1U << 9);
  std::string out;
  t->instruction(out, 0, "");
  EXPECT_NE(out.find("    vec4 a = vec4(zero);\n    vec4 b = v9;\n"), std::string::npos);
  // Zero took the place of v3, so it leaves no mark although the instruction names it.
  EXPECT_EQ(t->read, 1U << 9);
  const Code code = t->code();
  // Position 0 means that the declaration stands before all other text, so v9 exists when the
  // statements use it.
  EXPECT_EQ(code.text.find("    vec4 v9 = input_register(9u);\n"), 0U);
  EXPECT_EQ(code.text.find("v3 ="), std::string::npos);

  // Prefix and fixed range, as a geometry translation sets them.
  t->prefix = "g_";
  // First uniform and one past the last: 10 to 19 are in the range, and uniform 12 is entry 12 -
  // 10 = 2.
  t->fixed = std::array<std::uint32_t, 2>{10, 20};
  EXPECT_EQ(t->operand(Operand{0x20 + 12, {0, 1, 2, 3}, false, 0}), "gs_fixed[2]");
  // Uniform 20 is the first past the range, so it is read from floats under the prefix.
  EXPECT_EQ(t->operand(Operand{0x20 + 20, {1, 1, 1, 1}, true, 0}), "-g_floats[20].yyyy");
  // Uniform 12 again, but with address index 1: the fixed range applies to direct reads alone.
  EXPECT_EQ(t->operand(Operand{0x20 + 12, {0, 1, 2, 3}, false, 1}), "g_uniform_at(12 + address.x)");
}

// Only the condition text is compared, so the addresses and counts in the rows do not matter,
// except for the low count bit behind jmpu !b1. Bool uniforms give a bit test, such as 1 << 15 =
// 32768 for b15.
TEST(GlslConditions, Taken) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"call 3, 1", "true"},
      {"break", "true"},
      {"callu b5, 3, 1", "((flags.x & 32u) != 0u)"},
      {"ifu b0, 3, 1", "((flags.x & 1u) != 0u)"},
      {"jmpu b15, 3", "((flags.x & 32768u) != 0u)"},
      // The low bit of the count turns the test around.
      {"jmpu !b1, 3", "!((flags.x & 2u) != 0u)"},
      {"callc x, 3, 1", "condition.x"},
      {"ifc !y, 3, 1", "!condition.y"},
      {"jmpc x&&!y, 3", "(condition.x && !condition.y)"},
      {"breakc !x||y", "(!condition.x || condition.y)"},
  };
  for (const auto& [line, condition] : cases) {
    const Program p = one_instruction(line);
    EXPECT_EQ(taken(p.ops[0], ""), condition) << line;
  }
  // The prefix goes in front of flags alone; b2 tests 1 << 2 = 4.
  EXPECT_EQ(taken(one_instruction("ifu b2, 3, 1").ops[0], "g_"), "((g_flags.x & 4u) != 0u)");
}

TEST(GlslConditions, CompareMasksAndRegisters) {
  // Indexed by mode, so the order of the entries is the encoding; the last two, 6 and 7, compare
  // nothing.
  const std::string_view expected[] = {"a == b", "!(a == b)", "a < b", "a <= b",
                                       "a > b",  "a >= b",    "true",  "true"};
  for (std::uint32_t mode = 0; mode < 8; ++mode) {
    EXPECT_EQ(compare(mode, "a", "b"), expected[mode]) << mode;
  }
  EXPECT_EQ(mask(0b1111), "xyzw");
  EXPECT_EQ(mask(0b1010), "xz");
  EXPECT_EQ(mask(0b0001), "w");
  EXPECT_EQ(mask(0), "");
  // Both sides of the boundary at 0x10, where the numbering starts again at 0 for the temporaries,
  // and then the last temporary.
  EXPECT_EQ(register_name(0x0F), "outputs[15]");
  EXPECT_EQ(register_name(0x10), "temps[0]");
  EXPECT_EQ(register_name(0x1F), "temps[15]");
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
