// Structured code: the shapes of flow it writes, what each costs, every refusal, and the choice
// between it and the dispatcher.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/glsl/shader_checks.hpp"
#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/glsl/translate.hpp"
#include "velmor-gpu/src/shader/glsl/translator.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;
using velmor::testing::glsl::shader_problems;

// The target the fallback to the dispatcher is logged under. The filter strings further down spell
// the same name and have to change with it.
constexpr std::string_view PROGRAMS_TARGET = "velmor_gpu::programs";

// Assembles into a fresh unit, so no program memory carries over from one case to the next.
// Callers that start elsewhere than 0 give the same entry to flow_translator().
Program flow_program(std::string_view source, std::uint32_t entry = 0) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source), entry);
  return Program::decode(unit);
}

Translator flow_translator(const Program& program, std::uint32_t entry = 0) {
  auto t = Translator::create(program, entry);
  EXPECT_TRUE(t.has_value()) << t.error();
  return std::move(*t);
}

// The structured body, or why there is none.
base::Result<std::string, std::string> structured_text(std::string_view source,
                                                       std::uint32_t entry = 0,
                                                       bool geometry = false) {
  const Program p = flow_program(source, entry);
  Translator t = flow_translator(p, entry);
  // Has to be set before structured() runs, which looks for a backward jump to turn into a loop
  // when this is true.
  t.geometry = geometry;
  std::string out;
  const auto tried = t.structured(out);
  // structured() collects its code in a string of its own and appends to `out` after its last
  // refusal, so a refused attempt leaves no partial text behind.
  if (!tried) return std::unexpected(tried.error());
  return out;
}

// "mov oN, vN" as the translator writes it, at `indent` spaces.
std::string mov_text(int n, std::size_t indent) {
  const std::string pad(indent, ' ');
  // {0} is the padding and {1} the register number, used for source and destination alike; a
  // doubled brace prints one. The braces in the GLSL give `a` and `result` a scope of their own,
  // so the names can recur in the next instruction.
  return fmt::format(
      "{0}{{\n{0}    vec4 a = v{1};\n{0}    precise vec4 result = a;\n{0}    outputs[{1}] = "
      "result;\n{0}}}\n",
      pad, n);
}

// `last` lands at address 16. Once a call's block ends, the code goes on at the address after the
// call, which is the next call, so the tail is inlined again at the outer level: with a nop as
// `last`, 154 instructions are emitted, far below the inlining limit.
std::string nested_calls_then(std::string_view last) {
  // Sixteen calls, each of the next address for one instruction: sixteen blocks open at 16.
  std::string source;
  for (int n = 0; n < 16; ++n) source += fmt::format("call {}, 1\n", n + 1);
  return source + std::string(last) + "\nend\n";
}

