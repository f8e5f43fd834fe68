// The batch interpreter against the scalar one on the cases that split, gather and index.
#include "velmor-gpu/src/shader/batch/batch.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/testing/shader/batch/batch_test_support.hpp"

namespace velmor::gpu::shader::batch {
namespace {

namespace sa = velmor::testing::shader_asm;
using test::Scratch;

Vec4 all(float f) {
  return {f, f, f, f};
}

// Float uniform n is filled with the value n in all four components, so a result shows which
// register was read: c10 gives 10, c95 gives 95. The unit comes back unprepared. Callers run
// prepare() before they use unit.decoded.
ShaderUnit unit_with(std::string_view source) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  for (std::size_t n = 0; n < FLOAT_UNIFORMS; ++n) {
    unit.float_uniforms[n] = all(static_cast<float>(n));
  }
  return unit;
}

// input_of(i, registers) fills one vertex in place; registers it leaves alone keep their
// value-initialized contents.
std::vector<Registers> vertices(std::size_t n, auto&& input_of) {
  std::vector<Registers> v(n);
  for (std::size_t i = 0; i < n; ++i) input_of(i, v[i]);
  return v;
}

// Shades the same inputs on the scalar interpreter and compares the registers named by the
// program's output mask. It reads unit.decoded, so the unit has to be prepared first.
void expect_same_as_scalar(const ShaderUnit& unit, const std::vector<Registers>& in,
                           const std::vector<Registers>& batch) {
  const auto scalar = test::shade_scalar(unit, in);
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(test::first_difference(unit.decoded->outputs, batch[i], scalar[i]), "")
        << "vertex " << i;
  }
}

// c0 is 0, so the compare asks whether 0 < v0. A lane with v0.x = 1 runs the first block and gives
// c1, all ones; a lane with v0.x = -1 goes to `other` and gives c2, all twos.
constexpr const char* IFC_PROGRAM = R"(
    cmp c0, v0, lt, lt
    ifc x, other, done
    mov o0, c1
  other:
    mov o0, c2
  done:
    end
)";

TEST(Batch, TwelveVerticesSplitOncePerChunk) {
  ShaderUnit unit = unit_with(IFC_PROGRAM);
  unit.prepare();
  // Signs alternate, so both the full chunk (vertices 0-7) and the short one (8-11) hold lanes for
  // either side of the branch.
  const auto in =
      vertices(12, [](std::size_t i, Registers& r) { r[0] = all(i % 2 == 0 ? 1.0F : -1.0F); });
  Scratch scratch;
  std::vector<Registers> out(12);
  const Uniforms uniforms(unit);
  for (std::size_t at : {0U, 8U}) {
    // Gives 8 for the first chunk and 12 - 8 = 4 for the second.
    const std::size_t n = std::min<std::size_t>(8, 12 - at);
    // The same scratch serves both chunks. Finding two fork records after the second run as well
    // shows that a run does not add to the records of the one before.
    run(unit, uniforms, *unit.decoded, std::span(in).subspan(at, n), std::span(out).subspan(at, n),
        scratch.batch, scratch.blocks, scratch.forks);
    // One split: the leaving group's record and the record of the lanes that end last.
    ASSERT_EQ(scratch.forks.size(), 2U) << at;
  }
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(out[i][0], all(i % 2 == 0 ? 1.0F : 2.0F)) << i;
  }
  expect_same_as_scalar(unit, in, out);
}

TEST(Batch, SpareLanesFollowTheLastVertex) {
  ShaderUnit unit = unit_with(IFC_PROGRAM);
  unit.prepare();
  // Vertices 0 and 1 take the first block and vertex 2 the other. Lanes 3-7 have no vertex of
  // their own and carry vertex 2, so they must branch with it.
  const auto in =
      vertices(3, [](std::size_t i, Registers& r) { r[0] = all(i < 2 ? 1.0F : -1.0F); });
  std::array<Registers, 8> out{};
  // 77 is a value the program cannot produce, so a write to a block past the third would be seen.
  for (auto& block : out) block[0] = all(77);
  Scratch scratch;
  run(unit, Uniforms(unit), *unit.decoded, in, std::span(out).first(3), scratch.batch,
      scratch.blocks, scratch.forks);
  ASSERT_EQ(scratch.forks.size(), 2U);
  // Together the two groups cover all eight lanes, spare ones included.
  EXPECT_EQ(scratch.forks[0].lanes | scratch.forks[1].lanes, 0xFF);
  // Lanes 2-7 form the mask 0xFC and lanes 0-1 the mask 0x03. The test leaves open which of the
  // two groups is recorded first.
  EXPECT_TRUE(scratch.forks[0].lanes == 0xFC || scratch.forks[1].lanes == 0xFC);
  EXPECT_EQ(out[0][0], all(1));
  EXPECT_EQ(out[2][0], all(2));
  for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(out[i][0], all(77)) << i;

  // A chunk of one: every lane carries it, only block 0 is written.
  std::array<Registers, 2> one{};
  one[1][0] = all(77);
  // With one vertex in all lanes no branch can split them, so the fork list must end empty even
  // though the run before left two records in this scratch.
  run(unit, Uniforms(unit), *unit.decoded, std::span(in).first(1), std::span(one).first(1),
      scratch.batch, scratch.blocks, scratch.forks);
  EXPECT_EQ(one[0][0], all(1));
  EXPECT_EQ(one[1][0], all(77));
  EXPECT_TRUE(scratch.forks.empty());
}

