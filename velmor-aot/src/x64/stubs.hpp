// The fixed code at the start of every compiled image: the enter stub, sync-out and sync-in, the
// callback wrappers, the dispatch stub and the shift stubs, and the guest MXCSR sequence.
//
// Compiled code keeps rbx = the AotFrame, r15d = N Z C V as guest_flags.hpp lays them out, r14d =
// the budget, r12 / r13 = the read and write page tables and MXCSR = the guest's rounding and
// flush-to-zero; the host's MXCSR waits in the frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "velmor-aot/src/x64/code_buffer.hpp"

namespace velmor::aot::x64 {

// Stub numbers, as fix-ups name them.
enum class Stub : std::uint8_t {
  SyncOut = 0,
  SyncIn = 1,
  Read8 = 2,
  Read16 = 3,
  Read32 = 4,
  Write8 = 5,
  Write16 = 6,
  Write32 = 7,
  DispatchCall = 8,
  DispatchJump = 9,
  Interpret = 10,
  ParallelAddSub = 11,
  VfpArith = 12,
  VfpToInt = 13,
  LslByRegister = 14,
  LsrByRegister = 15,
  AsrByRegister = 16,
  RorByRegister = 17,
};
inline constexpr std::size_t STUB_COUNT = 18;

// Image offsets: the enter stub first, then stubs 0 to 17.
struct StubOffsets {
  std::array<std::uint64_t, STUB_COUNT + 1> offsets{};

  [[nodiscard]] std::uint64_t enter() const { return offsets[0]; }
  [[nodiscard]] std::uint64_t of(Stub stub) const {
    return offsets[static_cast<std::size_t>(stub) + 1];
  }
  [[nodiscard]] std::uint64_t of(std::uint8_t number) const { return offsets[number + 1u]; }
};

// The dispatch cache's probe for the key r15 | thumb, as the dispatch stub makes it: on a hit
// with code, a jump to it (the frame as it is); the jcc fields of a miss (eax = the key) and of
// a hit without code. Changes eax, ecx, edx, esi and r11.
struct DispatchProbe {
  std::size_t miss = 0;
  std::size_t no_code = 0;
};
DispatchProbe emit_dispatch_probe(CodeBuffer& code);

// Appends every stub; called once per image on an empty buffer.
StubOffsets emit_runtime_stubs(CodeBuffer& code);

// The guest MXCSR from an FPSCR value in eax (changes ecx, edx, esi); 77 bytes.
void emit_mxcsr_from_fpscr(CodeBuffer& code);
// eax = the FPSCR word, then the sequence above.
void emit_mxcsr_reload(CodeBuffer& code);

}  // namespace velmor::aot::x64
