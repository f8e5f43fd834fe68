// A block of ARM data-processing instructions translated by hand through the encoder and the
// runtime stubs, with the small pieces such a translation is made of. The code of the block
// has neither a budget charge nor a way out: the test that uses it adds its own.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <random>

#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"
#include "velmor-aot/testing/x64/stub_test_support.hpp"

namespace velmor::aot::x64::testing {

// The guest block.
inline constexpr std::array<std::uint32_t, 8> HAND_BLOCK = {
    0xE0910002,  // adds r0, r1, r2
    0xE2503001,  // subs r3, r0, #1
    0xE0034001,  // and r4, r3, r1
    0xE1845612,  // orr r5, r4, r2, lsl r6
    0xE1B07875,  // movs r7, r5, ror r8
    0xE0279000,  // eor r9, r7, r0
    0xE0A9A003,  // adc r10, r9, r3
    0xE15A0001,  // cmp r10, r1
};

inline void load_guest(CodeBuffer& c, Reg host, int guest) {
  emit_load32(c, host, RBX, 4 * guest);
}
inline void store_guest(CodeBuffer& c, int guest, Reg host) {
  emit_store32(c, RBX, 4 * guest, host);
}

// ecx, edx, esi, edi take N, Z, C, V by setcc: zeroed before the flag-setting operation.
inline void clear_flag_bytes(CodeBuffer& c) {
  for (const Reg reg : {RCX, RDX, RSI, RDI}) emit_mov_ri32(c, reg, 0);
}

// N Z C V from the x86 flags of an add (carry) or a subtraction (C = no borrow) into r15d.
inline void arithmetic_flags(CodeBuffer& c, bool subtraction) {
  emit_setcc(c, CC_S, RCX);
  emit_setcc(c, CC_E, RDX);
  emit_setcc(c, subtraction ? CC_AE : CC_B, RSI);
  emit_setcc(c, CC_O, RDI);
  emit_shift_ri32(c, SHIFT_SHL, RCX, FLAG_BIT_N);
  emit_shift_ri32(c, SHIFT_SHL, RDX, FLAG_BIT_Z);
  emit_shift_ri32(c, SHIFT_SHL, RSI, FLAG_BIT_C);
  emit_mov_rr32(c, R15, RCX);
  emit_alu_rr32(c, ALU_OR, R15, RDX);
  emit_alu_rr32(c, ALU_OR, R15, RSI);
  emit_alu_rr32(c, ALU_OR, R15, RDI);
}

// r9d = N and Z of the result in eax with the `kept` bits of r15d; changes ecx.
inline void result_nz(CodeBuffer& c, std::uint32_t kept) {
  emit_mov_rr32(c, R9, R15);
  emit_alu_ri32(c, ALU_AND, R9, kept);
  emit_mov_rr32(c, RCX, RAX);
  emit_shift_ri32(c, SHIFT_SHR, RCX, 31);
  emit_shift_ri32(c, SHIFT_SHL, RCX, FLAG_BIT_N);
  emit_alu_rr32(c, ALU_OR, R9, RCX);
  emit_test_rr32(c, RAX, RAX);
  emit_mov_ri32(c, RCX, 0);
  emit_setcc(c, CC_E, RCX);
  emit_shift_ri32(c, SHIFT_SHL, RCX, FLAG_BIT_Z);
  emit_alu_rr32(c, ALU_OR, R9, RCX);
}

// N and Z of the result in eax over r15d, C and V kept (a logical operation whose shifter
// leaves the carry alone); changes ecx and r9d.
inline void logical_flags(CodeBuffer& c) {
  result_nz(c, FLAG_MASK_C | FLAG_MASK_V);
  emit_mov_rr32(c, R15, R9);
}

// Appends the code of HAND_BLOCK's instructions to the image.
inline void emit_hand_block(StubImage& image) {
  CodeBuffer& c = image.code();
  // adds r0, r1, r2
  load_guest(c, RAX, 1);
  load_guest(c, R9, 2);
  clear_flag_bytes(c);
  emit_alu_rr32(c, ALU_ADD, RAX, R9);
  arithmetic_flags(c, false);
  store_guest(c, 0, RAX);
  // subs r3, r0, #1
  load_guest(c, RAX, 0);
  clear_flag_bytes(c);
  emit_alu_ri32(c, ALU_SUB, RAX, 1);
  arithmetic_flags(c, true);
  store_guest(c, 3, RAX);
  // and r4, r3, r1
  load_guest(c, RAX, 3);
  load_guest(c, R9, 1);
  emit_alu_rr32(c, ALU_AND, RAX, R9);
  store_guest(c, 4, RAX);
  // orr r5, r4, r2, lsl r6
  load_guest(c, RAX, 2);
  load_guest(c, RCX, 6);
  image.call(Stub::LslByRegister);
  load_guest(c, R9, 4);
  emit_alu_rr32(c, ALU_OR, R9, RAX);
  store_guest(c, 5, R9);
  // movs r7, r5, ror r8: N and Z of the result, C from the shifter, V kept
  load_guest(c, RAX, 5);
  load_guest(c, RCX, 8);
  image.call(Stub::RorByRegister);
  store_guest(c, 7, RAX);
  result_nz(c, FLAG_MASK_V);
  emit_shift_ri32(c, SHIFT_SHL, RDX, FLAG_BIT_C);
  emit_alu_rr32(c, ALU_OR, R9, RDX);
  emit_mov_rr32(c, R15, R9);
  // eor r9, r7, r0
  load_guest(c, RAX, 7);
  load_guest(c, R9, 0);
  emit_alu_rr32(c, ALU_XOR, RAX, R9);
  store_guest(c, 9, RAX);
  // adc r10, r9, r3
  load_guest(c, RAX, 9);
  load_guest(c, R9, 3);
  emit_bt_ri32(c, R15, FLAG_BIT_C);
  emit_alu_rr32(c, ALU_ADC, RAX, R9);
  store_guest(c, 10, RAX);
  // cmp r10, r1
  load_guest(c, RAX, 10);
  load_guest(c, R9, 1);
  clear_flag_bytes(c);
  emit_alu_rr32(c, ALU_CMP, RAX, R9);
  arithmetic_flags(c, true);
}

// A seeded register value for a shift amount: mostly small, then the edges of the shift rules
// and amounts past a byte.
inline std::uint32_t seeded_shift_amount(std::mt19937& engine) {
  const auto random = [&] { return static_cast<std::uint32_t>(engine()); };
  const std::uint32_t edges[] = {0, 1, 31, 32, 33, 64, 0x100, 0x120, 0xFF};
  switch (random() % 3) {
    case 0:
      return edges[random() % std::size(edges)];
    case 1:
      return random() % 40;
    default:
      return random();
  }
}

}  // namespace velmor::aot::x64::testing
