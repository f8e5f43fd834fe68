// The VFP data-processing space as scalar SSE, the short-vector test and the callbacks.
#include "velmor-aot/src/compiler_x64/vfp_thumb/vfp_arith.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// Turns ARM VFP data-processing words into x64 code. translate_vfp_data_processing splits a word
// into an operation number and register numbers, then hands it to the binary emitter, the
// extension group or the interpreter fallback. The binary and unary emitters share one run-time
// test that chooses between inline scalar code and the VfpArith callback. Emitted code reaches the
// guest state through RBX, holds the register-file pointer in RAX while operands are loaded and
// stored, and uses RCX, RDX and xmm0 to xmm2 as scratch. Each inline sequence starts with
// load_file, because the slots are addressed from RAX.
constexpr Reg XMM0 = 0;
constexpr Reg XMM1 = 1;
constexpr Reg XMM2 = 2;

constexpr std::uint32_t OP_VMOV = 9;
constexpr std::uint32_t OP_VABS = 10;
constexpr std::uint32_t OP_VNEG = 11;
constexpr std::uint32_t OP_VSQRT = 12;

// The scalar prefix, the packed prefix and the byte offset of a register of one precision.
struct Precision {
  bool is_double;
  [[nodiscard]] std::uint8_t scalar() const { return is_double ? SSE_DOUBLE : SSE_SINGLE; }
  // Zero stands for no prefix byte: xorps, andps and ucomiss have none, while their double forms
  // take 66.
  [[nodiscard]] std::uint8_t packed() const { return is_double ? SSE_PACKED_DOUBLE : 0; }
  [[nodiscard]] std::int32_t slot(std::uint32_t reg) const {
    // Both precisions index the same memory: d3 starts at byte 24, and so does s6, so writing a
    // double changes the two singles it overlaps.
    return static_cast<std::int32_t>((is_double ? 8 : 4) * reg);
  }
};

void load_file(CodeBuffer& code) {
  emit_load64(code, RAX, RBX, VFP_POINTER);
}

void load_value(CodeBuffer& code, Precision p, Reg xmm, std::uint32_t reg) {
  emit_sse_mem(code, p.scalar(), SSE_LOAD, xmm, RAX, p.slot(reg));
}

void store_value(CodeBuffer& code, Precision p, std::uint32_t reg, Reg xmm) {
  emit_sse_mem(code, p.scalar(), SSE_STORE, xmm, RAX, p.slot(reg));
}

// xmm2 = the sign bit (`sign`) or every other bit; then xorps or andps into xmm0.
void apply_mask(CodeBuffer& code, Precision p, bool sign) {
  // The mask travels through RCX because RAX must still point at the register file for the store
  // that follows. For a single, 1.5 is 0x3FC00000; the xor makes it 0xBFC00000, which is -1.5.
  if (p.is_double) {
    emit_mov_ri64(code, RCX, sign ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull);
    emit_movq_xr64(code, XMM2, RCX);
  } else {
    emit_mov_ri32(code, RCX, sign ? 0x80000000u : 0x7FFFFFFFu);
    emit_sse_rr(code, SSE_PACKED_DOUBLE, SSE_MOVD, XMM2, RCX);
  }
  emit_sse_rr(code, p.packed(), sign ? SSE_XOR : SSE_AND, XMM0, XMM2);
}

// Registers outside the first bank start a short vector.
bool outside_first_bank(std::uint32_t d, bool is_double) {
  return d >= (is_double ? 4u : 8u);
}

