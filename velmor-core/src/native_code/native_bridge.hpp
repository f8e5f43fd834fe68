// Guest code run as native host code on the interpreter's state: the Context laid out from the
// Cpu, the host's floating-point mode set from FPSCR, one native function after another, the
// state written back and the ticks charged.
#pragma once

#include <atomic>
#include <cstdint>

#include "velmor-core/src/native_code/code_source.hpp"

namespace velmor::core::native_code {

class LibraryCodeSource;
class AotCodeSource;

// Native runs of compiled code in this process; every N-th verifies its first block.
[[nodiscard]] std::atomic<std::uint64_t>& lockstep_runs();

// The budget handed to native code: the ticks, at most 0x7FFFFFFF.
inline constexpr std::uint64_t MAX_NATIVE_BUDGET = 0x7FFFFFFF;

[[nodiscard]] NativeRun run_library(LibraryCodeSource& source, cpu::Cpu& cpu,
                                    memory::GuestMemory& memory, std::uint64_t ticks);
// Every block of the library's code checked against the interpreter as it runs.
[[nodiscard]] NativeRun run_library_verified(LibraryCodeSource& source, cpu::Cpu& cpu,
                                             memory::GuestMemory& memory, std::uint64_t ticks);
// `lockstep` is the value of the verification switch: 0 off, 1 every block, N the first
// block of every N-th run.
[[nodiscard]] NativeRun run_aot(AotCodeSource& source, cpu::Cpu& cpu, memory::GuestMemory& memory,
                                std::uint64_t ticks, std::uint64_t lockstep);

}  // namespace velmor::core::native_code
