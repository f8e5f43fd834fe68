// One translation of a decoded program from one entry point into the GLSL of its run function.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/shader/glsl/runs.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"
#include "velmor-gpu/src/shader/program.hpp"

namespace velmor::gpu::shader::glsl {

// The body of a run function, and whether it needs the block stack (`BLOCKS`).
struct Code {
  std::string text;
  bool blocks = false;
};

class Translator {
 public:
  // The runs execution reaches from `entry`, split only where reachable flow sends it; or
  // "its flow goes more than 65536 ways".
  [[nodiscard]] static base::Result<Translator, std::string> create(const Program& program,
                                                                    std::uint32_t entry);

  // The input prologue and the body: straight code without reachable flow, else dispatcher code.
  [[nodiscard]] Code code();
  [[nodiscard]] bool flows() const;

  // The whole vertex shader, its outputs placed by the draw's semantics.
  [[nodiscard]] std::string shader(const std::array<std::uint32_t, SEMANTICS>& semantics);

  // Appends the statements of the instruction at `at`; marks the inputs it reads in `read`.
  void instruction(std::string& out, std::uint32_t at, std::string_view indent);
  [[nodiscard]] std::string operand(const Operand& source);

  std::span<const Op> ops;   // all PROGRAM_SIZE of them, borrowed
  std::uint16_t packed = 0;  // the inputs the renderer packs: every register a word reads
  std::uint32_t entry = 0;
  std::map<std::uint32_t, Run> runs;
  std::uint16_t read = 0;                             // the inputs the generated code reads
  std::string prefix;                                 // of uniform names
  bool geometry = false;                              // setemit and emit write emitter code
  std::optional<std::array<std::uint32_t, 2>> fixed;  // float uniforms [start, end) in gs_fixed

 private:
  [[nodiscard]] std::string straight();
  [[nodiscard]] std::string dispatch();
  void flow(std::string& out, std::uint32_t at) const;
};

}  // namespace velmor::gpu::shader::glsl
