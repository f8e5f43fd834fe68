// The scalar interpreter: arithmetic, operand fetch, flow, the budget and the NaN report.
#include "velmor-gpu/src/shader/interpreter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader {
namespace {

namespace sa = velmor::testing::shader_asm;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

Vec4 all(float f) {
  return {f, f, f, f};
}

// Two NaNs match whatever their bits. Other values are compared by bits, so 0 and -0 differ: the
// "0 x infinity" case thereby checks that -0 times infinity gives positive zero.
bool same(const Vec4& a, const Vec4& b) {
  for (std::size_t k = 0; k < 4; ++k) {
    if (std::isnan(a[k]) && std::isnan(b[k])) continue;
    if (std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[k])) return false;
  }
  return true;
}

// Uniforms and inputs are pairs of register number and value, and bit n of `bools` is boolean n.
// `i0` holds the loop count, the start of aL and its step; the interpreter does not read the
// fourth byte.
struct Given {
  std::vector<std::pair<std::size_t, Vec4>> uniforms{};
  std::vector<std::pair<std::size_t, Vec4>> inputs{};
  std::uint16_t bools = 0;
  std::array<std::uint8_t, 4> i0{};
};

// The unit is prepared last, so run() takes its decoded program. Inputs go into the state before
// run() resets it, so these tests also rely on the reset keeping them.
ShaderState shade(std::string_view source, const Given& given) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  for (const auto& [n, v] : given.uniforms) unit.float_uniforms[n] = v;
  unit.bool_uniforms = given.bools;
  unit.int_uniforms[0] = given.i0;
  unit.prepare();
  ShaderState state;
  for (const auto& [n, v] : given.inputs) state.input[n] = v;
  run(unit, state);
  return state;
}

