// The ARM translations' texts: data processing with its operand forms and r15 as source and
// destination, status registers, branches, calls, the supervisor call, coprocessor 15, loads and
// stores, multiplies and media, and the interpreter's line, in the executable and in a module.
#include "castforge/src/codegen/arm/arm_translate.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace castforge::codegen {
namespace {

// Checks translate_arm_insn one instruction word at a time by comparing the C text it writes,
// character for character, with a row of ARM_CASES. A row gives the word, its address and whether
// it lies in a module, followed by the expected text, answer and use of the interpreter.
// WritesItsText builds a new context for each row, so rows do not depend on one another or on
// their order. A change to the generated text, even to its spacing, needs the same change in the
// rows.
constexpr std::uint32_t AT = 0x00100000;

// Rows fill the fields by position, so a new or moved field means changing the whole table. The
// last two are both bool, and swapping them in a row would still compile.
struct ArmCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // characters that GoogleTest accepts there, such as letters and digits.
  const char* name;
  // The whole word with its condition in the top four bits: 0xE writes no if, 0x03A00000 has
  // condition 0 and is wrapped in C_EQ, 0x11A0F00E has 1 and gets C_NE, and 0xF leads to the
  // unconditional decoder. Immediate operands are expected already worked out: 0xE3B004FF holds
  // 0xFF with rotation field 4, so it is turned right by 8 to 0xFF000000, and bit 31 of that gives
  // the carry, sc = 1.
  std::uint32_t insn;
  // Shows up in the text wherever r15 is read or a return address is stored. At 0x00100000 an
  // ordinary operand reads 0x00100008, but a shift by a register reads 0x0010000C, as does a store
  // of r15. Calls and SVC name the next instruction, 0x00100004. For a module row this is an
  // offset from the module's base.
  std::uint32_t address;
  // In a module, addresses are written relative to module_base, which the C code reads when it
  // runs: the load at 0x200 has the base (module_base + 0x208u), and the SVC at 0x1A0 returns to
  // (module_base + 0x1A4u). Numbers that are not addresses, such as the SVC number or the
  // instruction word, stay plain.
  bool in_module;
  // An empty text means that the instruction is accepted and needs no code, as for NOP, PLD and
  // the data barrier, which differs from handing it to the interpreter. The order of statements
  // matters too. LDR r3, [r3], #4 leaves out the write-back, so the loaded value stays in r3. LDRD
  // writes the base back after both reads and before it sets its registers. STMIB r1!, {r0, r1}
  // stores fin for r1, because the base is not the lowest register in the list.
  std::string text;
  // False where control leaves for good, as with B, BX, SVC or a load into r15. Calls are true
  // because they come back to the next instruction. ConditionalMovPcLrContinues is true although
  // its body returns, since the condition may fail. Rows handed to the interpreter are true as
  // well, even MOVS pc, lr, which writes r15.
  bool continues;
  // True when the address must also be noted in the context's list, along with the INTERPRET line
  // in the text. Both are checked, so a translator that writes the line without noting the address
  // fails.
  bool interpreted;
};

// The lines shared by the two MSR rows, which unpack bits 31 to 27 of value. For 0xF0000000 they
// set n, z, c and v to 1 and q to 0. The ge line is not part of it, because just the row with
// field mask 0xC selects that byte. This string must stay above ARM_CASES: both are built at
// start-up in the order of their definition, and the table's rows copy from it.
const std::string MSR_FLAGS =
    "    ctx->n = value >> 31; ctx->z = (value >> 30) & 1; ctx->c = (value >> 29) & 1;\n"
    "    ctx->v = (value >> 28) & 1; ctx->q = (value >> 27) & 1;\n";

