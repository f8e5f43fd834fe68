// Geometry shading: emits, strips that carry state, many primitives, the fixed mode and the
// report.
#include "velmor-gpu/src/shader/geometry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/interpreter.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/jit.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/testing/shader/batch/batch_test_support.hpp"

namespace velmor::gpu::shader {
namespace {

namespace sa = velmor::testing::shader_asm;

// The unit is returned unprepared, because some tests check what happens without a decoded
// program.
ShaderUnit geometry_unit_with(std::string_view source, std::uint32_t entry = 0) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source), entry);
  return unit;
}

// Fills slots 0, 1 and 2 in turn. The prim flag on the last setemit makes that emit complete the
// triangle.
constexpr const char* TRIANGLE = R"(
    setemit 0
    mov o0, v0
    emit
    setemit 1
    add o0, v0, v1
    emit
    setemit 2, prim
    mov o0, v0
    emit
    end
)";

TEST(Geometry, SetEmitProgramEmitsOneTriangle) {
  ShaderUnit unit = geometry_unit_with(TRIANGLE);
  ShaderState state;
  // Vertex 1 is v0 + v1 = {1 + 10, 2, 0, 1}; vertices 0 and 2 repeat v0. The unit is not prepared,
  // so this also goes through decoding on the call.
  state.input[0] = {1, 2, 0, 1};
  state.input[1] = {10, 0, 0, 0};
  Emitter emitter;
  run_geometry(unit, state, emitter);
  ASSERT_EQ(emitter.triangles.size(), 1U);
  const Triangle& t = emitter.triangles[0];
  EXPECT_EQ(t.vertices[0][0], (Vec4{1, 2, 0, 1}));
  EXPECT_EQ(t.vertices[1][0], (Vec4{11, 2, 0, 1}));
  EXPECT_EQ(t.vertices[2][0], (Vec4{1, 2, 0, 1}));
}

TEST(Geometry, StripCarriesSlotsAcrossInvocations) {
  // Both labels of ifu are `fill`, so there is no else part: with b15 clear the first block is
  // skipped, with it set the block runs and then falls into `fill`. The block completes a triangle
  // from slots that an earlier invocation filled.
  ShaderUnit unit = geometry_unit_with(R"(
    ifu b15, fill, fill
    setemit 2, prim
    mov o0, c0
    emit
  fill:
    setemit 0
    mov o0, c1
    emit
    setemit 1
    mov o0, c2
    emit
    end
  )");
  unit.prepare();
  // The program can complete a triangle before filling slots 0 and 1 itself, so it depends on the
  // previous invocation.
  EXPECT_TRUE(fixed_carries_across_invocations(unit));
  ShaderState state;
  Emitter emitter;
  for (std::size_t n = 0; n < 3; ++n) unit.float_uniforms[n] = {static_cast<float>(n), 0, 0, 1};
  // b15 is clear: c1 and c2, with x = 1 and 2, go into slots 0 and 1, and no primitive is
  // completed.
  continue_geometry(unit, state, emitter);
  EXPECT_TRUE(emitter.triangles.empty());
  unit.bool_uniforms = 1U << 15;
  // The second set of uniforms is shifted by 10, so each vertex tells which invocation wrote it.
  for (std::size_t n = 0; n < 3; ++n)
    unit.float_uniforms[n] = {static_cast<float>(n + 10), 0, 0, 1};
  // Same state and emitter, now with b15 set: c0 (x = 10) goes into slot 2 and completes 1, 2, 10.
  // Only after that are slots 0 and 1 overwritten with 11 and 12, so the order of the two blocks
  // matters.
  continue_geometry(unit, state, emitter);
  ASSERT_EQ(emitter.triangles.size(), 1U);
  EXPECT_EQ(emitter.triangles[0].vertices[0][0], (Vec4{1, 0, 0, 1}));
  EXPECT_EQ(emitter.triangles[0].vertices[1][0], (Vec4{2, 0, 0, 1}));
  EXPECT_EQ(emitter.triangles[0].vertices[2][0], (Vec4{10, 0, 0, 1}));
}

