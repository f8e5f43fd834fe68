// How a draw's vertex program feeds its geometry program, as the translated shader needs it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velmor::gpu::shader::glsl {

struct GeometryLayout {
  std::uint32_t per_vertex = 1;      // attributes each vertex gives; at least 1
  std::uint32_t per_invocation = 1;  // attributes of one invocation's inputs
  std::uint32_t vertex_mask = 0;     // the vertex output mask, low 16 bits; 0: all 16 registers
  std::uint64_t input_map = 0;       // field i (4 bits): the input register of attribute i
  // Fixed-primitive mode: vertices per primitive, and the first float uniform they fill.
  std::optional<std::array<std::uint32_t, 2>> fixed = std::nullopt;
  std::uint32_t slots = 0;  // emit slots of each invocation

  // Input vertices of one invocation.
  [[nodiscard]] std::uint32_t vertices() const {
    if (fixed) return (*fixed)[0];
    return (per_invocation + per_vertex - 1) / per_vertex;
  }

  // The output register attribute `n` of a vertex comes from; none past the enabled ones.
  [[nodiscard]] std::optional<std::uint32_t> enabled(std::uint32_t n) const;

  // Field by field, for keys of translations.
  [[nodiscard]] std::uint64_t hash() const;

  bool operator==(const GeometryLayout&) const = default;
};

}  // namespace velmor::gpu::shader::glsl
