// Every named operation and inline form over a table of operands, decoded back by capstone
// (mnemonic, operands, length), and the byte sequences whose exact form the compiler relies on.
#include "velmor-aot/src/x64/emit.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/testing/x64/disassembly_test_support.hpp"

namespace velmor::aot::x64 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Emit = void (*)(CodeBuffer&);

// One expected instruction. Text alone is not enough, because x86 often has several encodings that
// print alike: add eax, 1 is three bytes with opcode 83 and six with 81. The length beside it
// tells such forms apart.
struct DecodeCase {
  // A plain function pointer, so the lambdas in the tables cannot capture; each spells out its
  // operands and writes only through the buffer it is given.
  Emit emit;
  // Compared character for character with the decoder's output, so a new row must follow its
  // number style: 5 stays 5, 127 prints as 0x7f, and 0xFFFFFF80 prints as -0x80 after cmp but in
  // full hex after or and and. It also names the row when a check fails.
  const char* text;
  // The whole instruction in bytes, prefixes included. For mov ecx, dword ptr [r13] it is 4: REX,
  // opcode, ModRM and a zero displacement byte that the text does not show.
  std::size_t length;
};

// Runs one emitter on a buffer of its own, so no row sees bytes from another, and copies the
// result out because the buffer dies on return.
Bytes emitted(Emit emit) {
  CodeBuffer code;
  emit(code);
  return {code.bytes().begin(), code.bytes().end()};
}

