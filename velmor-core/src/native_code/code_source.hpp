// The running title's prebuilt native code: where the run loop finds native code for a guest
// address and runs it, and what the code-module service tells it whenever a module's code
// appears at an address or goes away, so that native functions whose guest code no longer
// matches fall back to the interpreter. The run-time parts answer "no code" until a native
// engine implements them.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::native_code {

// Why a native run stopped.
enum class NativeStopKind : std::uint8_t {
  Budget,  // its budget was spent, or it reached code it could not enter
  Svc,     // a supervisor call, number in `svc`
  Exit,    // any other exit reason, in `exit`
};

struct NativeRun {
  std::uint64_t charged = 0;  // instructions run, already added to the CPU's ticks
  NativeStopKind stop = NativeStopKind::Budget;
  std::uint32_t svc = 0;
  cpu::CpuExit exit;
};

class CodeSource {
 public:
  virtual ~CodeSource() = default;
  // The module named `module_name` now lives at base, or was unloaded (base 0).
  virtual void find_changed_functions(std::string_view module_name, std::uint32_t base,
                                      memory::GuestMemory& memory) = 0;

  // Whether native code exists for key (the address with bit 0 set for Thumb).
  [[nodiscard]] virtual bool has_code(std::uint32_t /*key*/) { return false; }
  // Runs native code from r15 for at most budget instructions; adds what it ran to ticks.
  virtual NativeRun run(cpu::Cpu& /*cpu*/, memory::GuestMemory& /*memory*/,
                        std::uint64_t /*budget*/) {
    return {};
  }
  // Instructions the code source itself handed to the interpreter.
  [[nodiscard]] virtual std::uint64_t interpreted_instructions() const { return 0; }
};

}  // namespace velmor::core::native_code
