// The runtime stubs, written in stub-number order after sync-out and sync-in, with the
// trampoline and the enter stub between sync-in and the wrappers.
#include "velmor-aot/src/x64/stubs.hpp"

#include <cstddef>

#include "velmor-aot/src/runtime/aot_frame.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"

namespace velmor::aot::x64 {

namespace {

// The flag bytes and their bits in r15d, N first: the bits above N are zero.
constexpr struct {
  std::uint8_t bit;
  std::int32_t field;
} FLAGS[] = {
    {FLAG_BIT_N, FLAG_N}, {FLAG_BIT_Z, FLAG_Z}, {FLAG_BIT_C, FLAG_C}, {FLAG_BIT_V, FLAG_V}};

void emit_sync_out(CodeBuffer& code) {
  for (const auto& flag : FLAGS) {
    emit_mov_rr32(code, RAX, R15);
    if (flag.bit != 0) emit_shift_ri32(code, SHIFT_SHR, RAX, flag.bit);
    if (flag.bit != FLAG_BIT_N) emit_alu_ri32(code, ALU_AND, RAX, 1);
    emit_store8(code, RBX, flag.field, RAX);
  }
  emit_store32(code, RBX, BUDGET, R14);
  emit_ret(code);
}

void emit_sync_in(CodeBuffer& code) {
  for (const auto& flag : FLAGS) {
    emit_movzx_m8(code, RAX, RBX, flag.field);
    emit_alu_ri32(code, ALU_AND, RAX, 1);
    if (flag.bit != 0) emit_shift_ri32(code, SHIFT_SHL, RAX, flag.bit);
    if (flag.bit == FLAG_BIT_N) {
      emit_mov_rr32(code, R15, RAX);
    } else {
      emit_alu_rr32(code, ALU_OR, R15, RAX);
    }
  }
  emit_load32(code, R14, RBX, BUDGET);
  emit_load64(code, R12, RBX, READ_PAGES);
  emit_load64(code, R13, RBX, WRITE_PAGES);
  emit_ret(code);
}

void emit_frame_entry(CodeBuffer& code) {
  emit_push(code, RBP);
  emit_mov_rr64(code, RBP, RSP);
}

void emit_enter(CodeBuffer& code, std::size_t sync_in, std::size_t sync_out,
                std::size_t trampoline) {
  emit_frame_entry(code);
  for (const Reg reg : {RBX, R12, R13, R14, R15}) emit_push(code, reg);
  emit_alu_ri64(code, ALU_SUB, RSP, 8);  // 16-byte aligned from here on
  emit_mov_rr64(code, RBX, RDI);
  emit_mov_rr64(code, R11, RSI);
  emit_stmxcsr(code, RBX, MXCSR_SCRATCH);
  emit_load32(code, RAX, RBX, MXCSR_SCRATCH);
  emit_store32(code, RBX, MXCSR_HOST, RAX);
  emit_mxcsr_reload(code);
  emit_call_rel32(code, sync_in);
  // The code's closing pop rbp; ret comes back here.
  emit_call_rel32(code, trampoline);
  emit_call_rel32(code, sync_out);
  emit_ldmxcsr(code, RBX, MXCSR_HOST);
  emit_alu_ri64(code, ALU_ADD, RSP, 8);
  for (const Reg reg : {R15, R14, R13, R12, RBX}) emit_pop(code, reg);
  emit_pop(code, RBP);
  emit_ret(code);
}

enum class Args : std::uint8_t {
  Address,          // esi = r10d
  AddressAndValue,  // esi = r10d, edx = r11d
  Parallel,         // esi = the descriptor from eax, edx = r10d, ecx = r11d
};

struct Wrapper {
  runtime::Callback callback;
  Args args;
  bool keeps_result;  // eax comes back from the callback
  bool guest_mxcsr;   // the callback computes under the guest's MXCSR: no switch, no reload
};

void emit_wrapper(CodeBuffer& code, const Wrapper& wrapper, std::size_t sync_out,
                  std::size_t sync_in) {
  const bool wide = wrapper.keeps_result;
  const std::uint32_t reserve = wide ? 0x20 : 0x10;
  emit_frame_entry(code);
  emit_alu_ri64(code, ALU_SUB, RSP, reserve);
  emit_store64(code, RSP, 0, R8);
  emit_store64(code, RSP, 8, R9);
  if (wrapper.args == Args::Parallel) emit_store32(code, RSP, 0x10, RAX);
  emit_call_rel32(code, sync_out);
  emit_mov_rr64(code, RDI, RBX);
  switch (wrapper.args) {
    case Args::Address:
      emit_mov_rr32(code, RSI, R10);
      break;
    case Args::AddressAndValue:
      emit_mov_rr32(code, RSI, R10);
      emit_mov_rr32(code, RDX, R11);
      break;
    case Args::Parallel:
      emit_load32(code, RSI, RSP, 0x10);
      emit_mov_rr32(code, RDX, R10);
      emit_mov_rr32(code, RCX, R11);
      break;
  }
  if (!wrapper.guest_mxcsr) emit_ldmxcsr(code, RBX, MXCSR_HOST);
  emit_call_mem(code, RBX, callback_slot(wrapper.callback));
  if (wide) emit_store32(code, RSP, 0x10, RAX);
  emit_call_rel32(code, sync_in);
  // The callback may have written the FPSCR.
  if (!wrapper.guest_mxcsr) emit_mxcsr_reload(code);
  if (wide) emit_load32(code, RAX, RSP, 0x10);
  emit_load64(code, R8, RSP, 0);
  emit_load64(code, R9, RSP, 8);
  emit_alu_ri64(code, ALU_ADD, RSP, reserve);
  emit_pop(code, RBP);
  emit_ret(code);
}

}  // namespace

DispatchProbe emit_dispatch_probe(CodeBuffer& code) {
  // The key: r15 with the Thumb flag in bit 0.
  emit_load32(code, RAX, RBX, GUEST_PC);
  emit_movzx_m8(code, RCX, RBX, THUMB);
  emit_alu_rr32(code, ALU_OR, RAX, RCX);
  // The byte offset of the key's dispatch entry.
  emit_mov_ri32(code, RDX, 0x9E3779B1);
  emit_imul_rr32(code, RDX, RAX);
  emit_shift_ri32(code, SHIFT_SHR, RDX, 19);
  emit_shift_ri32(code, SHIFT_SHL, RDX, 4);
  emit_load64(code, RCX, RBX, DISPATCH);
  emit_alu_rr64(code, ALU_ADD, RCX, RDX);
  emit_load64(code, RSI, RCX, 0);
  emit_load64(code, R11, RCX, 8);
  // Both sides 64 bits wide: an empty entry's address matches no key.
  emit_alu_rr64(code, ALU_CMP, RSI, RAX);
  DispatchProbe probe;
  probe.miss = emit_jcc_rel32(code, CC_NE);
  emit_test_rr64(code, R11, R11);
  probe.no_code = emit_jcc_rel32(code, CC_E);
  emit_jmp_r64(code, R11);
  return probe;
}

namespace {

// The call entry falls into the jump entry; returns the jump entry's offset.
std::size_t emit_dispatch(CodeBuffer& code, std::size_t sync_out, std::size_t sync_in) {
  emit_frame_entry(code);
  const std::size_t jump_entry = code.size();
  const DispatchProbe probe = emit_dispatch_probe(code);
  const std::size_t hit_without_code = probe.no_code;

  patch_rel32(code, probe.miss, code.size());
  emit_alu_ri64(code, ALU_SUB, RSP, 0x10);
  emit_store32(code, RSP, 0, RAX);
  emit_call_rel32(code, sync_out);
  emit_mov_rr64(code, RDI, RBX);
  emit_load32(code, RSI, RSP, 0);
  emit_ldmxcsr(code, RBX, MXCSR_HOST);
  emit_call_mem(code, RBX, callback_slot(runtime::Callback::Lookup));  // fills the entry
  emit_store64(code, RSP, 0, RAX);
  emit_call_rel32(code, sync_in);
  emit_mxcsr_reload(code);
  emit_load64(code, R11, RSP, 0);
  emit_alu_ri64(code, ALU_ADD, RSP, 0x10);
  emit_test_rr64(code, R11, R11);
  const std::size_t miss_without_code = emit_jcc_rel32(code, CC_E);
  emit_jmp_r64(code, R11);

  // No compiled code: the host carries on from r15.
  patch_rel32(code, hit_without_code, code.size());
  patch_rel32(code, miss_without_code, code.size());
  emit_mov_mi32(code, RBX, EXIT, castforge::abi::EXIT_UNWIND);
  emit_pop(code, RBP);
  emit_ret(code);
  return jump_entry;
}

enum class ShiftKind : std::uint8_t { Lsl, Lsr, Asr, Ror };

// eax = value, ecx = amount (low byte); eax = result, edx = carry out.
void emit_shift_stub(CodeBuffer& code, ShiftKind kind) {
  emit_mov_rr32(code, RDX, R15);
  emit_shift_ri32(code, SHIFT_SHR, RDX, FLAG_BIT_C);
  emit_alu_ri32(code, ALU_AND, RDX, 1);
  emit_alu_ri32(code, ALU_AND, RCX, 0xFF);
  // Amount 0: the value and the current carry, through the stub's first ret.
  const std::size_t amount_zero = emit_jcc_rel32(code, CC_E);
  if (kind == ShiftKind::Ror) {
    emit_shift_cl32(code, SHIFT_ROR, RAX);  // x86 takes the amount modulo 32
    emit_mov_rr32(code, RDX, RAX);
    emit_shift_ri32(code, SHIFT_SHR, RDX, 31);
    patch_rel32(code, amount_zero, code.size());
    emit_ret(code);
    return;
  }
  const std::uint8_t op = kind == ShiftKind::Lsl   ? SHIFT_SHL
                          : kind == ShiftKind::Lsr ? SHIFT_SHR
                                                   : SHIFT_SAR;
  emit_alu_ri32(code, ALU_CMP, RCX, 32);
  const std::size_t wide = emit_jcc_rel32(code, CC_AE);
  emit_shift_cl32(code, op, RAX);
  emit_mov_ri32(code, RDX, 0);  // keeps the shift's carry
  emit_setcc(code, CC_B, RDX);
  patch_rel32(code, amount_zero, code.size());
  emit_ret(code);

  patch_rel32(code, wide, code.size());
  if (kind == ShiftKind::Asr) {
    emit_shift_ri32(code, SHIFT_SAR, RAX, 31);
    emit_mov_rr32(code, RDX, RAX);
    emit_alu_ri32(code, ALU_AND, RDX, 1);
    emit_ret(code);
    return;
  }
  // The flags still hold the comparison with 32.
  const std::size_t above = emit_jcc_rel32(code, CC_NE);
  emit_mov_rr32(code, RDX, RAX);
  if (kind == ShiftKind::Lsl) {
    emit_alu_ri32(code, ALU_AND, RDX, 1);
  } else {
    emit_shift_ri32(code, SHIFT_SHR, RDX, 31);
  }
  emit_mov_ri32(code, RAX, 0);
  emit_ret(code);
  patch_rel32(code, above, code.size());
  emit_mov_ri32(code, RAX, 0);
  emit_mov_ri32(code, RDX, 0);
  emit_ret(code);
}

}  // namespace

void emit_mxcsr_from_fpscr(CodeBuffer& code) {
  emit_stmxcsr(code, RBX, MXCSR_SCRATCH);
  emit_load32(code, RCX, RBX, MXCSR_SCRATCH);
  // Clears DAZ (bit 6), the rounding control (bits 13-14) and FTZ (bit 15).
  emit_alu_ri32(code, ALU_AND, RCX, 0xFFFF1FBF);
  // FZ (FPSCR bit 24) sets both FTZ and DAZ.
  emit_mov_ri32(code, RDX, 0x8040);
  emit_mov_ri32(code, RSI, 0);
  emit_test_ri32(code, RAX, 0x1000000);
  emit_cmovcc(code, CC_E, RDX, RSI);
  emit_alu_rr32(code, ALU_OR, RCX, RDX);
  // RMode (bits 22-23) with its two bits swapped: ARM RN, RP, RM, RZ are x86 RC 0, 2, 1, 3.
  emit_mov_rr32(code, RDX, RAX);
  emit_shift_ri32(code, SHIFT_SHR, RDX, 22);
  emit_alu_ri32(code, ALU_AND, RDX, 3);
  emit_mov_rr32(code, RSI, RDX);
  emit_alu_ri32(code, ALU_AND, RDX, 1);
  emit_shift_ri32(code, SHIFT_SHL, RDX, 1);
  emit_shift_ri32(code, SHIFT_SHR, RSI, 1);
  emit_alu_rr32(code, ALU_OR, RDX, RSI);
  emit_shift_ri32(code, SHIFT_SHL, RDX, 13);
  emit_alu_rr32(code, ALU_OR, RCX, RDX);
  emit_store32(code, RBX, MXCSR_SCRATCH, RCX);
  emit_ldmxcsr(code, RBX, MXCSR_SCRATCH);
}

void emit_mxcsr_reload(CodeBuffer& code) {
  emit_load64(code, RAX, RBX, FPSCR_POINTER);
  emit_load32(code, RAX, RAX, 0);
  emit_mxcsr_from_fpscr(code);
}

StubOffsets emit_runtime_stubs(CodeBuffer& code) {
  StubOffsets stubs;
  const auto mark = [&](Stub stub) {
    stubs.offsets[static_cast<std::size_t>(stub) + 1] = code.size();
  };
  mark(Stub::SyncOut);
  const std::size_t sync_out = code.size();
  emit_sync_out(code);
  mark(Stub::SyncIn);
  const std::size_t sync_in = code.size();
  emit_sync_in(code);

  // push rbp; mov rbp, rsp; jmp r11: a frame for the code the enter stub runs.
  const std::size_t trampoline = code.size();
  emit_frame_entry(code);
  emit_jmp_r64(code, R11);

  stubs.offsets[0] = code.size();
  emit_enter(code, sync_in, sync_out, trampoline);

  using runtime::Callback;
  constexpr struct {
    Stub stub;
    Wrapper wrapper;
  } MEMORY[] = {
      {Stub::Read8, {Callback::Read8, Args::Address, true, false}},
      {Stub::Read16, {Callback::Read16, Args::Address, true, false}},
      {Stub::Read32, {Callback::Read32, Args::Address, true, false}},
      {Stub::Write8, {Callback::Write8, Args::AddressAndValue, false, false}},
      {Stub::Write16, {Callback::Write16, Args::AddressAndValue, false, false}},
      {Stub::Write32, {Callback::Write32, Args::AddressAndValue, false, false}},
  };
  for (const auto& entry : MEMORY) {
    mark(entry.stub);
    emit_wrapper(code, entry.wrapper, sync_out, sync_in);
  }

  mark(Stub::DispatchCall);
  stubs.offsets[static_cast<std::size_t>(Stub::DispatchJump) + 1] =
      emit_dispatch(code, sync_out, sync_in);

  constexpr struct {
    Stub stub;
    Wrapper wrapper;
  } OTHERS[] = {
      {Stub::Interpret, {Callback::Interpret, Args::AddressAndValue, false, false}},
      {Stub::ParallelAddSub, {Callback::ParallelAddSub, Args::Parallel, true, false}},
      {Stub::VfpArith, {Callback::VfpArith, Args::AddressAndValue, false, true}},
      {Stub::VfpToInt, {Callback::VfpToInt, Args::AddressAndValue, false, false}},
  };
  for (const auto& entry : OTHERS) {
    mark(entry.stub);
    emit_wrapper(code, entry.wrapper, sync_out, sync_in);
  }

  mark(Stub::LslByRegister);
  emit_shift_stub(code, ShiftKind::Lsl);
  mark(Stub::LsrByRegister);
  emit_shift_stub(code, ShiftKind::Lsr);
  mark(Stub::AsrByRegister);
  emit_shift_stub(code, ShiftKind::Asr);
  mark(Stub::RorByRegister);
  emit_shift_stub(code, ShiftKind::Ror);
  return stubs;
}

}  // namespace velmor::aot::x64
