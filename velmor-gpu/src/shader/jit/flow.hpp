// Flow states of compiled code: a program counter with the stack of open calls, if branches and
// loops, all known at translation time, and where each flow instruction leads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-gpu/src/shader/isa/instruction.hpp"
#include "velmor-gpu/src/shader/isa/opcode.hpp"

namespace velmor::gpu::shader::jit {

inline constexpr std::size_t MAX_FRAMES = 16;
inline constexpr std::size_t MAX_STATES = 0x4000;

struct FlowFrame {
  bool loop = false;        // a loop, else a call body or an if branch
  std::uint32_t index = 0;  // loops: the int uniform it runs on
  std::uint32_t end = 0;    // just past the last instruction
  std::uint32_t return_address = 0;
  std::uint32_t start = 0;  // loops: where each further iteration begins

  bool operator==(const FlowFrame&) const = default;
};

struct FlowState {
  std::uint32_t pc = 0;
  std::vector<FlowFrame> frames;  // innermost last

  bool operator==(const FlowState&) const = default;
};

struct FlowStateHash {
  [[nodiscard]] std::size_t operator()(const FlowState& state) const noexcept;
};

// The interpreter's block rules for a flow instruction at `pc`, the condition given.
[[nodiscard]] FlowState flow_successor(isa::Instruction instruction, isa::OpCode opcode,
                                       std::uint32_t pc, bool condition_holds,
                                       std::vector<FlowFrame> frames);

}  // namespace velmor::gpu::shader::jit