TEST(Geometry, ManyPrimitivesBatchedEqualOneByOne) {
  std::mt19937_64 rng(20);
  // Lanes with v0.x > 0 go on to refill slot 0 with the prim flag set, which gives a second
  // triangle that shares slots 1 and 2 with the first.
  ShaderUnit unit = geometry_unit_with(R"(
    cmp c0, v0, lt, lt
    setemit 0
    mov o0, v0
    emit
    setemit 1
    add o0, v0, v1
    emit
    setemit 2, prim
    mul o1, v0, v1
    emit
    ifc x, done, done
    setemit 0, prim
    mov o0, v1
    emit
  done:
    end
  )");
  unit.prepare();
  // Twenty is two full batches of eight and a short one of four.
  std::vector<Registers> primitives(20);
  for (auto& p : primitives) {
    p[0] = sa::random_vec4(rng);
    p[1] = sa::random_vec4(rng);
  }
  const auto batched = run_geometry_many(unit, primitives);
  // Turning on the NaN trace sends the second call down the one-by-one path. Its log output is
  // captured to keep it out of the test's own, and the filter is put back before the checks.
  log::set_filter("velmor_gpu::shader::nan=trace");
  ::testing::internal::CaptureStderr();
  const auto traced = run_geometry_many(unit, primitives);
  static_cast<void>(::testing::internal::GetCapturedStderr());
  log::set_filter("info");
  ASSERT_EQ(batched.size(), 20U);
  ASSERT_EQ(traced.size(), 20U);
  std::size_t two = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    ShaderState state;
    state.input = primitives[i];
    Emitter alone;
    run_geometry(unit, state, alone);
    // Counts the primitives that took the extra branch. The two checks after the loop make sure
    // the random inputs produced both one and two triangles, since otherwise no batch would have
    // been split.
    two += alone.triangles.size() == 2 ? 1 : 0;
    // Compares bit patterns, so 0 and -0 count as different, while two NaNs match whatever their
    // payload. Registers o0 and o1 are the ones the program writes.
    const auto same = [&](const std::vector<Triangle>& got) {
      if (got.size() != alone.triangles.size()) return false;
      for (std::size_t t = 0; t < got.size(); ++t) {
        for (std::size_t v = 0; v < 3; ++v) {
          for (std::size_t r = 0; r < 2; ++r) {
            for (std::size_t k = 0; k < 4; ++k) {
              const float want = alone.triangles[t].vertices[v][r][k];
              const float have = got[t].vertices[v][r][k];
              if (!(std::isnan(want) && std::isnan(have)) &&
                  std::bit_cast<std::uint32_t>(want) != std::bit_cast<std::uint32_t>(have)) {
                return false;
              }
            }
          }
        }
      }
      return true;
    };
    EXPECT_TRUE(same(batched[i])) << i;
    EXPECT_TRUE(same(traced[i])) << i;
  }
  EXPECT_GT(two, 0U);
  EXPECT_LT(two, 20U);
}

TEST(Geometry, FixedModeChecksTheUniformsBeforeAskingForCode) {
  ShaderUnit unit = geometry_unit_with(TRIANGLE);
  unit.prepare();
  const std::vector<std::vector<Vec4>> five{std::vector<Vec4>(5)};
  const std::vector<std::vector<Vec4>> four{std::vector<Vec4>(4)};
  // 92 + 5 = 97 goes past the 96 uniforms. The report after it shows that the refusal came before
  // any request to compile.
  EXPECT_FALSE(run_geometry_fixed(unit, 92, five));
  EXPECT_EQ(jit::report(unit, *unit.decoded), "not asked for");
  EXPECT_FALSE(run_geometry_fixed(unit, 92, four));  // fits, but only asks for the code
  jit::wait_for_compiles();
  // The code is there now, but neither call has run it, so its counters are all zero.
  EXPECT_EQ(jit::report(unit, *unit.decoded), "0 runs, 0 given back, 0 parted");

  ShaderUnit unprepared = geometry_unit_with(TRIANGLE);
  // Four vertices from 0 fit, so the missing decoded program is what makes this return nothing.
  EXPECT_FALSE(run_geometry_fixed(unprepared, 0, four));
}

