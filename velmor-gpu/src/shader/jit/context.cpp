#include "velmor-gpu/src/shader/jit/context.hpp"

#include <algorithm>

namespace velmor::gpu::shader::jit {

void JitContext::put_inputs(std::uint16_t mask, std::span<const Registers> blocks) {
  if (blocks.empty()) return;
  const std::size_t last = std::min(blocks.size(), JIT_LANES) - 1;
  for (std::size_t r = 0; r < 16; ++r) {
    if (((mask >> r) & 1) == 0) continue;
    auto& reg = inputs[r];
    for (std::size_t l = 0; l < JIT_LANES; ++l) {
      const Vec4& v = blocks[std::min(l, last)][r];
      for (std::size_t c = 0; c < 4; ++c) reg[c][l] = v[c];
    }
  }
}

void JitContext::take_outputs(std::uint16_t mask, std::span<Registers> blocks) const {
  const std::size_t count = std::min(blocks.size(), JIT_LANES);
  for (std::size_t r = 0; r < 16; ++r) {
    if (((mask >> r) & 1) == 0) continue;
    const auto& reg = outputs[r];
    for (std::size_t l = 0; l < count; ++l) {
      for (std::size_t c = 0; c < 4; ++c) blocks[l][r][c] = reg[c][l];
    }
  }
}

}  // namespace velmor::gpu::shader::jit
