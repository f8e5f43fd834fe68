// The running title's prebuilt native code: where the run loop finds native code for a guest
// address and runs it, how it learns that guest code changed (cheats, mods, modules the
// code-module service loads and unloads) so that native functions whose guest code no longer
// matches fall back to the interpreter, and how native overrides reach compiled code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-aot/src/runtime/aot_frame.hpp"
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
  // On a Budget stop: the instructions of the block that did not fit, 0 when not known.
  std::uint32_t block = 0;
};

using aot::runtime::NativeOverride;
using HookStateBytes = std::array<std::uint8_t, aot::runtime::HOOK_STATE_SIZE>;

class CodeSource {
 public:
  virtual ~CodeSource() = default;
  // The module named `module_name` now lives at base, or was unloaded (base 0).
  virtual void find_changed_functions(std::string_view module_name, std::uint32_t base,
                                      memory::GuestMemory& memory) = 0;

  // The native code for key (the address with bit 0 set for Thumb), or null.
  [[nodiscard]] virtual const void* lookup(std::uint32_t /*key*/) { return nullptr; }
  [[nodiscard]] bool has_code(std::uint32_t key) { return lookup(key) != nullptr; }
  // Re-checks native code after guest code changed; the number of functions now stale.
  virtual std::uint64_t refresh_after_code_change(memory::GuestMemory& /*memory*/) { return 0; }
  // Whether refresh_after_code_change can find what changed: compiled x86-64 code, and a
  // recompiled library with origin tables.
  [[nodiscard]] virtual bool sees_code_changes() const { return false; }
  // Native overrides and the hooks' state, for compiled x86-64 code only.
  virtual void install_overrides(std::span<const NativeOverride> /*overrides*/,
                                 const std::optional<HookStateBytes>& /*hook_state*/) {}
  // For log lines: "" when there is nothing to say.
  [[nodiscard]] virtual std::string describe() const { return {}; }
  // A recompiled library's function for key through its lookup cache; null for other kinds.
  [[nodiscard]] virtual castforge::abi::Code library_lookup(std::uint32_t /*key*/) {
    return nullptr;
  }

  // Runs native code from r15 for at most budget instructions; adds what it ran to ticks.
  virtual NativeRun run(cpu::Cpu& /*cpu*/, memory::GuestMemory& /*memory*/,
                        std::uint64_t /*budget*/) {
    return {};
  }

  // Instructions the code source itself handed to the interpreter.
  [[nodiscard]] std::uint64_t interpreted_instructions() const { return interpreted_; }
  void count_interpreted() { ++interpreted_; }

 private:
  std::uint64_t interpreted_ = 0;
};

}  // namespace velmor::core::native_code