// Several rows pin encodings where a field does not mean its plain value. A right shift of 0 in
// PKHTB and SSAT stands for 32; the text shifts by 31, which gives the same sign bits and stays
// defined in C. SSAT stores its width less one, USAT the width itself, so fields 7 and 8 both give
// 8. SMMULR with register 15 as its addend adds 0, then 0x80000000 to round before the upper half
// is taken. UMAAL leaves the flags alone even with bit 20 set.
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
    {"LoadImmediateOffset", 0xE5910004, AT, false,
     "    { uint32_t base = ctx->r[1], oa = base + 0x4u;\n"
     "    uint32_t v = mem_read32(ctx, oa);\n"
     "    ctx->r[0] = v; }\n",
     true, false},
    {"LoadLiteral", 0xE59F0008, AT, false,
     "    { uint32_t base = 0x00100008u, oa = base + 0x8u;\n"
     "    uint32_t v = mem_read32(ctx, oa);\n"
     "    ctx->r[0] = v; }\n",
     true, false},
    {"LoadLiteralInModule", 0xE59F0008, 0x200, true,
     "    { uint32_t base = (module_base + 0x208u), oa = base + 0x8u;\n"
     "    uint32_t v = mem_read32(ctx, oa);\n"
     "    ctx->r[0] = v; }\n",
     true, false},
    {"LoadPostIndexedFromPcInterprets", 0xE49F0008, AT, false,
     "    INTERPRET(0x00100000u, 0xE49F0008u);\n", true, true},
    {"LoadPostIndexedWritesBack", 0xE4932004, AT, false,
     "    { uint32_t base = ctx->r[3], oa = base + 0x4u;\n"
     "    uint32_t v = mem_read32(ctx, base);\n"
     "    ctx->r[3] = oa;\n"
     "    ctx->r[2] = v; }\n",
     true, false},
    {"LoadIntoItsBaseKeepsTheValue", 0xE4933004, AT, false,
     "    { uint32_t base = ctx->r[3], oa = base + 0x4u;\n"
     "    uint32_t v = mem_read32(ctx, base);\n"
     "    ctx->r[3] = v; }\n",
     true, false},
    {"PopOfPcReturns", 0xE49DF004, AT, false,
     "    { uint32_t base = ctx->r[13], oa = base + 0x4u;\n"
     "    uint32_t v = mem_read32(ctx, base);\n"
     "    ctx->r[13] = oa;\n"
     "    RETURN_TO_A(v); }\n",
     false, false},
    {"LoadOfPcJumps", 0xE590F000, AT, false,
     "    { uint32_t base = ctx->r[0], oa = base + 0x0u;\n"
     "    uint32_t v = mem_read32(ctx, oa);\n"
     "    JUMP_TO(v); }\n",
     false, false},
    {"StoreOfPcIsAddressPlus12", 0xE580F000, AT, false,
     "    { uint32_t base = ctx->r[0], oa = base + 0x0u;\n"
     "    mem_write32(ctx, oa, 0x0010000Cu);\n"
     "    }\n",
     true, false},
    {"StoreBytePreIndexedWritesBack", 0xE5E21001, AT, false,
     "    { uint32_t base = ctx->r[2], oa = base + 0x1u;\n"
     "    mem_write8(ctx, oa, (uint8_t)ctx->r[1]);\n"
     "    ctx->r[2] = oa;\n"
     "    }\n",
     true, false},
    {"LoadScaledRegisterOffset", 0xE7910102, AT, false,
     "    { uint32_t base = ctx->r[1], oa = base + (ctx->r[2] << 2);\n"
     "    uint32_t v = mem_read32(ctx, oa);\n"
     "    ctx->r[0] = v; }\n",
     true, false},
    {"LoadRrxOffsetSubtracted", 0xE7110062, AT, false,
     "    { uint32_t base = ctx->r[1], oa = base - (((uint32_t)ctx->c << 31) | (ctx->r[2] >> 1));\n"
     "    uint32_t v = mem_read32(ctx, oa);\n"
     "    ctx->r[0] = v; }\n",
     true, false},
    {"StoreHalfwordWritesBackInItsLine", 0xE16100B2, AT, false,
     "    { uint32_t base = ctx->r[1], oa = base - 0x2u;\n"
     "    mem_write16(ctx, oa, (uint16_t)ctx->r[0]); ctx->r[1] = oa; }\n",
     true, false},
    {"LoadDoublewordWritesBackFirst", 0xE0C020D8, AT, false,
     "    { uint32_t base = ctx->r[0], oa = base + 0x8u;\n"
     "    uint32_t lo = mem_read32(ctx, base), hi = mem_read32(ctx, base + 4); ctx->r[0] = oa; "
     "ctx->r[2] = lo; ctx->r[3] = hi; }\n",
     true, false},
    {"StoreDoublewordOddInterprets", 0xE1C010F0, AT, false,
     "    INTERPRET(0x00100000u, 0xE1C010F0u);\n", true, true},
    {"LoadDoublewordFromR14Interprets", 0xE1C0E0D0, AT, false,
     "    INTERPRET(0x00100000u, 0xE1C0E0D0u);\n", true, true},
    {"LoadSignedHalfwordIntoPcInterprets", 0xE1D0F0F0, AT, false,
     "    INTERPRET(0x00100000u, 0xE1D0F0F0u);\n", true, true},
    {"SwapByte", 0xE1402091, AT, false,
     "    { uint32_t address = ctx->r[0], source = ctx->r[1], old = mem_read8(ctx, address); "
     "mem_write8(ctx, address, (uint8_t)source); ctx->r[2] = old; }\n",
     true, false},
    {"LoadExclusiveByte", 0xE1D01F9F, AT, false,
     "    { uint32_t address = ctx->r[0]; ctx->exclusive = 1; ctx->exclusive_address = address; "
     "ctx->r[1] = mem_read8(ctx, address); }\n",
     true, false},
    {"StoreExclusiveDoublewordClearsTheMonitorEitherWay", 0xE1A02F94, AT, false,
     "    { uint32_t address = ctx->r[0]; if (ctx->exclusive && ctx->exclusive_address == address) "
     "{ mem_write32(ctx, address, ctx->r[4]); mem_write32(ctx, address + 4, ctx->r[5]); "
     "ctx->exclusive = 0; ctx->r[2] = 0; } else { ctx->exclusive = 0; ctx->r[2] = 1; } }\n",
     true, false},
    {"StoreExclusiveDoublewordFromR14Interprets", 0xE1A02F9E, AT, false,
     "    INTERPRET(0x00100000u, 0xE1A02F9Eu);\n", true, true},
    {"Push", 0xE92D4010, AT, false,
     "    { uint32_t base = ctx->r[13], p = base - 8, fin = base - 8;\n"
     "    { uint8_t *span = mem_write_span(ctx, p, 8u);\n"
     "    if (LIKELY(span)) {\n"
     "    store32(span + 0, ctx->r[4]);\n"
     "    store32(span + 4, ctx->r[14]);\n"
     "    } else {\n"
     "    mem_write32(ctx, p + 0u, ctx->r[4]);\n"
     "    mem_write32(ctx, p + 4u, ctx->r[14]);\n"
     "    } }\n"
     "    ctx->r[13] = fin;\n"
     "    (void)p; (void)fin; }\n",
     true, false},
    {"PopWithPcReturns", 0xE8BD8010, AT, false,
     "    { uint32_t base = ctx->r[13], p = base, fin = base + 8;\n"
     "    ctx->r[13] = fin;\n"
     "    uint32_t next;\n"
     "    { const uint8_t *span = mem_read_span(ctx, p, 8u);\n"
     "    if (LIKELY(span)) {\n"
     "    ctx->r[4] = load32(span + 0);\n"
     "    next = load32(span + 4);\n"
     "    } else {\n"
     "    ctx->r[4] = mem_read32(ctx, p + 0u);\n"
     "    next = mem_read32(ctx, p + 4u);\n"
     "    } }\n"
     "    RETURN_TO_A(next); }\n",
     false, false},
    {"LoadMultipleDecrementAfterIntoItsBase", 0xE8100003, AT, false,
     "    { uint32_t base = ctx->r[0], p = base - 4, fin = base - 8;\n"
     "    { const uint8_t *span = mem_read_span(ctx, p, 8u);\n"
     "    if (LIKELY(span)) {\n"
     "    ctx->r[0] = load32(span + 0);\n"
     "    ctx->r[1] = load32(span + 4);\n"
     "    } else {\n"
     "    ctx->r[0] = mem_read32(ctx, p + 0u);\n"
     "    ctx->r[1] = mem_read32(ctx, p + 4u);\n"
     "    } }\n"
     "    (void)p; (void)fin; }\n",
     true, false},
    {"StoreMultipleStoresFinForABaseNotLowest", 0xE9A10003, AT, false,
     "    { uint32_t base = ctx->r[1], p = base + 4, fin = base + 8;\n"
     "    { uint8_t *span = mem_write_span(ctx, p, 8u);\n"
     "    if (LIKELY(span)) {\n"
     "    store32(span + 0, ctx->r[0]);\n"
     "    store32(span + 4, fin);\n"
     "    } else {\n"
     "    mem_write32(ctx, p + 0u, ctx->r[0]);\n"
     "    mem_write32(ctx, p + 4u, fin);\n"
     "    } }\n"
     "    ctx->r[1] = fin;\n"
     "    (void)p; (void)fin; }\n",
     true, false},
    {"LoadMultipleUserRegistersInterprets", 0xE8D00003, AT, false,
     "    INTERPRET(0x00100000u, 0xE8D00003u);\n", true, true},
    {"LoadMultipleEmptyListInterprets", 0xE8900000, AT, false,
     "    INTERPRET(0x00100000u, 0xE8900000u);\n", true, true},
    {"Mul", 0xE0000291, AT, false, "    { uint32_t r = ctx->r[1] * ctx->r[2]; ctx->r[0] = r; }\n",
     true, false},
    {"MlasSetsNAndZ", 0xE0303291, AT, false,
     "    { uint32_t r = ctx->r[1] * ctx->r[2] + ctx->r[3]; ctx->r[0] = r; ctx->n = r >> 31; "
     "ctx->z = r == 0; }\n",
     true, false},
    {"MulIntoPcInterprets", 0xE00F0291, AT, false, "    INTERPRET(0x00100000u, 0xE00F0291u);\n",
     true, true},
    {"Umlal", 0xE0A10392, AT, false,
     "    { uint64_t r = (uint64_t)ctx->r[2] * ctx->r[3] + ((uint64_t)ctx->r[1] << 32 | "
     "ctx->r[0]); ctx->r[0] = (uint32_t)r; ctx->r[1] = (uint32_t)(r >> 32); }\n",
     true, false},
    {"SmullsSetsFlagsFromAll64Bits", 0xE0D10392, AT, false,
     "    { uint64_t r = (uint64_t)((int64_t)(int32_t)ctx->r[2] * (int32_t)ctx->r[3]); ctx->r[0] "
     "= (uint32_t)r; ctx->r[1] = (uint32_t)(r >> 32); ctx->n = r >> 63; ctx->z = r == 0; }\n",
     true, false},
    {"UmaalNeverSetsFlags", 0xE0510392, AT, false,
     "    { uint64_t r = (uint64_t)ctx->r[2] * ctx->r[3] + ctx->r[0] + ctx->r[1]; ctx->r[0] = "
     "(uint32_t)r; ctx->r[1] = (uint32_t)(r >> 32); }\n",
     true, false},
    {"SmulwbHasNoAccumulate", 0xE12002A1, AT, false,
     "    ctx->r[0] = (uint32_t)(((int64_t)(int32_t)ctx->r[1] * HALF(ctx->r[2], 0)) >> 16);\n",
     true, false},
    {"SmlawbAccumulates", 0xE1203281, AT, false,
     "    ctx->r[0] = accumulate(ctx, (((int64_t)(int32_t)ctx->r[1] * HALF(ctx->r[2], 0)) >> 16) + "
     "(int32_t)ctx->r[3]);\n",
     true, false},
    {"SmlaltbIntoTwoRegisters", 0xE14102A3, AT, false,
     "    { uint64_t r = ((uint64_t)ctx->r[1] << 32 | ctx->r[0]) + (uint64_t)(HALF(ctx->r[3], 1) * "
     "HALF(ctx->r[2], 0)); ctx->r[0] = (uint32_t)r; ctx->r[1] = (uint32_t)(r >> 32); }\n",
     true, false},
    {"QdaddNestsItsSaturation", 0xE1420051, AT, false,
     "    ctx->r[0] = saturate(ctx, (int64_t)(int32_t)ctx->r[1] + (int32_t)saturate(ctx, "
     "(int64_t)(int32_t)ctx->r[2] * 2));\n",
     true, false},
    {"Clz", 0xE16F0F11, AT, false,
     "    { uint32_t m = ctx->r[1]; ctx->r[0] = m ? __builtin_clz(m) : 32; }\n", true, false},
    {"Uadd8", 0xE6510F92, AT, false,
     "    ctx->r[0] = media_parallel(ctx, 5, 4, ctx->r[1], ctx->r[2]);\n", true, false},
    {"ParallelWithLowBitsZeroInterprets", 0xE6410F92, AT, false,
     "    INTERPRET(0x00100000u, 0xE6410F92u);\n", true, true},
    {"ParallelOp2FiveInterprets", 0xE6510FB2, AT, false,
     "    INTERPRET(0x00100000u, 0xE6510FB2u);\n", true, true},
    {"SxtabRor8", 0xE6A10472, AT, false,
     "    ctx->r[0] = ctx->r[1] + (uint32_t)(int32_t)(int8_t)ror32(ctx->r[2], 8);\n", true, false},
    {"SxtbAlone", 0xE6AF0072, AT, false, "    ctx->r[0] = (uint32_t)(int32_t)(int8_t)ctx->r[2];\n",
     true, false},
    {"PkhtbShiftZeroShifts31", 0xE6810052, AT, false,
     "    ctx->r[0] = ((uint32_t)((int32_t)ctx->r[2] >> 31) & 0xFFFF) | (ctx->r[1] & "
     "0xFFFF0000u);\n",
     true, false},
    {"Ssat8", 0xE6A70011, AT, false,
     "    ctx->r[0] = media_saturate(ctx, (int64_t)(int32_t)(ctx->r[1] << 0), 8, 0);\n", true,
     false},
    {"Usat8", 0xE6E80011, AT, false,
     "    ctx->r[0] = media_saturate(ctx, (int64_t)(int32_t)(ctx->r[1] << 0), 8, 1);\n", true,
     false},
    {"SsatAsrZeroShifts31", 0xE6A70051, AT, false,
     "    ctx->r[0] = media_saturate(ctx, (int64_t)((int32_t)ctx->r[1] >> 31), 8, 0);\n", true,
     false},
    {"Smmulr", 0xE750F231, AT, false,
     "    ctx->r[0] = (uint32_t)((0 + (uint64_t)((int64_t)(int32_t)ctx->r[1] * (int32_t)ctx->r[2]) "
     "+ 0x80000000u) >> 32);\n",
     true, false},
    {"Usada8", 0xE7803211, AT, false,
     "    ctx->r[0] = media_usad8(ctx->r[1], ctx->r[2]) + ctx->r[3];\n", true, false},
};

