// Compiled flow against the scalar and the batch interpreter: loops, calls, ifs, jumps, lanes
// that part ways and the budget, and seeded random vertex and geometry programs.
#include "velmor-gpu/src/shader/jit/flow.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/shader/interpreter.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/testing/shader/batch/batch_test_support.hpp"
#include "velmor-gpu/testing/shader/jit/jit_test_support.hpp"

namespace velmor::gpu::shader::jit {
namespace {

namespace sa = velmor::testing::shader_asm;
using batch::test::first_difference;

// Logging off for the scope; back to what the process started with after it.
class QuietLog {
 public:
  QuietLog() { log::set_filter("off"); }
  ~QuietLog() {
    // The filter in force before is not saved, so a QuietLog nested in another would switch
    // logging back on before the outer scope ends.
    const char* env = std::getenv("VELMOR_LOG");
    log::set_filter(env != nullptr ? env : "info");
  }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
};

// c_n = (n, n + 0.25, n + 0.5, n + 0.75).
ShaderUnit flow_unit(std::string_view source) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  for (std::size_t n = 0; n < FLOAT_UNIFORMS; ++n) {
    const auto f = static_cast<float>(n);
    // Quarter steps are exact in float and every component has its own value within the register,
    // so reading the wrong uniform or component shows: c9 is (9, 9.25, 9.5, 9.75).
    unit.float_uniforms[n] = {f, f + 0.25F, f + 0.5F, f + 0.75F};
  }
  unit.prepare();
  return unit;
}

// Only v0.x differs between the four blocks. With x = 1, 5, 0, 7 the compare c2 > v0 holds in x
// for blocks 0 and 2 (c2.x is 2) and in y for all of them (2.25 > 1), so x is the flag that parts
// the lanes.
std::vector<Registers> four_x(float a, float b, float c, float d) {
  std::vector<Registers> in(4);
  const std::array<float, 4> x{a, b, c, d};
  for (std::size_t i = 0; i < 4; ++i) in[i][0] = {x[i], 1, 2, 3};
  return in;
}

// v0.x against v1.x: NaN and 1, 1 and 1, 2 and NaN, 1 and 2.
std::vector<Registers> nan_lanes() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Registers> in = four_x(nan, 1, 2, 1);
  const std::array<float, 4> other{1, 1, nan, 2};
  // v1.y is NaN in every block, so an equal compare on y fails in all lanes, while not-equal on x
  // fails only in block 1, where both sides are 1.
  for (std::size_t i = 0; i < 4; ++i) in[i][1] = {other[i], nan, 0, 0};
  return in;
}

struct FlowCase {
  std::string name;
  std::string source;
  // The answer expected from the compiled function for the case's single group of four lanes.
  // After JIT_PARTED its outputs are not compared.
  std::int32_t result;
  std::vector<Registers> inputs = four_x(1, 2, 3, 4);
  IntUniforms ints{};
  std::uint16_t bools = 0;
};

// An outer ifc that parts on x, with `depth` ifu instructions nested in its then half. The nop
// puts the inner ends one address before the outer half's end, so the two do not coincide.
std::string nested_ifs(int depth) {
  std::string s = "cmp c2, v0, gt, gt\nifc x, outer_else, outer_end\n";
  // Else and end share one label, so each inner if has an empty else half.
  for (int d = 0; d < depth; ++d) s += fmt::format("ifu b0, e{}, e{}\n", d, d);
  s += "add o0, c1, v0\n";
  for (int d = depth; d-- > 0;) s += fmt::format("e{}:\n", d);
  s += "nop\nouter_else:\nmov o0, c3\nouter_end:\nend\n";
  return s;
}