// With the option and a destination outside the first bank, LEN decides at run time between
// the scalar code and the arithmetic callback.
template <class Scalar>
void emit_with_vector_test(TranslatorState& state, std::uint32_t op, std::uint32_t d,
                           std::uint32_t n, std::uint32_t m, bool is_double, Scalar scalar) {
  // The destination is known at translation time, so code for s0 to s7 or d0 to d3 carries no
  // run-time test.
  if (state.vfp_short_vectors == 0 || !outside_first_bank(d, is_double)) {
    scalar();
    return;
  }
  CodeBuffer& code = state.code;
  emit_load64(code, RAX, RBX, FPSCR_POINTER);
  emit_load32(code, RAX, RAX, 0);
  // Bits 16 to 18 are LEN, and zero means a scalar operation. RAX now holds the FPSCR value, so
  // the scalar code has to reload the register-file pointer.
  emit_test_ri32(code, RAX, 0x70000);
  const std::size_t vector = emit_jcc_rel32(code, CC_NE);
  scalar();
  const std::size_t done = emit_jmp_rel32(code);
  patch_rel32(code, vector, code.size());
  // The callback gets its operands packed in R10: m from bit 0, n from bit 5, d from bit 10, the
  // operation from bit 16 and the precision in bit 20. Operation 6 on singles with d = 8, n = 1, m
  // = 2 gives 0x62022.
  emit_mov_ri32(code, R10, m | n << 5 | d << 10 | op << 16 | (is_double ? 1u << 20 : 0));
  emit_stub_call(state, Stub::VfpArith);
  patch_rel32(code, done, code.size());
}

void emit_scalar_binary(CodeBuffer& code, std::uint32_t op, std::uint32_t d, std::uint32_t n,
                        std::uint32_t m, Precision p) {
  // Indexed by op - 4. VNMUL uses the same multiply as VMUL and has its sign flipped afterwards.
  static constexpr std::uint8_t PLAIN[] = {SSE_MUL, SSE_MUL, SSE_ADD, SSE_SUB, SSE_DIV};
  load_file(code);
  load_value(code, p, XMM0, n);
  load_value(code, p, XMM1, m);
  if (op >= 4) {
    emit_sse_rr(code, p.scalar(), PLAIN[op - 4], XMM0, XMM1);
    if (op == 5) apply_mask(code, p, true);
    store_value(code, p, d, XMM0);
    return;
  }
  // The product rounds on its own before the sum.
  emit_sse_rr(code, p.scalar(), SSE_MUL, XMM0, XMM1);
  // The accumulator is loaded only now because xmm1 held m until the multiply. With d = 10, n = 2
  // and m = 3, op 0 stores 16 and op 1 stores 4.
  if (op <= 1) {
    load_value(code, p, XMM1, d);
    emit_sse_rr(code, p.scalar(), op == 0 ? SSE_ADD : SSE_SUB, XMM1, XMM0);
    store_value(code, p, d, XMM1);
    return;
  }
  // Op 2 is the product minus d, and op 3 the negated product minus d: the same numbers give -4
  // and -16. The product stays in xmm0 because apply_mask works on that register.
  if (op == 3) apply_mask(code, p, true);
  load_value(code, p, XMM1, d);
  emit_sse_rr(code, p.scalar(), SSE_SUB, XMM0, XMM1);
  store_value(code, p, d, XMM0);
}

void emit_scalar_unary(CodeBuffer& code, std::uint32_t op, std::uint32_t d, std::uint32_t m,
                       Precision p) {
  load_file(code);
  if (op == OP_VMOV) {
    // A bit copy: never flushed.
    if (p.is_double) {
      emit_load64(code, RCX, RAX, p.slot(m));
      emit_store64(code, RAX, p.slot(d), RCX);
    } else {
      emit_load32(code, RCX, RAX, p.slot(m));
      emit_store32(code, RAX, p.slot(d), RCX);
    }
    return;
  }
  load_value(code, p, XMM0, m);
  if (op == OP_VSQRT) {
    emit_sse_rr(code, p.scalar(), SSE_SQRT, XMM0, XMM0);
  } else {
    apply_mask(code, p, op == OP_VNEG);
  }
  store_value(code, p, d, XMM0);
}

