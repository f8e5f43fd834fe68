// A program compiled to four-lane x86-64 code, the emitter record of compiled geometry runs, and
// the compile itself.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmor-gpu/src/shader/emitter.hpp"
#include "velmor-gpu/src/shader/jit/context.hpp"

namespace velmor::gpu::shader {
class Program;
}

namespace velmor::gpu::shader::jit {

// What the generated function returns.
inline constexpr std::int32_t JIT_DONE = 0;
inline constexpr std::int32_t JIT_PARTED = 1;  // lanes parted ways or the budget ran low
inline constexpr std::int32_t JIT_NAN = 2;     // a NaN the code does not model

using ShaderFunction = std::int32_t (*)(JitContext*);

// The machine code of one compile; released to the code runtime when dropped.
class CodeModule;
struct CodeModuleRelease {
  void operator()(CodeModule* module) const noexcept;
};
using CodeModulePtr = std::unique_ptr<CodeModule, CodeModuleRelease>;

struct Compiled {
  Compiled(CodeModulePtr code, ShaderFunction entry) : module(std::move(code)), function(entry) {}
  // The code goes first, before the counters.
  ~Compiled() { module.reset(); }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  CodeModulePtr module;
  ShaderFunction function;
  std::atomic<std::uint32_t> runs{0};
  std::atomic<std::uint32_t> given_back{0};
  std::atomic<std::uint32_t> parted{0};
  std::atomic<bool> given_up{false};
};

// Filled by the emit helpers during one compiled geometry call.
struct JitEmitters {
  std::array<std::vector<Triangle>, JIT_LANES> triangles;
  std::size_t lanes = 0;  // lanes at and past it do not count
  std::array<std::size_t, JIT_LANES> slot{};
  std::array<std::array<Registers, 3>, JIT_LANES> slots{};
  std::array<bool, JIT_LANES> completes{};
  std::uint16_t mask = 0;  // the output registers an emit copies
};

// Compiles the program from `entry`, or gives nothing (the reason is logged). Timed and counted,
// failures too.
[[nodiscard]] std::shared_ptr<Compiled> compile(std::shared_ptr<const Program> program,
                                                std::uint32_t entry);

}  // namespace velmor::gpu::shader::jit
