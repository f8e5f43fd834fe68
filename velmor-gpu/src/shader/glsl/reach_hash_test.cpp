// Translation keys: words execution never reaches leave the key alone, anything a translation is
// made of changes it.
#include "velmor-gpu/src/shader/glsl/reach_hash.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/fnv.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;

// Loads into a fresh unit each time, so no case sees program words left by another.
Program hashed_program(std::string_view source) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  return Program::decode(unit);
}

// The mov is at 0, the jump at 1, the mul at 2 and the end at 3. The jump counts both ways, to 3
// and on to 2, so all four are reached from entry 0.
constexpr std::string_view BASE = R"(
  mov o0, v0
  jmpu b0, done
  mul o1, c3, v1
  done:
  end
)";

TEST(GlslReachHash, KeysFollowWhatTheTranslationIsMadeOf) {
  struct Case {
    std::string_view name;
    std::string source;
    std::uint32_t entry;
    bool same;
  };
  const std::string base(BASE);
  // In the third case the added mov lies at 4, behind the end at 3, so entry and runs stay as they
  // were and only the leading `packed` number can tell the keys apart. The last case starts at 2,
  // which leaves the run at 0 out of its text.
  const Case cases[] = {
      {"words behind the end", base + "end\nnop\nend\n", 0, true},
      {"a reached instruction changed", std::string(R"(
        mov o0, v0.yxzw
        jmpu b0, done
        mul o1, c3, v1
        done:
        end
      )"),
       0, false},
      {"an unreached word reads a new input", base + "mov r0, v7\n", 0, false},
      {"another entry point", base, 2, false},
  };
  const auto expected = reach_hash(hashed_program(BASE), 0);
  ASSERT_TRUE(expected.has_value());
  for (const Case& c : cases) {
    const auto hash = reach_hash(hashed_program(c.source), c.entry);
    ASSERT_TRUE(hash.has_value()) << c.name;
    EXPECT_EQ(*hash == *expected, c.same) << c.name;
  }
}

// Pins the text to the character, because any change of wording or order would change the keys.
// The run at 0 leaves at the jump, the run at 2 falls on to 3, and the run at 3 is an end without
// a body.
TEST(GlslReachHash, TextListsEveryRunWithItsExit) {
  const Program p = hashed_program(BASE);
  const auto text = reach_text(p, 0);
  ASSERT_TRUE(text.has_value());
  const auto operand = [](int r, std::string_view swizzle) {
    return fmt::format("Operand {{ register: {}, swizzle: [{}], negate: false, index: 0 }}", r,
                       swizzle);
  };
  // A source the instruction has no use for is still part of the printed record.
  const std::string unused = operand(0, "0, 0, 0, 0");
  EXPECT_EQ(*text,
            // v0 and v1 packed, entry 0.
            "3 0"
            "|0 0:Op { instruction: Instruction(1275068416), opcode: Mov, destination: 0, mask: "
            "15, sources: [" +
                operand(0, "0, 1, 2, 3") + ", " + operand(0, "0, 1, 2, 3") + ", " + unused +
                "] }"
                " flow 1:Op { instruction: Instruction(3019901952), opcode: JmpU, destination: "
                "0, mask: 15, sources: [" +
                operand(0, "0, 1, 2, 3") + ", " + operand(24, "0, 1, 2, 3") + ", " + unused +
                "] }"
                "|2 2:Op { instruction: Instruction(539111552), opcode: Mul, destination: 1, "
                "mask: 15, sources: [" +
                operand(35, "0, 1, 2, 3") + ", " + operand(1, "0, 1, 2, 3") + ", " + unused +
                "] } fall 3"
                "|3 end");
  EXPECT_EQ(reach_hash(p, 0), base::fnv1a64(*text));
}

// Call n covers n + 1 up to 200 whether or not its block is opened, and both ways go on at n + 1.
// The number of open stacks doubles with each call until the state limit refuses the program,
// which must give no key at all.
TEST(GlslReachHash, NoneWhenTheFlowGoesTooManyWays) {
  std::string source;
  for (int n = 0; n < 20; ++n) source += fmt::format("callc x, {}, {}\n", n + 1, 199 - n);
  source += "end\n";
  EXPECT_EQ(reach_hash(hashed_program(source), 0), std::nullopt);
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
