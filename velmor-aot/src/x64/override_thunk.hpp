// The thunk written in front of a compiled function that a native override may replace.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-aot/src/x64/code_buffer.hpp"
#include "velmor-aot/src/x64/fixup.hpp"

namespace velmor::aot::x64 {

// Where an override thunk lies and what it leaves for the driver to bind.
struct ThunkResult {
  std::uint64_t call_entry;
  std::uint64_t jump_entry;   // call_entry + 4
  std::vector<Fixup> fixups;  // kind 1: stub 0, then stub 1; image positions
};

// A thunk for override slot (0 to 15) in front of the compiled body at image offset `body`:
// with the slot set it calls the native function as f(frame, host address of the body); with
// it empty the body runs in the thunk's frame.
ThunkResult emit_override_thunk(CodeBuffer& code, std::uint32_t slot, std::uint32_t body);

}  // namespace velmor::aot::x64
