// The checks around a guest call: the depth raised before it (leaving instead of calling past
// the depth limit) and, after it, the depth lowered, `exit` passed on and the return tested.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Depth-site kinds.
inline constexpr std::uint32_t DEPTH_KEEPS_PC = 0;  // r15 already holds the callee
inline constexpr std::uint32_t DEPTH_SETS_PC = 1;   // the exit stores the target in r15

// depth + 1; past the limit, the ja to a depth site of this kind and target.
void emit_call_depth_check(TranslatorState& state, std::uint32_t kind, std::uint32_t target);

// depth - 1; the exit test; then on only when r15 is `return_address` (no Thumb bit) and
// `thumb` the caller's state, else to the dispatch stub.
void emit_call_return_check(TranslatorState& state, std::uint32_t return_address,
                            bool thumb_caller);

}  // namespace velmor::aot::compiler_x64
