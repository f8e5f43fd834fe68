// The discovery engine over small laid-out images: calls and returns, conditional forms, both
// kinds of jump table, literals with and without a relocated set, Thumb calls at the end of the
// code, the gap sweep and the splitting of a large function.
#include "velmor-aot/src/discover/discovery_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "velmor-aot/testing/discover/code_builder.hpp"

namespace velmor::aot::discover {
namespace {

using fixture::CodeBuilder;
using namespace fixture;  // NOLINT(google-build-using-namespace): the encodings

constexpr std::uint32_t BASE = 0x00100000;
constexpr std::uint8_t ENTRY_TAG = 0;
constexpr std::uint8_t CALL_TAG = 1;
constexpr std::uint8_t DATA_TAG = 2;
constexpr std::uint8_t GAP_TAG = 6;
constexpr std::uint8_t HINT_TAG = 8;

struct Discovered {
  std::vector<std::uint8_t> code;
  EngineResult result;
};

Discovered engine_discover(const CodeBuilder& code, std::vector<DiscoverySeed> seeds,
                           const std::optional<std::set<std::uint32_t>>& relocated = std::nullopt) {
  Discovered run{code.bytes(), {}};
  run.result =
      run_discovery({.code = run.code,
                     .base = code.base(),
                     .seeds = seeds,
                     .relocated = relocated ? &*relocated : nullptr,
                     .tags = {.call = CALL_TAG, .data_pointer = DATA_TAG, .gap_scan = GAP_TAG}});
  return run;
}

std::vector<std::uint32_t> engine_starts(const EngineResult& result) {
  std::vector<std::uint32_t> out;
  for (const EngineFunction& function : result.functions) out.push_back(function.start);
  return out;
}

const EngineFunction* engine_find(const EngineResult& result, std::uint32_t start) {
  for (const EngineFunction& function : result.functions) {
    if (function.start == start) return &function;
  }
  return nullptr;
}

// Throws when there is none, which fails the test.
const EngineFunction& engine_function(const EngineResult& result, std::uint32_t start) {
  const EngineFunction* function = engine_find(result, start);
  if (function == nullptr) throw std::out_of_range("no function starts there");
  return *function;
}

bool has_block(const EngineFunction& function, std::uint32_t address) {
  return std::ranges::binary_search(function.blocks, address);
}

std::vector<std::uint32_t> engine_span(std::uint32_t from, std::uint32_t count,
                                       std::uint32_t step) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(from + i * step);
  return out;
}

std::uint8_t engine_map(const EngineResult& result, std::uint32_t address) {
  return result.code_map.at(address - BASE);
}

TEST(DiscoveryEngine, CallsReturnsAndConditionalForms) {
  CodeBuilder c(BASE);
  const std::uint32_t callee = BASE + 0x40;
  const std::uint32_t outside = BASE + 0x10000;
  c.bl(callee);                               // 0x00: return block at 0x04
  c.word(BXNE_LR);                            // 0x04: conditional, goes on
  c.word(POPNE_R4_PC);                        // 0x08: conditional, goes on
  c.bl(outside);                              // 0x0C: queues nothing, block at 0x10
  c.word(SVC_0);                              // 0x10: block at 0x14
  c.b(BASE + 0x20, 1);                        // 0x14: bne: a block, goes on
  c.word(BX_LR);                              // 0x18: ends
  c.word(0xF7F000F0);                         // 0x1C: never reached, no gap start
  c.word(MOVNE_R0_1);                         // 0x20
  c.word(POP_R4_PC);                          // 0x24: ends
  c.pad_to(callee, 0xE3A00000 | 0xF0000000);  // cond 15, never a gap start
  c.word(PUSH_R4_LR);                         // 0x40
  c.word(POP_R4_PC);

  const Discovered run = engine_discover(c, {{BASE, ENTRY_TAG}});
  ASSERT_EQ(engine_starts(run.result), (std::vector<std::uint32_t>{BASE, callee}));
  const EngineFunction& entry = engine_function(run.result, BASE);
  std::vector<std::uint32_t> want = engine_span(BASE, 7, 4);
  want.push_back(BASE + 0x20);
  want.push_back(BASE + 0x24);
  EXPECT_EQ(entry.instructions, want);
  EXPECT_EQ(entry.blocks,
            (std::vector<std::uint32_t>{BASE, BASE + 4, BASE + 0x10, BASE + 0x14, BASE + 0x20}));
  EXPECT_EQ(entry.tag, ENTRY_TAG);
  EXPECT_EQ(entry.thumb, 0);
  const EngineFunction& called = engine_function(run.result, callee);
  EXPECT_EQ(called.tag, CALL_TAG);
  EXPECT_EQ(called.instructions, engine_span(callee, 2, 4));
  EXPECT_EQ(engine_map(run.result, BASE + 0x18), MAP_CODE);
  EXPECT_EQ(engine_map(run.result, BASE + 0x1C), MAP_UNCLAIMED);
}

TEST(DiscoveryEngine, AddressTableTakesTheCountOfTheCompareBeforeIt) {
  for (const bool with_cmp : {true, false}) {
    SCOPED_TRACE(with_cmp ? "cmp r1, #5" : "no cmp");
    CodeBuilder c(BASE);
    c.word(with_cmp ? 0xE3510005 : NOP);                  // cmp r1, #5
    const std::uint32_t table_insn = c.word(0x979FF101);  // ldrls pc, [pc, r1, lsl #2]
    c.word(BX_LR);                                        // default: falls through here
    const std::uint32_t table = c.here();
    const std::uint32_t cases = table + 12 * 4;
    for (std::uint32_t i = 0; i < 8; ++i) c.word(cases + 8 * i);
    c.word(0x00000004);  // not an address in the code: ends an unbounded table
    c.pad_to(cases);
    for (std::uint32_t i = 0; i < 8; ++i) {
      c.word(NOP);
      c.word(BX_LR);
    }
    const Discovered run = engine_discover(c, {{BASE, ENTRY_TAG}});
    const EngineFunction& f = engine_function(run.result, BASE);
    const std::uint32_t taken = with_cmp ? 6 : 8;
    std::set<std::uint32_t> blocks{BASE};
    for (std::uint32_t i = 0; i < taken; ++i) blocks.insert(cases + 8 * i);
    EXPECT_EQ(f.blocks, std::vector<std::uint32_t>(blocks.begin(), blocks.end()));
    for (std::uint32_t i = 0; i < 9; ++i) {
      EXPECT_EQ(engine_map(run.result, table + 4 * i), i < taken ? MAP_DATA : MAP_UNCLAIMED) << i;
    }
    EXPECT_EQ(engine_map(run.result, table_insn + 4), MAP_CODE);
  }
}

// ldr r3, [pc, #n] (the table); mov ip, r3; movs r5, ip ...; cmp r2, #2; bhi; lsls r2, r2, #2;
// ldr r2, [r5, r2]; mov pc, r2: the three cases become blocks of the Thumb function, the
// table data; a copy the backward reading cannot follow, or another form, finds nothing.
TEST(DiscoveryEngine, ThumbRegisterTableFollowsTheBaseToItsLiteral) {
  const struct {
    const char* name;
    std::uint16_t copy;  // between the literal load and the table jump
    std::uint16_t compare;
    bool found;
  } rows[] = {
      {"through mov and movs", 0x0025, 0x2A02, true},            // movs r5, r4
      {"a base written by an addition", 0x1925, 0x2A02, false},  // adds r5, r4, r4
      {"another compare register", 0x0025, 0x2B02, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CodeBuilder c(BASE);
    c.word(BX_LR);
    const std::uint32_t start = c.here();
    c.half(0x4B06);  // ldr r3, [pc, #24]
    c.half(0x469C);  // mov ip, r3
    c.half(0x4664);  // mov r4, ip
    c.half(row.copy);
    c.half(row.compare);
    c.half(0xD805);                             // bhi
    c.half(0x0092);                             // lsls r2, r2, #2
    c.half(0x58AA);                             // ldr r2, [r5, r2]
    const std::uint32_t jump = c.half(0x4697);  // mov pc, r2
    c.half(0x4770);                             // the default: bx lr
    c.pad_to(start + 28);
    const std::uint32_t literal = c.word(0);
    const std::uint32_t table = c.here();
    const std::uint32_t cases = table + 16;
    for (std::uint32_t i = 0; i < 3; ++i) c.word(cases + 4 * i);
    c.word(0);
    for (std::uint32_t i = 0; i < 3; ++i) {
      c.half(0x3001);  // adds r0, #1
      c.half(0x4770);  // bx lr
    }
    std::vector<std::uint8_t> code = c.bytes();
    for (int i = 0; i < 4; ++i)
      code[literal - BASE + i] = static_cast<std::uint8_t>(table >> (8 * i));
    Discovered run{code, {}};
    run.result =
        run_discovery({.code = run.code,
                       .base = BASE,
                       .seeds = std::vector<DiscoverySeed>{{start | 1, ENTRY_TAG}},
                       .relocated = nullptr,
                       .tags = {.call = CALL_TAG, .data_pointer = DATA_TAG, .gap_scan = GAP_TAG},
                       .tables = {},
                       .tables_base = 0});
    const EngineFunction& f = engine_function(run.result, start);
    EXPECT_TRUE(f.thumb);
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(has_block(f, cases + 4 * i), row.found) << i;
      EXPECT_EQ(engine_map(run.result, table + 4 * i) == MAP_DATA, row.found) << i;
    }
    EXPECT_EQ(engine_map(run.result, jump), MAP_CODE);
  }
}

// The same table jump with the table in the read-only bytes beside the code, its entries also
// seeded as the data pointers they are (one at a halfword that is not word-aligned): the cases
// become blocks of the Thumb function and none an ARM function; without those bytes the cases
// are not found, and the aligned data pointers are walked as ARM code, as before.
TEST(DiscoveryEngine, ThumbRegisterTableInTheReadOnlyBytes) {
  constexpr std::uint32_t RODATA = 0x00200000;
  for (const bool with_rodata : {true, false}) {
    SCOPED_TRACE(with_rodata ? "with the read-only bytes" : "without them");
    CodeBuilder c(BASE);
    c.word(BX_LR);
    const std::uint32_t start = c.here();
    c.half(0x4D03);  // ldr r5, [pc, #12]
    c.half(0x2A02);  // cmp r2, #2
    c.half(0xD805);  // bhi
    c.half(0x0092);  // lsls r2, r2, #2
    c.half(0x58AA);  // ldr r2, [r5, r2]
    c.half(0x4697);  // mov pc, r2
    c.half(0x4770);  // the default: bx lr
    c.half(0);
    c.word(RODATA);  // the literal: the table's address
    const std::vector<std::uint32_t> cases{c.here(), c.here() + 6, c.here() + 12};
    for (int i = 0; i < 3; ++i) {
      c.half(0x3001);  // adds r0, #1
      c.half(0x3001);  // adds r0, #1
      c.half(0x4770);  // bx lr
    }
    std::vector<std::uint8_t> rodata;
    std::vector<DiscoverySeed> seeds{{start | 1, ENTRY_TAG}};
    for (const std::uint32_t at : cases) {
      for (int i = 0; i < 4; ++i) rodata.push_back(static_cast<std::uint8_t>(at >> (8 * i)));
      seeds.push_back({at, DATA_TAG});
    }
    Discovered run{c.bytes(), {}};
    EngineInput input{.code = run.code,
                      .base = BASE,
                      .seeds = seeds,
                      .relocated = nullptr,
                      .tags = {.call = CALL_TAG, .data_pointer = DATA_TAG, .gap_scan = GAP_TAG},
                      .tables = {},
                      .tables_base = 0};
    if (with_rodata) {
      input.tables = rodata;
      input.tables_base = RODATA;
    }
    run.result = run_discovery(input);
    const EngineFunction& f = engine_function(run.result, start);
    for (const std::uint32_t at : cases) {
      EXPECT_EQ(has_block(f, at), with_rodata) << std::hex << at;
      const bool arm_start = engine_find(run.result, at) != nullptr;
      EXPECT_EQ(arm_start, !with_rodata && (at & 2) == 0) << std::hex << at;
    }
  }
}

// gcc's form of the table jump loads the table's base between the BHI and the LSLS; a load there
// of the index register is no table jump.
TEST(DiscoveryEngine, ThumbRegisterTableWithItsBaseLoadedAfterTheCompare) {
  const struct {
    const char* name;
    std::vector<std::uint16_t> loads;  // between the BHI and the LSLS
    bool found;
  } rows[] = {
      {"the base", {0x4B02}, true},                                 // ldr r3, [pc, #8]
      {"another register, then the base", {0x4C03, 0x4B02}, true},  // ldr r4; ldr r3
      {"the index register", {0x4802}, false},                      // ldr r0, [pc, #8]
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CodeBuilder c(BASE);
    c.word(BX_LR);
    const std::uint32_t start = c.here();
    c.half(0xB510);  // push {r4, lr}
    c.half(0x2802);  // cmp r0, #2
    // bhi to the default, over the loads and the jump
    c.half(static_cast<std::uint16_t>(0xD802 + row.loads.size()));
    for (const std::uint16_t load : row.loads) c.half(load);
    c.half(0x0080);  // lsls r0, r0, #2
    c.half(0x581B);  // ldr r3, [r3, r0]
    c.half(0x469F);  // mov pc, r3
    c.half(0xBD10);  // the default: pop {r4, pc}
    while ((c.here() & 3) != 0) c.half(0);
    const std::uint32_t literal = c.here();
    c.word(0);
    c.word(0);
    const std::uint32_t table = c.here();
    const std::uint32_t cases = table + 12;
    for (std::uint32_t i = 0; i < 3; ++i) c.word(cases + 4 * i);
    for (std::uint32_t i = 0; i < 3; ++i) {
      c.half(0x3001);  // adds r0, #1
      c.half(0xBD10);  // pop {r4, pc}
    }
    std::vector<std::uint8_t> code = c.bytes();
    // Every load reads one of the two literal words; both hold the table's address.
    for (std::uint32_t w = 0; w < 2; ++w) {
      for (std::uint32_t i = 0; i < 4; ++i) {
        code[literal - BASE + 4 * w + i] = static_cast<std::uint8_t>(table >> (8 * i));
      }
    }
    for (std::uint32_t i = 0; i < row.loads.size(); ++i) {
      const std::uint32_t at = start + 6 + 2 * i;
      const std::uint32_t read = ((at + 4) & ~3u) + (row.loads[i] & 0xFFu) * 4;
      ASSERT_TRUE(read == literal || read == literal + 4) << i;
    }
    Discovered run{code, {}};
    run.result =
        run_discovery({.code = run.code,
                       .base = BASE,
                       .seeds = std::vector<DiscoverySeed>{{start | 1, ENTRY_TAG}},
                       .relocated = nullptr,
                       .tags = {.call = CALL_TAG, .data_pointer = DATA_TAG, .gap_scan = GAP_TAG},
                       .tables = {},
                       .tables_base = 0});
    const EngineFunction& f = engine_function(run.result, start);
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(has_block(f, cases + 4 * i), row.found) << i;
      EXPECT_EQ(engine_map(run.result, table + 4 * i) == MAP_DATA, row.found) << i;
    }
  }
}