TEST(Batch, LoopsAndAddressRegisters) {
  struct Case {
    const char* name;
    const char* source;
    // Loop setup: x is the iteration count less one, y the first aL and z its step. {3, 2, 1, 0}
    // runs four times with aL = 2, 3, 4, 5.
    std::array<std::uint8_t, 4> i0;
    std::vector<Vec4> v0;  // one vertex each
    std::vector<Vec4> o0;
  };
  // Expected values follow from uniform n holding n. The first loop adds 2 + 3 + 4 + 5 = 14, and w
  // gives 15 because r0.w starts at 1. The second reads c94, c95 and c96; the last is out of range
  // and adds zero. In the a0 case, offset -10 reads c0, whose value is 0 anyway, -11 falls below
  // the range and reads zero, 85 reaches c95 and 86 passes it. The a0.y case sets y = 5 apart from
  // x = 0, so using the wrong component would give 10 instead of 15.
  const Case cases[] = {
      {"c[aL] over c2-c5",
       "loop i0, last\nlast: add r0, c0[aL], r0\nmov o0, r0\nend",
       {3, 2, 1, 0},
       {all(0), all(1)},
       {{14, 14, 14, 15}, {14, 14, 14, 15}}},
      {"c[aL] past c95 in every lane",
       "loop i0, last\nlast: add r0, c90[aL], r0\nmov o0, r0\nend",
       {2, 4, 1, 0},
       {all(0)},
       {{94 + 95, 94 + 95, 94 + 95, 94 + 95 + 1}}},
      {"a0 out of range per lane",
       "mova a0.x, v0\nmov o0, c10[a0.x]\nend",
       {},
       {all(-10), all(-11), all(85), all(86), all(3)},
       {all(0), all(0), all(95), all(0), all(13)}},
      {"a0.y",
       "mova a0.y, v0\nmov o0, c10[a0.y]\nend",
       {},
       {all(1), {0, 5, 0, 0}},
       {all(11), all(15)}},
  };
  for (const auto& c : cases) {
    ShaderUnit unit = unit_with(c.source);
    unit.int_uniforms[0] = c.i0;
    unit.prepare();
    const auto in = vertices(c.v0.size(), [&](std::size_t i, Registers& r) { r[0] = c.v0[i]; });
    Scratch scratch;
    const auto out = test::shade_batch(unit, in, scratch);
    for (std::size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(out[i][0], c.o0[i]) << c.name << " vertex " << i;
    }
    // The table checks o0 against worked values; this also checks the whole output mask against
    // the scalar interpreter.
    expect_same_as_scalar(unit, in, out);
  }
}

TEST(Batch, BudgetAndRecursionPerLaneGroup) {
  struct Case {
    const char* name;
    const char* source;
  };
  // These programs have no table of results: the scalar interpreter is the reference, including
  // for what is left in the outputs when a run is cut off by the budget.
  const Case cases[] = {
      // Lanes whose v1 stays ahead loop until the budget; the others leave at their count.
      {"jmpc back in some lanes",
       "top: add r0, r0, v0\ncmp r0, v1, lt, lt\njmpc x, top\nmov o0, r0\nend"},
      {"self call", "sub: add r0, r0, v0\nmov o0, r0\ncall sub, 3\nend"},
      {"temporaries start at w = 1", "mov o0, r7\nadd o1, r3, v0\nend"},
  };
  for (const auto& c : cases) {
    ShaderUnit unit = unit_with(c.source);
    unit.prepare();
    // v0 is 1, so r0 counts iterations. Vertices 0, 3 and 6 compare against infinity, which the
    // count never reaches; vertex 1 leaves after 5 rounds, vertex 2 after 10, vertex 7 after 35.
    // Lanes therefore drop out of the loop at different times.
    const auto in = vertices(8, [](std::size_t i, Registers& r) {
      r[0] = all(1);
      r[1] = all(i % 3 == 0 ? std::numeric_limits<float>::infinity() : static_cast<float>(i * 5));
    });
    Scratch scratch;
    const auto out = test::shade_batch(unit, in, scratch);
    SCOPED_TRACE(c.name);
    expect_same_as_scalar(unit, in, out);
  }
}

