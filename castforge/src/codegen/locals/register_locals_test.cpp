// Bodies turned to locals: the prologue, what each SYNC_OUT stores where it stands (dirty
// forward, across conditions and calls), the ways out of the budget checks (live backward, never
// r15, at most 17), and a check that does not end its statement.
#include "castforge/src/codegen/locals/register_locals.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace castforge::codegen::locals {
namespace {

// The stores of the SYNC_OUT in force where `line` first stands.
std::string stores_at(const std::string& out, const std::string& line) {
  // The line break is part of the search, so a line that only begins with this text does not
  // match.
  const auto at = out.find(line + "\n");
  // The messages are returned as if they were stores, so a missing line shows up in the failed
  // comparison.
  if (at == std::string::npos) return "no line " + line;
  constexpr std::string_view DEFINE = "#define SYNC_OUT() do { ";
  // Looks backward from the line, as the preprocessor would see it: the nearest definition above
  // counts, whatever path control takes.
  const auto define = out.rfind(DEFINE, at);
  if (define == std::string::npos) return "no definition";
  const auto start = define + DEFINE.size();
  // Each store ends in "; ", so the result keeps a trailing blank, and a definition without stores
  // gives an empty string.
  return out.substr(start, out.find("} while (0)", start) - start);
}

// With no budget check there is no way out either, so the closing OUT_OF_BUDGET line disappears.
// The first SYNC_OUT stores nothing and is not repeated.
TEST(RegisterLocals, ABodyWithoutSlotsChecksOrMemoryKeepsNothing) {
  EXPECT_EQ(emit_locals("    x = 1;\n    OUT_OF_BUDGET();\n"),
            "#undef SYNC_OUT\n#undef SYNC_IN\n"
            "#define SYNC_IN() do {  } while (0)\n"
            "#undef SYNC_OUT\n#define SYNC_OUT() do { } while (0)\n"
            "    x = 1;\n");
}

// r4 is loaded and reloaded but never stored. At the check nothing has been written yet, so way
// out 0 stores only the budget; r0 is dirty at the return, which needs its own definition, and the
// way out after it has to switch back.
TEST(RegisterLocals, ARegisterOnlyReadStaysClean) {
  EXPECT_EQ(emit_locals("L_00100000:\n"
                        "    BLOCK(0x00100000u, 2);\n"
                        "    ctx->r[0] = ctx->r[4] + 1;\n"
                        "    RETURN();\n"
                        "    OUT_OF_BUDGET();\n"),
            "    uint32_t reg0_ = ctx->r[0];\n"
            "    uint32_t reg4_ = ctx->r[4];\n"
            "#undef SYNC_OUT\n#undef SYNC_IN\n"
            "    int32_t budget_ = ctx->budget;\n"
            "#undef BUDGET_LEFT\n#define BUDGET_LEFT budget_\n"
            "#define SYNC_IN() do { reg0_ = ctx->r[0]; reg4_ = ctx->r[4]; budget_ = ctx->budget; "
            "} while (0)\n"
            "#undef SYNC_OUT\n#define SYNC_OUT() do { ctx->budget = budget_; } while (0)\n"
            "L_00100000:\n"
            "    BLOCK_TO(0x00100000u, 2, out_of_budget_0);\n"
            "    reg0_ = reg4_ + 1;\n"
            "#undef SYNC_OUT\n"
            "#define SYNC_OUT() do { ctx->r[0] = reg0_; ctx->budget = budget_; } while (0)\n"
            "    RETURN();\n"
            "#undef SYNC_OUT\n#define SYNC_OUT() do { ctx->budget = budget_; } while (0)\n"
            "    OUT_OF_BUDGET_AT(out_of_budget_0);\n");
}

struct StoresCase {
  const char* name;
  std::string body;
  // Lines are given as they stand in the output, so with locals in place of the context and
  // BLOCK_TO in place of BLOCK.
  std::vector<std::pair<std::string, std::string>> stores;  // line, the stores in force there
};

// In the cases with two checks each set occurs once, and equal counts are numbered by ascending
// set, so the empty set is way out 0. In AWayOutStoresOnlyWhatIsLive the second check has r1 and
// r2 dirty, but r2 is overwritten before the return, which leaves r1 for way out 1. In
// AnUnknownLabelMakesEverythingLive the goto keeps r0 live at the first check, while the second,
// reached by no path that wrote anything, gets way out 0.
const StoresCase STORES_CASES[] = {
    {"AConditionalCallLeavesTheWriteDirty",
     "    if (C_NE) {\n    ctx->r[0] = 1;\n    CALL(f);\n    }\n    RETURN();\n    "
     "OUT_OF_BUDGET();\n",
     {{"    CALL(f);", "ctx->r[0] = reg0_; "}, {"    RETURN();", "ctx->r[0] = reg0_; "}}},
    {"AnUnconditionalCallCleans",
     "    ctx->r[0] = 1;\n    CALL(f);\n    RETURN();\n    OUT_OF_BUDGET();\n",
     {{"    CALL(f);", "ctx->r[0] = reg0_; "}, {"    RETURN();", ""}}},
    {"AWriteUnderAnIfIsDirtyOnBothPaths",
     "    if (C_EQ) {\n    ctx->r[1] = 2;\n    }\n    RETURN();\n    OUT_OF_BUDGET();\n",
     {{"    RETURN();", "ctx->r[1] = reg1_; "}}},
    {"StoresBySlotWithFpscrLast",
     "    *ctx->fpscr = 0;\n    ctx->vfp[0] = 1;\n    ctx->z = 1;\n    ctx->r[3] = 1;\n"
     "    RETURN();\n    OUT_OF_BUDGET();\n",
     {{"    RETURN();",
       "ctx->r[3] = reg3_; ctx->z = flag_z_; ctx->vfp[0] = vfp0_; *ctx->fpscr = fpscr_; "}}},
    {"OneDefinitionCoversEverySyncOfALine",
     "    ctx->r[0] = 1; CALL(f); ctx->r[1] = 2; CALL(g);\n    RETURN();\n    OUT_OF_BUDGET();\n",
     {{"    reg0_ = 1; CALL(f); reg1_ = 2; CALL(g);", "ctx->r[0] = reg0_; ctx->r[1] = reg1_; "},
      {"    RETURN();", ""}}},
    {"AJumpToABlockCarriesItsDirtySet",
     "    ctx->r[2] = 1;\n    goto L_00100010;\nL_00100010:\n    RETURN();\n"
     "    OUT_OF_BUDGET();\n",
     {{"    RETURN();", "ctx->r[2] = reg2_; "}}},
    {"AnUnknownLabelEndsTheDirtyPath",
     "    ctx->r[2] = 1;\n    goto L_00BAD000;\n    RETURN();\n    OUT_OF_BUDGET();\n",
     {{"    RETURN();", ""}}},
    {"PcWrittenBeforeACallIsStoredThereButNeverByAWayOut",
     "L_00100000:\n    BLOCK(0x00100000u, 1);\n    ctx->r[15] = 0x00100040u;\nL_00100004:\n"
     "    BLOCK(0x00100004u, 1);\n    CALL(f);\n    RETURN();\n    OUT_OF_BUDGET();\n",
     {{"    CALL(f);", "ctx->r[15] = reg15_; ctx->budget = budget_; "},
      {"    OUT_OF_BUDGET_AT(out_of_budget_0);", "ctx->budget = budget_; "}}},
    {"AWayOutStoresOnlyWhatIsLive",
     "L_00100000:\n    BLOCK(0x00100000u, 1);\n    ctx->r[1] = 1; ctx->r[2] = 2;\n"
     "L_00100004:\n    BLOCK(0x00100004u, 1);\n    ctx->r[2] = 3;\n    RETURN();\n"
     "    OUT_OF_BUDGET();\n",
     {{"    OUT_OF_BUDGET_AT(out_of_budget_1);", "ctx->r[1] = reg1_; ctx->budget = budget_; "}}},
    {"AnUnknownLabelMakesEverythingLive",
     "    ctx->r[0] = 1;\nL_00100000:\n    BLOCK(0x00100000u, 1);\n    goto L_00BAD000;\n"
     "L_00100008:\n    BLOCK(0x00100008u, 1);\n    RETURN();\n    OUT_OF_BUDGET();\n",
     {{"    BLOCK_TO(0x00100000u, 1, out_of_budget_1);", "ctx->budget = budget_; "},
      {"    OUT_OF_BUDGET_AT(out_of_budget_1);", "ctx->r[0] = reg0_; ctx->budget = budget_; "},
      {"    BLOCK_TO(0x00100008u, 1, out_of_budget_0);", "ctx->budget = budget_; "}}},
};

class RegisterLocalsStores : public ::testing::TestWithParam<StoresCase> {};

TEST_P(RegisterLocalsStores, SyncOutStoresWhatMayBeDirtyWhereItStands) {
  const StoresCase& c = GetParam();
  const std::string out = emit_locals(c.body);
  // The whole output is attached to a failure, since the definition at fault may stand far above
  // the line.
  for (const auto& [line, stores] : c.stores) EXPECT_EQ(stores_at(out, line), stores) << out;
}

INSTANTIATE_TEST_SUITE_P(Bodies, RegisterLocalsStores, ::testing::ValuesIn(STORES_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The name mem_read32 contains mem_, which is enough to bring in the page tables. A raw
// ctx->vfp[2] uses only its own slot, while vfp_set_s also reads fpscr and so makes it a local.
TEST(RegisterLocals, MemoryAccessesKeepThePageTablesAndVfpTheFpscr) {
  const std::string out =
      emit_locals("    ctx->vfp[2] = mem_read32(ctx, 4);\n    OUT_OF_BUDGET();\n");
  EXPECT_NE(out.find("    uint32_t vfp2_ = ctx->vfp[2];\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    uint8_t *const *read_pages_ = ctx->read_pages, *const *write_pages_ = "
                     "ctx->write_pages;\n#undef READ_PAGES\n#undef WRITE_PAGES\n"
                     "#define READ_PAGES(c) read_pages_\n#define WRITE_PAGES(c) write_pages_\n"),
            std::string::npos)
      << out;
  // The reloads follow the order of the declarations, slots first and page tables last; without
  // budget checks no budget reload stands between them.
  EXPECT_NE(out.find("#define SYNC_IN() do { vfp2_ = ctx->vfp[2]; read_pages_ = ctx->read_pages; "
                     "write_pages_ = ctx->write_pages; } while (0)\n"),
            std::string::npos)
      << out;
  // Any trace of the local would mean that fpscr was loaded without being used.
  EXPECT_EQ(out.find("fpscr_"), std::string::npos) << out;
  const std::string with_fpscr =
      emit_locals("    vfp_set_s(ctx, 0, 1.0f);\n    OUT_OF_BUDGET();\n");
  EXPECT_NE(with_fpscr.find("    uint32_t fpscr_ = *ctx->fpscr;\n#undef FPSCR\n#define FPSCR(c) "
                            "fpscr_\n"),
            std::string::npos)
      << with_fpscr;
}

// The set is built from the highest slot down, yet the stores come out as r1, z and fpscr, with
// the budget after them.
TEST(RegisterLocals, SyncOutDefinitions) {
  EXPECT_EQ(sync_out_define(0, false), "#undef SYNC_OUT\n#define SYNC_OUT() do { } while (0)\n");
  EXPECT_EQ(sync_out_define(slot_bit(52) | slot_bit(17) | slot_bit(1), true),
            "#undef SYNC_OUT\n#define SYNC_OUT() do { ctx->r[1] = reg1_; ctx->z = flag_z_; "
            "*ctx->fpscr = fpscr_; ctx->budget = budget_; } while (0)\n");
}

// The order is by count, then by set. Mask 5 comes first, then masks 1 to 4 and 6 to 16, which
// makes 16 ways out. Of the four sets used once, 17 takes the last index, 16, and 18 to 20 are
// merged into it.
TEST(RegisterLocals, TwentyWaySetsGiveSeventeenWaysOut) {
  // Way sets of r0-r4 by mask: 5 three times, 1-16 (but 5) twice, 17-20 once each; every
  // segment ends in a return, so each check sees only its own writes.
  std::string body;
  // Masks 1 to 4 take two segments each, eight in all, so the first check of mask 5 stands at
  // 0x00100000 + 8 * 4 = 0x00100020.
  std::uint32_t address = 0x00100000;
  // The writes stand before the label and fall through into it, so they are dirty at the check.
  // The return makes each used slot live, so the way set is exactly the mask.
  const auto segment = [&](std::uint32_t mask) {
    for (std::uint32_t r = 0; r < 5; ++r) {
      // The shift binds tighter than the &, so this tests bit r: mask 20 is 10100 in binary and
      // writes r2 and r4.
      if ((mask >> r & 1) != 0) body += fmt::format("    ctx->r[{}] = 1;\n", r);
    }
    body += fmt::format("L_{0:08X}:\n    BLOCK(0x{0:08X}u, 1);\n    RETURN();\n", address);
    address += 4;
  };
  for (std::uint32_t mask = 1; mask <= 20; ++mask) {
    const int uses = mask == 5 ? 3 : mask <= 16 ? 2 : 1;
    for (int i = 0; i < uses; ++i) segment(mask);
  }
  body += "    OUT_OF_BUDGET();\n";
  const std::string out = emit_locals(body);

  std::size_t ways = 0;
  // Restarting one past the last match is enough to count each occurrence once.
  for (auto at = out.find("OUT_OF_BUDGET_AT("); at != std::string::npos;
       at = out.find("OUT_OF_BUDGET_AT(", at + 1)) {
    ++ways;
  }
  EXPECT_EQ(ways, MAX_WAYS_OUT);
  // Each way out has its own definition right above it, so stores_at gives the set of that way out
  // alone.
  const auto way = [&](int n) {
    return stores_at(out, fmt::format("    OUT_OF_BUDGET_AT(out_of_budget_{});", n));
  };
  EXPECT_EQ(way(0), "ctx->r[0] = reg0_; ctx->r[2] = reg2_; ctx->budget = budget_; ");  // mask 5
  EXPECT_EQ(way(1), "ctx->r[0] = reg0_; ctx->budget = budget_; ");                     // mask 1
  // Mask 5 has moved to the front, so masks 1 to 4 have their own number as index, and mask 6
  // follows at 5.
  EXPECT_EQ(way(4), "ctx->r[2] = reg2_; ctx->budget = budget_; ");                     // mask 4
  EXPECT_EQ(way(5), "ctx->r[1] = reg1_; ctx->r[2] = reg2_; ctx->budget = budget_; ");  // mask 6
  // The union of masks 17 to 20: r0, r1, r2, r4.
  EXPECT_EQ(way(16),
            "ctx->r[0] = reg0_; ctx->r[1] = reg1_; ctx->r[2] = reg2_; ctx->r[4] = reg4_; "
            "ctx->budget = budget_; ");
  // The first check of mask 5 and the only one of mask 20.
  EXPECT_NE(out.find("    BLOCK_TO(0x00100020u, 1, out_of_budget_0);\n"), std::string::npos);
  // The last call of segment has already advanced address, so the check of mask 20 is 4 below it.
  EXPECT_NE(out.find(fmt::format("    BLOCK_TO(0x{:08X}u, 1, out_of_budget_16);\n", address - 4)),
            std::string::npos);
}

// Without the semicolon the line ends in ) and not in );, so there is no fixed place to add the
// label argument, and body() stops instead of writing broken C.
TEST(RegisterLocalsDeathTest, ACheckThatDoesNotEndItsStatementStops) {
  EXPECT_DEATH((void)emit_locals("    BLOCK(0x00100000u, 1)\n    OUT_OF_BUDGET();\n"),
               "a block's check");
}

}  // namespace
}  // namespace castforge::codegen::locals