TEST(DiscoveryEngine, AddressTableEntriesSwitchingToThumbAreDataPointers) {
  CodeBuilder c(BASE);
  c.word(0xE3500001);  // cmp r0, #1
  c.word(0xE79FF100);  // ldr pc, [pc, r0, lsl #2]
  c.word(0xF0000000);
  const std::uint32_t thumb = BASE + 0x20;
  c.word(thumb | 1);
  c.word(BASE + 0x1A);  // bit 1 set: passed over
  c.pad_to(thumb);
  c.half(T_MOVS_R0_0);
  c.half(T_BX_LR);
  const Discovered run = engine_discover(c, {{BASE, ENTRY_TAG}});
  ASSERT_EQ(engine_starts(run.result), (std::vector<std::uint32_t>{BASE, thumb}));
  EXPECT_EQ(engine_function(run.result, thumb).tag, DATA_TAG);
  EXPECT_EQ(engine_function(run.result, thumb).thumb, 1);
  EXPECT_EQ(engine_function(run.result, BASE).instructions, engine_span(BASE, 2, 4));
}

TEST(DiscoveryEngine, BranchTableEndsAtTheFirstWordThatIsNotABranch) {
  for (const std::uint32_t add : {0xE08FF100u, 0x308FF100u}) {  // add / addlo pc, pc, r0, lsl #2
    SCOPED_TRACE(add);
    CodeBuilder c(BASE);
    c.word(add);
    const std::uint32_t targets = BASE + 0x40;
    std::vector<std::uint32_t> branches;
    for (std::uint32_t i = 0; i < 3; ++i) branches.push_back(c.b(targets + 8 * i));
    const std::uint32_t mov = c.word(0xE3A00000);  // mov r0, #0 ends the table
    c.pad_to(targets, 0xF0000000);
    for (std::uint32_t i = 0; i < 3; ++i) {
      c.word(NOP);
      c.word(BX_LR);
    }
    const Discovered run = engine_discover(c, {{BASE, ENTRY_TAG}});
    const EngineFunction& f = engine_function(run.result, BASE);
    std::set<std::uint32_t> blocks(branches.begin(), branches.end());
    blocks.insert(BASE);
    for (std::uint32_t i = 0; i < 3; ++i) blocks.insert(targets + 8 * i);
    EXPECT_EQ(f.blocks, std::vector<std::uint32_t>(blocks.begin(), blocks.end()));
    EXPECT_FALSE(std::binary_search(f.instructions.begin(), f.instructions.end(), mov));
    EXPECT_EQ(f.instructions.size(), 1u + 3u + 6u);
  }
}

