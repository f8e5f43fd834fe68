// Which geometry programs draw as emit slots, and how many slots each invocation needs.
#include "velmor-gpu/src/shader/glsl/geometry_slots.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/glsl/translator.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;

Program slots_program(std::string_view source) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source), 0);
  return Program::decode(unit);
}

struct SlotsCase {
  const char* name;
  std::string source;
  std::optional<std::uint32_t> slots;
};

TEST(GlslGeometrySlots, CountTheLongestPathOfCompletingEmits) {
  const SlotsCase cases[] = {
      {"one triangle", "add r0, v0, v1\nsetemit 0, prim\nmov o0, r0\nemit\nend\n", 3},
      {"the larger branch of an if", R"(
        setemit 0, prim
        ifc x, else_part, after
        emit
        emit
        else_part:
        emit
        after:
        end
      )",
       6},
      {"a forward jump over emits", R"(
        setemit 0, prim
        jmpc x, skip
        emit
        emit
        skip:
        emit
        end
      )",
       9},
      {"a forward jump and a jump back: ten passes", R"(
        top:
        jmpc x, done
        setemit 0, prim
        emit
        jmpu b0, top
        done:
        end
      )",
       30},
      {"a loop without emits after one triangle", R"(
        setemit 0, prim
        emit
        top:
        add r0, r0, v0
        jmpc x, top
        end
      )",
       3},
      // Not taken, the jump at the end of what the first one skips falls on to its emits.
      {"a jump out of the end of a skipped stretch", R"(
        setemit 0, prim
        jmpu b0, stretch_end
        emit
        jmpu b1, last
        stretch_end:
        emit
        emit
        last:
        emit
        end
      )",
       12},
      {"emits before a completing setemit", "setemit 0\nemit\nsetemit 1, prim\nemit\nend\n", 3},
      {"no emit completes", "setemit 0\nemit\nemit\nend\n", std::nullopt},
      {"no emit at all", "mov o0, v0\nend\n", std::nullopt},
      {"32 triangles", "setemit 0, prim\n" + sa::repeated_lines("emit", 32) + "end\n", 96},
      {"33 triangles", "setemit 0, prim\n" + sa::repeated_lines("emit", 33) + "end\n",
       std::nullopt},
      {"a loop instruction", "setemit 0, prim\nloop i0, last\nlast: emit\nend\n", std::nullopt},
      {"a call of a subroutine that emits", R"(
        setemit 0, prim
        call sub, sub_end
        end
        sub: emit
        sub_end:
      )",
       std::nullopt},
      {"a conditional call", "setemit 0, prim\ncallc x, sub, sub_end\nend\nsub: emit\nsub_end:\n",
       std::nullopt},
      {"two backward jumps", R"(
        setemit 0, prim
        top: emit
        jmpc x, top
        jmpc y, top
        end
      )",
       std::nullopt},
      {"a break in the backward jump's loop", R"(
        setemit 0, prim
        top: emit
        breakc x
        jmpu b0, top
        end
      )",
       std::nullopt},
      {"an if going back", "setemit 0, prim\nemit\nifu b0, 0, 1\nend\n", std::nullopt},
  };
  for (const SlotsCase& c : cases) {
    EXPECT_EQ(geometry_slots(slots_program(c.source), 0), c.slots) << c.name;
  }
}

TEST(GlslGeometrySlots, UnreachableFlowAndOtherEntriesDoNotCount) {
  // Behind the end: never reached, so the call does not refuse the program.
  const Program p = slots_program("setemit 0, prim\nemit\nend\ncall 0, 1\nemit\nemit\nend\n");
  EXPECT_EQ(geometry_slots(p, 0), 3U);
  EXPECT_EQ(geometry_slots(p, 3), std::nullopt);
  EXPECT_EQ(geometry_slots(p, 4), std::nullopt);  // no setemit on the way: nothing completes
}

TEST(GlslGeometrySlots, BranchyProgramsAreCountedOncePerState) {
  // Thirty ifs in a row make 2^30 paths; the memo walks each state once.
  std::string source = "setemit 0, prim\n";
  for (int i = 0; i < 30; ++i) {
    source += fmt::format("ifc x, else{0}, after{0}\nemit\nelse{0}:\nmov r0, v0\nafter{0}:\n", i);
  }
  source += "end\n";
  EXPECT_EQ(geometry_slots(slots_program(source), 0), 90U);

  const Program p = slots_program(source);
  const auto t = Translator::create(p, 0);
  ASSERT_TRUE(t) << t.error();
  EmitMemo memo;
  EXPECT_EQ(most_emits(*t, 0, {}, false, memo), 30U);
  EXPECT_LT(memo.size(), 200U);
  // From the first if's body on, with nothing open: its emit counts only when completes is
  // already set, and the memo keeps the two apart.
  EXPECT_EQ(most_emits(*t, 2, {}, false, memo), 0U);
  EXPECT_EQ(most_emits(*t, 2, {}, true, memo), 30U);
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