// Holds no state of its own; it ties the rows to the TEST_P below, and the instantiation must use
// the same name.
class ArmTranslate : public ::testing::TestWithParam<ArmCase> {};

TEST_P(ArmTranslate, WritesItsText) {
  const ArmCase& c = GetParam();
  // The one address that counts as a block of this function, so a branch to it becomes a goto:
  // 0xEAFFFFFE has offset -8, and 0x00100000 + 8 - 8 gives L_00100000.
  const std::set<std::uint32_t> blocks = {AT};
  // The one known function. 0xEB000010 and 0xEA000010 reach it, as 0x00100008 + 0x40 = 0x00100048;
  // the first becomes a call, the second a call followed by RETURN. 0xEA000001 gives 0x0010000C,
  // which is neither a block nor in this map, so it goes through dispatch. A changed address here
  // breaks the branch rows.
  const CallNames names = {{0x00100048, "f_00100048"}};
  // Must outlive the context, through which the translator adds to it; the last check reads it
  // afterwards.
  std::vector<std::uint32_t> interpreted;
  // The name prefix and the flag both follow in_module, so the two agree in each row.
  FunctionEmitContext ctx{blocks, names, c.in_module ? "m001_" : "", interpreted, c.in_module};
  // The translators append to their output, so it must start empty for the comparison to see this
  // instruction's text alone.
  std::string out;
  // EXPECT rather than ASSERT, so that a wrong answer still lets the text and the list be
  // compared, which usually shows the cause.
  EXPECT_EQ(translate_arm_insn(out, ctx, c.address, c.insn), c.continues);
  EXPECT_EQ(out, c.text);
  // Compares the whole list, so an address noted twice or without need fails too. In a module the
  // plain offset is expected, such as 0x1A0, not the module_base expression of the text.
  EXPECT_EQ(interpreted,
            c.interpreted ? std::vector<std::uint32_t>{c.address} : std::vector<std::uint32_t>{});
}

// Without the name function the tests would be numbered by row, and a new row in the middle would
// shift the later ones. With it a test is called, for example,
// Cases/ArmTranslate.WritesItsText/BxLr, and can be picked by a filter.
INSTANTIATE_TEST_SUITE_P(Cases, ArmTranslate, ::testing::ValuesIn(ARM_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace castforge::codegen
