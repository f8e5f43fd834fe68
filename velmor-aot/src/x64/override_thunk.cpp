// The thunk in front of a compiled function that a native override may replace.
#include "velmor-aot/src/x64/override_thunk.hpp"

#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/stubs.hpp"

namespace velmor::aot::x64 {

namespace {

// E8 and a zero displacement, bound by the driver.
Fixup call_stub_later(CodeBuffer& code, Stub stub) {
  code.put(0xE8);
  const auto position = static_cast<std::uint32_t>(code.size());
  code.put_u32(0);
  return {FixupKind::CallStub, static_cast<std::uint8_t>(stub), 0, position};
}

}  // namespace

ThunkResult emit_override_thunk(CodeBuffer& code, std::uint32_t slot, std::uint32_t body) {
  ThunkResult result;
  result.call_entry = code.size();
  emit_push(code, RBP);
  emit_mov_rr64(code, RBP, RSP);
  result.jump_entry = code.size();
  emit_load64(code, RAX, RBX, override_slot(slot));
  emit_test_rr64(code, RAX, RAX);
  const std::size_t not_installed = emit_jcc_rel32(code, CC_E);

  // f(frame, host address of the body), under the host's MXCSR.
  result.fixups.push_back(call_stub_later(code, Stub::SyncOut));
  emit_mov_rr64(code, RDI, RBX);
  emit_load64(code, RSI, RBX, CODE_BASE);
  emit_mov_ri32(code, RAX, body);
  emit_alu_rr64(code, ALU_ADD, RSI, RAX);
  emit_ldmxcsr(code, RBX, MXCSR_HOST);
  emit_call_mem(code, RBX, override_slot(slot));
  result.fixups.push_back(call_stub_later(code, Stub::SyncIn));
  emit_mxcsr_reload(code);
  emit_pop(code, RBP);
  emit_ret(code);

  // No native function: the body runs in the thunk's frame and returns to the thunk's caller.
  patch_rel32(code, not_installed, code.size());
  emit_load64(code, RAX, RBX, CODE_BASE);
  emit_mov_ri32(code, RCX, body);
  emit_alu_rr64(code, ALU_ADD, RAX, RCX);
  emit_jmp_r64(code, RAX);
  return result;
}

}  // namespace velmor::aot::x64