TEST(Interpreter, Cases) {
  std::vector<std::pair<std::size_t, Vec4>> ramp;
  // Each uniform holds its own number, so a result shows which register was read: c90 with an
  // offset of -3 gives 87.
  for (std::size_t n = 0; n < 96; ++n) ramp.emplace_back(n, all(static_cast<float>(n)));
  struct Case {
    const char* name;
    const char* source;
    Given given;
    Vec4 o0;
  };
  // Expected values build on the reset state: outputs are 0 and temporaries (0, 0, 0, 1). So three
  // passes of two adds of 1 give 6 in x, y and z but 7 in w, and aL running 2, 3, 4, 5 over the
  // ramp gives 14 and 15.
  const Case cases[] = {
      {"mov", "mov o0, v0\nend", {.inputs = {{0, {1, 2, 3, 4}}}}, {1, 2, 3, 4}},
      {"add",
       "add o0, v0, v1\nend",
       {.inputs = {{0, {1, 2, 3, 4}}, {1, {10, 20, 30, 40}}}},
       {11, 22, 33, 44}},
      {"mask", "mov o0.xz, v0\nend", {.inputs = {{0, {1, 2, 3, 4}}}}, {1, 0, 3, 0}},
      {"fresh r15", "mov o0, r15\nend", {}, {0, 0, 0, 1}},
      {"dp4", "dp4 o0, v0, v1\nend", {.inputs = {{0, {1, 2, 3, 4}}, {1, all(1)}}}, all(10)},
      {"mul",
       "mul o0, v0, v1\nend",
       {.inputs = {{0, {1, 2, 3, 4}}, {1, {2, 3, 4, 5}}}},
       {2, 6, 12, 20}},
      {"mad",
       "mad o0, v0, c1, v1\nend",
       {.uniforms = {{1, all(10)}}, .inputs = {{0, {1, 2, 3, 4}}, {1, all(0.5F)}}},
       {10.5F, 20.5F, 30.5F, 40.5F}},
      {"madi",
       "mad o0, v0, v1, c2\nend",
       {.uniforms = {{2, all(100)}}, .inputs = {{0, {1, 2, 3, 4}}, {1, all(2)}}},
       {102, 104, 106, 108}},
      {"loop runs count + 1 times",
       "loop i0, last\nadd r0, v0, r0\nlast: add r0, v0, r0\nmov o0, r0\nend",
       {.inputs = {{0, all(1)}}, .i0 = {2, 0, 1, 0}},
       {6, 6, 6, 7}},
      {"loop over c[aL]",
       "loop i0, last\nlast: add r0, c0[aL], r0\nmov o0, r0\nend",
       {.uniforms = ramp, .i0 = {3, 2, 1, 0}},
       {14, 14, 14, 15}},
      {"jmpu on a false boolean jumps",
       "jmpu !b0, skip\nmov o0, v0\nskip: end",
       {.inputs = {{0, all(5)}}},
       all(0)},
      {"jmpu on a true boolean falls through",
       "jmpu !b0, skip\nmov o0, v0\nskip: end",
       {.inputs = {{0, all(5)}}, .bools = 1},
       all(5)},
      {"cmp then ifc, then-part",
       "cmp c0, v0, lt, lt\nifc x, other, done\nmov o0, c1\nother: mov o0, c2\ndone: end",
       {.uniforms = {{1, all(1)}, {2, all(2)}}, .inputs = {{0, all(3)}}},
       all(1)},
      {"cmp then ifc, else-part",
       "cmp c0, v0, lt, lt\nifc x, other, done\nmov o0, c1\nother: mov o0, c2\ndone: end",
       {.uniforms = {{1, all(1)}, {2, all(2)}}, .inputs = {{0, all(-3)}}},
       all(2)},
      {"0 x infinity",
       "mul o0, v0, v1\nend",
       {.inputs = {{0, {0, 1, -0.0F, 2}}, {1, {INF, NaN, INF, 3}}}},
       {0, NaN, 0, 6}},
      {"a0 below c0 and past c95",
       "mova a0.xy, v0\nmov o0.x, c1[a0.x]\nmov o0.y, c94[a0.y]\nend",
       {.uniforms = ramp, .inputs = {{0, {-2, 2, 0, 0}}}},
       {0, 0, 0, 0}},
      {"a0 in range",
       "mova a0.xy, v0\nmov o0.x, c1[a0.x]\nmov o0.y, c90[a0.y]\nend",
       {.uniforms = ramp, .inputs = {{0, {3.7F, -3.7F, 0, 0}}}},
       {4, 87, 0, 0}},
      {"lit",
       "litp o0, v0\nend",
       {.inputs = {{0, {NaN, 200, 5, -1}}}},
       {0, std::bit_cast<float>(0x42FFFE01U), 0, 0}},
      {"lit keeps NaN in y", "litp o0, v0\nend", {.inputs = {{0, {2, NaN, 5, 3}}}}, {2, NaN, 0, 3}},
      {"max and min keep src1 only when strictly",
       "max o0.xy, v0, v1\nmin o0.zw, v0, v1\nend",
       {.inputs = {{0, {0, NaN, 0, NaN}}, {1, {NaN, 0, NaN, 0}}}},
       {NaN, 0, NaN, 0}},
      {"dph", "dph o0, v0, v1\nend", {.inputs = {{0, {1, 2, 3, 99}}, {1, {1, 1, 1, 4}}}}, all(10)},
      {"dst",
       "dst o0, v0, v1\nend",
       {.inputs = {{0, {9, 2, 3, 9}}, {1, {9, 5, 9, 7}}}},
       {1, 10, 3, 7}},
      {"rcp of 0 then times 0 is no NaN", "rcp r0, v0\nmul o0, r0, v0\nend", {}, all(0)},
      {"break with no loop goes on", "break\nmov o0, v0\nend", {.inputs = {{0, all(4)}}}, all(4)},
      {"call and return",
       "call sub, sub_end\nadd o0, r0, v0\nend\nsub: mov r0, v0\nsub_end: end",
       {.inputs = {{0, all(4)}}},
       all(8)},
  };
  // The cases share one test body, so the message carries the name and the output to tell which
  // one failed.
  for (const auto& c : cases) {
    const ShaderState s = shade(c.source, c.given);
    EXPECT_TRUE(same(s.output[0], c.o0))
        << c.name << ": " << s.output[0][0] << " " << s.output[0][1] << " " << s.output[0][2] << " "
        << s.output[0][3];
  }
}

