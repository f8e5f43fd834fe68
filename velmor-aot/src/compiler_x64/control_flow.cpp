// The control-flow emitters of function translation.
#include "velmor-aot/src/compiler_x64/control_flow.hpp"

#include <algorithm>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-aot/src/compiler_x64/call_checks.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// `position` is the offset of the four displacement bytes, not of the opcode. Stub fixups pass
// address 0 and function fixups pass stub 0, so `kind` decides which of the two is meaningful.
void add_fixup(TranslatorState& state, FixupKind kind, std::uint8_t stub, std::uint32_t address,
               std::size_t position) {
  state.fixups.push_back(Fixup{kind, stub, address, static_cast<std::uint32_t>(position)});
}

// E8 or E9 with a zero displacement; the field's position.
std::size_t emit_unbound(TranslatorState& state, std::uint8_t opcode) {
  state.code.put(opcode);
  const std::size_t field = state.code.size();
  state.code.put_u32(0);
  return field;
}

constexpr std::uint8_t CALL = 0xE8;
constexpr std::uint8_t JMP = 0xE9;

}  // namespace

void emit_stub_call(TranslatorState& state, Stub stub) {
  add_fixup(state, FixupKind::CallStub, static_cast<std::uint8_t>(stub), 0,
            emit_unbound(state, CALL));
}

void emit_stub_jump(TranslatorState& state, Stub stub) {
  add_fixup(state, FixupKind::JumpStub, static_cast<std::uint8_t>(stub), 0,
            emit_unbound(state, JMP));
}

void emit_return_jump(TranslatorState& state) {
  state.return_jumps.push_back(emit_jmp_rel32(state.code));
}

void emit_return_jcc(TranslatorState& state, Cond cc) {
  state.return_jumps.push_back(emit_jcc_rel32(state.code, cc));
}

// Bit 0 of an ARM condition negates the one before it, so seven tests cover all fourteen. `bt`
// copies the tested bit into the host carry, hence CC_B for a set flag and CC_AE for a clear one.
// The default case would also accept 14 and 15, so callers must keep those out. Nothing that
// changes host flags may come between this test and the jump using it.
Cond emit_condition_test(TranslatorState& state, std::uint32_t condition) {
  CodeBuffer& code = state.code;
  const bool negated = (condition & 1) != 0;
  switch (condition >> 1) {
    case 0:  // EQ, NE: Z
      emit_bt_ri32(code, R15, FLAG_BIT_Z);
      return negated ? CC_AE : CC_B;
    case 1:  // CS, CC: C
      emit_bt_ri32(code, R15, FLAG_BIT_C);
      return negated ? CC_AE : CC_B;
    case 2:  // MI, PL: N
      emit_bt_ri32(code, R15, FLAG_BIT_N);
      return negated ? CC_AE : CC_B;
    case 3:  // VS, VC: V
      emit_bt_ri32(code, R15, FLAG_BIT_V);
      return negated ? CC_AE : CC_B;
    case 4:  // HI, LS: C set and Z clear
      emit_mov_rr32(code, RAX, R15);
      emit_alu_ri32(code, ALU_AND, RAX, FLAG_MASK_C | FLAG_MASK_Z);
      // Equal only when C is set and Z is clear; the three other combinations are LS.
      emit_alu_ri32(code, ALU_CMP, RAX, FLAG_MASK_C);
      return negated ? CC_NE : CC_E;
    case 5:  // GE, LT: V shifted under N, bit 15 becomes N xor V
      emit_mov_rr32(code, RAX, R15);
      emit_shift_ri32(code, SHIFT_SHL, RAX, FLAG_BIT_N - FLAG_BIT_V);
      emit_alu_rr32(code, ALU_XOR, RAX, R15);
      emit_test_ri32(code, RAX, FLAG_MASK_N);
      return negated ? CC_NE : CC_E;
    default:  // GT, LE: as GE, and bit 14 is still Z, as the shift leaves it zero
      emit_mov_rr32(code, RAX, R15);
      emit_shift_ri32(code, SHIFT_SHL, RAX, FLAG_BIT_N - FLAG_BIT_V);
      emit_alu_rr32(code, ALU_XOR, RAX, R15);
      emit_test_ri32(code, RAX, FLAG_MASK_N | FLAG_MASK_Z);
      return negated ? CC_NE : CC_E;
  }
}

std::size_t emit_condition_skip(TranslatorState& state, std::uint32_t condition) {
  const Cond cc = emit_condition_test(state, condition);
  // x86 conditions pair up in bit 0, so the XOR gives the opposite one: B (2) becomes AE (3), and
  // the jump is taken when the guest condition fails.
  return emit_jcc_rel32(state.code, static_cast<Cond>(cc ^ 1));
}