// The scalar interpreter is the reference: the batch interpreter is held to it in every case,
// compiled code only where it finished.
TEST(CompiledFlow, CasesAgreeWithTheInterpreters) {
  // Some cases in numbers. The self-jump starts with a budget of 0x10000 and is given back once it
  // falls below 0x4000, on pass 49153. The breakc leaves on the first pass before aL is stepped,
  // so c0[aL] reads c5, the loop's start value. The ifs and loop that share an end need all three
  // frames handled at one address: count 2 makes three passes, and aL goes from 1 to 7.
  std::vector<FlowCase> cases = {
      {"a jump to itself in all lanes runs out of budget", "top:\njmpc !x, top\nmov o0, v0\nend",
       JIT_PARTED},
      {"loops of 0 and 255 passes, aL stepped after the last",
       "loop i0, a\na:\nadd r0, c1, r0\nmov o0, c0[aL]\nloop i1, b\nb:\nadd r1, c1, r1\n"
       "mov o1, r1\nmov o2, r0\nmov o3, c0[aL]\nloop i2, c\nc:\nnop\nmov o4, c0[aL]\nend",
       JIT_DONE,
       four_x(1, 2, 3, 4),
       {{{0, 10, static_cast<std::uint8_t>(-1), 0},
         {255, 0, 0, 0},
         {0, 2, static_cast<std::uint8_t>(-3), 0},
         {}}}},
      {"breakc in all lanes skips the increment",
       "loop i0, last\nbreakc !x\nadd r0, c1, r0\nlast:\nnop\nmov o0, c0[aL]\nmov o1, r0\nend",
       JIT_DONE,
       four_x(1, 2, 3, 4),
       {{{3, 5, 1, 0}, {}, {}, {}}}},
      {"an ifc taken by two lanes runs both halves under masks",
       "cmp c2, v0, gt, gt\nifc x, else_part, after\nadd o0, c1, v0\nmul o1, c3, v0\n"
       "else_part:\nmov o0, c4\nafter:\nend",
       JIT_DONE, four_x(1, 5, 0, 7)},
      {"a loop in a half gives back",
       "cmp c2, v0, gt, gt\nifc x, else_part, after\nloop i0, last\nlast:\nadd o0, c1, v0\n"
       "else_part:\nmov o0, c4\nafter:\nend",
       JIT_PARTED, four_x(1, 5, 0, 7)},
      {"ifu, callu and jmpu never part",
       "ifu b0, e, after\nmov o0, c1\ne:\nmov o0, c2\nafter:\ncallu b1, s, s_end\n"
       "jmpu !b2, skip\nmov o2, c6\nskip:\nend\ns:\nmov o1, c5\nnop\ns_end:\n",
       JIT_DONE,
       four_x(1, 5, 0, 7),
       {},
       0b011},
      {"a jmpu on a set count bit jumps on a false bool",
       "jmpu !b3, skip\nmov o0, c1\nskip:\nmov o1, c2\nend",
       JIT_DONE,
       four_x(1, 2, 3, 4),
       {},
       0},
      {"a program without end runs to the last word", "mov o0, v0\nmov o1, c1", JIT_DONE},
      {"ifs nine deep inside a parted if give back",
       nested_ifs(9),
       JIT_PARTED,
       four_x(1, 5, 0, 7),
       {},
       1},
      {"ifs eight deep inside a parted if stay compiled",
       nested_ifs(8),
       JIT_DONE,
       four_x(1, 5, 0, 7),
       {},
       1},
      {"two ifs and a loop ending at one address",
       "loop i0, last\nifu b0, e1, e1\nifc !x, e2, e2\nadd r0, c1, r0\nlast:\nadd r1, c2, r1\n"
       "e1:\ne2:\nmov o0, r0\nmov o1, r1\nmov o2, c0[aL]\nend",
       JIT_DONE,
       four_x(1, 2, 3, 4),
       {{{2, 1, 2, 0}, {}, {}, {}}},
       1},
      {"compares with NaN sides: not-equal holds, modes 6 and 7 always do",
       "cmp v0, v1, ne, 7\nifc x&&y, e, a\nmov o0, c1\ne:\nmov o1, c2\na:\n"
       "cmp v0, v1, 6, eq\nifc x&&!y, e2, a2\nmov o2, c3\ne2:\nmov o3, c4\na2:\nend",
       JIT_DONE, nan_lanes()},
      {"a parted callc runs its routine under a mask",
       "cmp c2, v0, gt, gt\ncallc x, s, s_end\nadd o1, c1, r2\nend\ns:\nmov r2, c7\nmov o0, "
       "c8\ns_end:\n",
       JIT_DONE, four_x(1, 5, 0, 7)},
  };
  for (const FlowCase& c : cases) {
    ShaderUnit unit = flow_unit(c.source);
    // Set after prepare, which is early enough for compiled code: it loads loop counts and bools
    // from the context at run time instead of building them in.
    unit.int_uniforms = c.ints;
    unit.bool_uniforms = c.bools;
    const Program& program = *unit.decoded;
    std::shared_ptr<Compiled> compiled;
    {
      // The inner scope silences only the compile; the runs and comparisons below log as usual.
      const QuietLog quiet;
      compiled = compile(unit.decoded, 0);
    }
    ASSERT_NE(compiled, nullptr) << c.name;
    const auto run = test::run_compiled(*compiled, unit, program, c.inputs);
    const auto scalar = batch::test::shade_scalar(unit, c.inputs);
    batch::test::Scratch scratch;
    const auto batch = batch::test::shade_batch(unit, c.inputs, scratch);
    // There is one result per group of four lanes, and every case has exactly four blocks.
    EXPECT_EQ(run.results[0], c.result) << c.name;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      EXPECT_EQ(first_difference(program.outputs, batch[i], scalar[i]), "") << c.name << " " << i;
      // A run given back stopped partway, so its outputs may be half written and say nothing about
      // correctness.
      if (run.results[0] == JIT_DONE) {
        EXPECT_EQ(first_difference(program.outputs, run.outputs[i], scalar[i]), "")
            << c.name << " " << i;
      }
    }
  }
}

