// The guest C kernels run on GuestMemory through native code: CodeSource runs of a fixed budget
// each, one interpreted step wherever no native code exists; and the same kernels on the
// interpreter alone, whose end the native runs must reach.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/native_code/code_source.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::testing::native {

// Guest memory holding the program image at LOAD_ADDRESS, mapped as the interpreter's own
// tests map it.
[[nodiscard]] std::unique_ptr<memory::GuestMemory> kernel_memory(guest::Isa isa);

struct KernelEnd {
  cpu::Cpu cpu;
  std::optional<cpu::CpuExit> exit;  // none: the step limit was reached
  std::vector<std::uint8_t> memory;  // the program's MEMORY_SIZE bytes
  std::uint64_t native_runs = 0;
  std::uint64_t uncompiled_steps = 0;  // interpreted where the code source had no code
};

// One native call: the code source's run, or a stand-in for it (a verifying run, say).
using NativeCall =
    std::function<core::native_code::NativeRun(cpu::Cpu&, memory::GuestMemory&, std::uint64_t)>;

// Runs a kernel from LOAD_ADDRESS to its first exit, native calls of `per_call` ticks each.
[[nodiscard]] KernelEnd run_kernel_native(memory::GuestMemory& memory,
                                          core::native_code::CodeSource& source,
                                          const NativeCall& call, const guest::Kernel& kernel,
                                          std::uint64_t per_call);
// The same on cpu::step alone.
[[nodiscard]] KernelEnd run_kernel_interpreted(memory::GuestMemory& memory,
                                               const guest::Kernel& kernel);

// The differences between two ends: registers, flags, VFP state, the exit and memory.
[[nodiscard]] std::string kernel_end_differences(const KernelEnd& expected, const KernelEnd& got);

}  // namespace velmor::testing::native
