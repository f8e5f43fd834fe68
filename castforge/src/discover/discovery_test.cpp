// The recompiler's discovery: its tags, the relocated set of a module against the executable's
// absent one, code ranges of ARM and Thumb functions, and the guest kernels' code twice alike.
#include "castforge/src/discover/discovery.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "testing/guest/guest_programs.hpp"
#include "velmor-aot/testing/discover/code_builder.hpp"

namespace castforge::discover {
namespace {

namespace fixture = velmor::aot::discover::fixture;
// Lays out small programs word by word from BASE, runs discovery on them and compares the tags,
// blocks, code map and code ranges with values worked out by hand. The hex notes beside the
// emitted words are offsets from BASE that the expectations rely on, so adding or removing a word
// shifts everything after it. image_of leaves the relocated set absent, and a test that needs one
// sets it afterwards. The last test runs discovery twice on larger guest programs and asks for
// equal results.
constexpr std::uint32_t BASE = 0x00100000;

image::CodeImage image_of(const fixture::CodeBuilder& code, std::vector<image::CodeSeed> seeds) {
  return {code.bytes(), code.base(), std::nullopt, std::move(seeds)};
}

// The map is ordered by start, so the expected lists must be written in ascending address order.
std::vector<std::pair<std::uint32_t, std::uint8_t>> tags_of(const Discovery& discovery) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
  for (const auto& [start, f] : discovery.functions) out.emplace_back(start, f.found_by);
  return out;
}

TEST(Discovery, SeedTagsStayAndFindsTakeTheRecompilersTags) {
  fixture::CodeBuilder c(BASE);
  c.bl(BASE + 0x10);  // 0x00: entry
  c.ldr_literal(BASE + 0x28);
  c.word(fixture::BX_LR);
  // Filler that no function should claim: the expected list has no start at 0x0C, 0x24 or 0x2C,
  // and the code map stays 0 at 0x24.
  c.word(0xF0000000);
  c.word(fixture::BX_LR);       // 0x10: called
  c.word(fixture::PUSH_R4_LR);  // 0x14: gap
  c.word(fixture::POP_R4_PC);
  c.word(fixture::BX_LR);  // 0x1C: override
  c.word(fixture::BX_LR);  // 0x20: hint
  c.word(0xF0000000);
  // The load at 0x04 reads this word. Bit 0 marks Thumb, so the function is expected at 0x30 with
  // thumb set to 1, and the word itself is marked 2, data, in the code map.
  c.word(BASE + 0x31);  // 0x28: a Thumb address
  c.word(0xF0000000);
  c.half(fixture::T_BX_LR);  // 0x30
  // 0x1C is seeded twice, with tag 7 and then 8; the first tag is the one that must stay.
  const Discovery d = discover_functions(
      image_of(c, {{BASE, 0}, {BASE + 0x1C, 7}, {BASE + 0x20, 8}, {BASE + 0x1C, 8}}));
  EXPECT_EQ(tags_of(d),
            (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{BASE, 0},
                                                                 {BASE + 0x10, TAG_CALL},
                                                                 {BASE + 0x14, TAG_GAP_SCAN},
                                                                 {BASE + 0x1C, 7},
                                                                 {BASE + 0x20, 8},
                                                                 {BASE + 0x30, TAG_DATA_POINTER}}));
  EXPECT_EQ(d.functions.at(BASE + 0x30).thumb, 1);
  ASSERT_EQ(d.code_map.size(), c.bytes().size());
  EXPECT_EQ(d.code_map[0x28], 2);
  EXPECT_EQ(d.code_map[0x24], 0);
}