// Rows compare the whole error, which fixes both the check that refuses and the address or number
// it names. The order of the checks shows too: the rows for a seventeenth block meet the depth
// test before their destinations are looked at, so a call to 30 in a program of 18 instructions
// gets the nesting message.
TEST(GlslStructured, EveryRefusal) {
  struct Case {
    const char* name;
    std::string source;
    std::string error;
    // With this set, a single backward jump becomes a loop. Two of them leave back_jump empty, and
    // the first is then refused as in a vertex program.
    bool geometry = false;
  };
  // The inlining row emits 2 + 63 * (1 + 129) + 1 = 8193 instructions, one past the limit. A
  // direct jump out of a call or if is refused at the jump and names its address; a flagged one is
  // noticed when the block ends with its guard still open, so the last row names the destination,
  // 7. In the overlapping row the guard to 6 is still open at 6 when the one to 8 would have to
  // open inside it and close after it, which nested braces cannot express.
  const Case cases[] = {
      {"a loop body of cost 255",
       "loop i0, last\n" + sa::repeated_lines("add r0, r0, v0", 254) +
           "last: add r0, r0, v0\nend\n",
       // 1 + 256 * (255 + 1), and the end.
       "it may run 65538 instructions"},
      {"an if running past its call's end", R"(
        call 3, 3
        mov o0, v0
        end
        ifu b0, 5, 3   ; 3: the else part runs to 8, past the call's end at 6
        nop
        nop
        nop
        nop
        end
      )",
       "execution passes the end of a block at 6"},
      {"a call past the end of memory", "call 4095, 2\nend\n", "a block runs past the program"},
      {"63 calls of 129 instructions and two more",
       "nop\nnop\n" + sa::repeated_lines("call s, e", 63) + "end\ns:\n" +
           sa::repeated_lines("add r0, r0, v0", 129) + "e:\n",
       "more than 8192 instructions inlined"},
      {"a break with no loop", "mov o0, v0\nbreakc x\nend\n", "a break at 1 outside a loop"},
      {"a break in a call from no loop", "call s, e\nend\ns: break\ne:\n",
       "a break at 2 outside a loop"},
      {"a seventeenth call", nested_calls_then("call 30, 1"), "calls nest past the block stack"},
      {"a seventeenth if", nested_calls_then("ifu b0, 17, 0"), "ifs nest past the block stack"},
      {"a seventeenth loop", nested_calls_then("loop i0, 17"), "loops nest past the block stack"},
      {"an if ending at itself", "nop\nifu b0, 0, 1\nend\n", "an if at 1 goes back"},
      {"a backward jump", "top: add r0, r0, v0\njmpc x, top\nend\n", "a jump at 1 goes back"},
      {"two backward jumps in geometry", R"(
        top: add r0, r0, v0
        jmpc x, top
        jmpc y, top
        end
      )",
       "a jump at 1 goes back", true},
      {"a jump out of a call", R"(
        call 2, 2
        end
        jmpu b0, 5     ; 2: past the call's end at 4
        nop
        nop
        end
      )",
       "a jump at 2 leaves its block"},
      {"a jump out of an if", R"(
        ifc x, 3, 0
        jmpu b0, 4     ; 1: past the if's body, which ends at 3
        nop
        nop
        end
      )",
       "a jump at 1 leaves its block"},
      {"a loop ending before it", "nop\nloop i0, 0\nend\n", "a loop at 1 ends before it"},
      {"a jump over a flagged destination", R"(
        jmpc x, 3
        jmpu b0, 5     ; 1: flagged, the way to 5 guarded
        nop
        jmpu b1, 7     ; 3: skips 5
        nop
        nop
        nop
        end
      )",
       "execution passes a jump's destination at 5"},
      {"flagged stretches that overlap", R"(
        jmpc x, 4
        jmpu b0, 6     ; 1: flagged to 6
        nop
        nop
        jmpc y, 6      ; 4: inside the guard to 6
        jmpu b1, 8     ; 5: flagged to 8, past 6
        nop
        nop
        end
      )",
       "jumps to 8 and 6 cross"},
      {"a flagged destination past its call's end", R"(
        call 2, 4
        end
        jmpc x, 4      ; 2
        jmpu b0, 7     ; 3: flagged to 7, past the call's end at 6
        nop
        nop
        nop
        end
      )",
       "a jump to 7 leaves its block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = structured_text(c.source, 0, c.geometry);
    // Has to be an ASSERT: error() may not be called on a result that holds text, so the test
    // stops at the row that was structured.
    ASSERT_FALSE(text.has_value()) << *text;
    EXPECT_EQ(text.error(), c.error);
  }
}

TEST(GlslStructured, LimitsHoldUpToTheirEdge) {
  // One instruction fewer than the refusals above: 8192 emitted, a cost of 65282.
  const auto inlined = structured_text("nop\n" + sa::repeated_lines("call s, e", 63) + "end\ns:\n" +
                                       sa::repeated_lines("add r0, r0, v0", 129) + "e:\n");
  // 1 + 63 * (1 + 129) + 1 = 8192. This passes because counts above the limit are refused, not the
  // limit itself.
  EXPECT_TRUE(inlined.has_value()) << inlined.error();
  const auto loop = structured_text("loop i0, last\n" + sa::repeated_lines("add r0, r0, v0", 253) +
                                    "last: add r0, r0, v0\nend\n");
  // 1 + 256 * (254 + 1) + 1 = 65282. One more plain instruction in the body adds 256 to the cost,
  // which is the refused loop above.
  EXPECT_TRUE(loop.has_value()) << loop.error();
  // The sixteenth block still opens.
  EXPECT_TRUE(structured_text(nested_calls_then("nop")).has_value());
}

