/*
 * Turns a decoded shader program into callable machine code for one entry point and records what
 * that cost. The generator's module and function move into a shared Compiled; if it refuses, its
 * reason is logged and the caller gets null. Time and count are added in both cases, and only then
 * is a success logged with its duration and instruction count.
 */
#include "velmor-gpu/src/shader/jit/compiled.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/shader/jit/generate.hpp"
#include "velmor-gpu/src/shader/program.hpp"

namespace velmor::gpu::shader::jit {
namespace {

log::Logger& jit_log() {
  static auto& l = log::logger("velmor_gpu::shader::jit");
  return l;
}

// Non-zero, non-Nop words over the whole program memory, reached or not.
std::size_t instruction_count(const Program& program) {
  std::size_t n = 0;
  for (const Op& op : program.ops) {
    if (op.instruction.word != 0 && op.opcode.kind() != isa::OpCode::Nop) ++n;
  }
  return n;
}

}  // namespace

std::shared_ptr<Compiled> compile(std::shared_ptr<const Program> program, std::uint32_t entry) {
  const auto start = std::chrono::steady_clock::now();
  // Read at every compile; present is on, whatever its value.
  const bool dump = std::getenv("VELMOR_SHADER_JIT_DUMP") != nullptr;
  auto generated = generate(*program, entry, dump);
  // The clock stops before the result is built or anything is logged, so the statistics and the
  // log line show the same time.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  std::shared_ptr<Compiled> result;
  if (generated) {
    // The function points into the module's code, so it may be called only while this Compiled
    // lives.
    result = std::make_shared<Compiled>(std::move(generated->module), generated->function);
  } else {
    jit_log().info("the program {:016X} at {} is not compiled, {}", program->fingerprint, entry,
                   generated.error());
  }
  base::add_perf_time(base::PerfTime::JitCompile, static_cast<std::uint64_t>(elapsed.count()));
  base::add_perf_count(base::PerfCount::JitCompiles);
  if (result) {
    jit_log().info("the program {:016X} at {} compiled in {}, {} instructions",
                   program->fingerprint, entry, base::format_duration(elapsed),
                   instruction_count(*program));
  }
  return result;
}

}  // namespace velmor::gpu::shader::jit
