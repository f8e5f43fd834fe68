// The Thumb translations' texts: shifts by zero, the constant flags of MOVS, the hi-register
// returns and jumps, PUSH and POP through one span, the multiple transfers' write-back, pc-relative
// literals, SWI, branches and calls, and what goes to the interpreter, in the executable and in a
// module.
#include "castforge/src/codegen/thumb/thumb_translate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmor-aot/src/discover/classify.hpp"

namespace castforge::codegen {
namespace {

// Runs translate_thumb over a table of encodings and compares the C text it writes, character by
// character, with the text expected. Each row holds one instruction, or a BL or BLX pair, with its
// address and whether it lies in a module. The test body classifies the halfwords, hands the
// classification to the translator and then checks the return value, the text and the list of
// interpreted addresses. Rows share no state, since each run builds its own context. Most rows sit
// at this address, which is also the one block the context knows.
constexpr std::uint32_t THUMB_AT = 0x00100000;

// Rows fill this aggregate by position, so a field added or moved here has to be added or moved in
// every row of the table.
struct ThumbCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made only of
  // letters, digits and underscores, as GoogleTest requires of parameter names.
  const char* name;
  // The encoding itself. In 0x2005, for example, bits 10 to 8 pick r0 and the low eight bits are
  // the constant 5, which gives "ctx->r[0] = 5u".
  std::uint16_t first;
  // Set only where a halfword follows a BL or BLX prefix. With nullopt a prefix stands at the end
  // of the image and cannot form a pair, so it is interpreted, as is a prefix followed by
  // something that is no suffix.
  std::optional<std::uint16_t> next;
  // Matters wherever pc is read, because pc reads as the address plus 4. Literal loads also round
  // that down to a word: 0x4801 at 0x00100002 gives 0x00100006, rounded to 0x00100004, plus 4, so
  // it reads 0x00100008.
  std::uint32_t address;
  // When set, code addresses in the text are expected as offsets from module_base instead of
  // absolute constants: 0xA002 at 0x202 gives module_base + 0x20C.
  bool in_module;
  // The whole output, with its indentation and closing newline. It is empty for instructions that
  // translate to nothing, such as the CPS and hint rows.
  std::string text;
  // False for returns, jumps, the unconditional branch and SWI, which hands its resume address to
  // SVC. Calls, conditional branches and interpreted halfwords expect true, since the text after
  // them can still be reached.
  bool continues;
  // True exactly in the rows whose text is an INTERPRET line; the instruction's address must then
  // have been noted as well.
  bool interpreted;
};

// Expects the result in a local named r, which the block around it declares. The three flag texts
// are std::string objects built at start-up, and the table concatenates them, so they must stay
// defined above it in this file.
const std::string T_NZ = "ctx->n = r >> 31; ctx->z = r == 0;";
// Carry is an unsigned wrap: a = 0xFFFFFFFF and b = 1 give r = 0, which is below a, so c is 1.
// Overflow needs both operands to differ in sign from the result: 0x7FFFFFFF + 1 gives 0x80000000
// and v is 1. The carry test does not hold with a carry coming in: a = 0, b = 0xFFFFFFFF and ci =
// 1 give r = 0, not below a, although a carry left the top. The Adc row therefore expects a 64-bit
// sum instead.
const std::string T_ADDFLAGS =
    "ctx->n = r >> 31; ctx->z = r == 0; ctx->c = r < a; ctx->v = ((a ^ r) & (b ^ r)) >> 31;";
// Carry after a subtraction means that no borrow occurred: 5 - 7 gives c = 0 and n = 1, while 7 -
// 7 gives c = 1 and z = 1. Overflow needs operands of different sign and a result whose sign
// differs from a: 0x80000000 - 1 gives 0x7FFFFFFF and v is 1. The compare rows use the same text
// but expect no register to be written.
const std::string T_SUBFLAGS =
    "ctx->n = r >> 31; ctx->z = r == 0; ctx->c = a >= b; ctx->v = ((a ^ b) & (a ^ r)) >> 31;";

// Many rows pin an edge of their encoding. A shift field of zero means 32 for LSR and ASR, so the
// carry is bit 31, while LSL by zero must leave the carry untouched. An empty LDMIA list only adds
// 0x40 to the base, and a listed base is written back by STMIA but not by LDMIA. For the pair
// 0xF000, 0xF802 the target is 0x00100000 + 4 + 2 * 2 = 0x00100008 and the link value is
// 0x00100004 with bit 0 set, so that the return comes back in Thumb state.
const ThumbCase THUMB_CASES[] = {
    {"MovsZeroSetsZ", 0x2000, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = 0u; ctx->n = 0; ctx->z = 1;\n", true, false},
    {"MovsFiveClearsZ", 0x2005, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = 5u; ctx->n = 0; ctx->z = 0;\n", true, false},
    {"LsrsZeroShiftsBy32", 0x0808, std::nullopt, THUMB_AT, false,
     "    { uint32_t m = ctx->r[1], r = 0; ctx->c = m >> 31; ctx->r[0] = r; " + T_NZ + " }\n", true,
     false},
    {"LslsZeroKeepsTheCarry", 0x0008, std::nullopt, THUMB_AT, false,
     "    { uint32_t m = ctx->r[1], r = m; ctx->r[0] = r; " + T_NZ + " }\n", true, false},
    {"AsrsZeroShiftsBy32", 0x1008, std::nullopt, THUMB_AT, false,
     "    { uint32_t m = ctx->r[1], r = (uint32_t)((int32_t)m >> 31); ctx->c = m >> 31; ctx->r[0] "
     "= "
     "r; " +
         T_NZ + " }\n",
     true, false},
    {"LslsThree", 0x00C8, std::nullopt, THUMB_AT, false,
     "    { uint32_t m = ctx->r[1], r = m << 3; ctx->c = (m >> 29) & 1; ctx->r[0] = r; " + T_NZ +
         " }\n",
     true, false},
    {"AddsImmediate3", 0x1CC8, std::nullopt, THUMB_AT, false,
     "    { uint32_t a = ctx->r[1], b = 3u, r = a + b; ctx->r[0] = r; " + T_ADDFLAGS + " }\n", true,
     false},
    {"SubsRegister", 0x1A88, std::nullopt, THUMB_AT, false,
     "    { uint32_t a = ctx->r[1], b = ctx->r[2], r = a - b; ctx->r[0] = r; " + T_SUBFLAGS +
         " }\n",
     true, false},
    {"CmpImmediate", 0x2B07, std::nullopt, THUMB_AT, false,
     "    { uint32_t a = ctx->r[3], b = 7u, r = a - b; " + T_SUBFLAGS + " }\n", true, false},
    {"AddsImmediate8", 0x33C8, std::nullopt, THUMB_AT, false,
     "    { uint32_t a = ctx->r[3], b = 200u, r = a + b; ctx->r[3] = r; " + T_ADDFLAGS + " }\n",
     true, false},
    {"Adc", 0x4148, std::nullopt, THUMB_AT, false,
     "    { uint32_t a = ctx->r[0], b = ctx->r[1], r; uint8_t ci = ctx->c; r = a + b + ci; "
     "ctx->r[0] = r; " +
         T_NZ + " ctx->c = ((uint64_t)a + b + ci) >> 32; ctx->v = ((a ^ r) & (b ^ r)) >> 31; }\n",
     true, false},
    {"RorByRegister", 0x41C8, std::nullopt, THUMB_AT, false,
     "    { uint32_t a = ctx->r[0], b = ctx->r[1], r; uint8_t sc = ctx->c; r = shift_ror(a, b, "
     "&sc); ctx->r[0] = r; " +
         T_NZ + " ctx->c = sc; }\n",
     true, false},
    {"Neg", 0x4248, std::nullopt, THUMB_AT, false,
     "    { uint32_t a = ctx->r[0], b = ctx->r[1], r; r = 0 - b; ctx->r[0] = r; " + T_NZ +
         " ctx->c = b == 0; ctx->v = (b & r) >> 31; }\n",
     true, false},
    {"MulLeavesCarryAndOverflow", 0x4348, std::nullopt, THUMB_AT, false,
     "    { uint32_t a = ctx->r[0], b = ctx->r[1], r; r = a * b; ctx->r[0] = r; " + T_NZ + " }\n",
     true, false},
    {"CmpHighRegister", 0x4540, std::nullopt, THUMB_AT, false,
     "    { uint32_t a = ctx->r[0], b = ctx->r[8], r = a - b; " + T_SUBFLAGS + " }\n", true, false},
    {"AddHighRegisterNoFlags", 0x4440, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = ctx->r[0] + ctx->r[8];\n", true, false},
    {"MovFromPcReadsAddressPlus4", 0x4678, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = 0x00100004u;\n", true, false},
    {"MovPcLrReturnsInThumb", 0x46F7, std::nullopt, THUMB_AT, false,
     "    ctx->r[15] = ctx->r[14] & ~1u; RETURN();\n", false, false},
    {"MovPcR3Dispatches", 0x469F, std::nullopt, THUMB_AT, false,
     "    target = ctx->r[3] & ~1u; goto dispatch;\n", false, false},
    {"AddPcR1DispatchesInThumb", 0x448F, std::nullopt, THUMB_AT, false,
     "    target = (0x00100004u + ctx->r[1]) & ~1u; goto dispatch;\n", false, false},
    {"BxLrMaySwitchState", 0x4770, std::nullopt, THUMB_AT, false, "    RETURN_TO_T(ctx->r[14]);\n",
     false, false},
    {"BxR2Jumps", 0x4710, std::nullopt, THUMB_AT, false, "    JUMP_TO(ctx->r[2]);\n", false, false},
    {"BlxRegisterLinksAfterItself", 0x4788, std::nullopt, THUMB_AT, false,
     "    { uint32_t v = ctx->r[1]; ctx->r[14] = 0x00100002u | 1; ctx->thumb = v & 1; ctx->r[15] = "
     "v & (ctx->thumb ? ~1u : ~3u); }\n"
     "    CALL(kestle_call);\n"
     "    RETURNED_T(0x00100002u);\n",
     true, false},
    {"LdrPcLiteralIsFixed", 0x4801, std::nullopt, 0x00100002, false,
     "    ctx->r[0] = mem_read32(ctx, 0x00100008u);\n", true, false},
    {"LdrshRegisterOffset", 0x5E88, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = (uint32_t)(int32_t)(int16_t)mem_read16(ctx, ctx->r[1] + ctx->r[2]);\n", true,
     false},
    {"StrhRegisterOffset", 0x5288, std::nullopt, THUMB_AT, false,
     "    mem_write16(ctx, ctx->r[1] + ctx->r[2], (uint16_t)ctx->r[0]);\n", true, false},
    {"LdrsbRegisterOffset", 0x5688, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = (uint32_t)(int32_t)(int8_t)mem_read8(ctx, ctx->r[1] + ctx->r[2]);\n", true,
     false},
    {"StrbImmediate", 0x7148, std::nullopt, THUMB_AT, false,
     "    mem_write8(ctx, ctx->r[1] + 0x5u, (uint8_t)ctx->r[0]);\n", true, false},
    {"LdrWordImmediateScaled", 0x6FC8, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = mem_read32(ctx, ctx->r[1] + 0x7Cu);\n", true, false},
    {"LdrhImmediateScaled", 0x8848, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = mem_read16(ctx, ctx->r[1] + 0x2u);\n", true, false},
    {"StrSpRelative", 0x9004, std::nullopt, THUMB_AT, false,
     "    mem_write32(ctx, ctx->r[13] + 0x10u, ctx->r[0]);\n", true, false},
    {"AddPcInAModule", 0xA002, std::nullopt, 0x202, true,
     "    ctx->r[0] = (module_base + 0x20Cu);\n", true, false},
    {"AddSp", 0xA904, std::nullopt, THUMB_AT, false, "    ctx->r[1] = ctx->r[13] + 0x10u;\n", true,
     false},
    {"SubSp", 0xB084, std::nullopt, THUMB_AT, false, "    ctx->r[13] = ctx->r[13] - 0x10u;\n", true,
     false},
    {"Sxtb", 0xB248, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = (uint32_t)(int32_t)(int8_t)ctx->r[1];\n", true, false},
    {"Uxth", 0xB288, std::nullopt, THUMB_AT, false, "    ctx->r[0] = (ctx->r[1] & 0xFFFF);\n", true,
     false},
    {"Rev", 0xBA08, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = __builtin_bswap32(ctx->r[1]);\n", true, false},
    {"Rev16", 0xBA48, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = ((ctx->r[1] & 0x00FF00FFu) << 8) | ((ctx->r[1] & 0xFF00FF00u) >> 8);\n", true,
     false},
    {"Revsh", 0xBAC8, std::nullopt, THUMB_AT, false,
     "    ctx->r[0] = (uint32_t)(int32_t)(int16_t)(((ctx->r[1] & 0xFF) << 8) | ((ctx->r[1] >> 8) & "
     "0xFF));\n",
     true, false},
    {"CpsWritesNothing", 0xB662, std::nullopt, THUMB_AT, false, "", true, false},
    {"HintWritesNothing", 0xBF00, std::nullopt, THUMB_AT, false, "", true, false},
    {"ReversalHoleInterprets", 0xBA88, std::nullopt, THUMB_AT, false,
     "    INTERPRET(0x00100000u, 0xBA88u);\n", true, true},
    {"BkptInterprets", 0xBE01, std::nullopt, THUMB_AT, false,
     "    INTERPRET(0x00100000u, 0xBE01u);\n", true, true},
    {"EmptyPushInterprets", 0xB400, std::nullopt, THUMB_AT, false,
     "    INTERPRET(0x00100000u, 0xB400u);\n", true, true},
    {"EmptyPopInterprets", 0xBC00, std::nullopt, THUMB_AT, false,
     "    INTERPRET(0x00100000u, 0xBC00u);\n", true, true},
    {"PushR4ToR7AndLrIsOneSpan", 0xB5F0, std::nullopt, THUMB_AT, false,
     "    { uint32_t start = ctx->r[13] - 20u, p = start;\n"
     "    { uint8_t *span = mem_write_span(ctx, p, 20u);\n"
     "    if (LIKELY(span)) {\n"
     "    store32(span + 0, ctx->r[4]);\n"
     "    store32(span + 4, ctx->r[5]);\n"
     "    store32(span + 8, ctx->r[6]);\n"
     "    store32(span + 12, ctx->r[7]);\n"
     "    store32(span + 16, ctx->r[14]);\n"
     "    } else {\n"
     "    mem_write32(ctx, p + 0u, ctx->r[4]);\n"
     "    mem_write32(ctx, p + 4u, ctx->r[5]);\n"
     "    mem_write32(ctx, p + 8u, ctx->r[6]);\n"
     "    mem_write32(ctx, p + 12u, ctx->r[7]);\n"
     "    mem_write32(ctx, p + 16u, ctx->r[14]);\n"
     "    } }\n"
     "    ctx->r[13] = start; (void)p; }\n",
     true, false},
    {"PopR4PcReturns", 0xBD10, std::nullopt, THUMB_AT, false,
     "    { uint32_t p = ctx->r[13];\n"
     "    uint32_t next;\n"
     "    { const uint8_t *span = mem_read_span(ctx, p, 8u);\n"
     "    if (LIKELY(span)) {\n"
     "    ctx->r[4] = load32(span + 0);\n"
     "    next = load32(span + 4);\n"
     "    } else {\n"
     "    ctx->r[4] = mem_read32(ctx, p + 0u);\n"
     "    next = mem_read32(ctx, p + 4u);\n"
     "    } }\n"
     "    ctx->r[13] += 8u;\n"
     "    RETURN_TO_T(next); }\n",
     false, false},
    {"PopWithoutPcContinues", 0xBC01, std::nullopt, THUMB_AT, false,
     "    { uint32_t p = ctx->r[13];\n"
     "    ctx->r[0] = mem_read32(ctx, p);\n"
     "    ctx->r[13] += 4u;\n"
     "    (void)p; }\n",
     true, false},
    {"LdmiaEmptyListAdds64", 0xCA00, std::nullopt, THUMB_AT, false, "    ctx->r[2] += 0x40u;\n",
     true, false},
    {"LdmiaListingTheBaseWritesNoWriteBack", 0xC803, std::nullopt, THUMB_AT, false,
     "    { uint32_t p = ctx->r[0], fin = p + 8u;\n"
     "    { const uint8_t *span = mem_read_span(ctx, p, 8u);\n"
     "    if (LIKELY(span)) {\n"
     "    ctx->r[0] = load32(span + 0);\n"
     "    ctx->r[1] = load32(span + 4);\n"
     "    } else {\n"
     "    ctx->r[0] = mem_read32(ctx, p + 0u);\n"
     "    ctx->r[1] = mem_read32(ctx, p + 4u);\n"
     "    } }\n"
     "    (void)fin; }\n",
     true, false},
    {"StmiaListingTheBaseWritesBack", 0xC003, std::nullopt, THUMB_AT, false,
     "    { uint32_t p = ctx->r[0], fin = p + 8u;\n"
     "    { uint8_t *span = mem_write_span(ctx, p, 8u);\n"
     "    if (LIKELY(span)) {\n"
     "    store32(span + 0, ctx->r[0]);\n"
     "    store32(span + 4, ctx->r[1]);\n"
     "    } else {\n"
     "    mem_write32(ctx, p + 0u, ctx->r[0]);\n"
     "    mem_write32(ctx, p + 4u, ctx->r[1]);\n"
     "    } }\n"
     "    ctx->r[0] = fin;\n"
     "    (void)fin; }\n",
     true, false},
    {"BeqToABlock", 0xD0FE, std::nullopt, THUMB_AT, false,
     "    if (C_EQ) {\n    goto L_00100000;\n    }\n", true, false},
    {"BleOutOfTheFunctionDispatches", 0xDD10, std::nullopt, THUMB_AT, false,
     "    if (C_LE) {\n    target = 0x00100024u; goto dispatch;\n    }\n", true, false},
    {"UndefinedConditionInterprets", 0xDE00, std::nullopt, THUMB_AT, false,
     "    INTERPRET(0x00100000u, 0xDE00u);\n", true, true},
    {"SwiResumesAfterItself", 0xDF32, std::nullopt, 0x00100010, false,
     "    SVC(0x00100012u, 0x32u);\n", false, false},
    {"BackwardB", 0xE7FE, std::nullopt, THUMB_AT, false, "    goto L_00100000;\n", false, false},
    {"BlPairCallsByName", 0xF000, 0xF802, THUMB_AT, false,
     "    ctx->r[14] = 0x00100004u | 1; ctx->r[15] = 0x00100008u;\n"
     "    CALL(t_00100008);\n"
     "    RETURNED_T(0x00100004u);\n",
     true, false},
    {"BlPairBackwardInAModule", 0xF7FF, 0xFFFC, 0x400, true,
     "    ctx->r[14] = (module_base + 0x404u) | 1; ctx->r[15] = (module_base + 0x3FCu);\n"
     "    CALL(kestle_call);\n"
     "    RETURNED_T((module_base + 0x404u));\n",
     true, false},
    {"BlxPairGoesToArmWordAligned", 0xF000, 0xE803, 0x00100002, false,
     "    ctx->r[14] = 0x00100006u | 1; ctx->r[15] = 0x0010000Cu;\n"
     "    ctx->thumb = 0;\n"
     "    CALL(kestle_call);\n"
     "    RETURNED_T(0x00100006u);\n",
     true, false},
    {"LoneSuffixInterprets", 0xF800, std::nullopt, THUMB_AT, false,
     "    INTERPRET(0x00100000u, 0xF800u);\n", true, true},
    {"PrefixAtTheEndInterprets", 0xF000, std::nullopt, THUMB_AT, false,
     "    INTERPRET(0x00100000u, 0xF000u);\n", true, true},
    {"PrefixBeforeANonSuffixInterprets", 0xF000, 0x2000, THUMB_AT, false,
     "    INTERPRET(0x00100000u, 0xF000u);\n", true, true},
};

// Carries no members; it exists so that TEST_P can hand each row to the body through GetParam.
class ThumbTranslate : public ::testing::TestWithParam<ThumbCase> {};

// All three checks are non-fatal, so a failing row reports its return value, text and interpreted
// addresses together.
TEST_P(ThumbTranslate, WritesItsText) {
  const ThumbCase& c = GetParam();
  // Decides between a goto and a dispatch. 0xD0FE branches to 0x00100000 + 4 - 4, which is in the
  // set, and becomes a goto to its label; 0xDD10 goes to 0x00100000 + 4 + 0x20 = 0x00100024, which
  // is not, and must set target and dispatch.
  const std::set<std::uint32_t> blocks = {THUMB_AT};
  // The key has bit 0 set for a Thumb entry, so 0x00100009 names the function at 0x00100008. Only
  // the first BL row reaches it; the other calls expect kestle_call.
  const CallNames names = {{0x00100009, "t_00100008"}};
  std::vector<std::uint32_t> interpreted;
  // The context must write its notes through to the vector declared above, because the last check
  // reads that vector and not the context. No row expects the "m001_" prefix in its text.
  FunctionEmitContext ctx{blocks, names, c.in_module ? "m001_" : "", interpreted, c.in_module};
  // Starts empty and is only appended to, so comparing it whole also catches stray text.
  std::string out;
  // The real classifier supplies the flow, so a row can fail here because of a wrong
  // classification as well as a wrong translation.
  const auto flow = velmor::aot::discover::classify_thumb_insn(c.first, c.next, c.address);
  // This call fills both out and interpreted, so it has to come before the two comparisons below.
  EXPECT_EQ(translate_thumb(out, ctx, c.address, c.first, c.next, flow), c.continues);
  EXPECT_EQ(out, c.text);
  // Compares the whole list: an interpreted row must note its own address exactly once, and any
  // other row must note nothing.
  EXPECT_EQ(interpreted,
            c.interpreted ? std::vector<std::uint32_t>{c.address} : std::vector<std::uint32_t>{});
}

// Names each instance after its row, as in Cases/ThumbTranslate.WritesItsText/Neg, so that one
// encoding can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, ThumbTranslate, ::testing::ValuesIn(THUMB_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace castforge::codegen