// VCMP and VCMPE: FPSCR N Z C V from ucomiss or ucomisd, the guest's own flags unchanged.
void emit_compare(CodeBuffer& code, std::uint32_t d, std::uint32_t m, bool with_zero, Precision p) {
  load_file(code);
  load_value(code, p, XMM0, d);
  if (with_zero) {
    // Xoring the register with itself gives +0 without a load, so m plays no part in this form.
    emit_sse_rr(code, p.packed(), SSE_XOR, XMM1, XMM1);
  } else {
    load_value(code, p, XMM1, m);
  }
  // The moves that follow leave EFLAGS alone, so all three conditional moves still read this one
  // comparison.
  emit_sse_rr(code, p.packed(), SSE_UCOMI, XMM0, XMM1);
  emit_mov_ri32(code, RAX, 0x20000000);  // greater: C
  emit_mov_ri32(code, RCX, 0x80000000);
  emit_cmovcc(code, CC_B, RAX, RCX);  // less: N
  emit_mov_ri32(code, RCX, 0x60000000);
  emit_cmovcc(code, CC_E, RAX, RCX);  // equal: Z C
  // The unordered case has to come last: it also satisfies the below and equal conditions, whose
  // values it must replace.
  emit_mov_ri32(code, RCX, 0x30000000);
  emit_cmovcc(code, CC_P, RAX, RCX);  // unordered (which also sets CF and ZF): C V
  emit_load64(code, RCX, RBX, FPSCR_POINTER);
  emit_load32(code, RDX, RCX, 0);
  // Only the top four bits are replaced; the mode fields and the rest of FPSCR stay as they were.
  emit_alu_ri32(code, ALU_AND, RDX, 0x0FFFFFFF);
  emit_alu_rr32(code, ALU_OR, RDX, RAX);
  emit_store32(code, RCX, 0, RDX);
}

// The extension group: opc2 (bits 16-19) with bit 7.
void translate_extension(TranslatorState& state, std::uint32_t address, std::uint32_t word,
                         bool is_double) {
  CodeBuffer& code = state.code;
  const bool b7 = (word & 0x80) != 0;
  const std::uint32_t vd = (word >> 12) & 0xF;
  const std::uint32_t vm = word & 0xF;
  // A single's number is the four-bit field with its extra bit at the bottom: vd = 5 with bit 22
  // set is s11. A double uses the field alone.
  const std::uint32_t sd = vd << 1 | ((word >> 22) & 1);
  const std::uint32_t sm = vm << 1 | ((word >> 5) & 1);
  const std::uint32_t d = is_double ? vd : sd;
  const std::uint32_t m = is_double ? vm : sm;
  const Precision p{is_double};
  switch ((word >> 16) & 0xF) {
    case 0:
    case 1: {
      const bool second = (word & 0x10000) != 0;
      const std::uint32_t op = second ? (b7 ? OP_VSQRT : OP_VNEG) : (b7 ? OP_VABS : OP_VMOV);
      // Going through the shared emitter gives these four the short-vector test, which the
      // comparisons and conversions below do not use.
      emit_vfp_unary_op(state, op, d, m, is_double);
      return;
    }
    case 4:
    case 5:
      emit_compare(code, d, m, (word & 0x10000) != 0, p);
      return;
    case 7:
      if (!b7) break;
      load_file(code);
      // The precision bit describes the source and the result has the other precision, so the
      // destination is sd or vd directly, not d.
      if (is_double) {
        load_value(code, Precision{true}, XMM0, vm);
        emit_sse_rr(code, SSE_DOUBLE, SSE_CVT_FLOAT, XMM0, XMM0);
        store_value(code, Precision{false}, sd, XMM0);
      } else {
        load_value(code, Precision{false}, XMM0, sm);
        emit_sse_rr(code, SSE_SINGLE, SSE_CVT_FLOAT, XMM0, XMM0);
        store_value(code, Precision{true}, vd, XMM0);
      }
      return;
    case 8:
      // The integer is the bits of Sm; the result rounds by the guest's mode.
      load_file(code);
      emit_load32(code, RCX, RAX, static_cast<std::int32_t>(4 * sm));
      // With bit 7 set the integer is signed, so 0xFFFFFFFF converts to -1.
      if (b7) {
        emit_sse_rr(code, p.scalar(), SSE_CVT_INT, XMM0, RCX);
      } else {
        emit_mov_rr32(code, RCX, RCX);  // zero-extends: 0xFFFFFFFF is 4294967295
        // The 64-bit signed conversion covers the whole unsigned range, since the zero-extended
        // value cannot be negative.
        if (is_double) {
          emit_cvtsi2sd_r64(code, XMM0, RCX);
        } else {
          emit_cvtsi2ss_r64(code, XMM0, RCX);
        }
      }
      store_value(code, p, d, XMM0);
      return;
    case 12:
    case 13: {
      // Saturation and the rounding of FPSCR are the callback's.
      const std::uint32_t is_signed = (word >> 16) & 1;
      // The integer result goes to a single register even when the source is a double, hence sd.
      // With m = 2, sd = 3 and all three flag bits set, R10 is 0x1C62.
      emit_mov_ri32(
          code, R10,
          m | sd << 5 | (b7 ? 1u << 10 : 0) | is_signed << 11 | (is_double ? 1u << 12 : 0));
      emit_stub_call(state, Stub::VfpToInt);
      return;
    }
    default:
      break;
  }
  emit_interpreter_fallback(state, address, word);
}

}  // namespace