// Conversion truncates toward zero, saturates at both ends of the 32-bit range and turns NaN into
// 0. 2147483520 is the largest float below 2^31, so it must come through exactly and not saturate.
TEST(Interpreter, MovaConversion) {
  struct Case {
    float x;
    std::int32_t a0;
  };
  const Case cases[] = {
      {3.7F, 3}, {-3.7F, -3},       {3e9F, 2147483647}, {-3e9F, INT32_MIN},
      {NaN, 0},  {INF, 2147483647}, {-0.5F, 0},         {2147483520.0F, 2147483520}};
  for (const auto& c : cases) {
    ShaderUnit unit;
    sa::load(unit, sa::assemble_or_die("mova a0.x, v0\nend"));
    ShaderState state;
    state.input[0] = {c.x, 0, 0, 0};
    run(unit, state);
    EXPECT_EQ(state.address[0], c.a0) << c.x;
  }
}

TEST(Interpreter, BudgetStopsARunawayProgram) {
  // jmpc 0 to itself: the condition x||y with both references false holds on fresh flags.
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die("top: add r0, r0, v0\njmpc !x||!y, top\nend"));
  ShaderState state;
  state.input[0] = all(1);
  run(unit, state);
  // 65,536 instructions: half of them adds.
  EXPECT_EQ(state.temp[0][0], 32768.0F);

  // The jump is the whole program and targets itself, so pc never moves on and the budget alone
  // can end it. Returning at all is the check.
  ShaderUnit lone;
  sa::load(lone, sa::assemble_or_die("top: jmpc !x, top"));
  run(lone, state);  // ends, rather than hanging
}

// The call at address 1 opens a block that ends at address 2 and goes back to 0, so pc never
// reaches the end and nothing is popped. Each add and call pair uses two instructions of the
// budget: 65536 / 2 gives 32768 adds and as many open blocks.
TEST(Interpreter, SelfCallStopsAtTheBudget) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die("sub: add r0, r0, v0\ncall sub, 2\nend"));
  ShaderState state;
  state.input[0] = all(1);
  run(unit, state);
  EXPECT_EQ(state.temp[0][0], 32768.0F);
  EXPECT_EQ(state.blocks.size(), 32768U);
}

// The logarithm of -1 at pc 1 makes the first NaN. The instructions after it produce more, which
// must not be reported again in the same run.
TEST(Interpreter, OneNaNReportPerCall) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(R"(
    mov r1, v1
    lg2 r0, v0
    mul r2, r0, v0
    rsq r3, v0
    lg2 o0, v0
    end
  )"));
  unit.prepare();
  ShaderState state;
  state.input[0] = all(-1);
  state.input[1] = {1, 2, 3, 4};
  // Set before the run, because the interpreter asks once, at its start, whether tracing is on.
  log::set_filter("velmor_gpu::shader::nan=trace");
  ::testing::internal::CaptureStderr();
  run(unit, state);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Put back so that later tests do not run with tracing on.
  log::set_filter("info");
  // Equal first and last positions mean at most one report; the next check makes sure there is
  // one.
  EXPECT_EQ(logged.find("first NaN"), logged.rfind("first NaN")) << logged;
  EXPECT_NE(logged.find("first NaN at pc 1: 0x"), std::string::npos) << logged;
  // Lg2 uses one operand, but the report lists two for anything other than a multiply-add; the
  // unused second field reads v0 here.
  EXPECT_NE(logged.find(" Lg2, operands [(0, [-1.0, -1.0, -1.0, -1.0]), (0, [-1.0, -1.0, -1.0, "
                        "-1.0])], address registers [0, 0, 0], temporaries [["),
            std::string::npos)
      << logged;
  // The temporaries are those just after pc 1: r0 is NaN, r1 holds the copied input, and r2 still
  // has its reset value because the mul has not run.
  EXPECT_NE(logged.find("nan], [1.0, 2.0, 3.0, 4.0], [0.0, 0.0, 0.0, 1.0], "), std::string::npos)
      << logged;
}

TEST(Interpreter, UnpreparedUnitDecodesForTheCall) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die("add o0, v0, v0\nend"));
  ShaderState state;
  state.input[0] = all(2);
  run(unit, state);
  EXPECT_EQ(state.output[0], all(4));
  // Running must not store the decoded program in the unit.
  EXPECT_FALSE(unit.decoded);
}

}  // namespace
}  // namespace velmor::gpu::shader
