/*
 * Moves registers between blocks, which keep a register's four components together, and the
 * context, which keeps one component's four lanes together. put_inputs runs before the compiled
 * function and take_outputs after it. Both visit the set bits of a register mask, using an SSE
 * transpose for four blocks and scalar loops for fewer.
 */
#include "velmor-gpu/src/shader/jit/context.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>

namespace velmor::gpu::shader::jit {

namespace {

// Four rows of four floats to four columns.
void transpose(const float* r0, const float* r1, const float* r2, const float* r3, float* c0,
               float* c1, float* c2, float* c3) {
  __m128 a = _mm_loadu_ps(r0);
  __m128 b = _mm_loadu_ps(r1);
  __m128 c = _mm_loadu_ps(r2);
  __m128 d = _mm_loadu_ps(r3);
  _MM_TRANSPOSE4_PS(a, b, c, d);
  _mm_storeu_ps(c0, a);
  _mm_storeu_ps(c1, b);
  _mm_storeu_ps(c2, c);
  _mm_storeu_ps(c3, d);
}

}  // namespace

void JitContext::put_inputs(std::uint16_t mask, std::span<const Registers> blocks) {
  if (blocks.empty()) return;
  if (blocks.size() >= JIT_LANES) {
    // Each m &= m - 1 clears the lowest set bit: mask 0b1010 gives r = 1, then r = 3.
    for (unsigned m = mask; m != 0; m &= m - 1) {
      const auto r = static_cast<std::size_t>(std::countr_zero(m));
      auto& reg = inputs[r];
      transpose(blocks[0][r].data(), blocks[1][r].data(), blocks[2][r].data(), blocks[3][r].data(),
                reg[0].data(), reg[1].data(), reg[2].data(), reg[3].data());
    }
    return;
  }
  const std::size_t last = blocks.size() - 1;
  for (unsigned m = mask; m != 0; m &= m - 1) {
    const auto r = static_cast<std::size_t>(std::countr_zero(m));
    auto& reg = inputs[r];
    for (std::size_t l = 0; l < JIT_LANES; ++l) {
      // With two blocks, lanes 0 to 3 read blocks 0, 1, 1, 1. A spare lane thus takes the same
      // branches as the last block and cannot part the group by itself.
      const Vec4& v = blocks[std::min(l, last)][r];
      for (std::size_t c = 0; c < 4; ++c) reg[c][l] = v[c];
    }
  }
}

void JitContext::take_outputs(std::uint16_t mask, std::span<Registers> blocks) const {
  const std::size_t count = std::min(blocks.size(), JIT_LANES);
  if (count == JIT_LANES) {
    for (unsigned m = mask; m != 0; m &= m - 1) {
      const auto r = static_cast<std::size_t>(std::countr_zero(m));
      const auto& reg = outputs[r];
      transpose(reg[0].data(), reg[1].data(), reg[2].data(), reg[3].data(), blocks[0][r].data(),
                blocks[1][r].data(), blocks[2][r].data(), blocks[3][r].data());
    }
    return;
  }
  for (unsigned m = mask; m != 0; m &= m - 1) {
    const auto r = static_cast<std::size_t>(std::countr_zero(m));
    const auto& reg = outputs[r];
    for (std::size_t l = 0; l < count; ++l) {
      for (std::size_t c = 0; c < 4; ++c) blocks[l][r][c] = reg[c][l];
    }
  }
}

}  // namespace velmor::gpu::shader::jit