TEST(Discovery, RelocatedSetGatesLiteralsAndTableEntries) {
  fixture::CodeBuilder c(BASE);
  c.word(0xF0000000);                            // 0x00: Thumb from the literal only
  c.ldr_literal(BASE + 0x40);                    // 0x04: entry
  c.word(0xE3510003);                            // cmp r1, #3
  const std::uint32_t ldr = c.word(0xE79FF101);  // ldr pc, [pc, r1, lsl #2]
  c.word(0xF0000000);
  const std::uint32_t table = c.here();
  // The targets are 0x50, 0x58, 0x60 and 0x68, one for each pair of NOP and BX LR written below.
  for (std::uint32_t i = 0; i < 4; ++i) c.word(BASE + 0x50 + 8 * i);
  c.pad_to(BASE + 0x40, 0xF0000000);
  // The literal that the load at 0x04 reads: the address of the first word with the Thumb bit set.
  // Nothing else in this program points there, so a function at BASE shows that the literal was
  // followed.
  c.word(BASE | 1);
  c.pad_to(BASE + 0x50, 0xF0000000);
  for (std::uint32_t i = 0; i < 4; ++i) {
    c.word(fixture::NOP);
    c.word(fixture::BX_LR);
  }
  // In ARM state pc reads as the instruction's own address plus 8, so the load at 0x0C indexes
  // from 0x14. The one filler word before the table puts it exactly there.
  ASSERT_EQ(ldr + 8, table);
  struct Case {
    const char* name;
    std::optional<std::set<std::uint32_t>> relocated;
    bool thumb;
    std::uint32_t entries;
  };
  // The sets hold the addresses of the pointer words, not what they point to. Without a set the
  // literal and all four entries count, with an empty one none do, so absent and empty must not be
  // mixed up.
  const Case cases[] = {
      {"absent", std::nullopt, true, 4},
      {"empty", std::set<std::uint32_t>{}, false, 0},
      {"literal and two entries", std::set<std::uint32_t>{BASE + 0x40, table, table + 4}, true, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    image::CodeImage image = image_of(c, {{BASE + 4, 0}});
    image.relocated = k.relocated;
    const Discovery d = discover_functions(image);
    EXPECT_EQ(d.functions.contains(BASE), k.thumb);
    const DiscoveredFunction& f = d.functions.at(BASE + 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(f.blocks.contains(BASE + 0x50 + 8 * i), i < k.entries) << i;
      // A table word that is taken as an entry becomes data, 2; one that is turned down stays
      // unclaimed, 0.
      EXPECT_EQ(d.code_map[table - BASE + 4 * i], i < k.entries ? 2 : 0) << i;
    }
  }
}

TEST(Discovery, CodeRangesAreRunsOfAdjacentInstructions) {
  fixture::CodeBuilder c(BASE);
  c.half(fixture::T_PUSH_LR);    // 0x00
  c.thumb_bl(BASE + 0x20);       // 0x02, 4 bytes
  c.half(0xD100);                // 0x06: bne 0x0A
  c.half(0xE001);                // 0x08: b 0x0E
  c.half(fixture::T_MOVS_R0_0);  // 0x0A
  c.half(fixture::T_POP_PC);     // 0x0C
  c.half(fixture::T_POP_PC);     // 0x0E
  c.pad_to(BASE + 0x20, 0xF0000000);
  c.half(fixture::T_BX_LR);
  c.half(0xF000);  // a prefix at the end: ranges count it as 2 bytes
  // Leaves out 0x0A and 0x0C to make a hole. The four-byte call at 2 reaches 6, so the first run
  // goes on to 0x0A, and the second covers only the halfword at 0x0E.
  DiscoveredFunction thumb{{BASE, BASE + 2, BASE + 6, BASE + 8, BASE + 0xE}, {BASE}, 1, 0};
  EXPECT_EQ(function_code_ranges(c.bytes(), BASE, thumb),
            (std::vector<CodeRange>{{BASE, BASE + 0xA}, {BASE + 0xE, BASE + 0x10}}));
  // The prefix at 0x22 is the last halfword of the code, so there is no second half to read and
  // the range ends at 0x24, not 0x26.
  DiscoveredFunction last{{BASE + 0x20, BASE + 0x22}, {BASE + 0x20}, 1, 0};
  EXPECT_EQ(function_code_ranges(c.bytes(), BASE, last),
            (std::vector<CodeRange>{{BASE + 0x20, BASE + 0x24}}));
  // With thumb 0 each instruction counts as four bytes and the code is not looked at, so the same
  // Thumb bytes serve here.
  DiscoveredFunction arm{{BASE, BASE + 4, BASE + 12}, {BASE}, 0, 0};
  EXPECT_EQ(function_code_ranges(c.bytes(), BASE, arm),
            (std::vector<CodeRange>{{BASE, BASE + 8}, {BASE + 12, BASE + 16}}));

  // Bit 0 of the seed asks for Thumb, while the map key is the address without it. The branch at 6
  // leads to both 8 and 0x0A, and the one at 8 to 0x0E, so the whole stretch up to 0x10 is found
  // and forms one range.
  const Discovery d = discover_functions(image_of(c, {{BASE | 1, 0}}));
  const DiscoveredFunction& found = d.functions.at(BASE);
  EXPECT_EQ(found.instructions, (std::vector<std::uint32_t>{BASE, BASE + 2, BASE + 6, BASE + 8,
                                                            BASE + 0xA, BASE + 0xC, BASE + 0xE}));
  EXPECT_EQ(function_code_ranges(c.bytes(), BASE, found),
            (std::vector<CodeRange>{{BASE, BASE + 0x10}}));
}

TEST(Discovery, GuestKernelsTwiceAlike) {
  using velmor::testing::guest::Isa;
  for (const Isa isa : {Isa::Arm, Isa::Thumb}) {
    const auto bytes = velmor::testing::guest::image(isa);
    const image::CodeImage image{{bytes.begin(), bytes.end()},
                                 velmor::testing::guest::LOAD_ADDRESS,
                                 std::nullopt,
                                 {{velmor::testing::guest::LOAD_ADDRESS, 0}}};
    const Discovery once = discover_functions(image);
    const Discovery twice = discover_functions(image);
    EXPECT_EQ(once.code_map, twice.code_map);
    // Must stop the test on a difference, because the loop below looks up each start in the second
    // result with at(), which throws when it is missing.
    ASSERT_EQ(tags_of(once), tags_of(twice));
    // Two empty results would also be equal, so this makes sure that something was found.
    EXPECT_GT(once.functions.size(), 5u);
    for (const auto& [start, f] : once.functions) {
      EXPECT_EQ(f.instructions, twice.functions.at(start).instructions);
      EXPECT_EQ(f.blocks, twice.functions.at(start).blocks);
      EXPECT_TRUE(f.blocks.contains(start));
    }
  }
}

}  // namespace
}  // namespace castforge::discover
