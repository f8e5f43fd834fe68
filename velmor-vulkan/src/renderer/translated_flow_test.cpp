// Programs with flow, translated and run on lavapipe: every output bit for bit the scalar
// interpreter's, and the one place they part, a block stack deeper than sixteen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/testing/renderer/translated_run_test_support.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;
using TranslatedFlow = velmor::testing::vulkan::VulkanTest;

// Small values, some integral, so address registers and compares see useful numbers.
float small_value(std::mt19937_64& rng) {
  // About a third of the values are whole numbers from -4 to 4. The remainder is taken unsigned
  // and made an int before 4 is subtracted, so that it can go negative.
  if (rng() % 3 == 0) return static_cast<float>(static_cast<int>(rng() % 9) - 4);
  // The top 53 bits fill a double's mantissa exactly, giving a fraction in [0, 1) that is
  // stretched to -4 up to 4.
  return static_cast<float>(static_cast<double>(rng() >> 11) * 0x1.0p-53 * 8.0 - 4.0);
}

// The seed is fixed, so loading the same case again gives the same uniforms, and a failure repeats
// from run to run.
void stage_flow_uniforms(gpu::shader::ShaderUnit& unit) {
  std::mt19937_64 rng(0x666c6f77);
  for (auto& v : unit.float_uniforms) {
    for (float& c : v) c = small_value(rng);
  }
  // Loops: i0 once (count 0), i1 256 times (count 255), i2 four times down from 5, i3 twice.
  unit.int_uniforms = {{{0, 0, 1, 0}, {255, 0, 1, 0}, {3, 5, 0xFE, 0}, {1, 2, 3, 0}}};
  // b0 and b2 are true, b1 and b3 false. The programs' paths depend on this: "callu b0" is taken
  // and "callu b1" is not, "ifu b1" runs its else half, and "jmpu b0, top" never falls through,
  // which is what makes the endless loop endless.
  unit.bool_uniforms = 0b0101;
}

std::vector<gpu::shader::Registers> flow_inputs() {
  // This seed must differ from the uniforms'. With the same one the first vertex's v0 would equal
  // c0, and "cmp c0, v0" would only ever compare equal values there.
  std::mt19937_64 rng(0x696e70);
  // Registers past v3 stay zero, so a program added to the tables that reads v4 or higher sees no
  // varied input.
  std::vector<gpu::shader::Registers> inputs(8);
  for (auto& vertex : inputs) {
    for (std::size_t r = 0; r < 4; ++r) {
      for (float& c : vertex[r]) c = small_value(rng);
    }
  }
  return inputs;
}

struct TranslatedFlowCase {
  const char* name;
  std::string source;
  // An instruction index, not a label. It is not 0 only where code has to lie before the start of
  // the program.
  std::uint32_t entry = 0;
};

// Calls, ifs, loops, breaks and jumps both ways, odd uses included.
std::vector<TranslatedFlowCase> flow_cases() {
  // These programs must run as a dispatcher, but structured code may refuse some of them.
  // Conditions come from comparing uniforms with inputs, so vertices of one run can take different
  // paths. In the call of 4090, three instructions and 4087 nops put the body at 4090, and its six
  // instructions fill 4090 to 4095.
  return {
      {"calls", R"(
        cmp c0, v0, lt, ge
        call s1, s1_end
        callc x, s2, s2_end
        callu b0, s1, s1_end
        callu b1, s2, s2_end
        callc !y, s2, s2_end
        mov o2, r0
        end
        s1:
        add r0, r0, v0
        mul o0, c1, r0
        s1_end:
        s2:
        mad r0, r0, v1, c2
        max o1, r0, v2
        s2_end:
        nop
      )"},
      {"ifs with empty halves", R"(
        cmp c0, v0, lt, ge
        ifc x, else1, after1
        add o0, c1, v0
        else1:
        after1:
        ifc y, else2, after2
        else2:
        mul o1, c2, v1
        after2:
        ifu b2, else3, after3
        else3:
        after3:
        ifu b1, else4, after4
        mov o3, v3
        else4:
        dp4 o3, c4, v3
        after4:
        mov o2, v2
        end
      )"},
      {"loops counted 0 and 255", R"(
        mov r0, c0
        loop i0, l0
        l0: add r0, c1[aL], r0
        loop i1, l1
        add r1, r1, v0
        l1: add r2, c1[aL], r2
        loop i2, l2
        l2: mad r3, r3, v1, c0[aL]
        mov o0, r0
        mov o1, r1
        mov o2, r2
        mov o3, r3
        end
      )"},
      {"breaks with and without a loop", R"(
        cmp c0, v0, lt, gt
        loop i2, l2
        add r0, r0, v0
        cmp c3, r0, gt, lt
        breakc x
        l2: mul r1, c4, r0
        break
        mov o1, r1
        loop i3, l3
        call s, s_end
        l3: add r2, c5, r2
        breakc !y
        mov o0, r0
        mov o2, r2
        end
        s:
        add r0, c6, r0
        break
        mov o3, c7
        s_end:
        nop
      )"},
      {"forward and backward jumps", R"(
        mov r0, c0
        top:
        add r0, r0, v0
        cmp c1, r0, lt, lt
        jmpc x, top
        jmpu b0, skip
        mov o1, c2
        skip:
        jmpu !b1, skip2
        mov o2, c3
        skip2:
        jmpc !x||y, skip3
        mov o3, c4
        skip3:
        mov o0, r0
        end
      )"},
      {"a call of 4090 ending at the end of memory",
       "call 4090, 6\nmov o0, r0\nend\n" + sa::repeated_lines("nop", 4090 - 3) +
           sa::repeated_lines("add r0, r0, v1", 5) + "mul o1, c1, r0\n"},
      {"an endless loop cut at the budget", R"(
        mov r0, c0
        top:
        add r0, r0, v0
        mov o0, r0
        mul o1, c1, r0
        add r1, c2, r1
        mov o2, r1
        jmpu b0, top
        end
      )"},
  };
}

