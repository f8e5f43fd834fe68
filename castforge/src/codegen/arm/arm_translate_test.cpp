// The ARM translations' texts: data processing with its operand forms and r15 as source and
// destination, status registers, branches, calls, the supervisor call, coprocessor 15 and the
// interpreter's line, in the executable and in a module.
#include "castforge/src/codegen/arm/arm_translate.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace castforge::codegen {
namespace {

constexpr std::uint32_t AT = 0x00100000;

struct ArmCase {
  const char* name;
  std::uint32_t insn;
  std::uint32_t address;
  bool in_module;
  std::string text;
  bool continues;
  bool interpreted;
};

const std::string MSR_FLAGS =
    "    ctx->n = value >> 31; ctx->z = (value >> 30) & 1; ctx->c = (value >> 29) & 1;\n"
    "    ctx->v = (value >> 28) & 1; ctx->q = (value >> 27) & 1;\n";

const ArmCase ARM_CASES[] = {
    {"AddsImmediate", 0xE2910001, AT, false,
     "    {\n"
     "    uint32_t b = 0x00000001u;\n"
     "    uint32_t a = ctx->r[1];\n"
     "    uint32_t r = a + b;\n"
     "    ctx->n = r >> 31; ctx->z = r == 0;\n"
     "    ctx->c = r < a; ctx->v = ((a ^ r) & (b ^ r)) >> 31;\n"
     "    ctx->r[0] = r;\n"
     "    }\n",
     true, false},
    {"AndsShiftedCarry", 0xE0110182, AT, false,
     "    {\n"
     "    uint32_t m = ctx->r[2];\n"
     "    uint32_t b = m << 3;\n"
     "    uint8_t sc = (m >> 29) & 1;\n"
     "    uint32_t a = ctx->r[1];\n"
     "    uint32_t r = a & b;\n"
     "    ctx->n = r >> 31; ctx->z = r == 0;\n"
     "    ctx->c = sc;\n"
     "    ctx->r[0] = r;\n"
     "    }\n",
     true, false},
    {"MovsRotatedCarry", 0xE3B004FF, AT, false,
     "    {\n"
     "    uint32_t b = 0xFF000000u;\n"
     "    uint8_t sc = 1;\n"
     "    uint32_t r = b;\n"
     "    ctx->n = r >> 31; ctx->z = r == 0;\n"
     "    ctx->c = sc;\n"
     "    ctx->r[0] = r;\n"
     "    }\n",
     true, false},
    {"RscRegisterShiftedByRegister", 0xE0E10352, AT, false,
     "    {\n"
     "    uint8_t sc = ctx->c;\n"
     "    uint32_t b = shift_asr(ctx->r[2], ctx->r[3], &sc);\n"
     "    uint32_t a = ctx->r[1];\n"
     "    uint8_t ci = ctx->c;\n"
     "    uint32_t r = b - a - !ci;\n"
     "    ctx->r[0] = r;\n"
     "    }\n",
     true, false},
    {"MovPcLrReturns", 0xE1A0F00E, AT, false,
     "    {\n"
     "    uint32_t m = ctx->r[14];\n"
     "    uint32_t b = m;\n"
     "    uint32_t r = b;\n"
     "    ctx->r[15] = r & ~3u; RETURN();\n"
     "    }\n",
     false, false},
    {"MovsPcLrInterprets", 0xE1B0F00E, AT, false, "    INTERPRET(0x00100000u, 0xE1B0F00Eu);\n",
     true, true},
    {"AddPcReadsPlus8", 0xE08FF100, AT, false,
     "    {\n"
     "    uint32_t m = ctx->r[0];\n"
     "    uint32_t b = m << 2;\n"
     "    uint32_t a = 0x00100008u;\n"
     "    uint32_t r = a + b;\n"
     "    target = r & ~3u; goto dispatch;\n"
     "    }\n",
     false, false},
    {"AddPcRegisterShiftReadsPlus12", 0xE08FF110, AT, false,
     "    {\n"
     "    uint8_t sc = ctx->c;\n"
     "    uint32_t b = shift_lsl(ctx->r[0], ctx->r[1], &sc);\n"
     "    uint32_t a = 0x0010000Cu;\n"
     "    uint32_t r = a + b;\n"
     "    target = r & ~3u; goto dispatch;\n"
     "    }\n",
     false, false},
    {"CmpStoresNothing", 0xE3500000, AT, false,
     "    {\n"
     "    uint32_t b = 0x00000000u;\n"
     "    uint32_t a = ctx->r[0];\n"
     "    uint32_t r = a - b;\n"
     "    ctx->n = r >> 31; ctx->z = r == 0;\n"
     "    ctx->c = a >= b; ctx->v = ((a ^ b) & (a ^ r)) >> 31;\n"
     "    }\n",
     true, false},
    {"MoveqInItsCondition", 0x03A00000, AT, false,
     "    if (C_EQ) {\n"
     "    {\n"
     "    uint32_t b = 0x00000000u;\n"
     "    uint32_t r = b;\n"
     "    ctx->r[0] = r;\n"
     "    }\n"
     "    }\n",
     true, false},
    {"ConditionalMovPcLrContinues", 0x11A0F00E, AT, false,
     "    if (C_NE) {\n"
     "    {\n"
     "    uint32_t m = ctx->r[14];\n"
     "    uint32_t b = m;\n"
     "    uint32_t r = b;\n"
     "    ctx->r[15] = r & ~3u; RETURN();\n"
     "    }\n"
     "    }\n",
     true, false},
    {"Rrx", 0xE1A00062, AT, false,
     "    {\n"
     "    uint32_t m = ctx->r[2];\n"
     "    uint32_t b = ((uint32_t)ctx->c << 31) | (m >> 1);\n"
     "    uint32_t r = b;\n"
     "    ctx->r[0] = r;\n"
     "    }\n",
     true, false},
    {"BxLr", 0xE12FFF1E, AT, false, "    RETURN_TO_A(ctx->r[14]);\n", false, false},
    {"BxR3", 0xE12FFF13, AT, false, "    JUMP_TO(ctx->r[3]);\n", false, false},
    {"BxPc", 0xE12FFF1F, AT, false, "    JUMP_TO(0x00100008u);\n", false, false},
    {"BlxR3", 0xE12FFF33, AT, false,
     "    { uint32_t v = ctx->r[3]; ctx->r[14] = 0x00100004u; ctx->thumb = v & 1; ctx->r[15] = v "
     "& (ctx->thumb ? ~1u : ~3u); }\n"
     "    CALL(kestle_call);\n"
     "    RETURNED(0x00100004u);\n",
     true, false},
    {"Svc", 0xEF000032, AT, false, "    SVC(0x00100004u, 0x32u);\n", false, false},
    {"SvcInModule", 0xEF000032, 0x1A0, true, "    SVC((module_base + 0x1A4u), 0x32u);\n", false,
     false},
    {"ThreadIdRead", 0xEE1D3F70, AT, false, "    ctx->r[3] = ctx->tls;\n", true, false},
    {"DataBarrierWritesNothing", 0xEE070FBA, AT, false, "", true, false},
    {"InstructionCacheInterprets", 0xEE070F15, AT, false,
     "    INTERPRET(0x00100000u, 0xEE070F15u);\n", true, true},
    {"InterpretInModule", 0xEE070F15, 0x1A0, true,
     "    INTERPRET((module_base + 0x1A0u), 0xEE070F15u);\n", true, true},
    {"MsrFlagsImmediate", 0xE328F20F, AT, false,
     "    {\n"
     "    uint32_t value = 0xF0000000u;\n" +
         MSR_FLAGS + "    }\n",
     true, false},
    {"MsrFlagsAndGeRegister", 0xE12CF00F, AT, false,
     "    {\n"
     "    uint32_t value = 0x00100008u;\n" +
         MSR_FLAGS + "    ctx->ge = (value >> 16) & 0xF;\n    }\n",
     true, false},
    {"MsrControlInterprets", 0xE121F000, AT, false, "    INTERPRET(0x00100000u, 0xE121F000u);\n",
     true, true},
    {"MrsReadsTheFlags", 0xE10F0000, AT, false,
     "    ctx->r[0] = ((uint32_t)ctx->n << 31) | ((uint32_t)ctx->z << 30) | ((uint32_t)ctx->c << "
     "29) | ((uint32_t)ctx->v << 28) | ((uint32_t)ctx->q << 27) | ((uint32_t)(ctx->ge & 0xF) << "
     "16) | 0x1Fu;\n",
     true, false},
    {"MrsSavedInterprets", 0xE14F0000, AT, false, "    INTERPRET(0x00100000u, 0xE14F0000u);\n",
     true, true},
    {"Nop", 0xE320F000, AT, false, "", true, false},
    {"Clrex", 0xF57FF01F, AT, false, "    ctx->exclusive = 0;\n", true, false},
    {"Pld", 0xF5D1F000, AT, false, "", true, false},
    {"CpsInterprets", 0xF1080080, AT, false, "    INTERPRET(0x00100000u, 0xF1080080u);\n", true,
     true},
    {"SetendInterprets", 0xF1010200, AT, false, "    INTERPRET(0x00100000u, 0xF1010200u);\n", true,
     true},
    {"BlxImmediateSwitches", 0xFB000010, AT, false,
     "    ctx->r[14] = 0x00100004u; ctx->r[15] = 0x0010004Au;\n"
     "    ctx->thumb = 1;\n"
     "    CALL(kestle_call);\n"
     "    RETURNED(0x00100004u);\n",
     true, false},
    {"BlToANamedFunction", 0xEB000010, AT, false,
     "    ctx->r[14] = 0x00100004u; ctx->r[15] = 0x00100048u;\n"
     "    CALL(f_00100048);\n"
     "    RETURNED(0x00100004u);\n",
     true, false},
    {"ConditionalBlContinues", 0x1B000010, AT, false,
     "    if (C_NE) {\n"
     "    ctx->r[14] = 0x00100004u; ctx->r[15] = 0x00100048u;\n"
     "    CALL(f_00100048);\n"
     "    RETURNED(0x00100004u);\n"
     "    }\n",
     true, false},
    {"BToABlock", 0xEAFFFFFE, AT, false, "    goto L_00100000;\n", false, false},
    {"BToAnotherFunctionTailCalls", 0xEA000010, AT, false,
     "    ctx->r[15] = 0x00100048u; CALL(f_00100048); RETURN();\n", false, false},
    {"BElsewhereDispatches", 0xEA000001, AT, false, "    target = 0x0010000Cu; goto dispatch;\n",
     false, false},
    {"LoadInterpretsForNow", 0xE5910000, AT, false, "    INTERPRET(0x00100000u, 0xE5910000u);\n",
     true, true},
};

class ArmTranslate : public ::testing::TestWithParam<ArmCase> {};

TEST_P(ArmTranslate, WritesItsText) {
  const ArmCase& c = GetParam();
  const std::set<std::uint32_t> blocks = {AT};
  const CallNames names = {{0x00100048, "f_00100048"}};
  std::vector<std::uint32_t> interpreted;
  FunctionEmitContext ctx{blocks, names, c.in_module ? "m001_" : "", interpreted, c.in_module};
  std::string out;
  EXPECT_EQ(translate_arm_insn(out, ctx, c.address, c.insn), c.continues);
  EXPECT_EQ(out, c.text);
  EXPECT_EQ(interpreted,
            c.interpreted ? std::vector<std::uint32_t>{c.address} : std::vector<std::uint32_t>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ArmTranslate, ::testing::ValuesIn(ARM_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace castforge::codegen