TEST(CompiledFlow, LoopCountsAndTheLoopRegister) {
  // Expected values are worked out by hand here, so an error that compiled code and both
  // interpreters share would still show.
  ShaderUnit unit = flow_unit(
      "loop i0, a\na:\nadd r0, c1, r0\nmov o0, c0[aL]\nloop i1, b\nb:\nadd r1, c1, r1\n"
      "mov o1, r1\nmov o2, r0\nmov o3, c0[aL]\nloop i2, c\nc:\nnop\nmov o4, c0[aL]\nend");
  // Each entry is count, start, step. A count of n makes n + 1 passes, since the counter is tested
  // before it is lowered. The step is a signed byte: -1 is stored as 255 and sign-extended when
  // added to aL.
  unit.int_uniforms = {{{0, 10, static_cast<std::uint8_t>(-1), 0},
                        {255, 0, 0, 0},
                        {0, 2, static_cast<std::uint8_t>(-3), 0},
                        {}}};
  const QuietLog quiet;
  const auto compiled = compile(unit.decoded, 0);
  ASSERT_NE(compiled, nullptr);
  const auto run = test::run_compiled(*compiled, unit, *unit.decoded, four_x(1, 2, 3, 4));
  // Stops here on any other answer, because the outputs below mean something only after a finished
  // run.
  ASSERT_EQ(run.results[0], JIT_DONE);
  EXPECT_EQ(run.outputs[0][0], (Vec4{9, 9.25F, 9.5F, 9.75F}));  // one pass, then 10 - 1
  EXPECT_EQ(run.outputs[0][2][0], 1.0F);                        // one pass of c1.x = 1
  EXPECT_EQ(run.outputs[0][1][0], 256.0F);                      // 256 passes of c1.x = 1
  EXPECT_EQ(run.outputs[0][4], (Vec4{}));                       // aL = 2 - 3 reads zeros
}