// Shapes structured code writes: ends inside ifs, empty halves, breaks from calls, flagged
// jumps out of skipped code at several levels, and a flag raised again under its guard.
std::vector<TranslatedFlowCase> structured_cases() {
  // Each program here must translate as structured code, or the comparison test fails; a shape
  // that may be refused belongs in flow_cases. In the jump out of two skipped stretches, the three
  // conditions cover every pair of x and y, so "mov o0, v0" is never reached and o0 must keep its
  // initial value in all forms.
  return {
      {"an end inside an if", R"(
        cmp c0, v0, lt, ge
        ifc x, else, after
        mov o0, v0
        end
        else: mov o1, v1
        after: mov o2, v2
        end
      )"},
      {"an if whose else part lies before it", R"(
        mov o1, v1
        end
        cmp c0, v0, lt, ge   ; 2: the entry
        ifc x, 0, 4          ; 3: an empty body, the else part 0 to 3
        mov o0, v0
        end
      )",
       2},
      {"a break in a call made inside a loop", R"(
        mov r0, c0
        loop i3, last
        call s, s_end
        last: add r1, c1, r1
        mov o0, r0
        mov o1, r1
        end
        s: add r0, c2, r0
        cmp c3, r0, lt, lt
        breakc x
        add r0, c4[aL], r0
        s_end:
        nop
      )"},
      {"a flagged jump out of two skipped stretches", R"(
        cmp v1, v0, lt, gt
        jmpc x, six
        jmpc y, four
        jmpc !x&&!y, eight
        mov o0, v0
        four: mov o1, v1
        nop
        six: mov o2, v2
        nop
        eight: mov o3, v3
        end
      )"},
      {"a flag raised again under its guard", R"(
        cmp v1, v0, lt, gt
        jmpc x, four
        jmpc !y, nine
        mov o3, c3
        four: jmpc y, seven
        jmpu b2, nine
        mov o0, c4
        seven: mov o1, c5
        nop
        nine: mov o2, c6
        end
      )"},
  };
}

// The unit carries the uniforms and the program is decoded from that same unit. The runs take
// both, so they have to stay a matching pair.
struct FlowLoaded {
  gpu::shader::ShaderUnit unit;
  gpu::shader::Program program;
};

std::unique_ptr<FlowLoaded> flow_loaded(const TranslatedFlowCase& c) {
  auto l = std::make_unique<FlowLoaded>();
  // The entry goes into the unit here, while translated_as is given the case's entry separately;
  // both have to name the same instruction.
  sa::load(l->unit, sa::assemble_or_die(c.source), c.entry);
  stage_flow_uniforms(l->unit);
  l->program = gpu::shader::Program::decode(l->unit);
  return l;
}

TEST_F(TranslatedFlow, DispatcherProgramsMatchTheInterpreter) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  const auto inputs = flow_inputs();
  for (const TranslatedFlowCase& c : flow_cases()) {
    SCOPED_TRACE(c.name);
    const auto l = flow_loaded(c);
    const auto shaded = run_translated(*runner, l->unit, l->program, inputs, identity_semantics(),
                                       Form::Dispatcher);
    // A program that fails to translate or run ends the whole test, so later cases are not tried.
    // A difference in outputs below is only recorded, and the loop goes on.
    ASSERT_TRUE(shaded) << shaded.error();
    EXPECT_EQ(output_differences(run_interpreted(l->unit, l->program, inputs), *shaded), "");
  }
}