// clang-format off
const DecodeCase NAMED[] = {
    {[](CodeBuffer& c) { emit_alu_rr32(c, ALU_ADD, RAX, RCX); }, "add eax, ecx", 2},
    {[](CodeBuffer& c) { emit_alu_rr32(c, ALU_SUB, R8, R15); }, "sub r8d, r15d", 3},
    {[](CodeBuffer& c) { emit_alu_rr32(c, ALU_CMP, RBX, R9); }, "cmp ebx, r9d", 3},
    {[](CodeBuffer& c) { emit_alu_rr32(c, ALU_XOR, R10, RAX); }, "xor r10d, eax", 3},
    {[](CodeBuffer& c) { emit_alu_rr32(c, ALU_ADC, RSI, RDI); }, "adc esi, edi", 2},
    {[](CodeBuffer& c) { emit_alu_rr32(c, ALU_SBB, RDX, RBP); }, "sbb edx, ebp", 2},
    {[](CodeBuffer& c) { emit_alu_rr64(c, ALU_OR, RAX, R11); }, "or rax, r11", 3},
    {[](CodeBuffer& c) { emit_alu_rr64(c, ALU_ADD, RCX, RDX); }, "add rcx, rdx", 3},
    {[](CodeBuffer& c) { emit_alu_rr64(c, ALU_AND, R12, R13); }, "and r12, r13", 3},
    {[](CodeBuffer& c) { emit_alu_ri32(c, ALU_AND, RAX, 1); }, "and eax, 1", 3},
    {[](CodeBuffer& c) { emit_alu_ri32(c, ALU_ADD, R9, 127); }, "add r9d, 0x7f", 4},
    {[](CodeBuffer& c) { emit_alu_ri32(c, ALU_SUB, RCX, 128); }, "sub ecx, 0x80", 6},
    {[](CodeBuffer& c) { emit_alu_ri32(c, ALU_CMP, RDX, 0xFFFFFF80); }, "cmp edx, -0x80", 3},
    {[](CodeBuffer& c) { emit_alu_ri32(c, ALU_OR, R14, 0xFFFFFF7F); }, "or r14d, 0xffffff7f", 7},
    {[](CodeBuffer& c) { emit_alu_ri32(c, ALU_AND, RCX, 0xFFFF1FBF); }, "and ecx, 0xffff1fbf", 6},
    {[](CodeBuffer& c) { emit_mov_rr32(c, RAX, R15); }, "mov eax, r15d", 3},
    {[](CodeBuffer& c) { emit_mov_rr32(c, RDX, RAX); }, "mov edx, eax", 2},
    {[](CodeBuffer& c) { emit_mov_rr64(c, RBP, RSP); }, "mov rbp, rsp", 3},
    {[](CodeBuffer& c) { emit_mov_rr64(c, R11, RSI); }, "mov r11, rsi", 3},
    {[](CodeBuffer& c) { emit_mov_ri32(c, RAX, 5); }, "mov eax, 5", 5},
    {[](CodeBuffer& c) { emit_mov_ri32(c, R11, 0xDEADBEEF); }, "mov r11d, 0xdeadbeef", 6},
    {[](CodeBuffer& c) { emit_mov_ri64(c, RAX, 0xFFFFFFFF); }, "mov eax, 0xffffffff", 5},
    {[](CodeBuffer& c) { emit_mov_ri64(c, R9, 0xFFFFFFFF); }, "mov r9d, 0xffffffff", 6},
    {[](CodeBuffer& c) { emit_mov_ri64(c, RDX, 0xFFFFFFFFFFFFFFFF); }, "mov rdx, -1", 7},
    {[](CodeBuffer& c) { emit_mov_ri64(c, R10, 0xFFFFFFFF80000000); }, "mov r10, -0x80000000", 7},
    {[](CodeBuffer& c) { emit_mov_ri64(c, R12, 0x100000000); }, "movabs r12, 0x100000000", 10},
    {[](CodeBuffer& c) { emit_mov_ri64(c, RCX, 0xFFFFFFFF7FFFFFFF); }, "movabs rcx, 0xffffffff7fffffff", 10},
    {[](CodeBuffer& c) { emit_mov_mi32(c, RBX, 0x4C, 3); }, "mov dword ptr [rbx + 0x4c], 3", 7},
    {[](CodeBuffer& c) { emit_mov_mi32(c, R12, 0, 7); }, "mov dword ptr [r12], 7", 8},
    {[](CodeBuffer& c) { emit_mov_mi32(c, R13, 0, 1); }, "mov dword ptr [r13], 1", 8},
    {[](CodeBuffer& c) { emit_mov_mi32(c, RBX, 0x1B8, 2); }, "mov dword ptr [rbx + 0x1b8], 2", 10},
    {[](CodeBuffer& c) { emit_test_rr32(c, RAX, RAX); }, "test eax, eax", 2},
    {[](CodeBuffer& c) { emit_test_rr32(c, R8, RCX); }, "test r8d, ecx", 3},
    {[](CodeBuffer& c) { emit_bt_ri32(c, RAX, 31); }, "bt eax, 0x1f", 4},
    {[](CodeBuffer& c) { emit_bt_ri32(c, R10, 5); }, "bt r10d, 5", 5},
    {[](CodeBuffer& c) { emit_imul_rr32(c, RDX, RAX); }, "imul edx, eax", 3},
    {[](CodeBuffer& c) { emit_imul_rr32(c, R9, R14); }, "imul r9d, r14d", 4},
    {[](CodeBuffer& c) { emit_movzx_r8(c, RAX, RSI); }, "movzx eax, sil", 4},
    {[](CodeBuffer& c) { emit_movzx_r8(c, RCX, RDX); }, "movzx ecx, dl", 3},
    {[](CodeBuffer& c) { emit_movzx_r8(c, R8, RDI); }, "movzx r8d, dil", 4},
    {[](CodeBuffer& c) { emit_movzx_r8(c, RAX, R11); }, "movzx eax, r11b", 4},
    {[](CodeBuffer& c) { emit_movsx_r8(c, RDX, RSP); }, "movsx edx, spl", 4},
    {[](CodeBuffer& c) { emit_movsx_r8(c, RAX, RBX); }, "movsx eax, bl", 3},
    {[](CodeBuffer& c) { emit_movzx_r16(c, RAX, RSI); }, "movzx eax, si", 3},
    {[](CodeBuffer& c) { emit_movzx_r16(c, R10, RCX); }, "movzx r10d, cx", 4},
    {[](CodeBuffer& c) { emit_movsx_r16(c, RCX, R9); }, "movsx ecx, r9w", 4},
    {[](CodeBuffer& c) { emit_bsr_rr32(c, RAX, RCX); }, "bsr eax, ecx", 3},
    {[](CodeBuffer& c) { emit_bsr_rr32(c, R11, R12); }, "bsr r11d, r12d", 4},
    {[](CodeBuffer& c) { emit_not_r32(c, RAX); }, "not eax", 2},
    {[](CodeBuffer& c) { emit_not_r32(c, R12); }, "not r12d", 3},
    {[](CodeBuffer& c) { emit_neg_r32(c, RSI); }, "neg esi", 2},
    {[](CodeBuffer& c) { emit_neg_r32(c, R9); }, "neg r9d", 3},
    {[](CodeBuffer& c) { emit_bswap_r32(c, RAX); }, "bswap eax", 2},
    {[](CodeBuffer& c) { emit_bswap_r32(c, R9); }, "bswap r9d", 3},
    {[](CodeBuffer& c) { emit_shift_ri32(c, SHIFT_SHL, RAX, 1); }, "shl eax, 1", 2},
    {[](CodeBuffer& c) { emit_shift_ri32(c, SHIFT_SAR, R10, 31); }, "sar r10d, 0x1f", 4},
    {[](CodeBuffer& c) { emit_shift_ri32(c, SHIFT_ROR, RCX, 8); }, "ror ecx, 8", 3},
    {[](CodeBuffer& c) { emit_shift_ri32(c, SHIFT_ROL, RDX, 1); }, "rol edx, 1", 2},
    {[](CodeBuffer& c) { emit_shift_ri32(c, SHIFT_SHR, R15, 29); }, "shr r15d, 0x1d", 4},
    {[](CodeBuffer& c) { emit_cvtsi2sd_r64(c, 1, RAX); }, "cvtsi2sd xmm1, rax", 5},
    {[](CodeBuffer& c) { emit_cvtsi2sd_r64(c, 12, R9); }, "cvtsi2sd xmm12, r9", 5},
    {[](CodeBuffer& c) { emit_cvtsi2ss_r64(c, 9, R12); }, "cvtsi2ss xmm9, r12", 5},
    {[](CodeBuffer& c) { emit_cvtsi2ss_r64(c, 0, RDX); }, "cvtsi2ss xmm0, rdx", 5},
    {[](CodeBuffer& c) { emit_movq_xr64(c, 2, RCX); }, "movq xmm2, rcx", 5},
    {[](CodeBuffer& c) { emit_movq_xr64(c, 10, R8); }, "movq xmm10, r8", 5},
    {[](CodeBuffer& c) { emit_mem_op(c, false, 0, false, 0x8B, false, 0, RAX, RBX, 0x4C); }, "mov eax, dword ptr [rbx + 0x4c]", 3},
    {[](CodeBuffer& c) { emit_mem_op(c, false, 0, true, 0x8B, false, 0, RAX, RBX, 0x1B8); }, "mov rax, qword ptr [rbx + 0x1b8]", 7},
    {[](CodeBuffer& c) { emit_mem_op(c, false, 0, false, 0x8B, false, 0, RCX, R12, 0); }, "mov ecx, dword ptr [r12]", 4},
    {[](CodeBuffer& c) { emit_mem_op(c, false, 0, false, 0x8B, false, 0, RCX, R13, 0); }, "mov ecx, dword ptr [r13]", 4},
    {[](CodeBuffer& c) { emit_mem_op(c, false, 0, false, 0x8B, false, 0, RCX, RBP, 0); }, "mov ecx, dword ptr [rbp]", 3},
    {[](CodeBuffer& c) { emit_mem_op(c, false, 0, false, 0x89, false, 0, R9, RSP, -128); }, "mov dword ptr [rsp - 0x80], r9d", 5},
    {[](CodeBuffer& c) { emit_mem_op(c, false, 0, false, 0x89, false, 0, R9, RSP, -129); }, "mov dword ptr [rsp - 0x81], r9d", 8},
    {[](CodeBuffer& c) { emit_mem_op(c, true, 0xF3, false, 0x0F, true, 0x10, 8, RAX, 8); }, "movss xmm8, dword ptr [rax + 8]", 6},
};

