// The branch classifiers over a table of ARM and Thumb instructions (encodings as the cross
// assembler writes them), then every Thumb halfword with and without a suffix after it, and
// the unconditional ARM space.
#include "velmor-aot/src/discover/classify.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace velmor::aot::discover {
namespace {

// Checks both classifiers in three ways: a table of single encodings with exact results, a sweep
// over each Thumb halfword with several followers, and a random sample of ARM words. The table
// pins targets and operands, while the two sweeps check only rules that can be stated for a whole
// instruction space, such as length, condition and validity. All of them use this base address, so
// expected targets can be written as offsets from it.
constexpr std::uint32_t A = 0x00100000;

// Puts all six fields in one string, so that a single comparison covers the whole result and a
// failure prints both sides in full, with the target in hex.
std::string flow_text(const InsnFlow& f) {
  return fmt::format("kind {} link {} target {:#010x} size {} cond {} length {}",
                     static_cast<int>(f.kind), f.link, f.target, f.size, f.cond, f.length);
}

// The defaults describe an ARM instruction that is executed always: condition 14, length 4, no
// target, link or size. An ARM row can therefore stop at its last unusual field, while a Thumb row
// of one halfword has to write out everything up to the length. The target comes before the link
// here, because more rows need it.
struct Expect {
  FlowKind kind;
  std::uint32_t target = 0;
  std::uint8_t link = 0;
  std::uint32_t size = 0;
  std::uint32_t cond = 14;
  std::uint32_t length = 4;
};

// The address is part of each case because pc-relative targets depend on it, and on its alignment
// where pc is rounded down.
struct ClassifyCase {
  const char* name;
  bool thumb;
  std::uint32_t word;  // ARM word or the first Thumb halfword
  std::optional<std::uint16_t> next;
  std::uint32_t address;
  Expect expect;
};

// Stands for code that ends after the first halfword; ARM rows carry it too, where it is not used.
constexpr std::optional<std::uint16_t> NONE = std::nullopt;

TEST(BranchClassifiers, ArmAndThumbCases) {
  using enum FlowKind;
  // Many rows differ from a neighbour in one field, to show where a rule ends: an index shifted by
  // 2 makes LoadPcTable, one shifted by 3 an IndirectJump. Targets can be traced by hand. For the
  // Thumb pair 0xF000 0xFFFE at A + 0xC, pc is A + 0x10, the prefix adds 0 and the suffix adds
  // 0x7FE * 2 = 0xFFC, which gives A + 0x100C. Targets below address 0 wrap around in 32 bits, as
  // in the far backward BL.
  const ClassifyCase cases[] = {
      // ARM
      {"b forward", false, 0xEA000002, NONE, A, {Branch, A + 0x10}},
      {"bl backward", false, 0xEBFFFFFA, NONE, A + 4, {Branch, A - 0xC, 1}},
      {"beq", false, 0x0A00003E, NONE, A + 8, {Branch, A + 0x108, 0, 0, 0}},
      {"blx with H", false, 0xFB000002, NONE, A + 0xC, {BranchExchange, A + 0x1E, 0, 0, 15}},
      {"pld is plain", false, 0xF5D0F000, NONE, A, {Plain, 0, 0, 0, 15}},
      {"cond 15 all ones", false, 0xFFFFFFFF, NONE, A, {Plain, 0, 0, 0, 15}},
      {"bx lr", false, 0xE12FFF1E, NONE, A, {Return}},
      {"bxeq lr", false, 0x012FFF1E, NONE, A, {Return, 0, 0, 0, 0}},
      {"bx r3", false, 0xE12FFF13, NONE, A, {RegisterBranch, 3}},
      {"blx r3", false, 0xE12FFF33, NONE, A, {RegisterBranch, 3, 1}},
      {"blx lr", false, 0xE12FFF3E, NONE, A, {RegisterBranch, 14, 1}},
      {"svc", false, 0xEF000032, NONE, A, {Supervisor}},
      {"ldr pc, [sp], #4", false, 0xE49DF004, NONE, A, {Return}},
      {"ldr pc, [r0]", false, 0xE590F000, NONE, A, {IndirectJump}},
      {"ldr pc, [r1, #4]", false, 0xE591F004, NONE, A, {IndirectJump}},
      {"ldr pc, [pc, #4]", false, 0xE59FF004, NONE, A, {LoadPcLiteral, A + 12}},
      {"ldr pc, [pc, #-4]", false, 0xE51FF004, NONE, A, {LoadPcLiteral, A + 4}},
      {"ldr pc, [pc], #4", false, 0xE49FF004, NONE, A, {IndirectJump}},
      {"ldr pc, [pc, r0, lsl #2]", false, 0xE79FF100, NONE, A, {LoadPcTable, 0}},
      {"ldr pc, [pc, -r1, lsl #2]", false, 0xE71FF101, NONE, A, {LoadPcTable, 1}},
      {"ldrls pc, [pc, r0, lsl #2]", false, 0x979FF100, NONE, A, {LoadPcTable, 0, 0, 0, 9}},
      {"ldr pc, [pc, r0, lsl #3]", false, 0xE79FF180, NONE, A, {IndirectJump}},
      {"ldr pc, [pc, r0, lsl #2]!", false, 0xE7BFF100, NONE, A, {IndirectJump}},
      {"ldr r0, [pc, #8]", false, 0xE59F0008, NONE, A, {LiteralLoad, A + 16, 0, 4}},
      {"ldrb r1, [pc, #-8]", false, 0xE55F1008, NONE, A, {LiteralLoad, A, 0, 1}},
      {"ldr r0, [pc, #8]!", false, 0xE5BF0008, NONE, A, {LiteralLoad, A + 16, 0, 4}},
      {"ldr r0, [pc], #8", false, 0xE49F0008, NONE, A, {Plain}},
      {"ldr r0, [pc, r1]", false, 0xE79F0001, NONE, A, {Plain}},
      {"str pc, [r0]", false, 0xE580F000, NONE, A, {Plain}},
      {"ldrh r0, [pc, #4]", false, 0xE1DF00B4, NONE, A, {Plain}},
      {"ldrd r0, [pc, #4]", false, 0xE1CF00D4, NONE, A, {Plain}},
      {"ldrh pc, [r0]", false, 0xE1D0F0B0, NONE, A, {Plain}},
      {"pop {r4, pc}", false, 0xE8BD8010, NONE, A, {Return}},
      {"ldm r0, {pc}", false, 0xE8908000, NONE, A, {IndirectJump}},
      {"push {r4, lr}", false, 0xE92D4010, NONE, A, {Plain}},
      {"stm r0, {pc}", false, 0xE8808000, NONE, A, {Plain}},
      {"vldr s0, [pc, #8]", false, 0xED9F0A02, NONE, A, {LiteralLoad, A + 16, 0, 4}},
      {"vldr d1, [pc, #-16]", false, 0xED1F1B04, NONE, A, {LiteralLoad, A - 8, 0, 8}},
      {"vldr from pc rounds pc down", false, 0xED9F0A02, NONE, A + 2, {LiteralLoad, A + 16, 0, 4}},
      {"vldr s0, [r0, #8]", false, 0xED900A02, NONE, A, {Plain}},
      {"mcr", false, 0xEE070FBA, NONE, A, {Plain}},
      {"mov pc, lr", false, 0xE1A0F00E, NONE, A, {Return}},
      {"movs pc, lr", false, 0xE1B0F00E, NONE, A, {Return}},
      {"mov pc, r0", false, 0xE1A0F000, NONE, A, {IndirectJump}},
      {"add pc, pc, r0, lsl #2", false, 0xE08FF100, NONE, A, {AddPcTable}},
      {"adds pc, pc, r0, lsl #2", false, 0xE09FF100, NONE, A, {IndirectJump}},
      {"add pc, r1, r0, lsl #2", false, 0xE081F100, NONE, A, {IndirectJump}},
      {"add pc, pc, #8", false, 0xE28FF008, NONE, A, {IndirectJump}},
      {"sub pc, lr, #4", false, 0xE24EF004, NONE, A, {IndirectJump}},
      {"cmp r0, #3 with Rd 15", false, 0xE350F003, NONE, A, {Plain}},
      {"mul", false, 0xE0000291, NONE, A, {Plain}},
      {"mov r0, r1", false, 0xE1A00001, NONE, A, {Plain}},
      // Thumb
      {"ldr r0, [pc, #8]", true, 0x4802, NONE, A, {LiteralLoad, A + 12, 0, 4, 14, 2}},
      {"ldr from pc rounds pc down", true, 0x4802, NONE, A + 2, {LiteralLoad, A + 12, 0, 4, 14, 2}},
      {"beq", true, 0xD00E, NONE, A + 2, {Branch, A + 0x22, 0, 0, 0, 2}},
      {"bne backward", true, 0xD1DE, NONE, A + 4, {Branch, A - 0x3C, 0, 0, 1, 2}},
      {"condition 14 is undefined", true, 0xDE00, NONE, A, {Invalid, 0, 0, 0, 14, 2}},
      {"svc", true, 0xDF05, NONE, A, {Supervisor, 0, 0, 0, 15, 2}},
      {"b .", true, 0xE7FE, NONE, A + 8, {Branch, A + 8, 0, 0, 14, 2}},
      {"b forward", true, 0xE07E, NONE, A + 0xA, {Branch, A + 0x10A, 0, 0, 14, 2}},
      {"bl", true, 0xF000, 0xFFFE, A + 0xC, {Branch, A + 0x100C, 1, 0, 14, 4}},
      {"bl to a halfword", true, 0xF000, 0xF801, A, {Branch, A + 6, 1, 0, 14, 4}},
      {"bl far back", true, 0xF400, 0xF800, A + 0x14, {Branch, A + 0x18 - 0x400000, 1, 0, 14, 4}},
      {"blx", true, 0xF002, 0xE800, A + 0x10, {BranchExchange, A + 0x2014, 0, 0, 14, 4}},
      {"blx ~3", true, 0xF002, 0xE800, A + 0x12, {BranchExchange, A + 0x2014, 0, 0, 14, 4}},
      {"a prefix at the end", true, 0xF000, NONE, A, {Invalid, 0, 0, 0, 14, 2}},
      {"a prefix before no suffix", true, 0xF000, 0x4770, A, {Invalid, 0, 0, 0, 14, 2}},
      {"a prefix before a prefix", true, 0xF000, 0xF000, A, {Invalid, 0, 0, 0, 14, 2}},
      {"a lone bl suffix", true, 0xF800, 0xF800, A, {Invalid, 0, 0, 0, 14, 2}},
      {"a lone blx suffix", true, 0xE800, NONE, A, {Invalid, 0, 0, 0, 14, 2}},
      {"pop {r4, pc}", true, 0xBD10, NONE, A, {Return, 0, 0, 0, 14, 2}},
      {"bx lr", true, 0x4770, NONE, A, {Return, 0, 0, 0, 14, 2}},
      {"blx lr", true, 0x47F0, NONE, A, {RegisterBranch, 14, 1, 0, 14, 2}},
      {"bx r3", true, 0x4718, NONE, A, {RegisterBranch, 3, 0, 0, 14, 2}},
      {"blx r3", true, 0x4798, NONE, A, {RegisterBranch, 3, 1, 0, 14, 2}},
      {"mov pc, lr", true, 0x46F7, NONE, A, {Return, 0, 0, 0, 14, 2}},
      {"add pc, r0", true, 0x4487, NONE, A, {IndirectJump, 0, 0, 0, 14, 2}},
      {"mov pc, r0", true, 0x4687, NONE, A, {IndirectJump, 0, 0, 0, 14, 2}},
      {"cmp pc, r0", true, 0x4587, NONE, A, {IndirectJump, 0, 0, 0, 14, 2}},
      {"push {r4, lr}", true, 0xB510, NONE, A, {Plain, 0, 0, 0, 14, 2}},
      {"movs r0, #1", true, 0x2001, NONE, A, {Plain, 0, 0, 0, 14, 2}},
  };
  for (const ClassifyCase& c : cases) {
    // Names the row in a failure message, since the loop runs all rows through the same check.
    SCOPED_TRACE(fmt::format("{} {}", c.thumb ? "Thumb" : "ARM", c.name));
    const InsnFlow got =
        c.thumb ? classify_thumb_insn(static_cast<std::uint16_t>(c.word), c.next, c.address)
                : classify_arm_insn(c.word, c.address);
    const Expect& e = c.expect;
    // The expectation is put into the field order of InsnFlow, link before target, and printed by
    // the same function as the result, so equal texts mean equal fields.
    EXPECT_EQ(flow_text(got),
              flow_text(InsnFlow{e.kind, e.link, e.target, e.size, e.cond, e.length}));
  }
}

// What the length and Invalid rules say of a first halfword h and what follows it.
bool is_prefix(std::uint32_t h) {
  // The top five bits 11110: the first half of a BL or BLX pair.
  return (h >> 11) == 30;
}
bool is_suffix(std::uint32_t h) {
  // 29 ends a BLX and 31 ends a BL; either one is valid only straight after a prefix.
  return (h >> 11) == 29 || (h >> 11) == 31;
}

TEST(BranchClassifiers, EveryThumbHalfwordKeepsTheLengthAndInvalidRules) {
  // One follower for each way a prefix can go on: the code ends, a BL suffix, a BLX suffix, an
  // ordinary instruction (BX lr), and a second prefix.
  const std::optional<std::uint16_t> followers[] = {std::nullopt, 0xF800, 0xE800, 0x4770, 0xF000};
  // The counter is wider than a halfword on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
  // the loop would not end.
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    for (const std::optional<std::uint16_t> next : followers) {
      const InsnFlow f = classify_thumb_insn(static_cast<std::uint16_t>(h), next, A);
      // A pair needs both halves. The test for a present follower has to come before it is read.
      const bool pair = is_prefix(h) && next && is_suffix(*next);
      // The three invalid groups are condition 14 in the conditional branch space, a suffix on its
      // own, and a prefix without its suffix. These are worked out from the bits alone, apart from
      // the classifier's own switch.
      const bool invalid = (h & 0xFF00) == 0xDE00 || is_suffix(h) || (is_prefix(h) && !pair);
      // A halfword that is not a prefix must keep length 2 even when a suffix follows; otherwise a
      // walk through the code would step over an instruction.
      EXPECT_EQ(f.length, pair ? 4u : 2u) << std::hex << h;
      EXPECT_EQ(f.kind == FlowKind::Invalid, invalid) << std::hex << h;
      // Only the 0xD000 group has a condition field. SVC lies in that group, so it reports 15, and
      // the undefined 0xDExx reports 14 like the unconditional rest.
      EXPECT_EQ(f.cond, (h & 0xF000) == 0xD000 ? (h >> 8) & 15 : 14u) << std::hex << h;
      // EXPECT does not stop the test, so this leaves after the first bad input instead of
      // printing thousands of failures.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Every unconditional ARM word is Plain but BLX immediate; every word keeps its condition field.
TEST(BranchClassifiers, TheUnconditionalArmSpaceIsPlainButBlx) {
  // With a fixed seed the engine gives the same words on each run, so a failure can be repeated.
  std::mt19937 engine(0xC1A5);
  for (int i = 0; i < 200000; ++i) {
    // The engine's result type may be wider than 32 bits, though its values are not.
    const std::uint32_t word = static_cast<std::uint32_t>(engine());
    const InsnFlow f = classify_arm_insn(word, A);
    EXPECT_EQ(f.cond, word >> 28);
    EXPECT_EQ(f.length, 4u);
    // About one word in sixteen gets here, some 12500 of the 200000, and about an eighth of those
    // are BLX.
    if (word >> 28 == 15) {
      // Bits 25-27 equal to 101 mark the BLX immediate. Bit 24 is left out of the mask, because
      // there it is part of the target and must not change the kind.
      EXPECT_EQ(f.kind,
                (word & 0x0E000000) == 0x0A000000 ? FlowKind::BranchExchange : FlowKind::Plain)
          << std::hex << word;
    }
    // The ARM classifier has no invalid result: a word that no rule takes is Plain, so only Thumb
    // code can yield Invalid.
    EXPECT_NE(f.kind, FlowKind::Invalid) << std::hex << word;
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace velmor::aot::discover
