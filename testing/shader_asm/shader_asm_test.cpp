// The assembler's forms decode back to the operands they were written with.
#include "testing/shader_asm/shader_asm.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velmor-gpu/src/shader/program.hpp"

namespace velmor::testing::shader_asm {
namespace {

using gpu::shader::Op;
using gpu::shader::Operand;
using gpu::shader::isa::Instruction;
using gpu::shader::isa::OpCode;

// Pads the descriptors with zeros to the table's full 128 entries before decoding. The copy relies
// on the assembler never giving more than 128, and a position past the program's end throws from
// at().
Op decoded(const Assembled& a, std::size_t at) {
  std::vector<std::uint32_t> table(128, 0);
  std::copy(a.descriptors.begin(), a.descriptors.end(), table.begin());
  return Op::decode(Instruction{a.program.at(at)}, table);
}

// The plain swizzle: each lane reads its own component, numbered 0 for x to 3 for w.
constexpr std::array<std::uint8_t, 4> XYZW = {0, 1, 2, 3};

TEST(ShaderAsm, ArithmeticFormsDecodeBack) {
  // Registers are given by their encoded numbers. As a source, v0 is 0x00, r0 is 0x10 and c0 is
  // 0x20, so c95 is 0x7F; as a destination, o0 is 0x00 and r0 is 0x10.
  struct Case {
    const char* line;
    OpCode opcode;
    // The mask holds x in its highest bit and w in its lowest: .xz is 8 + 2 = 0xA, and .w alone is
    // 1.
    std::uint32_t destination, mask;
    std::vector<Operand> sources;
  };
  // A source lists its register, swizzle, negation and address register: 0 for none, 1 for a0.x, 2
  // for a0.y, 3 for aL. A short swizzle repeats its last letter, so .xy becomes {0, 1, 1, 1}.
  const Case cases[] = {
      {"mov o0.xz, -c5.wzyx", OpCode::Mov, 0, 0xA, {{0x25, {3, 2, 1, 0}, true, 0}}},
      {"add r3.w, c20[a0.x], v1.y",
       OpCode::Add,
       0x13,
       0x1,
       {{0x34, XYZW, false, 1}, {0x01, {1, 1, 1, 1}, false, 0}}},
      {"dp4 o15, c95[aL], -r15.xy",
       OpCode::Dp4,
       15,
       0xF,
       {{0x7F, XYZW, false, 3}, {0x1F, {0, 1, 1, 1}, true, 0}}},
      {"sge o1, v2, c3[a0.y]",
       OpCode::SgeI,
       1,
       0xF,
       {{0x02, XYZW, false, 0}, {0x23, XYZW, false, 2}}},
      {"dphi o1, r2, c3", OpCode::DphI, 1, 0xF, {{0x12, XYZW, false, 0}, {0x23, XYZW, false, 0}}},
      {"slt o1, c3, v2", OpCode::Slt, 1, 0xF, {{0x23, XYZW, false, 0}, {0x02, XYZW, false, 0}}},
      {"mad o2.y, v1, c2[a0.x], r3.zw",
       OpCode::Mad,
       2,
       0x4,
       {{0x01, XYZW, false, 0}, {0x22, XYZW, false, 1}, {0x13, {2, 3, 3, 3}, false, 0}}},
      {"mad o2, -v1, r2, -c7[aL]",
       OpCode::MadI,
       2,
       0xF,
       {{0x01, XYZW, true, 0}, {0x12, XYZW, false, 0}, {0x27, XYZW, true, 3}}},
      {"mova a0.y, v7.zzzw", OpCode::Mova, 0, 0x4, {{0x07, {2, 2, 2, 3}, false, 0}}},
      {"litp r0, -v0.wzyx", OpCode::LitP, 0x10, 0xF, {{0x00, {3, 2, 1, 0}, true, 0}}},
  };
  for (const auto& c : cases) {
    const Assembled a = assemble_or_die(c.line);
    ASSERT_EQ(a.program.size(), 1U);
    const Op op = decoded(a, 0);
    EXPECT_EQ(op.opcode, c.opcode) << c.line;
    EXPECT_EQ(op.destination, c.destination) << c.line;
    EXPECT_EQ(op.mask, c.mask) << c.line;
    // Only the sources a case lists are compared; what an instruction with fewer operands decodes
    // into the others is left open.
    for (std::size_t s = 0; s < c.sources.size(); ++s) {
      EXPECT_EQ(op.sources[s], c.sources[s]) << c.line << " source " << s + 1;
    }
  }
}

// Labels take no word of their own, so the addresses run from 0 at start to 14 at the raw word:
// last is 8, else_part 9, after 10, sub 12 and sub_end 13. Most are used before they are defined,
// which makes the assembler resolve forward references.
TEST(ShaderAsm, CompareAndFlowForms) {
  const Assembled a = assemble_or_die(R"(
    start: cmp c0, v0, lt, 7
    ifc !x&&y, else_part, after
    call sub, sub_end
    callu b3, sub, 1
    callc x||!y, sub, sub_end
    jmpu !b9, start
    jmpc y, after
    loop i2, last
  last:
    breakc !y
  else_part:
    setemit 3, prim
  after:
    emit
    end
  sub: nop
  sub_end:
    break
    .word 0x44000000
  )");
  const auto ins = [&](std::size_t at) { return Instruction{a.program.at(at)}; };
  EXPECT_EQ(ins(0).opcode(), OpCode(OpCode::Cmp));
  // lt encodes as 2, while the numeric mode 7 passes through as written.
  EXPECT_EQ(ins(0).compare_modes(), (std::array<std::uint32_t, 2>{2, 7}));
  EXPECT_EQ(ins(1).opcode(), OpCode(OpCode::IfC));
  EXPECT_EQ(ins(1).condition_op(), 1U);
  // The reference holds the value each flag must have, so !x gives false and y gives true.
  EXPECT_EQ(ins(1).condition_reference(), (std::array<bool, 2>{false, true}));
  // The second label becomes a count, its distance from the first: after - else_part = 10 - 9 = 1.
  EXPECT_EQ(ins(1).flow_target(), (std::array<std::uint32_t, 2>{a.labels.at("else_part"), 1}));
  EXPECT_EQ(ins(2).flow_target(), (std::array<std::uint32_t, 2>{a.labels.at("sub"), 1}));
  EXPECT_EQ(ins(3).bool_index(), 3U);
  EXPECT_EQ(ins(4).condition_op(), 0U);
  EXPECT_EQ(ins(4).condition_reference(), (std::array<bool, 2>{true, false}));
  EXPECT_EQ(ins(5).opcode(), OpCode(OpCode::JmpU));
  EXPECT_EQ(ins(5).bool_index(), 9U);
  // A jump has no body to count, so the count field carries the `!` instead: 1 here means jump
  // when b9 is false.
  EXPECT_EQ(ins(5).flow_target(), (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(ins(6).condition_op(), 3U);
  EXPECT_EQ(ins(7).opcode(), OpCode(OpCode::Loop));
  EXPECT_EQ(ins(7).integer_index(), 2U);
  // The target is the body's last instruction itself, the breakc at 8, not the one after it.
  EXPECT_EQ(ins(7).flow_target()[0], a.labels.at("last"));
  EXPECT_EQ(ins(8).opcode(), OpCode(OpCode::BreakC));
  EXPECT_EQ(ins(9).emit_vertex(), 3U);
  EXPECT_TRUE(ins(9).emit_primitive());
  EXPECT_EQ(ins(10).opcode(), OpCode(OpCode::Emit));
  EXPECT_EQ(ins(11).opcode(), OpCode(OpCode::End));
  EXPECT_EQ(ins(12).opcode(), OpCode(OpCode::Nop));
  EXPECT_EQ(ins(13).opcode(), OpCode(OpCode::Break));
  EXPECT_EQ(a.program.at(14), 0x44000000U);
}

// A distinct four-letter swizzle for each n below 256.
std::string swizzle(int n) {
  std::string s;
  // Takes two bits of n for each letter, lowest first: n = 6 gives 2, 1, 0, 0 and so "zyxx".
  for (int k = 0; k < 4; ++k) s += "xyzw"[(n >> (2 * k)) & 3];
  return s;
}

TEST(ShaderAsm, DescriptorTableIsDeduplicated) {
  std::string source;
  // 40 distinct multiply-add descriptors do not fit the 32 a multiply-add can index.
  for (int n = 0; n < 40; ++n) source += fmt::format("mad o0, v0, v1, v2.{}\n", swizzle(n));
  // Every line has a swizzle of its own, so no two can share an entry and the 33rd finds no room.
  EXPECT_FALSE(assemble(source));
  const Assembled small = assemble_or_die("add o0, v0, v1\nadd o1, v2, v3\nmad o0, v0, v1, v2\n");
  // Register numbers are no part of a descriptor: all three lines write the full mask with plain
  // sources, so they share one entry even between an add and a mad.
  EXPECT_EQ(small.descriptors.size(), 1U);
  // Plain descriptors come after the multiply-adds' ones.
  std::string many;
  // The swizzle alone makes the 32 descriptors distinct; n % 16 just keeps the register within v0
  // to v15.
  for (int n = 0; n < 32; ++n) many += fmt::format("mad o0, v0, v1, -v{}.{}\n", n % 16, swizzle(n));
  // The .x mask matches none of the full-mask entries, so the mov needs a new one, the 33rd, at
  // index 32.
  many += "mov o0.x, v0\n";
  const Assembled full = assemble_or_die(many);
  EXPECT_EQ(full.descriptors.size(), 33U);
  EXPECT_EQ(Instruction{full.program.back()}.descriptor_index(), 32U);
}

TEST(ShaderAsm, ErrorsNameTheLine) {
  struct Case {
    const char* source;
    const char* error;
  };
  // An add has no inverted encoding to move a uniform into, so c1 as its second source is refused.
  // Uniforms end at c95, which makes c96 the first bad one.
  const Case cases[] = {
      {"mov o0, v0\nfoo o0, v0", "line 2: unknown opcode foo"},
      {"add o0, v0, c1", "line 1: source 2 must be an input or a temporary"},
      {"mov o0, q1", "line 1: unknown register q1"},
      {"mov o0, c96", "line 1: bad uniform 96"},
      {"jmpc x, nowhere", "line 1: bad address nowhere"},
      {"a:\na: end", "line 2: label a defined twice"},
  };
  for (const auto& c : cases) {
    const auto r = assemble(c.source);
    // Stops the test here when a source assembles after all, since error() has a meaning only for
    // a failed result.
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace velmor::testing::shader_asm
