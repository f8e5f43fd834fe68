// Thumb branches, calls and supervisor calls; the other groups go to the interpreter until their
// translators arrive.
#include "velmor-aot/src/compiler_x64/vfp_thumb/translate_thumb.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"

namespace velmor::aot::compiler_x64 {

namespace {

std::uint32_t sign_extend(std::uint32_t value, unsigned bits) {
  const unsigned shift = 32 - bits;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value << shift) >> shift);
}

// Group 1101: the conditional branch, and SVC in place of condition 15.
bool translate_conditional_branch(TranslatorState& state, std::uint32_t address,
                                  std::uint16_t half) {
  const std::uint32_t condition = (half >> 8) & 0xF;
  if (condition == 15) {
    emit_supervisor_call(state, address + 2, half & 0xFF);
    return false;
  }
  if (condition == COND_ALWAYS) {
    emit_interpreter_fallback(state, address, half);
    return true;
  }
  const std::uint32_t target = address + 4 + sign_extend(half & 0xFF, 8) * 2;
  if (state.labels.contains(target)) {
    emit_label_branch(state, condition, target);
    return true;
  }
  const std::size_t skip = emit_condition_skip(state, condition);
  emit_guest_branch(state, target, 1);
  patch_condition_skip(state.code, skip);
  return true;
}

// Group 111: B, and the BL and BLX pairs.
bool translate_branch_group(TranslatorState& state, std::uint32_t address, std::uint16_t first,
                            std::uint16_t second) {
  const std::uint32_t kind = first >> 11;
  if (kind == 0b11100) {
    emit_guest_branch(state, address + 4 + sign_extend(first & 0x7FF, 11) * 2, 1);
    return false;
  }
  const std::uint32_t suffix = second >> 11;
  if (kind == 0b11110 && (suffix == 0b11111 || suffix == 0b11101)) {
    const std::uint32_t offset = sign_extend((std::uint32_t{first} & 0x7FF) << 12, 23) +
                                 ((std::uint32_t{second} & 0x7FF) << 1);
    const std::uint32_t return_address = (address + 4) | 1;
    const std::uint32_t target = address + 4 + offset;
    if (suffix == 0b11111) {
      emit_guest_call(state, return_address, target, 1);
    } else {
      emit_guest_call(state, return_address, target & ~3u, 0);
    }
    return true;
  }
  emit_interpreter_fallback(state, address, first);
  return true;
}

}  // namespace

bool translate_aot_thumb(TranslatorState& state, std::uint32_t address, std::uint16_t first,
                         std::uint16_t second) {
  if ((first >> 12) == 0b1101) return translate_conditional_branch(state, address, first);
  if ((first >> 13) == 0b111) return translate_branch_group(state, address, first, second);
  emit_interpreter_fallback(state, address, first);
  return true;
}

}  // namespace velmor::aot::compiler_x64
