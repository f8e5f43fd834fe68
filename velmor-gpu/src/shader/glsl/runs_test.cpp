// Runs, reachability and the dispatcher: where programs split, what execution reaches with its
// block stack, and the dispatcher's text.
#include "velmor-gpu/src/shader/glsl/runs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/glsl/shader_checks.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/glsl/translator.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;
using velmor::testing::glsl::shader_problems;

// Decodes the whole program memory, so `ops` also holds the words behind the assembled source.
Program runs_program(std::string_view source, std::uint32_t entry = 0) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source), entry);
  return Program::decode(unit);
}

// Meant for programs that can be split from `entry`, since the result is used as a value right
// after the check.
Translator runs_translator(const Program& program, std::uint32_t entry = 0) {
  auto t = Translator::create(program, entry);
  EXPECT_TRUE(t.has_value()) << t.error();
  // These programs' flow is the dispatcher's.
  t->structure = false;
  return std::move(*t);
}

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t occurrences(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

TEST(GlslRuns, StartsAndScanSplitAtEveryPlaceFlowGoes) {
  const Program p = runs_program(R"(
    callu b1, sub, sub_end   ; 0
    ifc x, else_part, after  ; 1
    mov r0, v0               ; 2
    else_part:
    mov r1, v0               ; 3
    after:
    loop i2, last            ; 4
    add r2, r2, r1           ; 5
    last:
    breakc !y                ; 6
    jmpu b0, done            ; 7
    mov o0, r2               ; 8
    done:
    end                      ; 9
    sub:
    mov r3, v1               ; 10
    sub_end:
  )");
  // The addresses of the flow instructions above. `starts` looks at nothing else, so an address
  // missing here would leave its targets out of the set.
  const std::vector<std::uint32_t> flows{0, 1, 4, 6, 7};
  const auto s = starts(p.ops, 0, flows);
  // Call: 10, 11, 1; if: 2, 3, 4; loop: 5, 7; break: 7; jump: 9, 8.
  EXPECT_EQ(s, (std::set<std::uint32_t>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11}));
  // The run at 2 holds one mov and stops before 3, because the else part can be entered there.
  EXPECT_EQ(scan(p.ops, s, 2), (glsl::Run{{2}, {Exit::Fall, 3}}));
  // Address 6 is not a start, yet the run ends there because breakc is a flow instruction; it goes
  // into the exit and not into the body.
  EXPECT_EQ(scan(p.ops, s, 5), (glsl::Run{{5}, {Exit::Flow, 6}}));
  EXPECT_EQ(scan(p.ops, s, 8), (glsl::Run{{8}, {Exit::Fall, 9}}));
  EXPECT_EQ(scan(p.ops, s, 9), (glsl::Run{{}, {Exit::End, 0}}));
  // Past the program the zero words run on to the end of memory.
  EXPECT_EQ(scan(p.ops, s, 11).exit, (Exit{Exit::Fall, 4096}));
  EXPECT_EQ(scan(p.ops, s, 11).body.size(), 4096U - 11U);
  // The body of one and the breakc that closes it make 2, while a run that falls on, like the one
  // at 2, counts its body alone.
  EXPECT_EQ(scan(p.ops, s, 5).length(), 2U);
  EXPECT_EQ(scan(p.ops, s, 2).length(), 1U);
}

// Checks the order as well as the content of the result, since `settle` works on a stack and
// pushes the repeat first to have it come out last.
TEST(GlslRuns, SettleTakesTheLoopsWayOutBeforeItsRepeat) {
  // The loop lies inside the call, and both end at 9. The call would return to 3, and the loop
  // would repeat from 6.
  const Open call{9, 3, 5, false};
  const Open loop{9, 9, 6, true};
  // Both blocks end at 9: the loop's way out settles the call's end too, then the repeat.
  const std::vector<Way> settled = settle(9, {call, loop});
  ASSERT_EQ(settled.size(), 2U);
  // Leaving the loop lands on 9 again with only the call open, which ends there too, so this way
  // goes on at 3 with nothing open.
  EXPECT_EQ(settled[0], (Way{3, {}}));
  // The repeat keeps both blocks, because the loop stays open for its next pass.
  EXPECT_EQ(settled[1], (Way{6, {call, loop}}));
  // Nothing ends elsewhere.
  EXPECT_EQ(settle(8, {call, loop}), (std::vector<Way>{{8, {call, loop}}}));
  // A loop whose body is empty repeats onto its own end, once.
  const Open empty{4, 4, 4, true};
  // The repeat gives address 4 with the same stack once more, which has been seen, so only the way
  // out is left.
  EXPECT_EQ(settle(4, {empty}), (std::vector<Way>{{4, {}}}));
}

