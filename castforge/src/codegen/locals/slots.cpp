// Each slot's local, type and place in the context.
#include "castforge/src/codegen/locals/slots.hpp"

#include <fmt/format.h>

#include <array>

namespace castforge::codegen::locals {

// Turns a slot number into its local, C type and context expression by testing the range bounds in
// ascending order: slot 17 gives flag_z_, slot 23 gives vfp3_.
SlotInfo slot_info(std::uint32_t slot) {
  static constexpr std::array<char, 4> FLAGS = {'n', 'z', 'c', 'v'};
  if (slot < FLAG_N_SLOT) {
    return {fmt::format("reg{}_", slot), "uint32_t", fmt::format("ctx->r[{}]", slot)};
  }
  if (slot < VFP_FIRST_SLOT) {
    const char flag = FLAGS[slot - FLAG_N_SLOT];
    return {fmt::format("flag_{}_", flag), "uint8_t", fmt::format("ctx->{}", flag)};
  }
  if (slot < FPSCR_SLOT) {
    const std::uint32_t reg = slot - VFP_FIRST_SLOT;
    return {fmt::format("vfp{}_", reg), "uint32_t", fmt::format("ctx->vfp[{}]", reg)};
  }
  // The slot must be below SLOT_COUNT, since anything from 52 up ends here.
  return {"fpscr_", "uint32_t", "*ctx->fpscr"};
}

}  // namespace castforge::codegen::locals