// The cost is the most instructions a level can run; a call made twice is counted twice.
TEST(GlslStructured, CostsAndInlinedCounts) {
  struct Case {
    const char* name;
    std::string source;
    std::uint64_t cost;
    // Instructions visited while writing, so both halves of an if count and a loop body counts
    // once, however many passes the cost gives it.
    std::uint32_t emitted;
    bool geometry = false;
  };
  // The if has halves of 2 and 3 instructions: the cost takes 3, while both are written, so 1 + 2
  // + 3 + 1 = 7 are emitted. In the nested loops the inner one costs 1 + 256 * 2 = 513, which
  // makes the total 1 + 256 * 514 + 1 = 131586. The geometry loop has a body of 3, and the extra 1
  // in each pass stands for the backward jump; that jump is written as the loop's exit test
  // without being visited, so 5 of the 6 instructions are emitted.
  const Case cases[] = {
      {"straight", "mov o0, v0\nnop\nend\n", 3, 3},
      {"a call made twice", "call s, e\ncall s, e\nend\ns: mov o0, v0\nadd r0, r0, v0\ne:\n",
       2 * (1 + 2) + 1, 7},
      {"an if takes its longer half", "ifc x, 3, 3\nnop\nnop\nnop\nnop\nnop\nend\n", 1 + 3 + 1, 7},
      {"a jump costs what it skips", "jmpc x, 3\nnop\nnop\nend\n", 1 + 2 + 1, 4},
      {"a loop counts 256 passes", "loop i0, 2\nnop\nnop\nend\n", 1 + 256 * (2 + 1) + 1, 4},
      {"a loop inside a loop", "loop i0, 2\nloop i1, 2\nnop\nend\n",
       1 + 256 * ((1 + 256 * (1 + 1)) + 1) + 1, 4},
      {"the geometry loop counts 16 passes", R"(
        mov r0, c0
        top: add r0, c1, r0
        cmp c2, r0, lt, lt
        jmpc x, out
        jmpu b0, top
        out: end
      )",
       1 + 16 * (3 + 1) + 1, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Program p = flow_program(c.source);
    Translator t = flow_translator(p);
    t.geometry = c.geometry;
    Attempt attempt;
    // structured() finds this pair itself; a direct call of block() has to be given it. The first
    // number is the address of the jump, the second the loop head it goes back to.
    if (c.geometry) attempt.back_jump = std::pair<std::uint32_t, std::uint32_t>{4, 1};
    std::string out;
    // Called directly because structured() does not hand out the cost and refuses the nested
    // loops, whose 131586 is past its budget.
    const auto cost = t.block(out, attempt, Level{.from = 0, .back_exit = std::nullopt});
    ASSERT_TRUE(cost.has_value()) << cost.error();
    EXPECT_EQ(*cost, c.cost);
    EXPECT_EQ(attempt.emitted, c.emitted);
  }
}