TEST(Batch, ArithmeticEdgesAsScalar) {
  ShaderUnit unit = unit_with(R"(
    mul o0, v0, v1
    dp4 o1, v0, v1
    dp3 o2, -v2, v2
    max o3, v0, v1
    min o4, v1, v0
    flr o5, v0
    rsq o6.x, v1
    lg2 o6.y, v0
    ex2 o6.z, v1
    litp o7, v0
    end
  )");
  unit.prepare();
  constexpr float INF = std::numeric_limits<float>::infinity();
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  // Signed zeros, infinities, NaN, a subnormal and exponents well outside the float range for ex2,
  // spread over the components so that they meet each other in the products and dot products
  // below.
  const Vec4 values[] = {{0, NaN, -0.0F, 1.5F},
                         {INF, 1, INF, -2},
                         {-0.0F, 0, -0.0F, 0},
                         {NaN, 3, -INF, 1e-40F},
                         {2.5F, -2.5F, 200, -200}};
  // Rotates the table by one row per source: vertex 0 reads rows 0, 1, 2 and vertex 4 wraps around
  // to rows 4, 0, 1.
  const auto in = vertices(5, [&](std::size_t i, Registers& r) {
    r[0] = values[i];
    r[1] = values[(i + 1) % 5];
    r[2] = values[(i + 2) % 5];
  });
  Scratch scratch;
  const auto out = test::shade_batch(unit, in, scratch);
  // Vertex 0 multiplies 0 by INF in x. The shader's rule gives 0 where IEEE arithmetic would give
  // NaN.
  EXPECT_EQ(out[0][0][0], 0.0F);  // 0 x infinity
  // The comparison above also accepts -0.0, so the sign is checked on its own.
  EXPECT_FALSE(std::signbit(out[0][0][0]));
  // The zero rule must not swallow a real NaN: y is NaN x 1.
  EXPECT_TRUE(std::isnan(out[0][0][1]));
  expect_same_as_scalar(unit, in, out);
}

TEST(Batch, UnwrittenOutputsKeepTheCallersValues) {
  ShaderUnit wide = unit_with("mov o0, v0\nmov o1, v0\nmov o2, v0\nmov o3, v0\nend");
  ShaderUnit narrow = unit_with("mov o0, v0\nmov o1, v0\nend");
  wide.prepare();
  narrow.prepare();
  const auto in = vertices(4, [](std::size_t, Registers& r) { r[0] = all(3); });
  Scratch scratch;
  std::vector<Registers> out(4);
  // The first run sets o0-o3 to 3 in the caller's blocks and uses the scratch that the narrower
  // program gets next.
  run(wide, Uniforms(wide), *wide.decoded, in, out, scratch.batch, scratch.blocks, scratch.forks);
  // Marks o3 between the runs. The second program writes o0 and o1, so a 9 that survives shows its
  // run stores no register outside its own outputs.
  for (auto& block : out) block[3] = all(9);
  run(narrow, Uniforms(narrow), *narrow.decoded, in, out, scratch.batch, scratch.blocks,
      scratch.forks);
  for (const auto& block : out) {
    EXPECT_EQ(block[1], all(3));
    EXPECT_EQ(block[3], all(9));
  }
}

TEST(Batch, GeometryLanesKeepTheirOwnTriangles) {
  // Lanes with v0.x < 0 emit two triangles, the others one.
  ShaderUnit unit = unit_with(R"(
    setemit 0
    mov o0, v0
    emit
    setemit 1
    emit
    setemit 2, prim
    emit
    cmp c0, v0, gt, gt
    ifc x, done, done
    add o0, c1, v0
    emit
  done:
    end
  )");
  unit.prepare();
  // Inputs are 1, -2, 3, -4, 5, -6. Distinct magnitudes make a triangle that lands in another
  // lane's list visible.
  const auto in = vertices(6, [](std::size_t i, Registers& r) {
    r[0] = all(i % 2 == 0 ? static_cast<float>(i + 1) : -static_cast<float>(i + 1));
  });
  Batch batch;
  Emitters emitters;
  std::vector<Block> blocks;
  std::vector<Fork> forks;
  run_geometry(unit, Uniforms(unit), *unit.decoded, in, batch, emitters, blocks, forks);
  // The reference for each lane is a scalar run with its own fresh state and emitter, so slots or
  // flags leaking between lanes would show as a difference.
  for (std::size_t i = 0; i < in.size(); ++i) {
    ShaderState state;
    state.input = in[i];
    Emitter alone;
    execute(unit, *unit.decoded, state, &alone);
    ASSERT_EQ(emitters.triangles[i].size(), alone.triangles.size()) << i;
    EXPECT_EQ(alone.triangles.size(), i % 2 == 0 ? 1U : 2U);
    for (std::size_t t = 0; t < alone.triangles.size(); ++t) {
      for (std::size_t v = 0; v < 3; ++v) {
        EXPECT_EQ(
            test::first_difference(unit.decoded->outputs, emitters.triangles[i][t].vertices[v],
                                   alone.triangles[t].vertices[v]),
            "")
            << i;
      }
    }
  }
  EXPECT_EQ(forks.size(), 1U);  // one split; geometry runs keep no final record
}

}  // namespace
}  // namespace velmor::gpu::shader::batch
