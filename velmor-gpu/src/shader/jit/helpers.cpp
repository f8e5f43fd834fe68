/*
 * Works in place on the context: the math routines overwrite its scratch floats, and an emit takes
 * two calls. The first records one slot and one completion flag for all lanes, the second copies
 * each lane's outputs into that slot and adds a triangle where the flag is set.
 */
#include "velmor-gpu/src/shader/jit/helpers.hpp"

#include <algorithm>
#include <cmath>

#include "velmor-gpu/src/shader/arithmetic.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/context.hpp"

using velmor::gpu::shader::jit::JIT_LANES;
using velmor::gpu::shader::jit::JitContext;

namespace {

// v when v > 0, else +0.0: NaN and -0.0 give +0.0.
float positive_or_zero(float v) {
  return v > 0.0F ? v : 0.0F;
}

}  // namespace

// The same libm routines the interpreters call, so results agree bit for bit.
void velmor_floor(JitContext* context) {
  for (float& f : context->scratch) f = std::floor(f);
}

void velmor_exp2(JitContext* context) {
  for (std::size_t l = 0; l < 4; ++l) context->scratch[l] = std::exp2(context->scratch[l]);
}

void velmor_log2(JitContext* context) {
  for (std::size_t l = 0; l < 4; ++l) context->scratch[l] = std::log2(context->scratch[l]);
}

void velmor_lit(JitContext* context) {
  // Three groups of four lanes: 0 to 3, 4 to 7 and 8 to 11.
  auto& s = context->scratch;
  for (std::size_t l = 0; l < 4; ++l) {
    s[l] = positive_or_zero(s[l]);
    s[4 + l] = velmor::gpu::shader::lit_clamp(s[4 + l]);
    s[8 + l] = positive_or_zero(s[8 + l]);
  }
}

void velmor_set_emit(JitContext* context, std::int32_t slot, std::int32_t completes) {
  auto* e = context->emitters;
  if (e == nullptr) return;
  e->slot.fill(static_cast<std::size_t>(slot));
  e->completes.fill(completes != 0);
}

void velmor_emit(JitContext* context) {
  auto* e = context->emitters;
  if (e == nullptr) return;
  const std::size_t lanes = std::min(e->lanes, JIT_LANES);
  for (std::size_t i = 0; i < lanes; ++i) {
    // The generated code passes the slot limited to 2; anything above is a broken invariant.
    auto& slot = e->slots[i].at(e->slot[i]);
    for (std::size_t r = 0; r < 16; ++r) {
      // A register whose mask bit is clear keeps what an earlier emit left in the slot.
      if (((e->mask >> r) & 1) == 0) continue;
      for (std::size_t c = 0; c < 4; ++c) slot[r][c] = context->outputs[r][c][i];
    }
    // Takes the lane's slots as they now stand, so the copy has to come first.
    if (e->completes[i]) e->triangles[i].push_back({e->slots[i]});
  }
}
