// Displacements from rbx (the AotFrame) of the Context and frame fields the stubs address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmor-aot/src/runtime/aot_frame.hpp"

namespace velmor::aot::x64 {

// The same slot guest_register gives for 14: 4 * 14 = 0x38. GUEST_PC is the one for 15.
inline constexpr std::int32_t GUEST_LR = 0x38;
inline constexpr std::int32_t GUEST_PC = 0x3C;
// The four flags are separate bytes in N, Z, C, V order, not bits of one word.
inline constexpr std::int32_t FLAG_N = 0x40;
inline constexpr std::int32_t FLAG_Z = 0x41;
inline constexpr std::int32_t FLAG_C = 0x42;
inline constexpr std::int32_t FLAG_V = 0x43;
inline constexpr std::int32_t STICKY_Q = 0x44;
inline constexpr std::int32_t THUMB = 0x45;
inline constexpr std::int32_t GE_BITS = 0x46;
inline constexpr std::int32_t BUDGET = 0x48;
inline constexpr std::int32_t EXCLUSIVE = 0x47;
inline constexpr std::int32_t EXIT = 0x4C;
inline constexpr std::int32_t SVC_NUMBER = 0x50;
inline constexpr std::int32_t DEPTH = 0x54;
inline constexpr std::int32_t EXCLUSIVE_ADDRESS = 0x58;
inline constexpr std::int32_t TLS = 0x5C;
inline constexpr std::int32_t READ_PAGES = 0x60;
inline constexpr std::int32_t WRITE_PAGES = 0x68;
inline constexpr std::int32_t VFP_POINTER = 0x70;
inline constexpr std::int32_t FPSCR_POINTER = 0x78;
// From here on displacements pass 127, so an access takes four displacement bytes instead of the
// one that FPSCR_POINTER at 0x78 still fits.
inline constexpr std::int32_t MXCSR_SCRATCH = 0x90;  // low half of stub_word0
inline constexpr std::int32_t MXCSR_HOST = 0x94;     // high half: saved by the enter stub
inline constexpr std::int32_t DISPATCH = 0xA0;
inline constexpr std::int32_t CODE_BASE = 0xB0;
// Start of an array of 8-byte entries; use callback_slot to reach one.
inline constexpr std::int32_t CALLBACKS = 0xC0;
inline constexpr std::int32_t OVERRIDES = 0x118;
inline constexpr std::int32_t STALE = 0x1B8;

// Guest register i's slot.
[[nodiscard]] constexpr std::int32_t guest_register(std::uint32_t i) {
  return static_cast<std::int32_t>(4 * i);
}

// The enumerator's value is the array index, so the enum order must match the order of the slots.
// Value 6 gives 0xC0 + 48 = 0xF0.
[[nodiscard]] constexpr std::int32_t callback_slot(runtime::Callback callback) {
  return CALLBACKS + 8 * static_cast<std::int32_t>(callback);
}

// The index is not checked. Slot 3 gives 0x118 + 24 = 0x130, and 20 would already give 0x1B8,
// which is STALE, so callers must stay below that.
[[nodiscard]] constexpr std::int32_t override_slot(std::uint32_t slot) {
  return OVERRIDES + 8 * static_cast<std::int32_t>(slot);
}

// The constants are written by hand, and these assertions stop the build when a struct's layout
// moves away from them. Context offsets count from the Context's own start, so they are right from
// rbx only with the Context at the start of the frame.
static_assert(offsetof(castforge::abi::Context, r) + 15 * 4 == GUEST_PC);
static_assert(offsetof(castforge::abi::Context, n) == FLAG_N &&
              offsetof(castforge::abi::Context, v) == FLAG_V);
static_assert(offsetof(castforge::abi::Context, thumb) == THUMB &&
              offsetof(castforge::abi::Context, budget) == BUDGET);
static_assert(offsetof(castforge::abi::Context, exit) == EXIT &&
              offsetof(castforge::abi::Context, fpscr) == FPSCR_POINTER);
static_assert(offsetof(castforge::abi::Context, exclusive) == EXCLUSIVE &&
              offsetof(castforge::abi::Context, svc) == SVC_NUMBER);
static_assert(offsetof(castforge::abi::Context, depth) == DEPTH &&
              offsetof(castforge::abi::Context, tls) == TLS);
static_assert(offsetof(castforge::abi::Context, q) == STICKY_Q &&
              offsetof(castforge::abi::Context, ge) == GE_BITS);
static_assert(offsetof(castforge::abi::Context, exclusive_address) == EXCLUSIVE_ADDRESS);
static_assert(offsetof(castforge::abi::Context, read_pages) == READ_PAGES);
static_assert(offsetof(castforge::abi::Context, vfp) == VFP_POINTER);
static_assert(offsetof(castforge::abi::Context, write_pages) == WRITE_PAGES);
// Also fixes MXCSR_HOST, which is this offset plus 4.
static_assert(offsetof(runtime::AotFrame, stub_word0) == MXCSR_SCRATCH);
static_assert(offsetof(runtime::AotFrame, dispatch) == DISPATCH);
static_assert(offsetof(runtime::AotFrame, code_base) == CODE_BASE);
static_assert(offsetof(runtime::AotFrame, callbacks) == CALLBACKS);
static_assert(offsetof(runtime::AotFrame, overrides) == OVERRIDES);
static_assert(offsetof(runtime::AotFrame, stale) == STALE);

}  // namespace velmor::aot::x64