TEST(Geometry, ReportOnTheFirstAndTheTwoHundredthCall) {
  // The entry is 1, which leaves the nop at address 0 out of the listing. `sub` is at address 8,
  // behind the End at 7, so its emit is missing as well, although callc names it.
  ShaderUnit unit = geometry_unit_with(R"(
    nop
    loop i0, last
    ifu b1, else_part, after
    setemit 1, prim
  else_part:
    emit
  after:
    callc x, sub, 1
  last:
    jmpu !b2, 0
    end
  sub:
    emit
  )",
                                       1);
  // Returns before anything is counted, so the call after prepare() is still the first.
  EXPECT_FALSE(geometry_report(unit));  // not prepared
  unit.prepare();
  const std::string text = geometry_report(unit).value_or("");
  // The part before the semicolon depends on how far compilation has come, so the exact comparison
  // starts there. In IfU(4,1), the else part starts at 4 and is one instruction long.
  EXPECT_EQ(text.substr(text.find(';')),
            fmt::format("; program {:016X} entry 1, flow: 1:Loop(6,0) 2:IfU(4,1) 3:SetEmit "
                        "4:Emit 5:CallC(8,1) 6:JmpU(0,1) 7:End",
                        unit.decoded->fingerprint));
  EXPECT_TRUE(text.starts_with("jit "));
  // Calls 2 to 199 give nothing, call 200 gives the text and call 201 gives nothing again.
  for (int call = 2; call < 200; ++call) EXPECT_FALSE(geometry_report(unit)) << call;
  EXPECT_TRUE(geometry_report(unit));
  EXPECT_FALSE(geometry_report(unit));
  // Another entry point of the same program counts on its own.
  unit.entry_point = 2;
  EXPECT_TRUE(geometry_report(unit));
}

TEST(Geometry, UnpreparedUnitStillShades) {
  ShaderUnit unit = geometry_unit_with(TRIANGLE);
  std::vector<Registers> primitives(3);
  // Without a decoded program, run_geometry_many decodes one for the call and goes to the batch
  // interpreter; the three primitives are all zero, and each still gives its triangle.
  const auto lists = run_geometry_many(unit, primitives);
  ASSERT_EQ(lists.size(), 3U);
  EXPECT_EQ(lists[2].size(), 1U);
}

// Random geometry programs once compiled: each invocation's triangles as it alone gives them on
// the scalar interpreter, and the counters show the compiled runs.
TEST(Geometry, CompiledRandomProgramsEqualScalar) {
  log::set_filter("off");
  std::uint64_t runs = 0;
  // The generator is seeded anew for each program, so the seed in a failure message is enough to
  // build the case again.
  for (std::uint64_t seed = 0x6E0'0000; seed < 0x6E0'0000 + 30; ++seed) {
    std::mt19937_64 rng(seed);
    const std::string source = sa::random_program(rng, {.geometry = true});
    ShaderUnit unit = geometry_unit_with(source);
    sa::randomize_uniforms(unit, rng);
    unit.prepare();
    // One to seven invocations, so a group is smaller than the eight lanes of a batch.
    std::vector<Registers> in(1 + rng() % 7);
    for (auto& v : in) {
      for (auto& r : v) r = sa::random_vec4(rng);
    }
    // The first call asks for the code and the wait lets the compile finish; the second call
    // fetches the result.
    static_cast<void>(jit::compiled(unit, unit.decoded));
    jit::wait_for_compiles();
    const auto code = jit::compiled(unit, unit.decoded);
    // A program that gives no code is skipped. The check on `runs` at the end keeps the test from
    // passing when that happens to all of them.
    if (!code) continue;
    const auto lists = run_geometry_many(unit, in);
    ASSERT_EQ(lists.size(), in.size());
    const std::uint16_t outputs = unit.decoded->outputs;
    for (std::size_t i = 0; i < in.size(); ++i) {
      ShaderState state;
      state.input = in[i];
      Emitter alone;
      // The reference is the scalar interpreter with a new state and emitter per invocation, so
      // state carried between compiled invocations would show.
      execute(unit, *unit.decoded, state, &alone);
      ASSERT_EQ(lists[i].size(), alone.triangles.size()) << "seed " << seed << "\n" << source;
      for (std::size_t t = 0; t < lists[i].size(); ++t) {
        for (std::size_t v = 0; v < 3; ++v) {
          ASSERT_EQ(batch::test::first_difference(outputs, lists[i][t].vertices[v],
                                                  alone.triangles[t].vertices[v]),
                    "")
              << "seed " << seed << ", invocation " << i << "\n"
              << source;
        }
      }
    }
    runs += code->runs;
  }
  const char* env = std::getenv("VELMOR_LOG");
  // The filter is shared by the whole process, so the level from the environment, or "info", is
  // put back for the tests that follow.
  log::set_filter(env != nullptr ? env : "info");
  EXPECT_GT(runs, 0U);
}

}  // namespace
}  // namespace velmor::gpu::shader
