// What geometry programs emit: triangles of three vertices' output registers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader {

struct Triangle {
  std::array<Registers, 3> vertices{};  // slot 0, 1, 2

  bool operator==(const Triangle&) const = default;
};

struct Emitter {
  std::array<Registers, 3> slots{};
  std::uint32_t slot = 0;  // the slot the next Emit fills, 0-2
  bool completes_primitive = false;
  std::vector<Triangle> triangles;
};

}  // namespace velmor::gpu::shader
