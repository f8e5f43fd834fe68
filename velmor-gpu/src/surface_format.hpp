// The format of a surface the hardware renderer keeps: a colour buffer's format, or a depth
// buffer's bytes per pixel (2: 16-bit depth, 3: 24-bit depth, 4: 24-bit depth with stencil).
#pragma once

#include <cstdint>
#include <variant>

#include "velmor-gpu/src/format.hpp"

namespace velmor::gpu {

struct DepthFormat {
  std::uint32_t raw = 0;  // bytes per pixel
  friend bool operator==(const DepthFormat&, const DepthFormat&) = default;
};

using SurfaceFormat = std::variant<ColorFormat, DepthFormat>;

}  // namespace velmor::gpu
