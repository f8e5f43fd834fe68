// The host registers of r0 to r5 and the bits that say which of them hold their guest register.
#include "velmor-aot/src/compiler_x64/held_registers.hpp"

#include <array>

#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// What the data-processing forms that use them, the flag emitters and the shift stubs leave
// alone: they work in eax, ecx and edx.
constexpr std::array<Reg, 6> HOLDERS = {RSI, RDI, R8, R9, R10, R11};

}  // namespace

bool has_host_holder(std::uint32_t index) {
  return index < HOLDERS.size();
}

Reg host_holder(std::uint32_t index) {
  return HOLDERS[index];
}

void forget_held_registers(TranslatorState& state) {
  state.held_registers = 0;
}

// The mask changes at translation time, so a later use of the same register emits no load: with a
// mask of 000001, asking for r2 emits a load into r8d and leaves 000101. For r6 and up nothing is
// recorded, and the next use reads the Context again.
Reg held_register(TranslatorState& state, std::uint32_t index, Reg scratch) {
  if (!has_host_holder(index)) {
    emit_load32(state.code, scratch, RBX, guest_register(index));
    return scratch;
  }
  const Reg holder = HOLDERS[index];
  const auto bit = static_cast<std::uint8_t>(1u << index);
  if ((state.held_registers & bit) == 0) {
    emit_load32(state.code, holder, RBX, guest_register(index));
    state.held_registers |= bit;
  }
  return holder;
}

// Unlike held_register it never fills a holder, so the mask stays as it was.
Reg held_value(TranslatorState& state, std::uint32_t index, Reg scratch) {
  if (has_host_holder(index) && (state.held_registers & (1u << index)) != 0) {
    return HOLDERS[index];
  }
  emit_load32(state.code, scratch, RBX, guest_register(index));
  return scratch;
}

void forget_access_holders(TranslatorState& state) {
  // 0x30 is bits 4 and 5, whose holders are r10 and r11. Dropping them needs no store, because
  // store_held_register has already written the value to the Context.
  state.held_registers &= static_cast<std::uint8_t>(~0x30u);
}

std::uint8_t holders_to_reload(const TranslatorState& state) {
  return state.held_registers;
}

// Works from the mask it is given and leaves the state's own mask alone; bits 6 and 7 have no
// holder and are ignored.
void emit_holder_reload(CodeBuffer& code, std::uint8_t held) {
  for (std::uint32_t index = 0; index < HOLDERS.size(); ++index) {
    if ((held & (1u << index)) != 0) emit_load32(code, HOLDERS[index], RBX, guest_register(index));
  }
}

void load_held_register(TranslatorState& state, Reg dst, std::uint32_t index) {
  if (has_host_holder(index) && (state.held_registers & (1u << index)) != 0) {
    emit_mov_rr32(state.code, dst, HOLDERS[index]);
  } else {
    emit_load32(state.code, dst, RBX, guest_register(index));
  }
}

void store_held_register(TranslatorState& state, std::uint32_t index, Reg value) {
  emit_store32(state.code, RBX, guest_register(index), value);
  if (!has_host_holder(index)) return;
  const Reg holder = HOLDERS[index];
  // A value computed in the holder itself needs no move. Either way the register counts as held
  // from here on, even if it was never loaded.
  if (value != holder) emit_mov_rr32(state.code, holder, value);
  state.held_registers |= static_cast<std::uint8_t>(1u << index);
}

}  // namespace velmor::aot::compiler_x64