// Many operands sit where the encoding changes shape. Registers r8 to r15 need a REX bit, rsp and
// r12 as a base need a SIB byte, r13 as a base needs a displacement, and sil needs a REX prefix
// even without an extended register. Displacements fall on both sides of 127: [rbx + 0x60] takes
// one byte, while [rbx + 0x90] takes four. The SSE rows pass xmm registers as bare numbers in the
// Reg parameters, so 9 is xmm9, and the opcode decides whether a number means an xmm or a general
// register.
const DecodeCase FORMS[] = {
    {[](CodeBuffer& c) { emit_push(c, RBP); }, "push rbp", 1},
    {[](CodeBuffer& c) { emit_push(c, R12); }, "push r12", 2},
    {[](CodeBuffer& c) { emit_pop(c, R15); }, "pop r15", 2},
    {[](CodeBuffer& c) { emit_pop(c, RBX); }, "pop rbx", 1},
    {[](CodeBuffer& c) { emit_ret(c); }, "ret", 1},
    {[](CodeBuffer& c) { emit_alu_ri64(c, ALU_SUB, RSP, 8); }, "sub rsp, 8", 4},
    {[](CodeBuffer& c) { emit_alu_ri64(c, ALU_ADD, RSP, 0x20); }, "add rsp, 0x20", 4},
    {[](CodeBuffer& c) { emit_alu_ri64(c, ALU_ADD, R9, 0x1000); }, "add r9, 0x1000", 7},
    {[](CodeBuffer& c) { emit_load32(c, R14, RBX, 0x48); }, "mov r14d, dword ptr [rbx + 0x48]", 4},
    {[](CodeBuffer& c) { emit_load32(c, RAX, RSP, 0x10); }, "mov eax, dword ptr [rsp + 0x10]", 4},
    {[](CodeBuffer& c) { emit_load64(c, R12, RBX, 0x60); }, "mov r12, qword ptr [rbx + 0x60]", 4},
    {[](CodeBuffer& c) { emit_load64(c, R11, RSP, 0); }, "mov r11, qword ptr [rsp]", 4},
    {[](CodeBuffer& c) { emit_store32(c, RBX, 0x48, R14); }, "mov dword ptr [rbx + 0x48], r14d", 4},
    {[](CodeBuffer& c) { emit_store64(c, RSP, 8, R9); }, "mov qword ptr [rsp + 8], r9", 5},
    {[](CodeBuffer& c) { emit_store8(c, RBX, 0x40, RAX); }, "mov byte ptr [rbx + 0x40], al", 3},
    {[](CodeBuffer& c) { emit_store8(c, RBX, 0x40, RSI); }, "mov byte ptr [rbx + 0x40], sil", 4},
    {[](CodeBuffer& c) { emit_store8(c, RBX, 0x44, R10); }, "mov byte ptr [rbx + 0x44], r10b", 4},
    {[](CodeBuffer& c) { emit_mov_mi8(c, RBX, 0x44, 1); }, "mov byte ptr [rbx + 0x44], 1", 4},
    {[](CodeBuffer& c) { emit_movzx_m8(c, RCX, RBX, 0x45); }, "movzx ecx, byte ptr [rbx + 0x45]", 4},
    {[](CodeBuffer& c) { emit_lea64(c, RDX, RCX, 7); }, "lea rdx, [rcx + 7]", 4},
    {[](CodeBuffer& c) { emit_call_mem(c, RBX, 0xF0); }, "call qword ptr [rbx + 0xf0]", 6},
    {[](CodeBuffer& c) { emit_call_r64(c, RAX); }, "call rax", 2},
    {[](CodeBuffer& c) { emit_jmp_r64(c, R11); }, "jmp r11", 3},
    {[](CodeBuffer& c) { emit_jmp_r64(c, RAX); }, "jmp rax", 2},
    {[](CodeBuffer& c) { emit_stmxcsr(c, RBX, 0x90); }, "stmxcsr dword ptr [rbx + 0x90]", 7},
    {[](CodeBuffer& c) { emit_ldmxcsr(c, RBX, 0x94); }, "ldmxcsr dword ptr [rbx + 0x94]", 7},
    {[](CodeBuffer& c) { emit_mem_index_op(c, 0, true, 0x8B, false, 0, RDX, R12, RAX, 3); }, "mov rdx, qword ptr [r12 + rax*8]", 4},
    {[](CodeBuffer& c) { emit_mem_index_op(c, 0, true, 0x8B, false, 0, RDX, R13, RCX, 3); }, "mov rdx, qword ptr [r13 + rcx*8]", 5},
    {[](CodeBuffer& c) { emit_mem_index_op(c, 0, false, 0x8B, false, 0, RAX, RDX, RCX, 0); }, "mov eax, dword ptr [rdx + rcx]", 3},
    {[](CodeBuffer& c) { emit_mem_index_op(c, 0, false, 0x89, false, 0, R11, RDX, RCX, 0); }, "mov dword ptr [rdx + rcx], r11d", 4},
    {[](CodeBuffer& c) { emit_mem_index_op(c, 0x66, false, 0x89, false, 0, RAX, RDX, RCX, 0); }, "mov word ptr [rdx + rcx], ax", 4},
    {[](CodeBuffer& c) { emit_mem_index_op(c, 0, false, 0x88, false, 0, RSI, RDX, RCX, 0, true); }, "mov byte ptr [rdx + rcx], sil", 4},
    {[](CodeBuffer& c) { emit_mem_index_op(c, 0, false, 0x0F, true, 0xB6, RAX, RDX, RCX, 0); }, "movzx eax, byte ptr [rdx + rcx]", 4},
    {[](CodeBuffer& c) { emit_mem_index_op(c, 0, false, 0x0F, true, 0xBF, R11, RDX, R9, 0); }, "movsx r11d, word ptr [rdx + r9]", 5},
    {[](CodeBuffer& c) { emit_setcc(c, CC_E, RAX); }, "sete al", 3},
    {[](CodeBuffer& c) { emit_setcc(c, CC_B, RSI); }, "setb sil", 4},
    {[](CodeBuffer& c) { emit_setcc(c, CC_NE, R9); }, "setne r9b", 4},
    {[](CodeBuffer& c) { emit_setcc(c, CC_G, RDX); }, "setg dl", 3},
    {[](CodeBuffer& c) { emit_cmovcc(c, CC_E, RDX, RSI); }, "cmove edx, esi", 3},
    {[](CodeBuffer& c) { emit_cmovcc(c, CC_L, R8, RAX); }, "cmovl r8d, eax", 4},
    {[](CodeBuffer& c) { emit_cmc(c); }, "cmc", 1},
    {[](CodeBuffer& c) { emit_lahf(c); }, "lahf", 1},
    {[](CodeBuffer& c) { emit_shift_cl32(c, SHIFT_SHL, RAX); }, "shl eax, cl", 2},
    {[](CodeBuffer& c) { emit_shift_cl32(c, SHIFT_ROR, R10); }, "ror r10d, cl", 3},
    {[](CodeBuffer& c) { emit_shift_cl32(c, SHIFT_SAR, RDX); }, "sar edx, cl", 2},
    {[](CodeBuffer& c) { emit_shift_ri64(c, SHIFT_SHL, RAX, 32); }, "shl rax, 0x20", 4},
    {[](CodeBuffer& c) { emit_shift_ri64(c, SHIFT_SHR, RDX, 32); }, "shr rdx, 0x20", 4},
    {[](CodeBuffer& c) { emit_imul_rr64(c, RAX, RCX); }, "imul rax, rcx", 4},
    {[](CodeBuffer& c) { emit_movsxd(c, RAX, RCX); }, "movsxd rax, ecx", 3},
    {[](CodeBuffer& c) { emit_movsxd(c, R9, R10); }, "movsxd r9, r10d", 3},
    {[](CodeBuffer& c) { emit_test_ri32(c, RAX, 0x1000000); }, "test eax, 0x1000000", 6},
    {[](CodeBuffer& c) { emit_test_ri32(c, R15, 0x20000000); }, "test r15d, 0x20000000", 7},
    {[](CodeBuffer& c) { emit_test_rr64(c, R11, R11); }, "test r11, r11", 3},
    {[](CodeBuffer& c) { emit_sse_mem(c, SSE_SINGLE, SSE_LOAD, 0, RAX, 0); }, "movss xmm0, dword ptr [rax]", 4},
    {[](CodeBuffer& c) { emit_sse_mem(c, SSE_DOUBLE, SSE_STORE, 3, RDX, 8); }, "movsd qword ptr [rdx + 8], xmm3", 5},
    {[](CodeBuffer& c) { emit_sse_mem(c, SSE_SINGLE, SSE_STORE, 9, RCX, 0x7C); }, "movss dword ptr [rcx + 0x7c], xmm9", 6},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_SINGLE, SSE_ADD, 1, 2); }, "addss xmm1, xmm2", 4},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_SINGLE, SSE_SUB, 0, 15); }, "subss xmm0, xmm15", 5},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_DOUBLE, SSE_MUL, 4, 5); }, "mulsd xmm4, xmm5", 4},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_DOUBLE, SSE_DIV, 0, 1); }, "divsd xmm0, xmm1", 4},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_DOUBLE, SSE_SQRT, 9, 3); }, "sqrtsd xmm9, xmm3", 5},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_SINGLE, SSE_SQRT, 2, 2); }, "sqrtss xmm2, xmm2", 4},
    {[](CodeBuffer& c) { emit_sse_rr(c, 0, SSE_UCOMI, 0, 1); }, "ucomiss xmm0, xmm1", 3},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_PACKED_DOUBLE, SSE_UCOMI, 0, 1); }, "ucomisd xmm0, xmm1", 4},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_SINGLE, SSE_CVT_FLOAT, 0, 1); }, "cvtss2sd xmm0, xmm1", 4},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_DOUBLE, SSE_CVT_FLOAT, 1, 0); }, "cvtsd2ss xmm1, xmm0", 4},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_SINGLE, SSE_CVT_INT, 0, RAX); }, "cvtsi2ss xmm0, eax", 4},
    {[](CodeBuffer& c) { emit_sse_rr(c, 0, SSE_AND, 0, 1); }, "andps xmm0, xmm1", 3},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_PACKED_DOUBLE, SSE_AND, 0, 1); }, "andpd xmm0, xmm1", 4},
    {[](CodeBuffer& c) { emit_sse_rr(c, 0, SSE_XOR, 2, 2); }, "xorps xmm2, xmm2", 3},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_PACKED_DOUBLE, SSE_XOR, 8, 9); }, "xorpd xmm8, xmm9", 5},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_PACKED_DOUBLE, SSE_MOVD, 0, RAX); }, "movd xmm0, eax", 4},
    {[](CodeBuffer& c) { emit_sse_rr(c, SSE_PACKED_DOUBLE, SSE_MOVD, 3, R10); }, "movd xmm3, r10d", 5},
};
// clang-format on