void patch_condition_skip(CodeBuffer& code, std::size_t position) {
  patch_rel32(code, position, code.size());
}

// Conditions 14 and 15 both become a plain jmp. The displacement is only recorded here, so a label
// further down can be a target before its position is known.
void emit_label_branch(TranslatorState& state, std::uint32_t condition, std::uint32_t target) {
  std::size_t field = 0;
  if (condition < COND_ALWAYS) {
    const Cond cc = emit_condition_test(state, condition);
    field = emit_jcc_rel32(state.code, cc);
  } else {
    field = emit_jmp_rel32(state.code);
  }
  state.label_jumps.push_back(LabelJump{field, target});
}

// Tries the cheapest route first: a label of this function in the same instruction set, then a
// known function start, then the dispatch stub. `target` must come without its Thumb bit, since
// bit 0 of the key tells the sets apart: 0x8000 in Thumb state is looked up as 0x8001.
// `shared_starts` must be sorted for the binary search. Only the dispatch route stores r15.
void emit_guest_branch(TranslatorState& state, std::uint32_t target, std::uint8_t target_thumb) {
  if (target_thumb == state.thumb && state.labels.contains(target)) {
    emit_label_branch(state, COND_ALWAYS, target);
    return;
  }
  if (target_thumb != state.thumb) emit_mov_mi8(state.code, RBX, THUMB, target_thumb);
  const std::uint32_t key = target | target_thumb;
  if (std::ranges::binary_search(state.shared_starts, key)) {
    add_fixup(state, FixupKind::JumpFunction, 0, key, emit_unbound(state, JMP));
    return;
  }
  emit_mov_mi32(state.code, RBX, GUEST_PC, target);
  emit_stub_jump(state, Stub::DispatchJump);
}

// r14 and `thumb` are written before the depth check because that check can leave instead of
// calling, and the guest state must then be complete. r15 is stored up front only for the
// dispatch; for a known function the depth site stores it when leaving, which spares the normal
// path a write. The caller's state comes from bit 0 of `return_address`, which is cleared again
// for the comparison after the return.
void emit_guest_call(TranslatorState& state, std::uint32_t return_address, std::uint32_t target,
                     std::uint8_t target_thumb) {
  const std::uint32_t key = target | target_thumb;
  const bool known = std::ranges::binary_search(state.shared_starts, key);
  emit_mov_mi32(state.code, RBX, GUEST_LR, return_address);
  if (!known) emit_mov_mi32(state.code, RBX, GUEST_PC, target);
  const std::uint8_t caller_thumb = return_address & 1;
  if (target_thumb != caller_thumb) emit_mov_mi8(state.code, RBX, THUMB, target_thumb);
  emit_call_depth_check(state, known ? DEPTH_SETS_PC : DEPTH_KEEPS_PC, target);
  if (known) {
    add_fixup(state, FixupKind::CallFunction, 0, key, emit_unbound(state, CALL));
  } else {
    emit_stub_call(state, Stub::DispatchCall);
  }
  emit_call_return_check(state, return_address & ~1u, caller_thumb != 0);
}

// No exit test is needed, as the code leaves unconditionally. The nonzero `exit` also makes the
// return checks of compiled callers leave in turn.
void emit_supervisor_call(TranslatorState& state, std::uint32_t next, std::uint32_t number) {
  emit_mov_mi32(state.code, RBX, GUEST_PC, next);
  emit_mov_mi32(state.code, RBX, SVC_NUMBER, number);
  emit_mov_mi32(state.code, RBX, EXIT, castforge::abi::EXIT_SVC);
  emit_return_jump(state);
}

// The stub gets the address in r10d and the instruction in r11d. The address is also noted in
// `interpreted`, and the code that follows runs only when `exit` stayed 0.
void emit_interpreter_fallback(TranslatorState& state, std::uint32_t address,
                               std::uint32_t instruction) {
  state.interpreted.push_back(address);
  emit_mov_ri32(state.code, R10, address);
  emit_mov_ri32(state.code, R11, instruction);
  emit_stub_call(state, Stub::Interpret);
  emit_exit_test(state);
}

// Overwrites eax and the host flags, so neither can carry a value across this test.
void emit_exit_test(TranslatorState& state) {
  emit_load32(state.code, RAX, RBX, EXIT);
  emit_test_rr32(state.code, RAX, RAX);
  emit_return_jcc(state, CC_NE);
}

}  // namespace velmor::aot::compiler_x64
