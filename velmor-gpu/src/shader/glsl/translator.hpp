// One translation of a decoded program from one entry point into the GLSL of its run function.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Instructions structured code may write, an inlined call's counted at every call.
inline constexpr std::uint32_t STRUCTURED_LONGEST = 8192;

// What one attempt at structured code shares across its levels.
struct Attempt {
  std::uint32_t emitted = 0;        // an inlined call's instructions counted at every call
  std::set<std::uint32_t> pending;  // destinations of flagged jumps not reached yet
  std::set<std::uint32_t> flags;    // each declared as "jumped{flag}"
  // Every flagged jump's destination in the order written: a level re-guards what is flagged
  // again while it runs, even where an enclosing level already guards it.
  std::vector<std::uint32_t> raised;
  // The one backward jump of a geometry program and its destination, the loop head.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> back_jump;
};

// One level of structured code: from where, up to where, and what is open around it.
struct Level {
  std::uint32_t from = 0;
  std::uint32_t end = FINISHED;  // the innermost block's end, or the enclosing jump's destination
  bool real = true;              // false for the code a jump skips
  std::uint32_t depth = 0;       // blocks open, as on the interpreting shader's stack
  bool in_loop = false;
  std::uint32_t level = 1;                 // indentation, four spaces each
  std::optional<std::uint32_t> back_exit;  // just past the backward jump, inside its loop
};

class Translator {
 public:
  // The runs execution reaches from `entry`, split only where reachable flow sends it; or
  // "its flow goes more than 65536 ways".
  [[nodiscard]] static base::Result<Translator, std::string> create(const Program& program,
                                                                    std::uint32_t entry);

  // The input prologue and the body: straight code without reachable flow, else structured code
  // or, when that fails or VELMOR_GLSL_DISPATCH is present, dispatcher code.
  [[nodiscard]] Code code();
  [[nodiscard]] bool flows() const;

  // The whole vertex shader, its outputs placed by the draw's semantics.
  [[nodiscard]] std::string shader(const std::array<std::uint32_t, SEMANTICS>& semantics);

  // Appends the statements of the instruction at `at`; marks the inputs it reads in `read`.
  void instruction(std::string& out, std::uint32_t at, std::string_view indent);
  [[nodiscard]] std::string operand(const Operand& source);

  // Appends the structured body, flag declarations first; or says why the program's flow does
  // not nest (`out` is then thrown away).
  [[nodiscard]] base::Result<void, std::string> structured(std::string& out);
  // Appends one level's code; gives the most instructions it can execute.
  [[nodiscard]] base::Result<std::uint64_t, std::string> block(std::string& out, Attempt& attempt,
                                                               const Level& level);

  std::span<const Op> ops;   // all PROGRAM_SIZE of them, borrowed
  std::uint16_t packed = 0;  // the inputs the renderer packs: every register a word reads
  std::uint32_t entry = 0;
  std::map<std::uint32_t, Run> runs;
  std::uint16_t read = 0;                             // the inputs the generated code reads
  std::string prefix;                                 // of uniform names
  bool geometry = false;                              // setemit and emit write emitter code
  std::optional<std::array<std::uint32_t, 2>> fixed;  // float uniforms [start, end) in gs_fixed
  bool structure = true;  // false: flow always gets dispatcher code, whatever the switch says

 private:
  [[nodiscard]] std::string straight();
  [[nodiscard]] std::string dispatch();
  void flow(std::string& out, std::uint32_t at) const;
};

}  // namespace velmor::gpu::shader::glsl