void expect_decoded(const DecodeCase& c) {
  const Bytes bytes = emitted(c.emit);
  const auto decoded = testing::disassemble(bytes);
  // This must stop the case before decoded[0] is read, since an empty result would be indexed out
  // of range. A fatal assertion returns only from this helper, so the calling loop still goes on
  // to the next row. An emitter that writes nothing, or two instructions, cannot pass here.
  ASSERT_EQ(decoded.size(), 1u) << c.text;
  // The remaining checks are non-fatal, so one run reports a wrong text and a wrong length
  // together.
  EXPECT_EQ(decoded[0].text, c.text);
  EXPECT_EQ(decoded[0].size, c.length) << c.text;
  // The check above measures what the decoder consumed, this one what the emitter wrote. They
  // differ if stray bytes follow the instruction without decoding as a second one.
  EXPECT_EQ(bytes.size(), c.length) << c.text;
}

// Covers the rows whose encoding depends on the value. For emit_mov_ri64, 0xFFFFFFFF takes the
// 32-bit mov, which clears the upper half (5 bytes, or 6 with REX); 0xFFFFFFFF80000000 is still a
// sign-extended 32-bit immediate (7 bytes); 0xFFFFFFFF7FFFFFFF and 0x100000000 are neither and
// need movabs (10 bytes). Likewise [rsp - 0x80] fits a one-byte displacement and takes 5 bytes,
// while [rsp - 0x81] needs four displacement bytes and takes 8.
TEST(X64Encoder, NamedOperationsDecodeBack) {
  for (const DecodeCase& c : NAMED) expect_decoded(c);
}

