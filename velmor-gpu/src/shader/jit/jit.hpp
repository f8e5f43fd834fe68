// The process-wide map of compiled programs, keyed by (fingerprint, entry point), and the
// background compiles that fill it. Asking never waits: the first ask queues a compile and
// answers with nothing, so the caller shades with the interpreters meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace velmor::gpu::shader {
class Program;
class ShaderUnit;
}  // namespace velmor::gpu::shader

namespace velmor::gpu::shader::jit {

struct Compiled;

// The most keys the map holds; a new key past it empties the map first.
inline constexpr std::size_t MAX_COMPILED_PROGRAMS = 1024;
// The most "shader jit" threads compiling at once.
inline constexpr std::size_t MAX_COMPILE_WORKERS = 2;

struct CompileState {
  struct Compiling {};
  struct Ready {
    std::shared_ptr<Compiled> compiled;
  };
  struct Failed {};
  std::variant<Compiling, Ready, Failed> value;
};

// The ready compiled code of (fingerprint, entry point), or nothing. The first ask for a key
// queues its compile; nothing is asked or queued while VELMOR_SHADER_JIT is "0".
[[nodiscard]] std::shared_ptr<Compiled> compiled(const ShaderUnit& unit,
                                                 const std::shared_ptr<const Program>& program);

// The key's state for the geometry report.
[[nodiscard]] std::string report(const ShaderUnit& unit, const Program& program);

// Compiles one key and stores the outcome, re-adding the key if the map was emptied meanwhile.
void compile_thread(std::shared_ptr<const Program> program, std::uint64_t fingerprint,
                    std::uint32_t entry);

// For tests: while held, queued compiles wait.
void hold_compiles(bool held);
// For tests: returns once no compile is queued or running (not while held).
void wait_for_compiles();

}  // namespace velmor::gpu::shader::jit