// The division helpers' jump into unrolled steps: ADD pc, pc, Rm, LSL #2 before straight code
// that holds no branch. Conditional or not, the walk goes on after it and every instruction up
// to the end of the run is a block, for the jump can land on any of them.
TEST(DiscoveryEngine, AStraightTableMakesEveryInstructionAfterItABlock) {
  for (const std::uint32_t add : {0xE08FF103u, 0x108FF103u}) {  // add / addne pc, pc, r3, lsl #2
    SCOPED_TRACE(add);
    CodeBuilder c(BASE);
    c.word(0xE2533001);  // subs r3, r3, #1
    const std::uint32_t jump = c.word(add);
    c.word(NOP);
    std::vector<std::uint32_t> steps;
    for (std::uint32_t i = 0; i < 4; ++i) {
      steps.push_back(c.word(0xE1500F81 - 0x80 * i));  // cmp r0, r1, lsl #(31 - i)
      steps.push_back(c.word(0xE0A22002));             // adc r2, r2, r2
      steps.push_back(c.word(0x20400F81 - 0x80 * i));  // subcs r0, r0, r1, lsl #(31 - i)
    }
    const std::uint32_t back = c.word(BX_LR);
    const std::uint32_t after = c.word(0xE3A00000);  // mov r0, #0: no longer the run
    const Discovered run = engine_discover(c, {{BASE, ENTRY_TAG}});
    const EngineFunction& f = engine_function(run.result, BASE);
    std::vector<std::uint32_t> blocks{BASE};
    for (std::uint32_t a = jump + 4; a <= back; a += 4) blocks.push_back(a);
    EXPECT_EQ(f.blocks, blocks);
    EXPECT_EQ(f.instructions, engine_span(BASE, (back - BASE) / 4 + 1, 4));
    EXPECT_FALSE(std::ranges::binary_search(f.instructions, after));
  }
}

