// Decoded programs: decoding, fingerprints, the kept-program map and the static analyses.
#include "velmor-gpu/src/shader/program.hpp"

#include <gtest/gtest.h>

#include "testing/shader_asm/shader_asm.hpp"

namespace velmor::gpu::shader {
namespace {

namespace sa = velmor::testing::shader_asm;

// Loads the program without preparing the unit, so tests that use `decoded` call prepare()
// themselves.
ShaderUnit unit_with(std::string_view source, std::uint32_t entry = 0) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source), entry);
  return unit;
}

// Both ends of a range are included: {5, 6} sets bits 5 and 6.
UniformMask mask_of(std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
  UniformMask m;
  for (const auto& [first, last] : ranges) {
    for (std::size_t u = first; u <= last; ++u) m.set(u);
  }
  return m;
}

TEST(Program, DecodeAppliesDescriptorsAndCountsRegisters) {
  ShaderUnit unit = unit_with(R"(
    mov o0.xz, -c5.wzyx
    rcp r3, v4
    mad o1, v1, c2[a0.y], r2
    madi o2, v3, r4, c7[aL]
    sgei r1, v5, c9[a0.x]
    end
  )");
  const Program p = Program::decode(unit);
  const Op& mov = p.ops[0];
  EXPECT_EQ(mov.opcode, isa::OpCode(isa::OpCode::Mov));
  // With x at bit 3, .xz is 8 + 2 = 0xA.
  EXPECT_EQ(mov.mask, 0xAU);
  // Uniforms start at register 0x20, so c5 is 0x25, and .wzyx selects components 3, 2, 1, 0.
  EXPECT_EQ(mov.sources[0], (Operand{0x25, {3, 2, 1, 0}, true, 0}));
  const Op& mad = p.ops[2];
  // The index goes to the second source for mad and to the third for madi; a0.y gives 2 and aL
  // gives 3.
  EXPECT_EQ(mad.sources[1], (Operand{0x22, {0, 1, 2, 3}, false, 2}));
  EXPECT_EQ(mad.sources[2].register_, 0x12U);
  EXPECT_EQ(p.ops[3].sources[2], (Operand{0x27, {0, 1, 2, 3}, false, 3}));
  EXPECT_EQ(p.ops[3].sources[1].index, 0U);
  EXPECT_EQ(p.ops[4].sources[0], (Operand{0x05, {0, 1, 2, 3}, false, 0}));
  EXPECT_EQ(p.ops[4].sources[1], (Operand{0x29, {0, 1, 2, 3}, false, 1}));
  // One-operand writers count their second field (0 here, v0) as read.
  EXPECT_EQ(p.inputs, (1U << 0) | (1U << 1) | (1U << 3) | (1U << 4) | (1U << 5));
  EXPECT_EQ(p.outputs, 0b111U);
  // Reads and writes both count: r2 and r4 are only sources in the listing, r1 and r3 only
  // destinations.
  EXPECT_EQ(p.temps, (1U << 1) | (1U << 2) | (1U << 3) | (1U << 4));
  EXPECT_EQ(p.words(), unit.program);
}

// Pins the exact text, since translation keys are hashed from it. The third operand keeps its
// default swizzle of zeros because a mov decodes only two sources.
TEST(Program, OpText) {
  ShaderUnit unit;
  unit.program[0] = 0x4C000000;
  // 0x1B is 00 01 10 11 in bit pairs, the plain 0, 1, 2, 3 swizzle, here set for the first two
  // sources under a full mask.
  unit.descriptors[0] = 0x1BU << 5 | 0x1BU << 14 | 0xF;
  const Op op = Op::decode(isa::Instruction{unit.program[0]}, unit.descriptors);
  EXPECT_EQ(debug_string(op),
            "Op { instruction: Instruction(1275068416), opcode: Mov, destination: 0, mask: 15, "
            "sources: [Operand { register: 0, swizzle: [0, 1, 2, 3], negate: false, index: 0 }, "
            "Operand { register: 0, swizzle: [0, 1, 2, 3], negate: false, index: 0 }, "
            "Operand { register: 0, swizzle: [0, 0, 0, 0], negate: false, index: 0 }] }");
}

