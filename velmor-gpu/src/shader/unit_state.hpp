// A shader unit's part of a save state.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader {

using IntUniforms = std::array<std::array<std::uint8_t, 4>, 4>;

// Plain copy of a unit's memories, uniforms and upload cursors, including a vector staged
// part-way; it holds no decoded program.
struct UnitState {
  std::vector<std::uint32_t> program;
  std::vector<std::uint32_t> descriptors;
  std::vector<Vec4> float_uniforms;
  IntUniforms int_uniforms{};
  std::uint16_t bool_uniforms = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t program_write_offset = 0;
  std::uint32_t descriptor_write_offset = 0;
  std::uint32_t float_uniform_index = 0;
  std::uint32_t float_uniform_component = 0;
  bool float_uniform_wide = false;
  std::array<std::uint32_t, 4> float_uniform_staging{};

  // Floats compare by value, so a state holding a NaN differs even from its own copy, and -0.0
  // equals +0.0.
  bool operator==(const UnitState&) const = default;
};

}  // namespace velmor::gpu::shader
