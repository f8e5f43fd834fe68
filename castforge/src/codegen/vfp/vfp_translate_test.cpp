// The VFP translations' texts through the ARM entry: arithmetic with and without the short-vector
// test, the extension operations, comparisons, conversions, core and FPSCR transfers, loads and
// stores through one span, and the forms left to the interpreter.
#include "castforge/src/codegen/vfp/vfp_translate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "castforge/src/codegen/arm/arm_translate.hpp"

namespace castforge::codegen {
namespace {

// Checks the exact C text written for single VFP instruction words. Each row of the table goes
// through translate_arm_insn at one fixed address, so the choice of the VFP translator and the
// wrapping of conditional instructions are tested along with the text itself. Rows marked as
// interpreted expect one INTERPRET line and the address noted in a list. The two tests at the end
// call translate_vfp_transfer directly, where the module flag is an argument. The address is also
// spelled out in expected texts, as 0x00100000u and, for reads of the program counter, as
// 0x00100008u, so they change together.
constexpr std::uint32_t VFP_AT = 0x00100000;

// One instruction word with what its translation must give. A row either states the full text or
// sets the interpreted flag, and that flag decides both expectations of the test.
struct VfpCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
  // but letters, digits and underscores.
  const char* name;
  // The top four bits are the condition: 0xE runs unconditionally, while the 0x0 of 0x0E300A81
  // puts the body inside "if (C_EQ)".
  std::uint32_t insn;
  std::string text;  // "" with `interpreted`: the interpreter's line
  bool interpreted = false;
};

// A std::string, so that the rows can join literals to it with +. It ends in a space and no
// newline because the vfp_vector call and its else branch follow on the same line.
const std::string LEN_TEST = "    if (UNLIKELY(*ctx->fpscr & FPSCR_LEN)) ";

// Singles take their number from a four-bit field with one extra bit below it. In 0xEE344A85 the
// fields 4, 4 and 5 with extra bits 0, 1 and 0 give s8, s9 and s10. The first bank is s0 to s7 or
// d0 to d3, so s8 and d4 bring in the LEN test and s0 does not. A double dN lies in the words
// vfp[2N] and vfp[2N+1], high word second, which is why negating d2 flips bit 31 of vfp[5].
// One-operand forms pass the destination again in the place of the first operand.
const VfpCase VFP_CASES[] = {
    {"AddInTheFirstBankHasNoLenTest", 0xEE300A81,
     "    { float a = vfp_s(ctx, 1), b = vfp_s(ctx, 2), acc = vfp_s(ctx, 0); vfp_set_s(ctx, 0, a + "
     "b); }\n"},
    {"AddOfS8TestsLen", 0xEE344A85,
     LEN_TEST +
         "vfp_vector(ctx, 6, 0, 8, 9, 10); else { float a = vfp_s(ctx, 9), b = vfp_s(ctx, 10), "
         "acc = vfp_s(ctx, 8); vfp_set_s(ctx, 8, a + b); }\n"},
    {"MulOfD4TestsLen", 0xEE254B06,
     LEN_TEST +
         "vfp_vector(ctx, 4, 1, 4, 5, 6); else { double a = vfp_d(ctx, 5), b = vfp_d(ctx, 6), "
         "acc = vfp_d(ctx, 4); vfp_set_d(ctx, 4, a * b); }\n"},
    {"Nmla", 0xEE144AC5,
     LEN_TEST +
         "vfp_vector(ctx, 3, 0, 8, 9, 10); else { float a = vfp_s(ctx, 9), b = vfp_s(ctx, 10), "
         "acc = vfp_s(ctx, 8); vfp_set_s(ctx, 8, -acc - a * b); }\n"},
    {"Nmls", 0xEE144A85,
     LEN_TEST +
         "vfp_vector(ctx, 2, 0, 8, 9, 10); else { float a = vfp_s(ctx, 9), b = vfp_s(ctx, 10), "
         "acc = vfp_s(ctx, 8); vfp_set_s(ctx, 8, -acc + a * b); }\n"},
    {"DivDouble", 0xEE810B02,
     "    { double a = vfp_d(ctx, 1), b = vfp_d(ctx, 2), acc = vfp_d(ctx, 0); vfp_set_d(ctx, 0, a "
     "/ "
     "b); }\n"},
    {"DoubleAboveD15ReducesItsTextsOnly", 0xEE400B00,
     LEN_TEST +
         "vfp_vector(ctx, 0, 1, 16, 0, 0); else { double a = vfp_d(ctx, 0), b = vfp_d(ctx, 0), "
         "acc = vfp_d(ctx, 0); vfp_set_d(ctx, 0, acc + a * b); }\n"},
    {"ConditionalAdd", 0x0E300A81,
     "    if (C_EQ) {\n    { float a = vfp_s(ctx, 1), b = vfp_s(ctx, 2), acc = vfp_s(ctx, 0); "
     "vfp_set_s(ctx, 0, a + b); }\n    }\n"},
    {"DivWithBit6Interprets", 0xEE800A40, "", true},
    {"MovImmediateInterprets", 0xEEB00A00, "", true},
    {"MovOfS8CopiesBits", 0xEEB04A64,
     LEN_TEST + "vfp_vector(ctx, 9, 0, 8, 8, 9); else { ctx->vfp[8] = ctx->vfp[9]; }\n"},
    {"AbsSingle", 0xEEB00AE1, "    { ctx->vfp[0] = ctx->vfp[3] & 0x7FFFFFFFu; }\n"},
    {"NegDoubleFlipsTheHighWord", 0xEEB11B42,
     "    { uint32_t low = ctx->vfp[4], high = ctx->vfp[5] ^ 0x80000000u; ctx->vfp[2] = low; "
     "ctx->vfp[3] = high; }\n"},
    {"AbsDoubleOfD4", 0xEEB04BC6,
     LEN_TEST + "vfp_vector(ctx, 10, 1, 4, 4, 6); else { uint32_t low = ctx->vfp[12], high = "
                "ctx->vfp[13] & 0x7FFFFFFFu; ctx->vfp[8] = low; ctx->vfp[9] = high; }\n"},
    {"SqrtOfS8TestsLen", 0xEEB14AE4,
     LEN_TEST +
         "vfp_vector(ctx, 12, 0, 8, 8, 9); else { vfp_set_s(ctx, 8, sqrtf(vfp_s(ctx, 9))); }\n"},
    {"SqrtDouble", 0xEEB10BC1, "    { double v = vfp_d(ctx, 1); vfp_set_d(ctx, 0, sqrt(v)); }\n"},
    {"Cmpe", 0xEEB40AE0, "    vfp_compare(ctx, vfp_s(ctx, 0), vfp_s(ctx, 1));\n"},
    {"CmpWritesTheSameLine", 0xEEB40A60, "    vfp_compare(ctx, vfp_s(ctx, 0), vfp_s(ctx, 1));\n"},
    {"CmpDoubleWithZero", 0xEEB50B40, "    vfp_compare(ctx, vfp_d(ctx, 0), 0.0);\n"},
    {"CvtDoubleFromSingleIgnoresD", 0xEEB72AE0, "    vfp_set_d(ctx, 2, (double)vfp_s(ctx, 1));\n"},
    {"CvtSingleFromDouble", 0xEEF70BC2, "    vfp_set_s(ctx, 1, (float)vfp_d(ctx, 2));\n"},
    {"CvtWithBit7ClearInterprets", 0xEEB70A60, "", true},
    {"CvtDoubleFromSigned", 0xEEB80BE1, "    vfp_set_d(ctx, 0, (double)(int32_t)ctx->vfp[3]);\n"},
    {"CvtSingleFromUnsigned", 0xEEB80A41, "    vfp_set_s(ctx, 0, (float)(double)ctx->vfp[2]);\n"},
    {"CvtToSignedFromDouble", 0xEEBD0BC1, "    ctx->vfp[0] = vfp_to_s32(vfp_d(ctx, 1));\n"},
    {"CvtToUnsignedFromSingle", 0xEEBC0AE0,
     "    ctx->vfp[0] = vfp_to_u32((double)vfp_s(ctx, 1));\n"},
    {"CvtrByTheRoundingModeInterprets", 0xEEBD0B41, "", true},
    {"OtherExtensionInterprets", 0xEEB20A40, "", true},
    {"MovToSingleFromCore", 0xEE012A90, "    ctx->vfp[3] = ctx->r[2];\n"},
    {"MovToCoreFromDoubleLowWord", 0xEE110B10, "    ctx->r[0] = ctx->vfp[2];\n"},
    {"MovFromPcInterprets", 0xEE01FA90, "", true},
    {"MovDoubleHighWordInterprets", 0xEE312B10, "", true},
    {"Vmsr", 0xEEE10A10, "    *ctx->fpscr = ctx->r[0];\n"},
    {"VmsrFromPcWritesTheLiteral", 0xEEE1FA10, "    *ctx->fpscr = 0x00100008u;\n"},
    {"VmrsToCore", 0xEEF13A10, "    ctx->r[3] = *ctx->fpscr;\n"},
    {"VmrsToFlags", 0xEEF1FA10,
     "    { uint32_t f = *ctx->fpscr; ctx->n = f >> 31; ctx->z = (f >> 30) & 1; ctx->c = (f >> 29) "
     "& 1; ctx->v = (f >> 28) & 1; }\n"},
    {"VmrsOfFpexcInterprets", 0xEEF80A10, "", true},
    {"MovTwoCoreFromDouble", 0xEC510B13, "    ctx->r[0] = ctx->vfp[6]; ctx->r[1] = ctx->vfp[7];\n"},
    {"MovTwoSinglesFromCoreWraps", 0xEC410A3F,
     "    ctx->vfp[31] = ctx->r[0]; ctx->vfp[0] = ctx->r[1];\n"},
    {"MovTwoWithPcInterprets", 0xEC5F0B13, "", true},
    {"VldrDoublePositiveOffset", 0xED900B02,
     "    { uint32_t base = ctx->r[0], p = base + 0x8u;\n"
     "    { const uint8_t *span = mem_read_span(ctx, p, 8u);\n"
     "    if (LIKELY(span)) {\n"
     "    ctx->vfp[0] = load32(span + 0);\n"
     "    ctx->vfp[1] = load32(span + 4);\n"
     "    } else {\n"
     "    ctx->vfp[0] = mem_read32(ctx, p + 0u);\n"
     "    ctx->vfp[1] = mem_read32(ctx, p + 4u);\n"
     "    } }\n"
     "    (void)p; }\n"},
    {"VstrSingleNegativeOffset", 0xED012A03,
     "    { uint32_t base = ctx->r[1], p = base - 0xCu;\n"
     "    mem_write32(ctx, p, ctx->vfp[4]);\n"
     "    (void)p; }\n"},
    {"VldrFromPcReadsTheLiteralPool", 0xED9F0A01,
     "    { uint32_t base = 0x00100008u, p = base + 0x4u;\n"
     "    ctx->vfp[0] = mem_read32(ctx, p);\n"
     "    (void)p; }\n"},
    {"VpushD8D9", 0xED2D8B04,
     "    { uint32_t base = ctx->r[13], p = base - 0x10u;\n"
     "    { uint8_t *span = mem_write_span(ctx, p, 16u);\n"
     "    if (LIKELY(span)) {\n"
     "    store32(span + 0, ctx->vfp[16]);\n"
     "    store32(span + 4, ctx->vfp[17]);\n"
     "    store32(span + 8, ctx->vfp[18]);\n"
     "    store32(span + 12, ctx->vfp[19]);\n"
     "    } else {\n"
     "    mem_write32(ctx, p + 0u, ctx->vfp[16]);\n"
     "    mem_write32(ctx, p + 4u, ctx->vfp[17]);\n"
     "    mem_write32(ctx, p + 8u, ctx->vfp[18]);\n"
     "    mem_write32(ctx, p + 12u, ctx->vfp[19]);\n"
     "    } }\n"
     "    ctx->r[13] = base - 0x10u;\n"
     "    (void)p; }\n"},
    {"VldmiaSinglesWriteBack", 0xECB11A03,
     "    { uint32_t base = ctx->r[1], p = base;\n"
     "    { const uint8_t *span = mem_read_span(ctx, p, 12u);\n"
     "    if (LIKELY(span)) {\n"
     "    ctx->vfp[2] = load32(span + 0);\n"
     "    ctx->vfp[3] = load32(span + 4);\n"
     "    ctx->vfp[4] = load32(span + 8);\n"
     "    } else {\n"
     "    ctx->vfp[2] = mem_read32(ctx, p + 0u);\n"
     "    ctx->vfp[3] = mem_read32(ctx, p + 4u);\n"
     "    ctx->vfp[4] = mem_read32(ctx, p + 8u);\n"
     "    } }\n"
     "    ctx->r[1] = base + 0xCu;\n"
     "    (void)p; }\n"},
    {"VldmDoublesCountAtLeastOne", 0xEC910B01,
     "    { uint32_t base = ctx->r[1], p = base;\n"
     "    { const uint8_t *span = mem_read_span(ctx, p, 8u);\n"
     "    if (LIKELY(span)) {\n"
     "    ctx->vfp[0] = load32(span + 0);\n"
     "    ctx->vfp[1] = load32(span + 4);\n"
     "    } else {\n"
     "    ctx->vfp[0] = mem_read32(ctx, p + 0u);\n"
     "    ctx->vfp[1] = mem_read32(ctx, p + 4u);\n"
     "    } }\n"
     "    (void)p; }\n"},
    {"VldmFromPcWithWriteBackInterprets", 0xECBF0A02, "", true},
    {"DecrementAfterInterprets", 0xEC310A02, "", true},
    {"IncrementBeforeWithWriteBackInterprets", 0xEDB10A02, "", true},
};

// Empty because the test builds all its state itself. The plain TESTs below share the name but not
// this fixture: the table runs as Cases/VfpTranslate, they run as VfpTranslate.
class VfpTranslate : public ::testing::TestWithParam<VfpCase> {};

TEST_P(VfpTranslate, WritesItsText) {
  const VfpCase& c = GetParam();
  const std::set<std::uint32_t> blocks = {VFP_AT};
  const CallNames names;
  // Handed to the context below and read again at the end, so it must outlive the translation.
  std::vector<std::uint32_t> interpreted;
  FunctionEmitContext ctx{blocks, names, "", interpreted, false};
  std::string out;
  // True is expected of interpreted rows too, since an instruction left to the interpreter does
  // not end the translation.
  EXPECT_TRUE(translate_arm_insn(out, ctx, VFP_AT, c.insn));
  // The word is printed as eight upper-case hex digits with leading zeros. The whole output is
  // compared, so any extra line or changed space fails the row.
  EXPECT_EQ(out, c.interpreted ? fmt::format("    INTERPRET(0x00100000u, 0x{:08X}u);\n", c.insn)
                               : c.text);
  // Rows with a text of their own must leave the list empty, which catches a form that writes C
  // and still notes its address.
  EXPECT_EQ(interpreted,
            c.interpreted ? std::vector<std::uint32_t>{VFP_AT} : std::vector<std::uint32_t>{});
}

// The generated name replaces the running index, so a failure reads as
// Cases/VfpTranslate.WritesItsText/Nmla and can be filtered by instruction.
INSTANTIATE_TEST_SUITE_P(Cases, VfpTranslate, ::testing::ValuesIn(VFP_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Pins the length of the flags line, with its four leading spaces and its newline counted. The
// VmrsToFlags row compares the characters themselves.
TEST(VfpTranslate, TheFlagsLineIs124Characters) {
  std::string out;
  std::vector<std::uint32_t> interpreted;
  EXPECT_TRUE(translate_vfp_transfer(out, interpreted, false, VFP_AT, 0xEEF1FA10));
  EXPECT_EQ(out.size(), 124u);
}

// Inside a module the program counter is known only relative to the load address. An instruction
// at 0x200 reads 0x200 + 8 = 0x208, which the text adds to module_base at run time, where the
// table expects a finished constant.
TEST(VfpTranslate, InAModuleTheLiteralIsAnOffset) {
  std::string out;
  std::vector<std::uint32_t> interpreted;
  EXPECT_TRUE(translate_vfp_transfer(out, interpreted, true, 0x200, 0xEEE1FA10));
  EXPECT_EQ(out, "    *ctx->fpscr = (module_base + 0x208u);\n");
  // The second call appends to the same output, whose text is not looked at again; what counts
  // from here is the list.
  EXPECT_TRUE(translate_vfp_transfer(out, interpreted, true, 0x200, 0xEEF80A10));
  // The address is noted as the bare offset, without module_base. A single entry also shows that
  // the first call noted nothing.
  EXPECT_EQ(interpreted, std::vector<std::uint32_t>{0x200});
}

}  // namespace
}  // namespace castforge::codegen
