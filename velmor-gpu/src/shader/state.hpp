// The per-invocation state of the scalar interpreter and its block stack.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader {

// A range of instructions that, once finished, sends execution elsewhere: a call, an if body or
// a loop.
struct Block {
  std::uint32_t end = 0;  // just past the block's last instruction
  std::uint32_t return_address = 0;
  std::uint32_t repeat = 0;    // further iterations; 0 for anything but a loop
  std::int32_t increment = 0;  // added to aL each time the block completes
  std::uint32_t start = 0;     // where each further iteration starts
  bool is_loop = false;
};

// Inputs are set and outputs read by the caller; the rest belongs to the interpreter.
struct ShaderState {
  ShaderState() { blocks.reserve(16); }

  // Outputs and temporaries to their start values, then `restart`.
  void reset() {
    output.fill(ZERO);
    temp.fill(TEMP_START);
    restart();
  }
  // Keeps temporaries and outputs: fixed-primitive strips carry them between invocations.
  void restart() {
    address = {0, 0, 0};
    condition = {false, false};
    blocks.clear();
  }
  // Pushes a plain block over [start, start + count) and gives the address to go on at.
  std::uint32_t enter(std::uint32_t start, std::uint32_t count, std::uint32_t return_address) {
    blocks.push_back(Block{start + count, return_address, 0, 0, start, false});
    return start;
  }

  Registers input{};
  Registers output{};
  Registers temp = filled(TEMP_START);
  std::array<std::int32_t, 3> address{};  // a0, a1, aL
  std::array<bool, 2> condition{};
  std::vector<Block> blocks;

 private:
  static Registers filled(const Vec4& v) {
    Registers r;
    r.fill(v);
    return r;
  }
};

}  // namespace velmor::gpu::shader