TEST(GlslRuns, BrokenLeavesBlocksUpToTheInnermostLoop) {
  // Only `back` and `is_loop` matter to `broken`; the ends and starts are there to tell the blocks
  // apart.
  const Open outer_loop{20, 20, 2, true};
  const Open call{15, 8, 12, false};
  const Open body{14, 16, 13, false};
  // No loop open: on at next, with nothing open.
  EXPECT_EQ(broken({}, 7), (Way{7, {}}));
  // The call and the if body are both dropped although neither is a loop, so the call's return to
  // 8 is lost.
  EXPECT_EQ(broken({call, body}, 7), (Way{7, {}}));
  // Inside a call inside a loop: both are left.
  EXPECT_EQ(broken({outer_loop, call, body}, 7), (Way{20, {}}));
  // The search runs from the innermost block outwards. The body and the loop go, while the call
  // outside the loop stays open and can still return.
  EXPECT_EQ(broken({call, outer_loop, body}, 7), (Way{20, {call}}));
}

TEST(GlslRuns, FollowGivesEveryWayWithItsStack) {
  const Program p = runs_program(R"(
    call 20, 3         ; 0
    callc x, 20, 3     ; 1
    ifu b0, 9, 2       ; 2
    ifc y, 1, 4        ; 3: the destination lies before next
    jmpc x, 30         ; 4
    loop i0, 40        ; 5
    break              ; 6
    breakc x           ; 7
    end
  )");
  const Stack none;
  // The block of `call 20, 3` at address 0: it ends at 20 + 3 = 23, returns to 1 and starts at 20.
  const Open call{23, 1, 20, false};
  EXPECT_EQ(follow(p.ops[0], 0, none), (std::vector<Way>{{20, {call}}}));
  // The way that does not call leaves the stack alone, and the block returns to 2 because this
  // call lies at 1.
  EXPECT_EQ(follow(p.ops[1], 1, none),
            (std::vector<Way>{{20, {Open{23, 2, 20, false}}}, {2, none}}));
  // The body from 3 ends at 9 and skips to 11. The other part starts at 9 and runs up to 11, so
  // both ways meet there.
  EXPECT_EQ(follow(p.ops[2], 2, none),
            (std::vector<Way>{{3, {Open{9, 11, 3, false}}}, {9, {Open{11, 11, 9, false}}}}));
  // An if body that would end before it starts is empty: it ends where it starts.
  EXPECT_EQ(follow(p.ops[3], 3, none),
            (std::vector<Way>{{4, {Open{4, 5, 4, false}}}, {1, {Open{5, 5, 1, false}}}}));
  // Jumps open no block, so both ways keep the stack they were given.
  EXPECT_EQ(follow(p.ops[4], 4, none), (std::vector<Way>{{30, none}, {5, none}}));
  // The body includes address 40, so the block ends at 41, and the repeat starts at 6, right after
  // the loop instruction.
  EXPECT_EQ(follow(p.ops[5], 5, none), (std::vector<Way>{{6, {Open{41, 41, 6, true}}}}));
  EXPECT_EQ(follow(p.ops[6], 6, {call}), (std::vector<Way>{{7, none}}));
  // Both ways go on at 8 but with different stacks: the break that is taken empties it, the other
  // keeps the call. They count as two states.
  EXPECT_EQ(follow(p.ops[7], 7, {call}), (std::vector<Way>{{8, none}, {8, {call}}}));
  // An end gives no way on, since `scan` already closes the run with an exit of its own kind.
  EXPECT_TRUE(follow(p.ops[8], 8, none).empty());

  // The seventeenth block is not pushed.
  const Stack full(BLOCK_LIMIT, Open{100, 101, 102, false});
  // Execution still goes to 20, but without a block to bring it back to 1.
  EXPECT_EQ(follow(p.ops[0], 0, full), (std::vector<Way>{{20, full}}));
  EXPECT_EQ(follow(p.ops[5], 5, full), (std::vector<Way>{{6, full}}));
}