TEST(GlslStructured, IfsCallsAndEnds) {
  struct Case {
    const char* name;
    std::string source;
    std::uint32_t entry;
    std::string text;
  };
  // The if at 2 with destination 0 and count 3 has its else part at 0 to 2 and goes on at 3. Its
  // then part would start at 3 and end at 0, so it is cut to nothing. An unconditional call is
  // still written as an if, on `true`, and callu b3 tests bit 3 of flags.x, hence the 8u.
  const Case cases[] = {
      {"a count of 0 gives an empty else", "ifc x, 2, 0\nmov o0, v0\nend\n", 0,
       "    if (condition.x) {\n" + mov_text(0, 8) +
           "    } else {\n"
           "    }\n"
           "    return;\n"},
      {"a destination before next gives an empty then",
       // Entered at 2: the else part is 0 to 3, and its end returns before it meets the if.
       "mov o1, v1\nend\nifc !y, 0, 3\nmov o0, v0\nend\n", 2,
       "    if (!condition.y) {\n"
       "    } else {\n" +
           mov_text(1, 8) + "        return;\n    }\n" + mov_text(0, 4) + "    return;\n"},
      {"an end inside an if returns there; the code after it goes on",
       "ifc x, 3, 0\nmov o0, v0\nend\nmov o1, v1\nend\n", 0,
       "    if (condition.x) {\n" + mov_text(0, 8) + "        return;\n" +
           "    } else {\n"
           "    }\n" +
           mov_text(1, 4) + "    return;\n"},
      {"a call made twice is inlined twice", "call s, e\ncallu b3, s, e\nend\ns: mov o2, v2\ne:\n",
       0,
       "    if (true) {\n" + mov_text(2, 8) + "    }\n    if (((flags.x & 8u) != 0u)) {\n" +
           mov_text(2, 8) + "    }\n    return;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = structured_text(c.source, c.entry);
    ASSERT_TRUE(text.has_value()) << text.error();
    // Whole texts are compared, so indentation counts as well: mov_text() takes 4 spaces at the
    // top level and 8 inside one block.
    EXPECT_EQ(*text, c.text);
  }
}

TEST(GlslStructured, LoopsAndBreaks) {
  // The body runs count + 1 times with the increment after every pass; a break in a call made
  // inside the loop leaves it before the increment.
  const auto text = structured_text(R"(
    loop i2, last
    call s, e
    last: mov o1, v1
    end
    s: breakc x
    mov o0, v0
    e:
  )");
  ASSERT_TRUE(text.has_value()) << text.error();
  // The comparison is `<=`, so a count of 0 still runs one pass. With integers[2] at x = 2, y = 5,
  // z = 3 there are three passes, and address.z leaves the loop at 5 + 3 * 3 = 14. The call is an
  // if and not a GLSL loop, which is why the `break` inside it reaches the for.
  EXPECT_EQ(*text,
            "    {\n"
            "        ivec4 integer0 = integers[2];\n"
            "        address.z = integer0.y;\n"
            "        uint repeat0 = uint(integer0.x);\n"
            "        for (uint n0 = 0u; n0 <= repeat0; n0++) {\n"
            "            if (true) {\n"
            "                if (condition.x) {\n"
            "                    break;\n"
            "                }\n" +
                mov_text(0, 16) + "            }\n" + mov_text(1, 12) +
                "            address.z += integer0.z;\n"
                "        }\n"
                "    }\n"
                "    return;\n");

  // Loops are named by the blocks open around them.
  const auto nested = structured_text("call 2, 2\nend\nloop i3, 3\nnop\n");
  ASSERT_TRUE(nested.has_value()) << nested.error();
  // The loop lies inside one call, so its names end in 1; a loop nested in another gets a
  // different number and cannot shadow the outer count. The nop writes no line, which leaves just
  // the increment in the body.
  EXPECT_NE(nested->find("        {\n"
                         "            ivec4 integer1 = integers[3];\n"
                         "            address.z = integer1.y;\n"
                         "            uint repeat1 = uint(integer1.x);\n"
                         "            for (uint n1 = 0u; n1 <= repeat1; n1++) {\n"
                         "                address.z += integer1.z;\n"
                         "            }\n"
                         "        }\n"),
            std::string::npos)
      << *nested;
}

// A jump inside what an enclosing jump skips, to past the enclosing jump's destination: the
// way there is guarded at every level it crosses, and the flag goes down where it lands.
TEST(GlslStructured, FlaggedJumpsGuardTheWayToTheirDestination) {
  const auto text = structured_text(R"(
    jmpc x, 6      ; 0: skips 1 to 5
    jmpc y, 4      ; 1: skips 2 and 3
    jmpu b0, 8     ; 2: out of both
    mov o0, v0     ; 3
    mov o1, v1     ; 4
    nop            ; 5
    mov o2, v2     ; 6
    nop            ; 7
    end            ; 8
  )");
  ASSERT_TRUE(text.has_value()) << text.error();
  // The jump at 2 cannot leave two ifs at once, so it raises jumped8 and falls through. The rest
  // of each level it crosses is then skipped by a guard of its own: 3 in the innermost, 4 and 5 in
  // the middle, 6 and 7 outside. The flag is declared ahead of the body because these levels share
  // it, and it is lowered at 8, where the guards end.
  EXPECT_EQ(*text,
            "    bool jumped8 = false;\n"
            "    if (!(condition.x)) {\n"
            "        if (!(condition.y)) {\n"
            "            if (((flags.x & 1u) != 0u)) {\n"
            "                jumped8 = true;\n"
            "            }\n"
            "            if (!jumped8) {\n" +
                mov_text(0, 16) +
                "            }\n"
                "        }\n"
                "        if (!jumped8) {\n" +
                mov_text(1, 12) +
                "        }\n"
                "    }\n"
                "    if (!jumped8) {\n" +
                mov_text(2, 8) +
                "    }\n"
                "    jumped8 = false;\n"
                "    return;\n");

  // Two flags nesting: declared in ascending order, the nearer guard inside the further.
  const auto two = structured_text(R"(
    jmpc x, 3      ; 0
    jmpu b0, 8     ; 1: flagged to 8
    nop            ; 2
    jmpc y, 5      ; 3: inside the guard to 8
    jmpu b1, 6     ; 4: flagged to 6
    mov o0, v0     ; 5
    mov o1, v1     ; 6
    nop            ; 7
    end            ; 8
  )");
  ASSERT_TRUE(two.has_value()) << two.error();
  // Position 0 shows that the declarations come before any code. Their order is that of the set
  // the flags are kept in, not the order of the jumps, which raise 8 first.
  EXPECT_EQ(two->find("    bool jumped6 = false;\n    bool jumped8 = false;\n"), 0U);
  // The guard to 8 opens at 3, before the second jump is met, so that jump's if is written inside
  // it.
  EXPECT_NE(two->find("    if (!jumped8) {\n"
                      "        if (!(condition.y)) {\n"),
            std::string::npos);
  // At 5 the guard to 6 opens inside the one to 8. Address 6 closes the inner guard and lowers its
  // flag, and o1 is then written one level further out, still under the guard to 8.
  EXPECT_NE(two->find("        if (!jumped6) {\n" + mov_text(0, 12) +
                      "        }\n"
                      "        jumped6 = false;\n" +
                      mov_text(1, 8) + "    }\n    jumped8 = false;\n    return;\n"),
            std::string::npos);
}

// A flag raised again inside a guard already open for it: the guard was entered while the
// flag was down, so what follows the second jump needs a guard of its own.
TEST(GlslStructured, AFlagRaisedAgainGuardsAgain) {
  const auto text = structured_text(R"(
    jmpc x, 3      ; 0
    jmpu b0, 8     ; 1: flagged to 8
    nop            ; 2
    jmpc y, 6      ; 3: inside the guard to 8
    jmpu b1, 8     ; 4: flagged to 8 again
    mov o0, v0     ; 5: not when 4 jumped
    mov o1, v1     ; 6: nor this
    nop            ; 7
    end            ; 8
  )");
  ASSERT_TRUE(text.has_value()) << text.error();
  // When the jump at 4 is taken, the outer guard to 8 has already been entered and cannot skip
  // anything more. So 5 gets a guard inside the if, and 6 and 7 get a second one after it. Both
  // open guards end at 8, and each closing lowers the flag; the second lowering changes nothing.
  EXPECT_NE(text->find("                jumped8 = true;\n"
                       "            }\n"
                       "            if (!jumped8) {\n" +
                       mov_text(0, 16) + "            }\n        }\n        if (!jumped8) {\n" +
                       mov_text(1, 12) +
                       "        }\n"
                       "        jumped8 = false;\n"
                       "    }\n"
                       "    jumped8 = false;\n"
                       "    return;\n"),
            std::string::npos)
      << *text;
}

TEST(GlslStructured, GeometryBackwardJumpBecomesABoundedLoop) {
  // The backward jump sits at 4 and goes to 1, so the loop covers 1 to 3 and is left towards 5.
  // The jump at 3 goes to exactly that address, which is what lets it become a plain break.
  const std::string source = R"(
    mov r0, c0
    top: add r0, c1, r0
    cmp c2, r0, lt, lt
    jmpc x, out    ; to just past the backward jump: out of the loop
    jmpu !b0, top
    out: end
  )";
  const auto text = structured_text(source, 0, true);
  ASSERT_TRUE(text.has_value()) << text.error();
  // The backward jump turns into the test that ends a pass: the loop breaks when the jump is not
  // taken. Since its condition is already negated, !b0, the text has two negations. Should neither
  // break be reached, the loop stops after 64 passes.
  EXPECT_EQ(*text,
            "    {\n"
            "        vec4 a = floats[0];\n"
            "        precise vec4 result = a;\n"
            "        temps[0] = result;\n"
            "    }\n"
            "    for (uint back_iter = 0u; back_iter < 64u; back_iter++) {\n"
            "        {\n"
            "            vec4 a = floats[1];\n"
            "            vec4 b = temps[0];\n"
            "            precise vec4 result = a + b;\n"
            "            temps[0] = result;\n"
            "        }\n"
            "        {\n"
            "            vec4 a = floats[2];\n"
            "            vec4 b = temps[0];\n"
            "            condition = bvec2(a.x < b.x, a.y < b.y);\n"
            "        }\n"
            "        if (condition.x) {\n"
            "            break;\n"
            "        }\n"
            "        if (!(!((flags.x & 1u) != 0u))) {\n"
            "            break;\n"
            "        }\n"
            "    }\n"
            "    return;\n");
  // A vertex program keeps the backward jump on the dispatcher.
  EXPECT_EQ(structured_text(source).error(), "a jump at 4 goes back");
}

