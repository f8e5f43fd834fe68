// The C units of a work folder compiled by several compilers at once, within the free memory,
// and linked into one shared library with its SHA-256 file beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "castforge/src/compile/c_compiler.hpp"
#include "velmor-base/src/result.hpp"

namespace castforge::compile {

inline constexpr const char* STOPPED = "stopped";
inline constexpr std::uint64_t MEMORY_RESERVE = 1ull << 30;
inline constexpr std::uint64_t MEMORY_PER_SOURCE_BYTE = 600;
inline constexpr int LOW_PRIORITY_NICE = 10;

// How long one unit may take at -O2 before it is stopped and compiled at -O1: a few functions
// can take gcc's optimiser minutes where -O1 takes a second.
inline constexpr std::chrono::milliseconds UNIT_TIME_LIMIT{30'000};

// How long the -O1 compile of a unit stopped at -O2 may take: one that is still going after
// this never ends in reasonable time, and fails the build rather than hold it for ever.
inline constexpr std::chrono::milliseconds RETRY_TIME_LIMIT{120'000};

// What the machine offers a compile step.
struct CompileMachine {
  unsigned processors = 0;                 // 0: unknown, taken as 4
  std::optional<std::uint64_t> available;  // free memory in bytes; none: unknown
  std::chrono::milliseconds unit_limit = UNIT_TIME_LIMIT;
  std::chrono::milliseconds retry_limit = RETRY_TIME_LIMIT;
};

// The logical processors and MemAvailable of this machine now.
[[nodiscard]] CompileMachine this_machine();

// Units done and in total; answers whether to go on. Called from any worker.
using CompileProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

struct CompilePlan {
  std::size_t workers = 0;
  std::optional<std::uint64_t> budget;
};
[[nodiscard]] CompilePlan plan_compile(const CompileMachine& machine, bool low_priority);

// One object per unit ("x.c" gives "x.o" beside it), in the order of `units`.
[[nodiscard]] velmor::base::Result<std::vector<std::filesystem::path>, std::string> compile_units(
    const CCompiler& compiler, const std::filesystem::path& work_dir,
    std::span<const std::string> units, const CompileProgress& progress, bool low_priority,
    const CompileMachine& machine = this_machine());

[[nodiscard]] velmor::base::Status<std::string> link_library(
    const CCompiler& compiler, std::span<const std::filesystem::path> objects,
    const std::filesystem::path& output);

[[nodiscard]] velmor::base::Status<std::string> compile_and_link(
    const CCompiler& compiler, const std::filesystem::path& work_dir,
    std::span<const std::string> units, const std::filesystem::path& output,
    const CompileProgress& progress, bool low_priority,
    const CompileMachine& machine = this_machine());

}  // namespace castforge::compile