// The same check for the forms of emit_forms.hpp. Lengths matter here for prefix order too: movss
// [rcx + 0x7c], xmm9 is F3, REX, 0F, 11, ModRM and one displacement byte, 6 in all, and the F3 has
// to come before the REX for the processor to honour the REX.
TEST(X64Encoder, InlineFormsDecodeBack) {
  for (const DecodeCase& c : FORMS) expect_decoded(c);
}

// Lays out ret at 0, jne at 1 to 6, jmp at 7 to 11 and call at 12 to 16, 17 bytes in all, then
// binds the two jumps and decodes the whole buffer. With fixed-size branches, patching never moves
// later code, so positions noted while emitting stay valid.
TEST(X64Encoder, BranchesAlwaysCarryRel32) {
  CodeBuffer code;
  // One byte in front sets buffer positions apart from offsets within the branch, and makes 0 a
  // backward target that is not the branch itself.
  emit_ret(code);
  // The returned position is that of the four-byte displacement, not of the opcode; patch_rel32
  // expects exactly this value.
  const std::size_t jcc = emit_jcc_rel32(code, CC_NE);
  const std::size_t jmp = emit_jmp_rel32(code);
  // The call takes its target directly and needs no patch. Its field ends at 17, so reaching 0
  // takes a displacement of -17.
  emit_call_rel32(code, 0);
  // The jne opcode is two bytes, 0F 85, starting at 1, so its field is at 3.
  EXPECT_EQ(jcc, 3u);
  // The jmp starts at 3 + 4 = 7 and has a one-byte opcode, so its field is at 8.
  EXPECT_EQ(jmp, 8u);
  // A forward target at the end of the buffer. The processor counts from the end of the field, so
  // the stored value is 17 - (3 + 4) = 10.
  patch_rel32(code, jcc, code.size());
  // A backward target: 0 - (8 + 4) = -12, stored as a negative 32-bit value.
  patch_rel32(code, jmp, 0);
  const auto decoded = testing::disassemble(code.bytes());
  // Guards the indexing below; a field of the wrong width would also shift the instructions behind
  // it and change the count or the texts.
  ASSERT_EQ(decoded.size(), 4u);
  // The decoder prints the resolved target, not the displacement: 0x11 is 17, the position just
  // past the call.
  EXPECT_EQ(decoded[1].text, "jne 0x11");
  // Two opcode bytes and four of displacement, although a distance of 10 would fit the two-byte
  // short jne.
  EXPECT_EQ(decoded[1].size, 6u);
  EXPECT_EQ(decoded[2].text, "jmp 0");
  EXPECT_EQ(decoded[2].size, 5u);
  EXPECT_EQ(decoded[3].text, "call 0");
  EXPECT_EQ(decoded[3].size, 5u);
  // A target just behind the field is 0 even before any patch: short forms are never chosen.
  CodeBuffer next;
  // In an empty buffer the opcode is at 0 and the field at 1.
  const std::size_t field = emit_jmp_rel32(next);
  // The target is 1 + 4 = 5, where the field ends, so the patch itself writes 5 - 5 = 0.
  patch_rel32(next, field, field + 4);
  // The raw bytes are compared because they show the width directly: a short jmp over the same
  // distance would be EB 00.
  EXPECT_EQ(Bytes(next.bytes().begin(), next.bytes().end()), (Bytes{0xE9, 0, 0, 0, 0}));
}

