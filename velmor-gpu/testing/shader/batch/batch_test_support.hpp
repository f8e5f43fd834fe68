// Shared by the batch interpreter's tests: shading through both engines and comparing them.
#pragma once

#include <bit>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "velmor-gpu/src/shader/batch/batch.hpp"
#include "velmor-gpu/src/shader/interpreter.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::batch::test {

// Any NaN matches any NaN; zeros compare with their sign.
inline bool same_value(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

inline bool same_vec(const Vec4& a, const Vec4& b) {
  for (std::size_t k = 0; k < 4; ++k) {
    if (!same_value(a[k], b[k])) return false;
  }
  return true;
}

// The first difference between two vertices' output registers the program writes, or "".
inline std::string first_difference(std::uint16_t outputs, const Registers& batch,
                                    const Registers& scalar) {
  for (std::size_t r = 0; r < OUTPUT_REGISTERS; ++r) {
    if (((outputs >> r) & 1) == 0) continue;
    for (std::size_t k = 0; k < 4; ++k) {
      if (!same_value(batch[r][k], scalar[r][k])) {
        return "o" + std::to_string(r) + "." + "xyzw"[k] + ": batch " +
               std::to_string(batch[r][k]) + ", scalar " + std::to_string(scalar[r][k]);
      }
    }
  }
  return "";
}

// Scratch kept from chunk to chunk, as the shading entry points keep it per thread.
struct Scratch {
  Scratch() {
    blocks.reserve(16);
    forks.reserve(8);
  }
  Batch batch;
  std::vector<Block> blocks;
  std::vector<Fork> forks;
};

// Shades the vertices in chunks of LANES through the batch interpreter.
inline std::vector<Registers> shade_batch(const ShaderUnit& unit, std::span<const Registers> in,
                                          Scratch& scratch) {
  std::vector<Registers> out(in.size());
  const Uniforms uniforms(unit);
  for (std::size_t at = 0; at < in.size(); at += LANES) {
    const std::size_t n = std::min(LANES, in.size() - at);
    run(unit, uniforms, *unit.decoded, in.subspan(at, n), std::span(out).subspan(at, n),
        scratch.batch, scratch.blocks, scratch.forks);
  }
  return out;
}

inline std::vector<Registers> shade_scalar(const ShaderUnit& unit, std::span<const Registers> in) {
  std::vector<Registers> out;
  ShaderState state;
  for (const Registers& v : in) {
    state.input = v;
    shader::run(unit, state);
    out.push_back(state.output);
  }
  return out;
}

}  // namespace velmor::gpu::shader::batch::test