// Structured code needs no block stack; a failed attempt logs its reason and leaves the program
// on the dispatcher, its text dropped.
TEST(GlslStructured, CodeChoosesAndLogsTheFallback) {
  // Presence is what counts: getenv() gives a non-null pointer for a variable set to nothing too.
  // With the variable set, programs with flow go to the dispatcher, so the first half could not
  // hold.
  if (std::getenv("VELMOR_GLSL_DISPATCH") != nullptr) {
    GTEST_SKIP() << "runs without VELMOR_GLSL_DISPATCH";
  }
  velmor::testing::keep_log_lines(PROGRAMS_TARGET);
  // The filter has to let this target through at info, or the expected lines would be missing.
  // Lines left from earlier tests are then taken and thrown away, so the checks see what this test
  // logs.
  log::set_filter("velmor_gpu::programs=info");
  (void)velmor::testing::take_log_lines(PROGRAMS_TARGET);

  const Program nests = flow_program("ifc x, 2, 0\nmov o0, v1\nend\n");
  Translator t = flow_translator(nests);
  const Code code = t.code();
  EXPECT_FALSE(code.blocks);
  // Found at 0: the input is read into v1 ahead of the flow, so the code inside the if can use it.
  EXPECT_EQ(code.text.find("    vec4 v1 = input_register(1u);\n    if (condition.x) {\n"), 0U);
  const std::string shader = t.shader({});
  // Neither the declarations nor the reset of the block stack may appear, since `blocks` was
  // false.
  EXPECT_EQ(shader.find("block_end"), std::string::npos);
  EXPECT_EQ(shader.find("blocks = 0;"), std::string::npos);
  EXPECT_EQ(shader_problems(shader), "");
  EXPECT_TRUE(velmor::testing::take_log_lines(PROGRAMS_TARGET).empty());

  const Program breaks = flow_program("mov o1, v2\nbreak\nmov o0, v1\nend\n", 0);
  Translator d = flow_translator(breaks);
  const Code dispatched = d.code();
  EXPECT_TRUE(dispatched.blocks);
  // The inputs are loaded in order of register number, although the first instruction reads v2,
  // and v1 is loaded although its use lies after the break. Starting with these lines also shows
  // that nothing of the failed structured attempt was kept.
  EXPECT_EQ(dispatched.text.find("    vec4 v1 = input_register(1u);\n"
                                 "    vec4 v2 = input_register(2u);\n"
                                 "    uint pc = 0u;\n"),
            0U);
  EXPECT_EQ(velmor::testing::take_log_lines(PROGRAMS_TARGET),
            (std::vector<std::string>{
                "a program from 0 stays on the dispatcher, a break at 1 outside a loop"}));

  const char* env = std::getenv("VELMOR_LOG");
  // The filter outlives the test, so it is put back to what VELMOR_LOG asks for, or to info.
  log::set_filter(env != nullptr ? env : "info");
}

