// The depth and return checks around guest calls.
#include "velmor-aot/src/compiler_x64/call_checks.hpp"

#include "castforge/abi/src/kestle.hpp"
#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

// Emits the code on both sides of a guest call: one part counts the depth up and branches off
// beyond the limit, the other counts it down and checks where the guest came back. Both address
// the state through RBX and overwrite RAX.
void emit_call_depth_check(TranslatorState& state, std::uint32_t kind, std::uint32_t target) {
  CodeBuffer& code = state.code;
  emit_load32(code, RAX, RBX, DEPTH);
  emit_alu_ri32(code, ALU_ADD, RAX, 1);
  emit_store32(code, RBX, DEPTH, RAX);
  // The comparison is unsigned and strict, so a depth equal to the limit still passes.
  emit_alu_ri32(code, ALU_CMP, RAX, castforge::abi::KESTLE_DEPTH_LIMIT);
  state.depth_sites.push_back(DepthSite{emit_jcc_rel32(code, CC_A), kind, target});
}

void emit_call_return_check(TranslatorState& state, std::uint32_t return_address,
                            bool thumb_caller) {
  CodeBuffer& code = state.code;
  emit_load32(code, RAX, RBX, DEPTH);
  emit_alu_ri32(code, ALU_SUB, RAX, 1);
  emit_store32(code, RBX, DEPTH, RAX);
  emit_exit_test(state);
  emit_load32(code, RAX, RBX, GUEST_PC);
  // XOR leaves zero on a match. For a Thumb caller the mode flag is flipped, so 1 becomes 0, and
  // the OR is zero only if address and mode both agree.
  emit_alu_ri32(code, ALU_XOR, RAX, return_address);
  emit_movzx_m8(code, RCX, RBX, THUMB);
  if (thumb_caller) emit_alu_ri32(code, ALU_XOR, RCX, 1);
  emit_alu_rr32(code, ALU_OR, RAX, RCX);
  const std::size_t back_home = emit_jcc_rel32(code, CC_E);
  emit_stub_jump(state, Stub::DispatchJump);
  patch_rel32(code, back_home, code.size());
}

}  // namespace velmor::aot::compiler_x64