TEST(ShaderUnitPrepare, InputsFingerprintAndKeptPrograms) {
  ShaderUnit unit = unit_with("mov o0, v0\nend");
  // Until the unit is prepared it has no register masks to go by and reports every input as read.
  EXPECT_EQ(unit.inputs_read(), 0xFFFF);
  const std::uint64_t f = unit.fingerprint();
  unit.prepare();
  EXPECT_EQ(unit.inputs_read() & 1, 1);
  EXPECT_EQ(unit.fingerprint(), f);
  EXPECT_EQ(unit.decoded->fingerprint, f);

  // Entry point and uniforms are not part of it; any program or descriptor word is.
  ShaderUnit other = unit_with("mov o0, v0\nend", 1);
  other.float_uniforms[3] = {1, 2, 3, 4};
  EXPECT_EQ(other.fingerprint(), f);
  // This word lies far beyond the program's end instruction and still changes the fingerprint.
  other.program[4000] = 1;
  EXPECT_NE(other.fingerprint(), f);
  // Putting the word back means the next difference can come only from the descriptor.
  other.program[4000] = 0;
  other.descriptors[127] = 1;
  EXPECT_NE(other.fingerprint(), f);
}

// Uploads 65 different programs through the registers. The map grows to 64 entries, and the next
// one empties it before going in.
TEST(ShaderUnitPrepare, SixtyFifthProgramStartsTheMapOver) {
  ShaderUnit unit;
  // Holding this pointer keeps the first program alive, so its address can't be reused and the
  // later comparison of pointers means something.
  std::shared_ptr<const Program> first;
  for (std::uint32_t n = 0; n < 65; ++n) {
    // Rewinds the program cursor, which moves on with each uploaded word; without this the words
    // would land one after another.
    unit.write_register(27, 0);
    unit.write_register(28, (0x13U << 26) | n << 12);  // mov o0, v<n> / r<n> / c<n>
    unit.prepare();
    if (n == 0) first = unit.decoded;
    // At n = 63 the map holds 64 programs; at n = 64 it holds just the new one.
    EXPECT_EQ(unit.decoded_before.size(), n < 64 ? n + 1 : 1U) << n;
  }
  unit.write_register(27, 0);
  unit.write_register(28, 0x13U << 26);
  unit.prepare();
  EXPECT_NE(unit.decoded, first);  // decoded again
  // The two entries are the program for n = 64 and the one just decoded again.
  EXPECT_EQ(unit.decoded_before.size(), 2U);
  // Found again by fingerprint once it is back in the map.
  const auto again = unit.decoded;
  // Switches to the other kept program and back, which must return the same object and not a fresh
  // decode.
  unit.write_register(27, 0);
  unit.write_register(28, (0x13U << 26) | 64U << 12);
  unit.prepare();
  unit.write_register(27, 0);
  unit.write_register(28, 0x13U << 26);
  unit.prepare();
  EXPECT_EQ(unit.decoded, again);
}

// The mov after `end` would make c10 feed o0 if unreachable code were counted. Wanting o1 must
// also find c5, which gets there only through r0.
TEST(ProgramAnalysis, ReachedAndUniformsFeeding) {
  ShaderUnit unit = unit_with(R"(
    dp4 o0, c0, v0
    mul r0, c5, v1
    add o1, c6, r0
    mov o2, c9
    end
    mov o0, c10
  )");
  unit.prepare();
  const Program& p = *unit.decoded;
  const auto reached = p.reached(0, std::nullopt);
  for (std::size_t pc = 0; pc < 8; ++pc) EXPECT_EQ(reached[pc], pc < 5) << pc;
  struct Case {
    std::uint16_t outputs;
    UniformMask direct;
  };
  const Case cases[] = {
      {0b001, mask_of({{0, 0}})},
      {0b011, mask_of({{0, 0}, {5, 6}})},
      {0b100, mask_of({{9, 9}})},
  };
  for (const auto& c : cases) {
    const auto fed = p.uniforms_feeding(0, c.outputs, std::nullopt);
    EXPECT_EQ(fed.direct, c.direct) << c.outputs;
    EXPECT_TRUE(fed.indexed.none());
  }
}