void emit_vfp_binary_op(TranslatorState& state, std::uint32_t op, std::uint32_t d, std::uint32_t n,
                        std::uint32_t m, bool is_double) {
  // Keeps the index into PLAIN within its five entries.
  if (op > 8) base::fatal("internal error: entered unreachable code");
  emit_with_vector_test(state, op, d, n, m, is_double,
                        [&] { emit_scalar_binary(state.code, op, d, n, m, Precision{is_double}); });
}

void emit_vfp_unary_op(TranslatorState& state, std::uint32_t op, std::uint32_t d, std::uint32_t m,
                       bool is_double) {
  if (op < OP_VMOV || op > OP_VSQRT) base::fatal("internal error: entered unreachable code");
  // There is no first operand, so d also fills the n field of the callback word.
  emit_with_vector_test(state, op, d, d, m, is_double,
                        [&] { emit_scalar_unary(state.code, op, d, m, Precision{is_double}); });
}

void translate_vfp_data_processing(TranslatorState& state, std::uint32_t address,
                                   std::uint32_t word) {
  const bool is_double = (word & 0x100) != 0;
  const bool s = (word & 0x40) != 0;
  const std::uint32_t opc = ((word >> 21) & 4) | ((word >> 20) & 3);
  if (opc == 7 && s) {
    translate_extension(state, address, word, is_double);
    return;
  }
  // This also catches opc 7 with bit 6 clear, which the extension test above let through.
  if (opc > 4 || (opc == 4 && s)) {
    emit_interpreter_fallback(state, address, word);
    return;
  }
  const std::uint32_t vd = (word >> 12) & 0xF;
  const std::uint32_t vn = (word >> 16) & 0xF;
  const std::uint32_t vm = word & 0xF;
  // Bit 6 selects the second operation of each pair: opc 3 gives 6 (VADD) when it is clear and 7
  // (VSUB) when it is set. VDIV has no partner.
  const std::uint32_t op = opc == 4 ? 8 : 2 * opc + (s ? 1 : 0);
  if (is_double) {
    emit_vfp_binary_op(state, op, vd, vn, vm, true);
  } else {
    emit_vfp_binary_op(state, op, vd << 1 | ((word >> 22) & 1), vn << 1 | ((word >> 7) & 1),
                       vm << 1 | ((word >> 5) & 1), false);
  }
}

}  // namespace velmor::aot::compiler_x64