// A program without flow needs no dispatcher, so its body is plain statements and the block stack
// is left out of the shader.
TEST(GlslRuns, ArithmeticAndEndIsStraightCode) {
  const Program p = runs_program(R"(
    mov r0, v0
    mul o0, c1, r0
    end
  )");
  Translator t = runs_translator(p);
  EXPECT_FALSE(t.flows());
  const Code code = t.code();
  EXPECT_FALSE(code.blocks);
  // Each instruction gets a scope of its own, which lets the names `a` and `result` be declared
  // again in the next one.
  EXPECT_EQ(code.text,
            "    vec4 v0 = input_register(0u);\n"
            "    {\n"
            "        vec4 a = v0;\n"
            "        precise vec4 result = a;\n"
            "        temps[0] = result;\n"
            "    }\n"
            "    {\n"
            "        vec4 a = floats[1];\n"
            "        vec4 b = temps[0];\n"
            "        precise vec4 result = multiply4(a, b);\n"
            "        outputs[0] = result;\n"
            "    }\n");
  Translator again = runs_translator(p);
  const std::string shader = again.shader({});
  // These three pieces belong to the dispatcher and the block stack; finding any of them would
  // mean that straight code still carries that machinery.
  EXPECT_EQ(shader.find("switch"), std::string::npos);
  EXPECT_EQ(shader.find("block_end"), std::string::npos);
  EXPECT_EQ(shader.find("blocks = 0;"), std::string::npos);
  EXPECT_EQ(shader_problems(shader), "");
}

// If the flow behind the end were counted, the jump to `mid` would make 1 a start and cut the run
// at 0 in two.
TEST(GlslRuns, UnreachedTrailingWordsChangeNeitherRunsNorText) {
  const std::string program = R"(
    mov r0, v0
    mid:
    add r0, c1, r0
    ifu b3, other, 1
    mov o0, r0
    other:
    mov o1, r0
    end
  )";
  // An earlier program's words behind the end: flow into the middle of every run, and a read
  // of an input no reached word reads.
  const std::string trailing = program + R"(
    jmpc x, mid
    callu b1, 4, 1
    loop i0, 2
    mov r5, v6
    end
  )";
  const Program alone = runs_program(program);
  const Program with_words = runs_program(trailing);
  Translator a = runs_translator(alone);
  Translator b = runs_translator(with_words);
  EXPECT_EQ(a.runs, b.runs);
  // The if at 2 closes the run at 0. Its body is the run at 3, the other part the run at 4, and
  // both go on at the end at 5.
  EXPECT_EQ((std::vector<std::uint32_t>{0, 3, 4, 5}), [&] {
    std::vector<std::uint32_t> keys;
    for (const auto& [start, run] : a.runs) keys.push_back(start);
    return keys;
  }());
  const std::string shader = a.shader({});
  // Equal text also shows that v6, read only by an unreached word, adds nothing to the shader.
  EXPECT_EQ(shader, b.shader({}));
  EXPECT_EQ(shader_problems(shader), "");
}

// `reachable` drops an address of 4096 or more before it scans, so there are no runs and nothing
// to write. 4096 is the first such address.
TEST(GlslRuns, EntryAtOrPastTheEndGivesAnEmptyBody) {
  const Program p = runs_program("mov o0, v0\nend\n");
  for (const std::uint32_t entry : {4096U, 5000U}) {
    Translator t = runs_translator(p, entry);
    EXPECT_TRUE(t.runs.empty());
    EXPECT_FALSE(t.flows());
    EXPECT_EQ(t.code().text, "");
  }
}

