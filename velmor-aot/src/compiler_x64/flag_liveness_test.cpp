// The flags an instruction's code leaves unmade: what its block overwrites before reading, never
// across a label, a way out, a condition or the interpreter; and Thumb code that sets flags
// which a compare overwrites, compiled smaller and ending as the interpreter ends.
#include "velmor-aot/src/compiler_x64/flag_liveness.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "velmor-aot/src/compiler_x64/function_translation.hpp"
#include "velmor-aot/testing/compiler_x64/arm_run_test_support.hpp"
#include "velmor-aot/testing/discover/code_builder.hpp"

namespace velmor::aot::compiler_x64 {
namespace {

using discover::fixture::CodeBuilder;

constexpr std::uint32_t AT = 0x00100000;

struct LivenessCase {
  const char* name;
  bool thumb;
  std::vector<std::uint32_t> code;    // words, or halfwords with `thumb`
  std::vector<std::uint32_t> labels;  // by index into `code`
  std::vector<std::uint8_t> dead;
};

TEST(FlagLiveness, WhatTheBlockOverwritesBeforeReadingIsDead) {
  const LivenessCase cases[] = {
      // adds; adds; cmp; bne: the first two make nothing the branch reads.
      {"thumb adds before a compare", true, {0x3001, 0x1C49, 0x4288, 0xD1FB}, {}, {15, 15, 0, 0}},
      // movs writes N Z only: the C of the adds lives on to the adcs, which writes V.
      {"thumb movs keeps C for an adc", true, {0x1C40, 0x2100, 0x4148, 0xDF00}, {}, {13, 13, 0, 0}},
      // lsls #0 writes N Z, lsrs #1 writes C as well; the adcs reads C.
      {"thumb shifts and the carry", true, {0x0008, 0x0848, 0x4148, 0xDF00}, {}, {15, 13, 0, 0}},
      // A label on the compare: the adds before it makes every flag.
      {"thumb label", true, {0x3001, 0x4288, 0xDF00}, {1}, {0, 0, 0}},
      // A load between writes reads nothing; a push without registers goes to the interpreter.
      {"thumb load", true, {0x3001, 0x6808, 0x2800, 0xDF00}, {}, {15, 15, 0, 0}},
      {"thumb empty push", true, {0x3001, 0xB400, 0x2800, 0xDF00}, {}, {0, 15, 0, 0}},
      // bx lr leaves: its flags are the caller's.
      {"thumb return", true, {0x3001, 0x4770}, {}, {0, 0}},
      // adds, subs, cmp in ARM; then a conditional mov reads them.
      {"arm subs before cmp",
       false,
       {0xE2900001, 0xE2511001, 0xE1500001, 0x13A00001, 0xEF000000},
       {},
       {15, 15, 0, 0, 0}},
      // ands writes N Z and may keep C; the conditional add reads all; mul without S writes none.
      {"arm logical and conditions",
       false,
       {0xE2100001, 0xE0000190, 0x03A00002, 0xEF000000},
       {},
       {0, 0, 0, 0}},
      // movs r0, r0, rrx reads C and keeps V; the adds before it makes N Z for nothing.
      {"arm rrx", false, {0xE2900001, 0xE1B00060, 0xEF000000}, {}, {12, 0, 0}},
      // ldr r0, [r1, r2, rrx] reads C between the adds and the compare.
      {"arm load with rrx",
       false,
       {0xE2900001, 0xE7910062, 0xE1500001, 0xEF000000},
       {},
       {13, 15, 0, 0}},
  };
  for (const LivenessCase& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuilder b(AT);
    std::vector<std::uint32_t> owned;
    for (const std::uint32_t unit : c.code) {
      owned.push_back(c.thumb ? b.half(static_cast<std::uint16_t>(unit)) : b.word(unit));
    }
    std::set<std::uint32_t> labels{AT};
    for (const std::uint32_t index : c.labels) labels.insert(owned[index]);
    const discover::CodeSegment text{b.bytes(), b.base()};
    EXPECT_EQ(dead_flags_after(text, owned, labels, c.thumb), c.dead);
  }
}

std::size_t thumb_code_size(const std::vector<std::uint16_t>& halves) {
  CodeBuilder b(AT);
  CompileJob job;
  job.start = AT;
  for (const std::uint16_t half : halves) job.owned.push_back(b.half(half));
  job.labels = {AT};
  job.thumb = 1;
  const discover::CodeSegment text{b.bytes(), b.base()};
  return compile_aot_function(text, {}, 0, AT, job, {}).code.size();
}

// A loop step as gcc writes it in Thumb: adds before the compare and the branch. With the flags of
// the adds left unmade the compare costs its own few bytes, not another flag sequence, and the
// code ends as the interpreter ends.
TEST(FlagLiveness, ThumbAddsBeforeACompareMakeNoFlags) {
  constexpr std::uint16_t SVC = 0xDF00;
  const std::size_t alone = thumb_code_size({0x3001, SVC});             // adds r0, #1
  const std::size_t compared = thumb_code_size({0x3001, 0x4288, SVC});  // then cmp r0, r1
  EXPECT_LT(compared, alone + 24) << alone << " " << compared;

  using namespace arm_testing;
  const std::vector<std::uint32_t> code = {0x3001, 0x1C49, 0x1892, 0x4288, 0x4148};
  Start start = default_start();  // adds r0, #1; adds r1, r1, #1; adds r2, r2, r2; cmp; adcs
  start.thumb = 1;
  EXPECT_EQ(differences(run_interpreted(code, {}, start), run_compiled(code, {}, start)), "");
}

}  // namespace
}  // namespace velmor::aot::compiler_x64