// Seeded programs: each one with flow that nests is structured, and the text passes the
// compiler, the validator and the reference front end.
TEST(GlslStructuredSeeds, PassTheChecks) {
  if (std::getenv("VELMOR_GLSL_DISPATCH") != nullptr) {
    GTEST_SKIP() << "runs without VELMOR_GLSL_DISPATCH";
  }
  constexpr int PROGRAMS = 120;
  int flowing = 0;
  std::vector<std::string> texts;
  std::vector<std::string> sources;
  for (int seed = 0; seed < PROGRAMS; ++seed) {
    // The loop number goes into the seed, so a program that fails can be made again from its
    // number alone.
    std::mt19937_64 rng(0x73747275U + static_cast<std::uint64_t>(seed));
    // 8 to 23 statements, so that short and long programs are both covered.
    const std::string source = sa::random_program(rng, {.statements = 8 + seed % 16});
    const Program p = flow_program(source);
    Translator t = flow_translator(p);
    // Straight programs have no flow to structure and would inflate the share checked below.
    if (!t.flows()) continue;
    ++flowing;
    std::string out;
    // `out` is just a probe here. A refusal is allowed for a random program, and the text that
    // gets checked is the complete shader built next.
    if (!t.structured(out)) continue;
    texts.push_back(t.shader({}));
    sources.push_back(source);
    // The dispatcher's switch must be missing: shader() has to reach the same decision as the
    // probe.
    EXPECT_EQ(texts.back().find("switch (pc)"), std::string::npos);
  }
  fmt::print("{} of {} seeded programs with flow structured\n", texts.size(), flowing);
  // Without a lower bound the test would pass with hardly a program checked. The comparison is
  // strict, so a run in which no program has flow fails as well.
  EXPECT_GT(texts.size(), static_cast<std::size_t>(flowing / 4));
  // The texts go to the checks in one call, and the results are matched to their sources by index.
  const std::vector<std::string> problems = shader_problems(texts);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(problems[i], "") << sources[i] << "\n" << texts[i];
  }
}

