/*
 * Finds the next program counter and frame stack of a flow instruction, and hashes such states so
 * the translator can find a block already made. The frames come by value, so the caller's stack
 * stays intact and it can ask for both outcomes. Testing the condition is left to the caller.
 */
#include "velmor-gpu/src/shader/jit/flow.hpp"

#include <algorithm>

namespace velmor::gpu::shader::jit {

std::size_t FlowStateHash::operator()(const FlowState& state) const noexcept {
  // FNV-1a over the words of the whole state.
  std::uint64_t h = 0xCBF29CE484222325ULL;
  const auto mix = [&h](std::uint32_t w) {
    h ^= w;
    h *= 0x100000001B3ULL;
  };
  mix(state.pc);
  for (const FlowFrame& f : state.frames) {
    mix(f.loop ? 1U : 0U);
    mix(f.index);
    mix(f.end);
    mix(f.return_address);
    mix(f.start);
  }
  return static_cast<std::size_t>(h);
}

FlowState flow_successor(isa::Instruction instruction, isa::OpCode opcode, std::uint32_t pc,
                         bool condition_holds, std::vector<FlowFrame> frames) {
  using isa::OpCode;
  const auto [d, n] = instruction.flow_target();
  switch (opcode.kind()) {
    case OpCode::Break:
    case OpCode::BreakC:
      if (!condition_holds) break;
      // Frames opened inside the loop go with it; without a loop the stack empties and control
      // goes on at pc + 1.
      while (!frames.empty()) {
        const FlowFrame f = frames.back();
        frames.pop_back();
        if (f.loop) return {f.return_address, std::move(frames)};
      }
      break;
    case OpCode::Call:
    case OpCode::CallC:
    case OpCode::CallU:
      if (!condition_holds) break;
      frames.push_back({false, 0, d + n, pc + 1, d});
      return {d, std::move(frames)};
    case OpCode::IfU:
    case OpCode::IfC:
      if (condition_holds) {
        // With d = 20, n = 5 and pc = 22 the end becomes 23, an empty then half, instead of an
        // address already passed.
        frames.push_back({false, 0, std::max(pc + 1, d), d + n, pc + 1});
        return {pc + 1, std::move(frames)};
      }
      frames.push_back({false, 0, d + n, d + n, d});
      return {d, std::move(frames)};
    case OpCode::JmpC:
    case OpCode::JmpU:
      if (condition_holds) return {d, std::move(frames)};
      break;
    default:
      break;
  }
  return {pc + 1, std::move(frames)};
}

}  // namespace velmor::gpu::shader::jit