// Three instructions and 4087 nops put the subroutine at 4090, and its six movs fill memory up to
// 4095.
TEST(GlslRuns, CallEndingAtTheEndOfMemoryReturns) {
  // The call's block ends at 4096: it is settled before the address is held against 4096.
  const std::string source = "call 4090, 6\nmov o0, v0\nend\n" +
                             sa::repeated_lines("nop", 4090 - 3) +
                             sa::repeated_lines("mov o1, v1", 6);
  const Program p = runs_program(source);
  Translator t = runs_translator(p);
  std::vector<std::uint32_t> keys;
  for (const auto& [start, run] : t.runs) keys.push_back(start);
  // The run at 1 is found only through the call's return, so it would be missing if 4096 were
  // discarded before the block was settled.
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 1, 4090}));
  EXPECT_EQ(t.runs.at(1), (glsl::Run{{1}, {Exit::End, 0}}));
  EXPECT_EQ(t.runs.at(4090).exit, (Exit{Exit::Fall, 4096}));
  const std::string text = t.code().text;
  EXPECT_NE(text.find("pc = enter(4090u, 6u, 1u);"), std::string::npos);
  // Six movs and no closing instruction make a length of 6, since the run falls off the end of
  // memory.
  EXPECT_NE(text.find("case 4090u:\n            budget += 6u;\n"), std::string::npos);
  EXPECT_NE(text.find("            pc = 4096u;\n            break;\n"), std::string::npos);
  // Block ends come before the address test.
  EXPECT_LT(text.find("while (blocks > 0)"), text.find("if (pc >= 4096u"));
  EXPECT_EQ(shader_problems(t.shader({})), "");
}

TEST(GlslRuns, TheSeventeenthNestedCallIsNotPushed) {
  // Seventeen nested calls, each of the next address with a count reaching to the end: the
  // analysis keeps sixteen blocks, and the shader tests the stack before every push.
  std::string source;
  // Every block ends at 40: call n starts at n + 1 and counts 39 - n.
  for (int n = 0; n < 17; ++n) source += fmt::format("call {}, {}\n", n + 1, 40 - n - 1);
  source += "mov o0, v0\nend\n";
  const Program p = runs_program(source);
  // Follows the calls by hand, handing each one the stack the one before it left. A plain call has
  // one way on, so the first entry is the only one.
  std::vector<Way> ways{{0, {}}};
  for (std::uint32_t at = 0; at < 17; ++at) {
    ways = follow(p.ops[at], at, ways[0].second);
    ASSERT_EQ(ways.size(), 1U);
  }
  EXPECT_EQ(ways[0].second.size(), BLOCK_LIMIT);
  // The top block comes from the call at 15, which returns to 16. The call at 16 found sixteen
  // blocks open and left none of its own.
  EXPECT_EQ(ways[0].second.back(), (Open{40, 16, 16, false}));
  Translator full = runs_translator(p);
  const std::string shader = full.shader({});
  // The test in the shader has to use the same limit as BLOCK_LIMIT, or the shader would return
  // from blocks the analysis never saw open.
  EXPECT_NE(shader.find("uint enter(uint start, uint count, uint return_address) {\n"
                        "    if (blocks < 16) {\n"),
            std::string::npos);
  EXPECT_EQ(shader_problems(shader), "");
}