// Under CTest with VELMOR_GLSL_DISPATCH set to nothing: every program with flow is left on the
// dispatcher, with one log line each; straight code stays straight.
TEST(GlslDispatchCell, EveryProgramWithFlowStaysOnTheDispatcher) {
  // The reverse of the skip in the tests above: this one needs the variable, whatever its value.
  if (std::getenv("VELMOR_GLSL_DISPATCH") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_GLSL_DISPATCH set";
  }
  velmor::testing::keep_log_lines(PROGRAMS_TARGET);
  log::set_filter("velmor_gpu::programs=info");
  (void)velmor::testing::take_log_lines(PROGRAMS_TARGET);
  std::size_t flowing = 0;
  for (int seed = 0; seed < 100; ++seed) {
    std::mt19937_64 rng(0x64697370U + static_cast<std::uint64_t>(seed));
    const Program p = flow_program(sa::random_program(rng, {.statements = 8 + seed % 16}));
    Translator t = flow_translator(p);
    const Code code = t.code();
    // The block stack is asked for exactly when the program has flow, which ties the choice to
    // flows() in both directions.
    EXPECT_EQ(code.blocks, t.flows()) << "seed " << seed;
    if (t.flows()) ++flowing;
  }
  // Guards the checks below against being empty: more than half of the 100 programs must have
  // flow.
  EXPECT_GT(flowing, 50U);
  const std::vector<std::string> lines = velmor::testing::take_log_lines(PROGRAMS_TARGET);
  // As many lines as programs with flow means that straight programs log nothing.
  EXPECT_EQ(lines.size(), flowing);
  for (const std::string& line : lines) {
    EXPECT_EQ(line, "a program from 0 stays on the dispatcher, dispatch asked for");
  }
  // A program that nests, which would be structured otherwise, and one without flow.
  const auto text = translate(flow_program("ifc x, 2, 0\nmov o0, v0\nend\n"), 0, {});
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_NE(text->find("switch (pc)"), std::string::npos);
  // Taking the line also empties the store, so the check after the straight program sees what that
  // program alone logged.
  EXPECT_EQ(velmor::testing::take_log_lines(PROGRAMS_TARGET).size(), 1U);
  const auto straight = translate(flow_program("mov o0, v0\nend\n"), 0, {});
  ASSERT_TRUE(straight.has_value()) << straight.error();
  EXPECT_EQ(straight->find("switch (pc)"), std::string::npos);
  EXPECT_TRUE(velmor::testing::take_log_lines(PROGRAMS_TARGET).empty());

  const char* env = std::getenv("VELMOR_LOG");
  log::set_filter(env != nullptr ? env : "info");
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
