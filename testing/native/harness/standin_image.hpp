// Stand-ins for compiled x86-64 code: an image with an entry at every ARM word and Thumb
// halfword of a guest range, all reaching one block routine. A block is the straight run from
// r15 to the first instruction that may branch (a Thumb BL or BLX pair counts as one); it
// charges its length to the budget before anything runs, as compiled code does, then hands each
// instruction to the interpreter through the interpret callback and makes supervisor calls
// itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "velmor-aot/src/runtime/aot_image.hpp"
#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::testing::native {

// A block never holds more steps than this.
inline constexpr std::uint32_t STANDIN_MAX_STEPS = 32;

// Bytes of the hooks' state the stand-in reads (the state travels with the runtime): while
// STANDIN_CORRUPT_R5 is nonzero, the next block that runs flips bit 0 of r5 and clears it.
inline constexpr std::size_t STANDIN_CORRUPT_R5 = 0;

// Entries for [start, end) (ARM keys at 4-aligned addresses, Thumb keys at 2-aligned ones).
[[nodiscard]] aot::runtime::AotImage standin_image(std::uint32_t start, std::uint32_t end);
[[nodiscard]] base::Result<aot::runtime::AotRuntime, std::string> standin_runtime(
    std::uint32_t start, std::uint32_t end);

}  // namespace velmor::testing::native
