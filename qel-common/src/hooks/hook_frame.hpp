// What every native hook works with: the frame it was called on with the replaced function's
// compiled body, running that function, guest memory through the Context, and pointer windows.
#pragma once

#include <cstdint>
#include <optional>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-aot/src/runtime/aot_frame.hpp"

namespace qel::hooks {

using velmor::aot::runtime::AotFrame;

// The signature of a hook: System V, the frame and the compiled body's host address.
using Hook = void (*)(AotFrame* frame, std::uint64_t body) noexcept;

inline constexpr std::uint32_t EXIT_UNWIND = 3;
inline constexpr std::uint32_t MAX_CALL_DEPTH = 2048;

struct HookFrame {
  AotFrame* frame;
  std::uint64_t body;

  [[nodiscard]] castforge::abi::Context& ctx() const { return frame->ctx; }
};

// Runs the replaced ARM function at `address` through the frame's enter routine, unless the
// call depth would pass 2048 (then `exit` is 3). Work after it belongs only where `exit` is 0.
void run_replaced_function(const HookFrame& hook, std::uint32_t address);

[[nodiscard]] std::uint32_t hook_read32(castforge::abi::Context& ctx, std::uint32_t address);
void hook_write32(castforge::abi::Context& ctx, std::uint32_t address, std::uint32_t value);
[[nodiscard]] std::uint8_t hook_read8(castforge::abi::Context& ctx, std::uint32_t address);
void hook_write8(castforge::abi::Context& ctx, std::uint32_t address, std::uint8_t value);
// A float of the game: none when it is not finite.
[[nodiscard]] std::optional<float> hook_read_finite(castforge::abi::Context& ctx,
                                                    std::uint32_t address);
// Writes a finite value; a non-finite one is never written.
void hook_write_float(castforge::abi::Context& ctx, std::uint32_t address, float value);

// A multiple of 4 in the heap window 0x08000000-0x17FFFFFF.
[[nodiscard]] bool valid_heap_ptr(std::uint32_t address);
// Also the game's data window 0x00D30000-0x01FFFFFF.
[[nodiscard]] bool valid_data_or_heap_ptr(std::uint32_t address);
// The code and data window 0x00100000-0x17FFFFFF.
[[nodiscard]] bool valid_code_or_data_ptr(std::uint32_t address);

}  // namespace qel::hooks
