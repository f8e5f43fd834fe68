// The format of a surface the hardware renderer keeps: a colour buffer's format, or a depth
// buffer's raw format number.
#pragma once

#include <cstdint>
#include <variant>

#include "velmor-gpu/src/format.hpp"

namespace velmor::gpu {

struct DepthFormat {
  std::uint32_t raw = 0;
  friend bool operator==(const DepthFormat&, const DepthFormat&) = default;
};

using SurfaceFormat = std::variant<ColorFormat, DepthFormat>;

}  // namespace velmor::gpu