// The arguments 1 and 4 select o0 and o2, so the read for o1 has no effect. In the first case
// c20[a0.x] reaches c20-c95, and c94 drops out because o2 reads it directly. In the second, both
// outputs can reach c30-c95, which become shared, leaving c20-c29.
TEST(ProgramAnalysis, UnitSplitsIndexedUniforms) {
  struct Case {
    const char* source;
    UniformMask direct, indexed_placing, shared;
  };
  const Case cases[] = {
      {"mov o0, c20[a0.x]\nmov o1, c20[a0.x]\nmov o2, c94\nend",
       {},
       mask_of({{20, 93}, {95, 95}}),
       {}},
      {"mov o0, c20[a0.x]\nmov o2, c30[a0.x]\nend", {}, mask_of({{20, 29}}), mask_of({{30, 95}})},
  };
  for (const auto& c : cases) {
    ShaderUnit unit = unit_with(c.source);
    // Without a decoded program the unit answers with all 96 uniforms.
    EXPECT_EQ(unit.uniforms_feeding(1, 4).direct_placing, mask_of({{0, 95}}));
    unit.prepare();
    const auto fed = unit.uniforms_feeding(1, 4);
    EXPECT_EQ(fed.direct_placing, c.direct) << c.source;
    EXPECT_EQ(fed.indexed_placing, c.indexed_placing) << c.source;
    EXPECT_EQ(fed.shared, c.shared) << c.source;
  }
}

// With b0 and b1 set, the jump leaves the then part after c4; with b1 clear, it falls through to
// c5 as well. With b0 clear only the else part runs, so b1 makes no difference. Without known
// booleans all three uniforms count.
TEST(ProgramAnalysis, BooleanUniformsPruneTheWalk) {
  ShaderUnit unit = unit_with(R"(
    ifu b0, else_part, after
    mov o0, c4
    jmpu b1, else_part
    mov o0, c5
  else_part:
    mov o0, c6
  after:
    end
  )");
  unit.prepare();
  const Program& p = *unit.decoded;
  struct Case {
    std::uint16_t bools;
    UniformMask direct;
  };
  const Case cases[] = {
      {0b11, mask_of({{4, 4}})},
      {0b01, mask_of({{4, 5}})},
      {0b00, mask_of({{6, 6}})},
      {0b10, mask_of({{6, 6}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.uniforms_feeding(0, 1, c.bools).direct, c.direct) << c.bools;
  }
  EXPECT_EQ(p.uniforms_feeding(0, 1, std::nullopt).direct, mask_of({{4, 6}}));
}

// The first program is settled by its branch on b15 before any emit is looked at. The second fills
// all three slots before completing; the third completes with slot 1 still empty.
TEST(ProgramAnalysis, CarriesAcrossInvocations) {
  struct Case {
    const char* source;
    bool carries;
  };
  const Case cases[] = {
      {"ifu b15, next, next\nnext:\nsetemit 2, prim\nemit\nsetemit 0\nemit\nsetemit 1\nemit\nend",
       true},
      {"setemit 0\nemit\nsetemit 1\nemit\nsetemit 2, prim\nemit\nend", false},
      {"setemit 0\nemit\nsetemit 2, prim\nemit\nsetemit 1\nemit\nend", true},
      // A slot of 3 counts as slot 2.
      {"setemit 0\nemit\nsetemit 1\nemit\nsetemit 3, prim\nemit\nend", false},
  };
  for (const auto& c : cases) {
    ShaderUnit unit = unit_with(c.source);
    unit.prepare();
    EXPECT_EQ(unit.decoded->carries_across_invocations(0), c.carries) << c.source;
  }
}

TEST(ProgramAnalysis, IfRanges) {
  const IfRanges r = if_ranges(10, 20, 5);
  EXPECT_EQ(r.then_range, (std::array<std::uint32_t, 2>{11, 20}));
  EXPECT_EQ(r.else_range, (std::array<std::uint32_t, 2>{20, 25}));
  EXPECT_EQ(r.continuation, 25U);
  // The destination lies before pc, so the then range collapses to an empty one at 11.
  EXPECT_EQ(if_ranges(10, 3, 1).then_range, (std::array<std::uint32_t, 2>{11, 11}));
}

}  // namespace
}  // namespace velmor::gpu::shader