// The dispatcher adds a whole run's length to the budget at once, so an output write later in the
// run needs its own test to stop at the exact instruction. Writes to temporaries need none.
TEST(GlslRuns, BudgetTestsOnlyBeforeLaterOutputWrites) {
  const Program p = runs_program(R"(
    ifu b0, 8, 0
    mov o0, v0          ; 1: first of its run, never tested
    mov r0, v0          ; 2: a temporary
    mov o1, v0          ; 3: tested
    cmp v0, v0, eq, eq  ; 4: writes no register
    mova a0.x, v0       ; 5: neither
    mad o2, v0, v0, v0  ; 6: tested
    nop                 ; 7
    end                 ; 8
  )");
  Translator t = runs_translator(p);
  const std::string text = t.code().text;
  // Seven instructions from 1 to 7; the run falls on to the end at 8, which is not counted.
  ASSERT_EQ(t.runs.at(1).length(), 7U);
  // 65536 + length - i for i = 2 and 5 of the run's body.
  EXPECT_EQ(occurrences(text, "if (budget >= "), 2U);
  // At this point the budget already includes all 7, so the count before the mov at index 2 is
  // budget - 7 + 2. That reaches 65536 when the budget is 65536 + 7 - 2 = 65541.
  EXPECT_NE(text.find("            if (budget >= 65541u) {\n"
                      "                return;\n"
                      "            }\n"
                      "            {\n"
                      "                vec4 a = v0;\n"
                      "                precise vec4 result = a;\n"
                      "                outputs[1] = result;\n"),
            std::string::npos);
  // The mad has index 5 in the run, so its limit is 65536 + 7 - 5 = 65538.
  EXPECT_NE(text.find("            if (budget >= 65538u) {\n"
                      "                return;\n"
                      "            }\n"
                      "            {\n"
                      "                vec4 a = v0;\n"
                      "                vec4 b = v0;\n"
                      "                vec4 c = v0;\n"
                      "                precise vec4 result = multiply4(a, b) + c;\n"
                      "                outputs[2] = result;\n"),
            std::string::npos);
  EXPECT_EQ(shader_problems(t.shader({})), "");
}

// Pins the whole dispatcher for the smallest loop, whose body is the single add at 1.
TEST(GlslRuns, DispatcherText) {
  const Program p = runs_program(R"(
    loop i1, last
    last:
    add r0, c0, r0
    mov o0, r0
    end
  )");
  Translator t = runs_translator(p);
  ASSERT_TRUE(t.flows());
  const Code code = t.code();
  EXPECT_TRUE(code.blocks);
  // Block ends are handled before the switch, so a run only has to set `pc`. The repeat count is
  // lowered after a pass, so an integer.x of 2 gives three passes, and the increment is added
  // after each, the last included. An end sets `pc` to 4294967295, which matches no case and makes
  // the next round return.
  EXPECT_EQ(code.text,
            "    uint pc = 0u;\n"
            "    uint budget = 0u;\n"
            "    while (true) {\n"
            "        while (blocks > 0) {\n"
            "            int top = blocks - 1;\n"
            "            if (pc != block_end[top]) {\n"
            "                break;\n"
            "            }\n"
            "            address.z += block_increment[top];\n"
            "            if (block_repeat[top] == 0u) {\n"
            "                pc = block_return[top];\n"
            "                blocks--;\n"
            "            } else {\n"
            "                block_repeat[top]--;\n"
            "                pc = block_start[top];\n"
            "            }\n"
            "        }\n"
            "        if (pc >= 4096u || budget >= 65536u) {\n"
            "            return;\n"
            "        }\n"
            "        switch (pc) {\n"
            "        case 0u:\n"
            "            budget += 1u;\n"
            "            {\n"
            "                ivec4 integer = integers[1];\n"
            "                address.z = integer.y;\n"
            "                if (blocks < 16) {\n"
            "                    block_end[blocks] = 2u;\n"
            "                    block_return[blocks] = 2u;\n"
            "                    block_repeat[blocks] = uint(integer.x);\n"
            "                    block_increment[blocks] = integer.z;\n"
            "                    block_start[blocks] = 1u;\n"
            "                    block_loop[blocks] = true;\n"
            "                    blocks++;\n"
            "                }\n"
            "                pc = 1u;\n"
            "            }\n"
            "            break;\n"
            "        case 1u:\n"
            "            budget += 1u;\n"
            "            {\n"
            "                vec4 a = floats[0];\n"
            "                vec4 b = temps[0];\n"
            "                precise vec4 result = a + b;\n"
            "                temps[0] = result;\n"
            "            }\n"
            "            pc = 2u;\n"
            "            break;\n"
            "        case 2u:\n"
            "            budget += 2u;\n"
            "            {\n"
            "                vec4 a = temps[0];\n"
            "                precise vec4 result = a;\n"
            "                outputs[0] = result;\n"
            "            }\n"
            "            pc = 4294967295u;\n"
            "            break;\n"
            "        default:\n"
            "            pc = 4294967295u;\n"
            "            break;\n"
            "        }\n"
            "    }\n");
  EXPECT_EQ(shader_problems(t.shader({})), "");
}