TEST(FlowSuccessor, FollowsTheBlockRules) {
  using isa::OpCode;
  // d = 20, n = 5.
  const isa::Instruction in{(20U << 10) | 5U};
  // A loop on int uniform 1 whose body runs from 11 to 29; its end and return address are both 30.
  const std::vector<FlowFrame> loop{{true, 1, 30, 30, 11}};
  struct Row {
    OpCode opcode;
    std::uint32_t pc;
    bool holds;
    FlowState expected;
  };
  // A taken if at 10 opens a then frame ending at 20 that returns to 25, past the else half; not
  // taken, the else frame both ends and returns at 25. At 22 the target 20 lies behind, so the
  // then frame ends at once, at 23. Calls return to pc + 1, jumps keep the stack, and a break
  // drops the loop frame and goes to 30.
  const std::vector<Row> rows = {
      {OpCode::IfC, 10, true, {11, {loop[0], {false, 0, 20, 25, 11}}}},
      {OpCode::IfC, 10, false, {20, {loop[0], {false, 0, 25, 25, 20}}}},
      {OpCode::IfU, 22, true, {23, {loop[0], {false, 0, 23, 25, 23}}}},
      {OpCode::CallC, 10, true, {20, {loop[0], {false, 0, 25, 11, 20}}}},
      {OpCode::CallU, 10, false, {11, loop}},
      {OpCode::JmpC, 10, true, {20, loop}},
      {OpCode::JmpU, 10, false, {11, loop}},
      {OpCode::BreakC, 12, true, {30, {}}},
      {OpCode::BreakC, 12, false, {13, loop}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(flow_successor(in, r.opcode, r.pc, r.holds, loop), r.expected)
        << isa::to_string(r.opcode) << " " << r.holds;
  }
  // A break outside any loop leaves every frame.
  const std::vector<FlowFrame> blocks{{false, 0, 40, 41, 30}, {false, 0, 35, 36, 31}};
  // The address is pc + 1 whether or not the condition holds, so the empty stack is what shows
  // that the break was carried out.
  EXPECT_EQ(flow_successor(in, OpCode::Break, 32, true, blocks), (FlowState{33, {}}));
}

TEST(Predicable, RangesOfArithmeticAndShallowIfs) {
  const ShaderUnit unit = flow_unit(nested_ifs(9));
  const Program& p = *unit.decoded;
  // The outer if is at 1; its then range holds the nine nested ifs.
  const auto [d, n] = p.ops[1].instruction.flow_target();
  // Nine nested ifs are one too many. The translator then hands the group back when the lanes
  // part, instead of running both halves under masks.
  EXPECT_FALSE(p.predicable(2, d, 0));
  const ShaderUnit shallow = flow_unit(nested_ifs(8));
  const auto [d8, n8] = shallow.decoded->ops[1].instruction.flow_target();
  EXPECT_TRUE(shallow.decoded->predicable(2, d8, 0));
  // An empty range must pass, because an if without an else half asks about one.
  EXPECT_TRUE(p.predicable(5, 5, 0));
  EXPECT_FALSE(p.predicable(0, 4097, 0));
  const ShaderUnit with_end = flow_unit("add o0, v0, v0\nend\n");
  // The range end is exclusive: 0 to 2 takes in the end instruction and is refused, 0 to 1 holds
  // just the add.
  EXPECT_FALSE(with_end.decoded->predicable(0, 2, 0));
  EXPECT_TRUE(with_end.decoded->predicable(0, 1, 0));
  // A structured binding cannot leave out a name, so the unused counts are cast to void to avoid a
  // warning.
  static_cast<void>(n);
  static_cast<void>(n8);
}

struct FlowDiffSettings {
  std::uint64_t seed;
  std::uint64_t count;
};

// Program n is generated from seed + n alone, so setting the seed to a failure's printed value
// with a count of 1 repeats exactly that program.
FlowDiffSettings flow_diff_settings(std::uint64_t default_count) {
  return FlowDiffSettings{base::env_unsigned("VELMOR_SHADER_DIFF_SEED").value_or(0x5EED5EED),
                          base::env_unsigned("VELMOR_SHADER_DIFF_COUNT").value_or(default_count)};
}

std::vector<Registers> flow_inputs(std::mt19937_64& rng, std::size_t most) {
  // Gives 1 to `most` blocks, so `most` must not be 0. Sizes that are not multiples of four
  // exercise the lanes that repeat the last block.
  std::vector<Registers> in(1 + rng() % most);
  for (auto& v : in) {
    for (auto& r : v) r = sa::random_vec4(rng);
  }
  // Half of the inputs with three or more blocks hold two equal neighbours.
  if (in.size() > 2 && rng() % 2 == 0) in[1] = in[0];
  return in;
}

TEST(CompiledDifferential, RandomVertexProgramsEqualTheInterpreters) {
  const FlowDiffSettings settings = flow_diff_settings(300);
  // Counts groups by the compiled function's answer, which serves as the index: 0 done, 1 parted,
  // 2 given back for a NaN.
  std::array<std::uint64_t, 3> split{};
  std::uint64_t refused = 0;
  batch::test::Scratch scratch;
  const QuietLog quiet;
  for (std::uint64_t n = 0; n < settings.count; ++n) {
    // A fresh generator per program, drawn from in a fixed order: source, uniforms, then inputs.
    // Changing that order changes what every seed stands for.
    std::mt19937_64 rng(settings.seed + n);
    const std::string source = sa::random_program(rng);
    ShaderUnit unit;
    sa::load(unit, sa::assemble_or_die(source));
    sa::randomize_uniforms(unit, rng);
    unit.prepare();
    const auto in = flow_inputs(rng, 12);
    const std::string what =
        fmt::format("seed {} (VELMOR_SHADER_DIFF_SEED={} VELMOR_SHADER_DIFF_COUNT=1)\n{}",
                    settings.seed + n, settings.seed + n, source);
    const auto compiled = compile(unit.decoded, 0);
    // A program the compiler declines is no failure; it is counted so that the summary shows how
    // many went untested.
    if (!compiled) {
      ++refused;
      continue;
    }
    const Program& program = *unit.decoded;
    const auto run = test::run_compiled(*compiled, unit, program, in);
    const auto scalar = batch::test::shade_scalar(unit, in);
    const auto batch = batch::test::shade_batch(unit, in, scratch);
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::int32_t result = run.results[i / JIT_LANES];
      // A group given back takes its results from the batch interpreter, so this compares what a
      // caller falling back that way would end up with. With six blocks, 4 and 5 belong to the
      // second group.
      const auto& got = result == JIT_DONE ? run.outputs[i] : batch[i];
      ASSERT_EQ(first_difference(program.outputs, got, scalar[i]), "")
          << what << "\nvertex " << i << ", compiled answered " << result;
    }
    for (const std::int32_t r : run.results) ++split[static_cast<std::size_t>(r)];
  }
  fmt::print("vertex groups: {} done, {} parted, {} given back for a NaN; {} programs refused\n",
             split[0], split[1], split[2], refused);
  // Without this the test would also pass if every group were given back and no compiled result
  // were ever compared.
  EXPECT_GT(split[0], 0U);
}

