// Computed jumps through the label table: targets that are labels of the function, in the
// other instruction set, between labels, outside the table or wrapped around, against the
// interpreter, and the dispatch stub for a target without a label.
#include "velmor-aot/src/compiler_x64/computed_jump.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmor-aot/testing/compiler_x64/arm_run_test_support.hpp"

namespace velmor::aot::compiler_x64 {
namespace {

constexpr std::uint32_t JUMP_SVC = castforge::abi::EXIT_SVC;
constexpr std::uint32_t JUMP_UNWIND = castforge::abi::EXIT_UNWIND;
constexpr std::uint32_t BASE = arm_testing::A;

// add pc, pc, r0, lsl #2 into four additions to r1, a BX r2, one more addition, then the SVC
// at BASE + 0x1C.
const std::vector<std::uint32_t> ARM_CODE = {0xE08FF100, 0xE320F000, 0xE2811001, 0xE2811002,
                                             0xE2811004, 0xE12FFF12, 0xE2811008};
// mov pc, r0 into three additions to r1, a BX r2, one more addition, then the SVC at BASE + 0xC.
const std::vector<std::uint32_t> THUMB_CODE = {0x4687, 0x3101, 0x3102, 0x3104, 0x4710, 0x3108};

std::set<std::uint32_t> every_unit(std::uint32_t units, std::uint32_t size) {
  std::set<std::uint32_t> labels;
  for (std::uint32_t i = 0; i < units; ++i) labels.insert(BASE + size * i);
  return labels;
}

arm_testing::Start default_start_for(std::uint8_t thumb) {
  arm_testing::Start start = arm_testing::default_start();
  start.thumb = thumb;
  return start;
}

struct Jump {
  const char* name;
  std::uint32_t r0;
  std::uint32_t r2;
  std::uint32_t exit;
};

void expect_jumps_match(const std::vector<std::uint32_t>& code, std::uint8_t thumb,
                        const std::vector<Jump>& jumps) {
  const std::set<std::uint32_t> labels =
      every_unit(static_cast<std::uint32_t>(code.size()) + 1, thumb != 0 ? 2 : 4);
  for (const Jump& jump : jumps) {
    SCOPED_TRACE(jump.name);
    arm_testing::Start start = arm_testing::default_start();
    start.thumb = thumb;
    start.r[0] = jump.r0;
    start.r[2] = jump.r2;
    const arm_testing::End want = arm_testing::run_interpreted(code, {}, start);
    const arm_testing::End got = arm_testing::run_compiled(code, {}, start, true, true, labels);
    EXPECT_EQ(arm_testing::differences(want, got), "");
    EXPECT_EQ(got.exit, jump.exit);
    EXPECT_TRUE(got.interpreted.empty());
  }
}

TEST(ComputedJumps, ArmTargetsMatchTheInterpreter) {
  expect_jumps_match(
      ARM_CODE, 0,
      {
          {"the first case", 0, BASE + 0x18, JUMP_SVC},
          {"the last addition before the BX", 2, BASE + 0x18, JUMP_SVC},
          {"straight to the BX", 3, BASE + 0x18, JUMP_SVC},
          {"the SVC, the highest label", 5, BASE + 0x18, JUMP_SVC},
          {"past the table", 6, BASE + 0x18, JUMP_UNWIND},
          {"an index that wraps the address around", 0x40000001, BASE + 0x18, JUMP_SVC},
          {"BX to a label's address in Thumb state", 3, BASE + 0x19, JUMP_UNWIND},
          {"BX below the function", 3, BASE - 4, JUMP_UNWIND},
          {"BX far away", 3, arm_testing::OUTSIDE, JUMP_UNWIND},
      });
}

TEST(ComputedJumps, ThumbTargetsMatchTheInterpreter) {
  expect_jumps_match(
      THUMB_CODE, 1,
      {
          {"the first case", BASE + 2, BASE + 0xB, JUMP_SVC},
          {"bit 0 set: the same case", BASE + 3, BASE + 0xB, JUMP_SVC},
          {"straight to the BX", BASE + 8, BASE + 0xB, JUMP_SVC},
          {"past the table", BASE + 0x10, BASE + 0xB, JUMP_UNWIND},
          {"BX to a label's address in ARM state", BASE + 6, BASE + 0xA, JUMP_UNWIND},
          {"BX to ARM code far away", BASE + 6, arm_testing::OUTSIDE, JUMP_UNWIND},
      });
}

// BASE target between labels is no entry: the dispatch stub finds no code and the host carries
// on from r15.
TEST(ComputedJumps, ATargetWithoutALabelGoesToTheDispatch) {
  const struct {
    const char* name;
    std::uint8_t thumb;
    std::set<std::uint32_t> labels;
    std::uint32_t r0;
    std::uint32_t r2;
    std::uint32_t exit;
    std::uint32_t pc;
    std::uint32_t r1;
  } cases[] = {
      {"ARM, the case is no label",
       0,
       {BASE, BASE + 0xC, BASE + 0x18},
       0,
       BASE + 0x18,
       JUMP_UNWIND,
       BASE + 8,
       1},
      {"ARM, a case and then BX to one",
       0,
       {BASE, BASE + 0xC, BASE + 0x18},
       1,
       BASE + 0x18,
       JUMP_SVC,
       BASE + 0x20,
       1 + 2 + 4 + 8},
      {"ARM, BX to no label",
       0,
       {BASE, BASE + 0xC, BASE + 0x18},
       1,
       BASE + 0x14,
       JUMP_UNWIND,
       BASE + 0x14,
       1 + 2 + 4},
      {"Thumb, the case is no label",
       1,
       {BASE, BASE + 4, BASE + 0xA},
       BASE + 2,
       BASE + 0xB,
       JUMP_UNWIND,
       BASE + 2,
       1},
      {"Thumb, a case and then BX to one",
       1,
       {BASE, BASE + 4, BASE + 0xA},
       BASE + 4,
       BASE + 0xB,
       JUMP_SVC,
       BASE + 0xE,
       1 + 2 + 4 + 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_testing::Start start = arm_testing::default_start();
    start.thumb = c.thumb;
    start.r[0] = c.r0;
    start.r[2] = c.r2;
    const arm_testing::End got = arm_testing::run_compiled(c.thumb != 0 ? THUMB_CODE : ARM_CODE, {},
                                                           start, true, true, c.labels);
    EXPECT_EQ(got.exit, c.exit);
    EXPECT_EQ(got.r[15], c.pc);
    EXPECT_EQ(got.r[1], c.r1);
    EXPECT_EQ(got.thumb, c.thumb);
  }
}

// A loop closed by a computed jump to its head, ARM and Thumb: through the label table, and,
// with a label far enough away that the function has no table, through the dispatch cache,
// which holds the head from the second jump on.
TEST(ComputedJumps, ALoopThroughTheTableAndThroughTheDispatchCache) {
  const struct {
    const char* name;
    std::uint8_t thumb;
    std::vector<std::uint32_t> code;
  } loops[] = {
      // add r1, r1, #1; cmp r1, #5; movlt pc, r2
      {"ARM", 0, {0xE2811001, 0xE3510005, 0xB1A0F002}},
      // adds r1, #1; cmp r1, #5; bge to the SVC; mov pc, r2
      {"Thumb", 1, {0x3101, 0x2905, 0xDA00, 0x4697}},
  };
  for (const auto& loop : loops) {
    const std::uint32_t unit = loop.thumb != 0 ? 2 : 4;
    const std::set<std::uint32_t> near =
        every_unit(static_cast<std::uint32_t>(loop.code.size()) + 1, unit);
    std::set<std::uint32_t> far = near;
    far.insert(BASE + 0x10000);
    for (const std::set<std::uint32_t>* labels :
         {&near, static_cast<const std::set<std::uint32_t>*>(&far)}) {
      SCOPED_TRACE(std::string(loop.name) + (labels == &far ? ", no table" : ", the table"));
      arm_testing::Start start = default_start_for(loop.thumb);
      start.r[2] = BASE;
      const arm_testing::End want = arm_testing::run_interpreted(loop.code, {}, start);
      const arm_testing::End got =
          arm_testing::run_compiled(loop.code, {}, start, true, true, *labels);
      EXPECT_EQ(arm_testing::differences(want, got), "");
      EXPECT_EQ(got.r[1], 5u);
      EXPECT_EQ(got.exit, JUMP_SVC);
    }
  }
}

}  // namespace
}  // namespace velmor::aot::compiler_x64