TEST(GlslRuns, FlowStatements) {
  const Program p = runs_program(R"(
    callc !x&&y, 9, 2   ; 0
    ifu b2, 7, 1        ; 1
    jmpu !b4, 9         ; 2
    breakc x            ; 3
    break               ; 4
    ifc x, 4, 0         ; 5: the else part lies before next, the body is empty
    end                 ; 6
    mov o0, v0          ; 7
    end                 ; 8
    mov o1, v0          ; 9
    end                 ; 10
  )");
  Translator t = runs_translator(p);
  const std::string text = t.code().text;
  const auto has = [&](std::string_view piece) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  };
  // The call covers two instructions from 9 and returns to 1. When the condition fails, execution
  // goes on at 1 without opening a block.
  has("            if ((!condition.x && condition.y)) {\n"
      "                pc = enter(9u, 2u, 1u);\n"
      "            } else {\n"
      "                pc = 1u;\n"
      "            }\n");
  // Boolean 2 is tested with the mask 1 << 2 = 4. The body is 2 to 6, so its count is 5, and the
  // other part is the one instruction at 7; both return to 8.
  has("            if (((flags.x & 4u) != 0u)) {\n"
      "                pc = enter(2u, 5u, 8u);\n"
      "            } else {\n"
      "                pc = enter(7u, 1u, 8u);\n"
      "            }\n");
  // Boolean 4 has the mask 16. A jump opens no block, so it sets `pc` directly instead of calling
  // `enter`.
  has("            pc = !((flags.x & 16u) != 0u) ? 9u : 3u;\n");
  // Does what `broken` does in the analysis: blocks are popped up to and including a loop, and
  // with no loop among them the stack ends empty and `next` stays 4.
  has("            {\n"
      "                uint next = 4u;\n"
      "                if (condition.x) {\n"
      "                    while (blocks > 0) {\n"
      "                        blocks--;\n"
      "                        if (block_loop[blocks]) {\n"
      "                            next = block_return[blocks];\n"
      "                            break;\n"
      "                        }\n"
      "                    }\n"
      "                }\n"
      "                pc = next;\n"
      "            }\n");
  // A plain break shares the text of breakc with a condition that holds, so only the address after
  // it differs.
  has("                uint next = 5u;\n"
      "                if (true) {\n");
  // The count is 0 for both parts, so each block ends where it starts and returns to 4 at once,
  // without running an instruction.
  has("                pc = enter(6u, 0u, 4u);\n");
  has("                pc = enter(4u, 0u, 4u);\n");
  EXPECT_EQ(shader_problems(t.shader({})), "");
}

TEST(GlslRuns, RefusesProgramsFlowingTooManyWays) {
  // Each conditional call may or may not open its block, and no block ends before the end:
  // after n of them 2^n stacks are open.
  std::string source;
  // All blocks end at 200, far behind the end at 20, so none is ever closed. Address n is reached
  // with 2^n stacks: addresses 0 to 15 make 65535 states, and those at 16 go past the limit of
  // 65536.
  for (int n = 0; n < 20; ++n) source += fmt::format("callc x, {}, {}\n", n + 1, 199 - n);
  source += "end\n";
  const Program p = runs_program(source);
  const auto t = Translator::create(p, 0);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "its flow goes more than 65536 ways");
  // The entry alone is enough as a start here, because each callc closes its run by itself. The
  // refusal comes from `reachable`, not from the translator around it.
  EXPECT_FALSE(reachable(p.ops, starts(p.ops, 0, {}), 0).has_value());
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