TEST(CompiledDifferential, RandomGeometryProgramsEqualTheInterpreters) {
  const FlowDiffSettings settings = flow_diff_settings(300);
  std::array<std::uint64_t, 3> split{};
  std::uint64_t refused = 0;
  batch::Batch wide;
  std::vector<Block> blocks;
  std::vector<batch::Fork> forks;
  auto context = std::make_unique<JitContext>();
  const QuietLog quiet;
  for (std::uint64_t n = 0; n < settings.count; ++n) {
    std::mt19937_64 rng(settings.seed + n);
    const std::string source = sa::random_program(rng, {.geometry = true});
    ShaderUnit unit;
    sa::load(unit, sa::assemble_or_die(source));
    sa::randomize_uniforms(unit, rng);
    unit.prepare();
    // At most four invocations, so they fit one group and a single call of the compiled function.
    const auto in = flow_inputs(rng, 4);
    const std::string what =
        fmt::format("seed {} (VELMOR_SHADER_DIFF_SEED={} VELMOR_SHADER_DIFF_COUNT=1)\n{}",
                    settings.seed + n, settings.seed + n, source);
    const auto compiled = compile(unit.decoded, 0);
    if (!compiled) {
      ++refused;
      continue;
    }
    const Program& program = *unit.decoded;
    auto emitters = std::make_unique<JitEmitters>();
    // The real number of invocations, which may be below four; put_inputs still fills the
    // remaining lanes with the last one.
    emitters->lanes = in.size();
    emitters->mask = program.outputs;
    test::prepare_context(*context, unit);
    context->put_inputs(program.inputs, in);
    // Must be set before the call, as the emit helpers get nothing but the context. It is cleared
    // afterwards because the context outlives this iteration's emitters and would keep a dangling
    // pointer.
    context->emitters = emitters.get();
    const std::int32_t result = compiled->function(context.get());
    context->emitters = nullptr;
    ++split[static_cast<std::size_t>(result)];
    std::vector<std::vector<Triangle>> got;
    if (result == JIT_DONE) {
      for (std::size_t i = 0; i < in.size(); ++i) got.push_back(emitters->triangles[i]);
    } else {
      // The compiled run may have emitted triangles before it gave up, so they are dropped and the
      // batch interpreter starts over with emitters of its own.
      auto wide_emitters = std::make_unique<batch::Emitters>();
      batch::run_geometry(unit, batch::Uniforms(unit), program, in, wide, *wide_emitters, blocks,
                          forks);
      for (std::size_t i = 0; i < in.size(); ++i) got.push_back(wide_emitters->triangles[i]);
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
      ShaderState state;
      state.input = in[i];
      Emitter alone;
      // Each invocation runs alone with its own emitter, so its triangles cannot depend on the
      // other lanes.
      execute(unit, program, state, &alone);
      // Compared first, since the loop below indexes both lists by the same t.
      ASSERT_EQ(got[i].size(), alone.triangles.size())
          << what << "\ninvocation " << i << ", compiled answered " << result;
      for (std::size_t t = 0; t < got[i].size(); ++t) {
        for (std::size_t v = 0; v < 3; ++v) {
          ASSERT_EQ(first_difference(program.outputs, got[i][t].vertices[v],
                                     alone.triangles[t].vertices[v]),
                    "")
              << what << "\ninvocation " << i << ", triangle " << t << ", compiled answered "
              << result;
        }
      }
    }
  }
  fmt::print("geometry groups: {} done, {} parted, {} given back for a NaN; {} programs refused\n",
             split[0], split[1], split[2], refused);
  EXPECT_GT(split[0], 0U);
}

}  // namespace
}  // namespace velmor::gpu::shader::jit