// LDR r0, [pc, #x] of the word 0x00100001, and a relocated word the walk never reads.
struct LiteralImage {
  CodeBuilder code{BASE};
  std::uint32_t literal = 0;
  std::uint32_t patched = 0;
};

LiteralImage literal_image() {
  LiteralImage image;
  CodeBuilder& c = image.code;
  c.word(0xF0000000);  // 0x00100000: Thumb code only when the literal says so
  c.ldr_literal(BASE + 0x20);
  c.word(BX_LR);
  c.pad_to(BASE + 0x20, 0xF0000000);
  image.literal = c.word(BASE | 1);
  image.patched = c.word(PUSH_R4_LR);
  c.word(POP_R4_PC);
  return image;
}

TEST(DiscoveryEngine, LiteralCodeAddressesDependOnTheRelocatedSet) {
  struct Case {
    const char* name;
    std::optional<std::set<std::uint32_t>> relocated;
    bool thumb_function;
  };
  const LiteralImage image = literal_image();
  const Case cases[] = {
      {"executable: no set", std::nullopt, true},
      {"module: empty set", std::set<std::uint32_t>{}, false},
      {"module: literal listed", std::set<std::uint32_t>{image.literal, image.patched}, true},
      {"module: other words only", std::set<std::uint32_t>{image.patched}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Discovered run = engine_discover(image.code, {{BASE + 4, ENTRY_TAG}}, c.relocated);
    EXPECT_EQ(engine_map(run.result, image.literal), MAP_DATA);
    EXPECT_EQ(engine_find(run.result, BASE) != nullptr, c.thumb_function);
    if (c.thumb_function) {
      EXPECT_EQ(engine_function(run.result, BASE).thumb, 1);
      EXPECT_EQ(engine_function(run.result, BASE).tag, DATA_TAG);
    }
    // A relocated word is data: the gap sweep does not take the push there.
    const bool patched_is_data = c.relocated && c.relocated->contains(image.patched);
    EXPECT_EQ(engine_map(run.result, image.patched), patched_is_data ? MAP_DATA : MAP_CODE);
    EXPECT_EQ(engine_find(run.result, image.patched) != nullptr, !patched_is_data);
  }
}

TEST(DiscoveryEngine, CodeWinsOverData) {
  CodeBuilder c(BASE);
  c.ldr_literal(BASE + 4);  // reads the word of the next instruction, already code by then?
  c.word(BX_LR);
  const std::uint32_t literal_first = c.here();
  c.ldr_literal(BASE);  // reads its own function's first word: code, not marked
  c.word(BX_LR);
  const Discovered run = engine_discover(c, {{BASE, ENTRY_TAG}, {literal_first, HINT_TAG}});
  // The first walk marks BASE + 4 as data before it reaches it and stops there.
  EXPECT_EQ(engine_function(run.result, BASE).instructions, std::vector<std::uint32_t>{BASE});
  EXPECT_EQ(engine_map(run.result, BASE + 4), MAP_DATA);
  EXPECT_EQ(engine_map(run.result, BASE), MAP_CODE);
  EXPECT_EQ(engine_function(run.result, literal_first).instructions,
            engine_span(literal_first, 2, 4));
}

TEST(DiscoveryEngine, ThumbCallsAndAPrefixAtTheEnd) {
  CodeBuilder c(BASE);
  c.blx(BASE + 0x10);  // ARM entry calls Thumb code
  c.word(BX_LR);
  c.pad_to(BASE + 0x10, 0xF0000000);
  const std::uint32_t thumb = c.here();
  c.half(T_PUSH_LR);
  const std::uint32_t call = c.thumb_bl(BASE + 0x20);
  c.half(T_POP_PC);
  c.pad_to(BASE + 0x20, 0xF0000000);
  const std::uint32_t last = c.here();
  c.half(T_MOVS_R0_0);
  c.half(0xF000);  // a BL prefix and then the end of the code
  const Discovered run = engine_discover(c, {{BASE, ENTRY_TAG}});
  ASSERT_EQ(engine_starts(run.result), (std::vector<std::uint32_t>{BASE, thumb, last}));
  const EngineFunction& t = engine_function(run.result, thumb);
  EXPECT_EQ(t.thumb, 1);
  EXPECT_EQ(t.instructions, (std::vector<std::uint32_t>{thumb, call, call + 4}));
  EXPECT_EQ(t.blocks, (std::vector<std::uint32_t>{thumb, call + 4}));
  EXPECT_EQ(engine_map(run.result, call + 2), MAP_CODE);
  const EngineFunction& end = engine_function(run.result, last);
  EXPECT_EQ(end.thumb, 1);
  EXPECT_EQ(end.instructions, std::vector<std::uint32_t>{last});
  EXPECT_EQ(engine_map(run.result, last + 2), MAP_UNCLAIMED);
}

TEST(DiscoveryEngine, SeedsDropMisalignedArmAndUndecodableStarts) {
  CodeBuilder c(BASE);
  c.word(0x47702000);  // thumb: movs r0, #0; bx lr
  c.half(0xF800);      // a lone BL suffix
  c.half(T_BX_LR);
  const Discovered run = engine_discover(c, {{BASE + 2, HINT_TAG},
                                             {BASE + 3, HINT_TAG},
                                             {BASE + 1, HINT_TAG},
                                             {BASE, ENTRY_TAG},
                                             {BASE + 5, HINT_TAG},
                                             {BASE + 0x1001, HINT_TAG}});
  // 0x00100002 dropped; 0x00100003 is Thumb at 0x00100002; the ARM seed for BASE comes after
  // the Thumb one and is skipped; the lone suffix gives no function.
  ASSERT_EQ(engine_starts(run.result), (std::vector<std::uint32_t>{BASE, BASE + 2}));
  EXPECT_EQ(engine_function(run.result, BASE).thumb, 1);
  EXPECT_EQ(engine_function(run.result, BASE + 2).instructions,
            std::vector<std::uint32_t>{BASE + 2});
}

TEST(DiscoveryEngine, GapSweepTakesTheFirstUnconditionalWordAndEveryPush) {
  CodeBuilder c(BASE);
  c.word(BX_LR);                                   // entry
  const std::uint32_t first = c.word(0xE3A00001);  // mov r0, #1: first of a gap
  c.word(BX_LR);
  const std::uint32_t skipped = c.here();
  c.word(0x0A000000 | 0x0FFFFF);  // never reached: followed by code ... gap after code
  c.word(BX_LR);                  // part of the same gap: not unconditional-first
  const std::uint32_t conditional_gap = c.here();
  (void)conditional_gap;
  c.word(0x13A00001);  // movne r0, #1 ... still in the gap
  const std::uint32_t push = c.word(PUSH_R4_LR);
  c.word(POP_R4_PC);
  const Discovered run = engine_discover(c, {{BASE, ENTRY_TAG}});
  // The walk from `first` ends at its BX LR; the next word follows code, but is conditional.
  ASSERT_EQ(engine_starts(run.result), (std::vector<std::uint32_t>{BASE, first, push}));
  EXPECT_EQ(engine_function(run.result, first).tag, GAP_TAG);
  EXPECT_EQ(engine_function(run.result, push).tag, GAP_TAG);
  EXPECT_EQ(engine_map(run.result, skipped), MAP_UNCLAIMED);
}

TEST(DiscoveryEngine, FarBranchesOfALargeFunctionBecomeTailCalls) {
  CodeBuilder c(BASE);
  const std::uint32_t far = BASE + 0x100000;
  c.b(far, 0);  // beq 1 MiB on
  const std::uint32_t near_at = c.here();
  c.b(near_at + 0x4000, 1);  // bne exactly 0x4000 on: stays local
  const std::uint32_t split_at = c.here();
  c.b(split_at + 0x4004, 1);  // bne 0x4004 on: a tail call once splitting
  for (int i = 0; i < 10001; ++i) c.word(NOP);
  c.word(BX_LR);
  c.pad_to(far, 0xF0000000);
  c.word(NOP);
  c.word(BX_LR);
  const Discovered run = engine_discover(c, {{BASE, ENTRY_TAG}});
  ASSERT_EQ(engine_starts(run.result), (std::vector<std::uint32_t>{BASE, split_at + 0x4004, far}));
  EXPECT_EQ(engine_function(run.result, far).tag, CALL_TAG);
  EXPECT_EQ(engine_function(run.result, split_at + 0x4004).tag, CALL_TAG);
  const EngineFunction& big = engine_function(run.result, BASE);
  EXPECT_EQ(big.instructions.size(), 3u + 10001u + 1u);
  EXPECT_FALSE(has_block(big, far));
  EXPECT_FALSE(has_block(big, split_at + 0x4004));
  EXPECT_TRUE(has_block(big, near_at + 0x4000));
}

// The walks follow the seeds' order; the result is ascending by start all the same.
TEST(DiscoveryEngine, FunctionsComeOutAscendingWhateverTheSeedOrder) {
  CodeBuilder c(BASE);
  for (int i = 0; i < 4; ++i) c.word(BX_LR);
  const Discovered run = engine_discover(
      c, {{BASE + 8, ENTRY_TAG}, {BASE + 12, HINT_TAG}, {BASE, HINT_TAG}, {BASE + 4, HINT_TAG}});
  EXPECT_EQ(engine_starts(run.result), engine_span(BASE, 4, 4));
  EXPECT_EQ(engine_function(run.result, BASE + 12).tag, HINT_TAG);
}

TEST(DiscoveryEngine, EmptyCodeAndRepeatedRunsAgree) {
  const CodeBuilder empty(BASE);
  const Discovered none = engine_discover(empty, {{BASE, ENTRY_TAG}});
  EXPECT_TRUE(none.result.code_map.empty());
  EXPECT_TRUE(none.result.functions.empty());

  const LiteralImage image = literal_image();
  const Discovered once = engine_discover(image.code, {{BASE + 4, ENTRY_TAG}});
  const Discovered twice = engine_discover(image.code, {{BASE + 4, ENTRY_TAG}});
  EXPECT_EQ(once.result.code_map, twice.result.code_map);
  ASSERT_EQ(engine_starts(once.result), engine_starts(twice.result));
  for (const EngineFunction& f : once.result.functions) {
    const EngineFunction& g = engine_function(twice.result, f.start);
    EXPECT_EQ(f.instructions, g.instructions);
    EXPECT_EQ(f.blocks, g.blocks);
    EXPECT_EQ(f.tag, g.tag);
  }
}

}  // namespace
}  // namespace velmor::aot::discover