// Where structured code succeeds, its outputs are the dispatcher's and the interpreter's.
TEST_F(TranslatedFlow, StructuredCodeMatchesTheDispatcher) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  // Four more vertices where "cmp v1, v0, lt, gt" gives each pair of conditions.
  std::vector<gpu::shader::Registers> inputs = flow_inputs();
  for (const bool x : {false, true}) {
    for (const bool y : {false, true}) {
      gpu::shader::Registers vertex{};
      // v0 stays zero, so the signs of v1 decide: x holds for -1 < 0 and y for 1 > 0. The random
      // vertices alone would not guarantee all four pairs, and some jumps might then go untested.
      vertex[1] = gpu::shader::Vec4{x ? -1.0F : 1.0F, y ? 1.0F : -1.0F, 0.5F, 2.0F};
      inputs.push_back(vertex);
    }
  }
  std::vector<TranslatedFlowCase> cases = flow_cases();
  // Taken before the second table is appended, so an index below it marks a program that
  // structured code may refuse.
  const std::size_t dispatcher_table = cases.size();
  std::ranges::move(structured_cases(), std::back_inserter(cases));
  std::size_t structured = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TranslatedFlowCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto l = flow_loaded(c);
    // Translated once on its own first, so that a refusal can be told apart from a failure to
    // compile or run.
    const auto text = translated_as(l->program, c.entry, identity_semantics(), Form::Structured);
    // Every shape of the second table nests.
    if (!text) {
      EXPECT_LT(i, dispatcher_table) << text.error();
      continue;
    }
    ++structured;
    const auto shaded = run_translated(*runner, l->unit, l->program, inputs, identity_semantics(),
                                       Form::Structured);
    ASSERT_TRUE(shaded) << shaded.error();
    const auto dispatched = run_translated(*runner, l->unit, l->program, inputs,
                                           identity_semantics(), Form::Dispatcher);
    ASSERT_TRUE(dispatched) << dispatched.error();
    // Both forms are held against the interpreter rather than against each other, so a failure
    // shows which of them departs, and an error common to both is still caught.
    const auto interpreted = run_interpreted(l->unit, l->program, inputs);
    EXPECT_EQ(output_differences(interpreted, *shaded), "");
    EXPECT_EQ(output_differences(interpreted, *dispatched), "");
  }
  fmt::print("structured code for {} of {} programs with flow\n", structured, cases.size());
  // Refused programs are skipped, so without this floor a translator that refused more of them
  // would still pass. With seven programs in the first table and five in the second it asks for 12
  // - 7 + 3 = 8: the second table and at least three of the first.
  EXPECT_GE(structured, cases.size() - dispatcher_table + 3);
}

TEST_F(TranslatedFlow, ASeventeenthNestedBlockIsDropped) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  // Sixteen calls open blocks that all end at 40; the seventeenth calls 30 for one instruction.
  // Kept, it returns to 17; dropped, execution runs on from 31 into its end.
  std::string source;
  // Each call targets the instruction right after it, so execution runs straight down while the
  // blocks pile up. Call 0 covers 39 instructions from 1 and call 15 covers 24 from 16; both end
  // at 40.
  for (int n = 0; n < 16; ++n) source += fmt::format("call {}, {}\n", n + 1, 40 - n - 1);
  source += "call 30, 1\nmov o0, v0\nend\n";
  // The sixteen calls and the three instructions after them fill 0 to 18. Eleven nops fill 19 to
  // 29, so that the next mov lands on 30, the seventeenth call's target.
  source += sa::repeated_lines("nop", 30 - 19);
  source += "mov o1, v1\nend\n";
  gpu::shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  const gpu::shader::Program program = gpu::shader::Program::decode(unit);
  // The two inputs differ and have no zero component, so an output that was never written cannot
  // pass for a copied one.
  const std::vector<gpu::shader::Registers> inputs{gpu::shader::Registers{
      gpu::shader::Vec4{1.0F, 2.0F, 3.0F, 4.0F}, gpu::shader::Vec4{5.0F, 6.0F, 7.0F, 8.0F}}};
  const auto shaded = run_translated(*runner, unit, program, inputs);
  ASSERT_TRUE(shaded) << shaded.error();
  // The mov at 17 never ran, so o0 is still zero.
  EXPECT_EQ(shaded->at(0).outputs[0], (gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 0.0F}));
  // The jump to 30 was still made: dropping the block loses only the return, not the call's body.
  EXPECT_EQ(shaded->at(0).outputs[1], inputs[0][1]);
  // The interpreter keeps the seventeenth block.
  EXPECT_EQ(run_interpreted(unit, program, inputs)[0][0], inputs[0][0]);
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
