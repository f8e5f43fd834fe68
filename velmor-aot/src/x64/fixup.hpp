// An unbound rel32 jump or call, bound by the driver at layout.
#pragma once

#include <cstdint>

namespace velmor::aot::x64 {

enum class FixupKind : std::uint8_t {
  JumpStub = 0,      // jmp to stub number `stub`
  CallStub = 1,      // call of stub number `stub`
  CallFunction = 2,  // call of the function starting at `address` (bit 0: Thumb)
  JumpFunction = 3,  // jmp to the start entry of that function
};

// The instruction is written as E8 or E9 and four zero bytes; `position` is the displacement
// field's, relative to the buffer it was written into.
struct Fixup {
  FixupKind kind;
  std::uint8_t stub;
  std::uint32_t address;
  std::uint32_t position;

  friend bool operator==(const Fixup&, const Fixup&) = default;
};

}  // namespace velmor::aot::x64
