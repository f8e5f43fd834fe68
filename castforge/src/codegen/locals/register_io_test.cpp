// Lines rewritten to locals with their accesses: register, VFP, fpscr and flag references by how
// the statement uses them, conditions, the VFP accessors, control words, comments, labels, and
// the conditional state that an opened block carries across lines.
#include "castforge/src/codegen/locals/register_io.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace castforge::codegen::locals {
namespace {

// R2 read, W2 whole write, w2 partial write, ; boundary, S sync, L leave, D dispatch, B block,
// G<label>; conditional accesses carry a leading '?'.
std::string access_text(const std::vector<Access>& accesses) {
  std::string out;
  for (const Access& a : accesses) {
    if (!out.empty()) out += ' ';
    // The mark goes before the kind letter, so a conditional write of slot 3 reads ?W3 and a
    // conditional boundary ?;.
    if (a.conditional) out += '?';
    switch (a.kind) {
      case AccessKind::Read:
        out += "R" + std::to_string(a.slot);
        break;
      case AccessKind::Write:
        // The case of the letter matters to the analyses: W15 for ctx->r[15] = target replaces the
        // slot, while w2 for ctx->r[2] += 4 still depends on the old value.
        out += (a.whole ? "W" : "w") + std::to_string(a.slot);
        break;
      case AccessKind::Boundary:
        out += ';';
        break;
      case AccessKind::Sync:
        out += 'S';
        break;
      case AccessKind::Leave:
        out += 'L';
        break;
      case AccessKind::Dispatch:
        out += 'D';
        break;
      case AccessKind::Goto:
        // A Goto has no slot, so its label stands where a Read or Write has a number, as in
        // GL_00100010.
        out += "G" + a.label;
        break;
      case AccessKind::Block:
        out += 'B';
        break;
    }
  }
  return out;
}

// One line in, and what emit_register_io gives back for it: the rewritten text, the accesses in
// the spelling of access_text, and the slots it adds to an empty set.
struct LineCase {
  const char* name;
  const char* line;
  const char* text;
  const char* accesses;
  SlotSet used;
};

// The expected numbers follow the slot order: r0 to r15 are 0 to 15, the flags n, z, c and v are
// 16 to 19, VFP register k is 20 + k, and fpscr is 52. A double covers two singles, so vfp_d(ctx,
// 2) reads vfp4_ and vfp5_, slots 24 and 25. Where one reference is both read and written, the
// read is listed first, as in R2 w2.
const LineCase LINE_CASES[] = {
    {"PcWrite", "    ctx->r[15] = target;", "    reg15_ = target;", "W15 ;", slot_bit(15)},
    {"UpdateReadsThenWrites", "    ctx->r[2] += 4;", "    reg2_ += 4;", "R2 w2 ;", slot_bit(2)},
    {"ComparisonOnlyReads", "    x = ctx->r[1] == 0;", "    x = reg1_ == 0;", "R1 ;", slot_bit(1)},
    {"FlagByAddress", "    uint32_t b = shift_lsl(m, n, &ctx->c);",
     "    uint32_t b = shift_lsl(m, n, &flag_c_);", "R18 w18 ;", slot_bit(18)},
    {"AndWithBlanksTakenAsAddress", "    r = a & ctx->r[3];", "    r = a & reg3_;", "R3 w3 ;",
     slot_bit(3)},
    {"LogicalAndOnlyReads", "    r = a && ctx->z;", "    r = a && flag_z_;", "R17 ;", slot_bit(17)},
    {"OtherFieldsStay", "    x = ctx->cy + ctx->thumb + ctx->q;",
     "    x = ctx->cy + ctx->thumb + ctx->q;", ";", 0},
    {"CommentCountsForNothing", "    /* ctx->r[3] = 1; */ ctx->v = 0;",
     "    /* ctx->r[3] = 1; */ flag_v_ = 0;", "W19 ;", slot_bit(19)},
    {"OpenComment", "    x; /* ctx->r[3]", "    x; /* ctx->r[3]", ";", 0},
    {"ConditionAndGoto", "    if (C_EQ) goto L_00100010;", "    if ((flag_z_)) goto L_00100010;",
     "?R17 ?GL_00100010 ?;", slot_bit(17)},
    {"ConditionReadsInOrder", "    if (C_GT) {", "    if ((!flag_z_ && flag_n_ == flag_v_)) {",
     "?R17 ?R16 ?R19 ?;", slot_bit(16) | slot_bit(17) | slot_bit(19)},
    {"TernaryMakesTheRestConditional", "    x = y ? CALL(f) : 0;", "    x = y ? CALL(f) : 0;",
     "?S ?;", 0},
    {"DispatchJump", "    target = 0x00100008u; goto dispatch;",
     "    target = 0x00100008u; { SYNC_OUT(); goto dispatch; }", "; D", 0},
    {"ControlWords", "    SVC(0x1u, 0x2u); RETURN_TO_A(v); JUMP_TO(v); INTERPRET(a, b);",
     "    SVC(0x1u, 0x2u); RETURN_TO_A(v); JUMP_TO(v); INTERPRET(a, b);", "L ; L ; D ; S ;", 0},
    {"WordsThatAreNoAccessPoints", "    RETURNED(0x1u); BLOCK_TO(a, 1, w); CALLS(x);",
     "    RETURNED(0x1u); BLOCK_TO(a, 1, w); CALLS(x);", "; ; ;", 0},
    {"BudgetCheck", "    BLOCK(0x00100000u, 3);", "    BLOCK(0x00100000u, 3);", "B ;", 0},
    {"SingleRead", "    x = vfp_s(ctx, 3) + 1;", "    x = vfp_from_s(vfp3_) + 1;", "R23 ;",
     slot_bit(23)},
    {"DoubleRead", "    x = vfp_d(ctx, 2);", "    x = vfp_from_d(vfp4_, vfp5_);", "R24 R25 ;",
     slot_bit(24) | slot_bit(25)},
    {"SingleStore", "    vfp_set_s(ctx, 1, x);", "    vfp1_ = vfp_to_s(ctx, x);", "R52 W21 ;",
     slot_bit(21) | slot_bit(52)},
    {"DoubleStoreOfD3", "    vfp_set_d(ctx, 3, x);", "    VFP_SET_D(vfp6_, vfp7_, x);",
     "R52 W26 W27 ;", slot_bit(26) | slot_bit(27) | slot_bit(52)},
    {"ShortVector", "    vfp_vector(ctx, 1, 2);", "    VFP_VECTOR(ctx, 1, 2);", "S ;", 0},
    {"Compare", "    vfp_compare(ctx, a, b);", "    vfp_compare(ctx, a, b);", "R52 w52 ;",
     slot_bit(52)},
    {"Fpscr", "    x = *ctx->fpscr;", "    x = fpscr_;", "R52 ;", slot_bit(52)},
    {"RawVfpRegister", "    ctx->vfp[31] = 0;", "    vfp31_ = 0;", "W51 ;", slot_bit(51)},
    {"RegisterOutOfRangeStays", "    ctx->r[16] = 0; ctx->r[99999999999] = 0;",
     "    ctx->r[16] = 0; ctx->r[99999999999] = 0;", "; ;", 0},
};

class RegisterIo : public ::testing::TestWithParam<LineCase> {};

TEST_P(RegisterIo, RewritesTheLineAndListsItsAccesses) {
  const LineCase& c = GetParam();
  SlotSet used = 0;
  // Each case starts with no block open. ConditionReadsInOrder ends in an open brace, and a state
  // shared between cases would carry its condition into the next one.
  BraceState braces;
  const LineRecord record = emit_register_io(c.line, used, braces);
  EXPECT_EQ(record.text, c.text);
  EXPECT_EQ(access_text(record.accesses), c.accesses);
  // Because used starts at 0, equality also catches a slot added needlessly, such as one named
  // only inside a comment.
  EXPECT_EQ(used, c.used);
  EXPECT_FALSE(record.label);
}

INSTANTIATE_TEST_SUITE_P(Lines, RegisterIo, ::testing::ValuesIn(LINE_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A closing brace is itself still conditional: its line gives ?; and only what follows is free
// again, as W2 shows. In } else { both boundaries are conditional, and so is the write in the else
// branch. A write wrongly listed as unconditional would let live_sets drop a slot whose old value
// the other path still needs.
TEST(RegisterIoBraces, AnOpenedBlockKeepsWhatFollowsConditionalAcrossLines) {
  const std::vector<std::pair<const char*, const char*>> lines = {
      {"    ctx->r[1] = 0;", "W1 ;"},
      {"    if (!ctx->thumb) switch (target) {", "?;"},
      {"    case 0x00100000u: goto L_00100000;", "?GL_00100000 ?;"},
      {"    }", "?;"},
      {"    ctx->r[2] = 1;", "W2 ;"},
      {"    if (C_NE) {", "?R17 ?;"},
      {"    ctx->r[3] = 1;", "?W3 ?;"},
      {"    } else {", "?; ?;"},
      {"    ctx->r[3] = 2;", "?W3 ?;"},
      {"    }", "?;"},
      {"    }", ";"},  // nothing open: only clears the pending flag
      {"    ctx->r[4] = 1;", "W4 ;"},
  };
  SlotSet used = 0;
  // One state serves the whole list, so the lines must run in this order; a new one per line would
  // forget the open switch and if.
  BraceState braces;
  for (const auto& [line, accesses] : lines) {
    SCOPED_TRACE(line);
    const LineRecord record = emit_register_io(line, used, braces);
    EXPECT_EQ(access_text(record.accesses), accesses);
  }
}

// Blanks around a label are dropped, but a blank inside the name or a missing colon makes the line
// no label. A name that kept its outer blanks would not equal the one a Goto carries, and
// label_line in the analyses would take the target for unknown.
TEST(RegisterIoLabels, LabelsAreTheDispatchWordAndBlockNamesWithoutBlanks) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"dispatch:", "dispatch"},         {"L_00100A3C:", "L_00100A3C"},
      {"  L_00100A3C:  ", "L_00100A3C"}, {"L_0010 0A3C:", std::nullopt},
      {"L_00100A3C", std::nullopt},      {"    goto L_00100A3C;", std::nullopt},
  };
  for (const auto& [line, label] : cases) {
    SlotSet used = 0;
    BraceState braces;
    EXPECT_EQ(emit_register_io(line, used, braces).label, label) << line;
  }
}

// The length covers prefix, digits and suffix, so ctx->r[12] gives 7 + 2 + 1 = 10 and the text
// after the match is not counted.
TEST(RegisterIoNumbers, NumberedShapesNeedDigitsThatFit) {
  EXPECT_EQ(match_numbered("ctx->r[12] = 1", "ctx->r[", "]")->number, 12u);
  EXPECT_EQ(match_numbered("ctx->r[12] = 1", "ctx->r[", "]")->length, 10u);
  EXPECT_EQ(match_numbered("ctx->r[4294967295]", "ctx->r[", "]")->number, 4294967295u);
  // One above the highest 32-bit value has to fail; wrapped around, it would come out as 0 and
  // name r0.
  EXPECT_FALSE(match_numbered("ctx->r[4294967296]", "ctx->r[", "]"));
  EXPECT_FALSE(match_numbered("ctx->r[]", "ctx->r[", "]"));
  EXPECT_FALSE(match_numbered("ctx->r[1", "ctx->r[", "]"));
  EXPECT_FALSE(match_numbered("ctx->s[1]", "ctx->r[", "]"));
}

}  // namespace
}  // namespace castforge::codegen::locals