// For encodings that text and length cannot pin down: add eax, ecx is two bytes both as 01 C8 and
// as 03 C1. It can also expect no bytes at all, which expect_decoded would reject because it wants
// exactly one instruction.
struct ByteCase {
  // Only a label for failure messages; it is not compared with anything, so it may be free text.
  const char* what;
  Emit emit;
  // An empty list means the emitter must write nothing.
  Bytes bytes;
};

// Pins the bytes at the places where a small change in an emitter would pick another valid form.
// In the page-table load, 49 is REX with W and B, 54 is mod 01 with reg rdx and a SIB byte
// following, and CD is scale 8, index rcx, base r13. The final 00 is the displacement: with mod 00
// that base number would mean no base register at all.
TEST(X64Encoder, ExactBytes) {
  // Opcode 83 sign-extends its one byte, which sets the limits: 127 fits, 128 as 80 would turn
  // into 0xFFFFFF80 and so needs 81, and 0xFFFFFF80 itself fits as 80. A bare 40 prefix appears
  // for sil and dil because without REX the byte register numbers 6 and 7 mean dh and bh; dl needs
  // none. Shift by 0 emits nothing, so a caller cannot count on it to clear the upper half of the
  // register.
  const ByteCase cases[] = {
      // The table's ModRM(dst, src): movzx eax, sil is 40 0F B6 C6 (reg eax, rm sil).
      {"movzx eax, sil",
       [](CodeBuffer& c) { emit_movzx_r8(c, RAX, RSI); },
       {0x40, 0x0F, 0xB6, 0xC6}},
      {"movzx edx, dl without REX",
       [](CodeBuffer& c) { emit_movzx_r8(c, RDX, RDX); },
       {0x0F, 0xB6, 0xD2}},
      {"shift by 0", [](CodeBuffer& c) { emit_shift_ri32(c, SHIFT_SHL, RAX, 0); }, {}},
      {"shift by 1",
       [](CodeBuffer& c) { emit_shift_ri32(c, SHIFT_SHR, R9, 1); },
       {0x41, 0xD1, 0xE9}},
      {"[r12] takes SIB 0x24",
       [](CodeBuffer& c) { emit_load32(c, RAX, R12, 0); },
       {0x41, 0x8B, 0x04, 0x24}},
      {"[r13] takes mod 01 and a zero byte",
       [](CodeBuffer& c) { emit_load32(c, RAX, R13, 0); },
       {0x41, 0x8B, 0x45, 0x00}},
      {"disp 0x1B8 takes four bytes",
       [](CodeBuffer& c) { emit_load64(c, RAX, RBX, 0x1B8); },
       {0x48, 0x8B, 0x83, 0xB8, 0x01, 0x00, 0x00}},
      {"frame field disp8",
       [](CodeBuffer& c) { emit_load32(c, RAX, RBX, 0x4C); },
       {0x8B, 0x43, 0x4C}},
      {"test eax, imm32 is F7 C0, never A9",
       [](CodeBuffer& c) { emit_test_ri32(c, RAX, 0x1000000); },
       {0xF7, 0xC0, 0x00, 0x00, 0x00, 0x01}},
      {"mov r11d, 0xFFFFFFFF",
       [](CodeBuffer& c) { emit_mov_ri64(c, R11, 0xFFFFFFFF); },
       {0x41, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"mov rax, -1",
       [](CodeBuffer& c) { emit_mov_ri64(c, RAX, 0xFFFFFFFFFFFFFFFF); },
       {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"movabs r9",
       [](CodeBuffer& c) { emit_mov_ri64(c, R9, 0x100000000); },
       {0x49, 0xB9, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"imm 127 is 83",
       [](CodeBuffer& c) { emit_alu_ri32(c, ALU_ADD, RAX, 127); },
       {0x83, 0xC0, 0x7F}},
      {"imm 128 is 81",
       [](CodeBuffer& c) { emit_alu_ri32(c, ALU_ADD, RAX, 128); },
       {0x81, 0xC0, 0x80, 0, 0, 0}},
      {"imm -128 is 83",
       [](CodeBuffer& c) { emit_alu_ri32(c, ALU_ADD, R8, 0xFFFFFF80); },
       {0x41, 0x83, 0xC0, 0x80}},
      {"page-table load",
       [](CodeBuffer& c) { emit_mem_index_op(c, 0, true, 0x8B, false, 0, RDX, R13, RCX, 3); },
       {0x49, 0x8B, 0x54, 0xCD, 0x00}},
      {"mov [rsp], r8",
       [](CodeBuffer& c) { emit_store64(c, RSP, 0, R8); },
       {0x4C, 0x89, 0x04, 0x24}},
      {"setb sil", [](CodeBuffer& c) { emit_setcc(c, CC_B, RSI); }, {0x40, 0x0F, 0x92, 0xC6}},
      {"mov byte [rbx+0x40], dil",
       [](CodeBuffer& c) { emit_store8(c, RBX, 0x40, RDI); },
       {0x40, 0x88, 0x7B, 0x40}},
  };
  // Non-fatal, so a change that affects several encodings lists all of them in one run, each under
  // its label.
  for (const ByteCase& c : cases) EXPECT_EQ(emitted(c.emit), c.bytes) << c.what;
}

}  // namespace
}  // namespace velmor::aot::x64
