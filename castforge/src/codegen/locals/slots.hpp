// The guest values a generated function can keep in C locals: r0 to r15, the flags n z c v, the
// single VFP registers s0 to s31 and fpscr, 53 slots; a set of them is a 64-bit mask.
#pragma once

#include <cstdint>
#include <string>

namespace castforge::codegen::locals {

using SlotSet = std::uint64_t;

inline constexpr std::uint32_t SLOT_COUNT = 53;
inline constexpr std::uint32_t FLAG_N_SLOT = 16;
inline constexpr std::uint32_t VFP_FIRST_SLOT = 20;
inline constexpr std::uint32_t FPSCR_SLOT = 52;
inline constexpr std::uint32_t PC_SLOT = 15;

[[nodiscard]] constexpr SlotSet slot_bit(std::uint32_t slot) {
  return SlotSet{1} << slot;
}

struct SlotInfo {
  std::string local;  // "reg4_", "flag_z_", "vfp3_", "fpscr_"
  const char* type;   // "uint32_t" or "uint8_t"
  std::string place;  // "ctx->r[4]", "ctx->z", "ctx->vfp[3]", "*ctx->fpscr"
};

[[nodiscard]] SlotInfo slot_info(std::uint32_t slot);

}  // namespace castforge::codegen::locals
