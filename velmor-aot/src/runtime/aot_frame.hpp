// The record compiled code runs on, the dispatch cache it probes and the native override record.
// Offsets are shared with the runtime stubs and the translated code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "castforge/abi/src/kestle.hpp"

namespace velmor::aot::runtime {

class AotRuntime;

// A guest address (bit 0: Thumb) and its compiled code, 0 for none.
struct DispatchEntry {
  std::uint64_t address;
  std::uint64_t code;
};

inline constexpr std::uint32_t DISPATCH_ENTRIES = 8192;
inline constexpr std::uint64_t DISPATCH_EMPTY_ADDRESS = 0xFFFFFFFFFFFFFFFF;  // no guest address

// A 13-bit index by a multiplicative hash.
[[nodiscard]] constexpr std::uint32_t dispatch_index(std::uint32_t address) {
  return (address * 0x9E3779B1u) >> 19;
}

// A guest function and the host hook that replaces it.
struct NativeOverride {
  std::uint64_t address;
  std::uint64_t hook;
};

inline constexpr std::size_t OVERRIDE_SLOTS = 16;
inline constexpr std::size_t HOOK_STATE_SIZE = 32;

// Indices into AotFrame::callbacks.
enum class Callback : std::uint8_t {
  Read8,
  Read16,
  Read32,
  Write8,
  Write16,
  Write32,
  Lookup,
  Interpret,
  ParallelAddSub,
  VfpArith,
  VfpToInt,
};
inline constexpr std::size_t CALLBACK_COUNT = 11;

struct alignas(16) AotFrame {
  castforge::abi::Context ctx;
  std::uint64_t stub_word0;  // low: MXCSR scratch; high: the host's MXCSR
  std::uint64_t stub_word1;
  DispatchEntry* dispatch;
  std::uint64_t enter;
  std::uint64_t code_base;
  AotRuntime* runtime;
  std::uint64_t callbacks[CALLBACK_COUNT];
  std::uint64_t overrides[OVERRIDE_SLOTS];
  std::uint8_t hook_state[HOOK_STATE_SIZE];
  std::uint8_t* stale;  // the runtime's flags while one is set, else null
};

static_assert(sizeof(DispatchEntry) == 16);
static_assert(sizeof(NativeOverride) == 16);
static_assert(offsetof(AotFrame, ctx) == 0 && sizeof(castforge::abi::Context) == 144);
static_assert(offsetof(AotFrame, stub_word0) == 144);
static_assert(offsetof(AotFrame, stub_word1) == 152);
static_assert(offsetof(AotFrame, dispatch) == 160);
static_assert(offsetof(AotFrame, enter) == 168);
static_assert(offsetof(AotFrame, code_base) == 176);
static_assert(offsetof(AotFrame, runtime) == 184);
static_assert(offsetof(AotFrame, callbacks) == 192);
static_assert(offsetof(AotFrame, overrides) == 280);
static_assert(offsetof(AotFrame, hook_state) == 408);
static_assert(offsetof(AotFrame, stale) == 440);
static_assert(sizeof(AotFrame) == 448);

}  // namespace velmor::aot::runtime
