/*
 * Emits x86-64 code for guest loads and stores. An access is made of an inline part, which looks
 * up the page in a host table and touches memory directly, and a slow path that calls a runtime
 * stub. The slow path is only recorded in state.slow_paths at first; emit_slow_paths later writes
 * it out, points the inline jumps at it and empties the list. Until then those jumps have no valid
 * target.
 */
#include "velmor-aot/src/compiler_x64/guest_access.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

constexpr std::uint8_t MOVZX_BYTE = 0xB6;
constexpr std::uint8_t MOVZX_WORD = 0xB7;
constexpr std::uint8_t MOVSX_BYTE = 0xBE;
constexpr std::uint8_t MOVSX_WORD = 0xBF;

// The rel32 fields that lead to the slow path.
struct SlowJumps {
  // Zero stands for "no jump" in SlowPath; a real field can't be at offset 0, since the jump's
  // opcode comes before it.
  std::size_t page_end = 0;
  bool has_page_end = false;
  std::size_t unmapped = 0;
};

// The page-end test for halfwords and words (ecx = the page offset), then the page lookup
// into rdx from `table`.
SlowJumps emit_probe(CodeBuffer& code, Reg table, std::uint32_t size) {
  SlowJumps jumps;
  if (size != 1) {
    emit_mov_rr32(code, RCX, R10);
    emit_alu_ri32(code, ALU_AND, RCX, 0xFFF);
    // The last offset that fits is 0x1000 - size: for a word, 0xFFC passes and 0xFFD jumps. The
    // table entry found below covers only the page of the first byte.
    emit_alu_ri32(code, ALU_CMP, RCX, 0x1000 - size);
    jumps.page_end = emit_jcc_rel32(code, CC_A);
    jumps.has_page_end = true;
  }
  emit_mov_rr32(code, RAX, R10);
  emit_shift_ri32(code, SHIFT_SHR, RAX, 12);
  // Loads the 8-byte entry for address >> 12; zero sends the access to the stub. The 32-bit move
  // and shift have cleared the upper half of rax, so it can serve as a 64-bit index.
  emit_mem_index_op(code, 0, true, 0x8B, false, 0, RDX, table, RAX, 3);
  emit_test_rr64(code, RDX, RDX);
  jumps.unmapped = emit_jcc_rel32(code, CC_E);
  // A byte can't cross a page, so it skips the test above and gets its offset here.
  if (size == 1) {
    emit_mov_rr32(code, RCX, R10);
    emit_alu_ri32(code, ALU_AND, RCX, 0xFFF);
  }
  return jumps;
}

// The slow path of the access just written, to be placed after the function's code.
void add_slow_path(TranslatorState& state, const SlowJumps& jumps, Stub stub,
                   std::uint8_t sign_extend) {
  // The current end of the code becomes the return point, so this must run right after the access
  // instruction, before anything else is emitted.
  state.slow_paths.push_back(SlowPath{jumps.has_page_end ? jumps.page_end : 0, jumps.unmapped,
                                      state.code.size(), stub, sign_extend,
                                      holders_to_reload(state)});
}

Stub read_stub(std::uint32_t size) {
  return size == 1 ? Stub::Read8 : size == 2 ? Stub::Read16 : Stub::Read32;
}

Stub write_stub(std::uint32_t size) {
  return size == 1 ? Stub::Write8 : size == 2 ? Stub::Write16 : Stub::Write32;
}

}  // namespace

void emit_guest_read(TranslatorState& state, Reg address, std::uint32_t size, bool sign_extend) {
  CodeBuffer& code = state.code;
  forget_access_holders(state);
  if (address != R10) emit_mov_rr32(code, R10, address);
  const SlowJumps slow = emit_probe(code, R12, size);
  if (size == 4) {
    emit_mem_index_op(code, 0, false, 0x8B, false, 0, RAX, RDX, RCX, 0);
  } else {
    const std::uint8_t op = size == 1 ? (sign_extend ? MOVSX_BYTE : MOVZX_BYTE)
                                      : (sign_extend ? MOVSX_WORD : MOVZX_WORD);
    emit_mem_index_op(code, 0, false, 0x0F, true, op, RAX, RDX, RCX, 0);
  }
  add_slow_path(state, slow, read_stub(size),
                sign_extend && size != 4 ? static_cast<std::uint8_t>(size) : 0);
}

void emit_guest_write(TranslatorState& state, Reg address, Reg value, std::uint32_t size) {
  CodeBuffer& code = state.code;
  forget_access_holders(state);
  // The value is saved first because the probe overwrites eax, ecx and rdx, any of which may hold
  // it.
  emit_mov_rr32(code, R11, value);
  if (address != R10) emit_mov_rr32(code, R10, address);
  const SlowJumps slow = emit_probe(code, R13, size);
  if (size == 1) {
    emit_mem_index_op(code, 0, false, 0x88, false, 0, R11, RDX, RCX, 0, true);
  } else {
    emit_mem_index_op(code, size == 2 ? 0x66 : 0, false, 0x89, false, 0, R11, RDX, RCX, 0);
  }
  add_slow_path(state, slow, write_stub(size), 0);
}

void emit_slow_paths(TranslatorState& state) {
  CodeBuffer& code = state.code;
  for (const SlowPath& path : state.slow_paths) {
    if (path.page_end != 0) patch_rel32(code, path.page_end, code.size());
    patch_rel32(code, path.unmapped, code.size());
    // The probe leaves r10 and r11 alone, so the address and a write's value are still there.
    emit_stub_call(state, path.stub);
    if (path.sign_extend == 1) emit_movsx_r8(code, RAX, RAX);
    if (path.sign_extend == 2) emit_movsx_r16(code, RAX, RAX);
    emit_holder_reload(code, path.reload);
    patch_rel32(code, emit_jmp_rel32(code), path.back);
  }
  state.slow_paths.clear();
}

}  // namespace velmor::aot::compiler_x64
