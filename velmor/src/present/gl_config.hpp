// The choice among the OpenGL configurations that match the presenter's template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmor::present {

struct GlConfigTraits {
  std::int32_t alpha_bits = 0;
  std::int32_t samples = 0;
};

// Keeps the first; a later one replaces the kept one when it alone has 8 or more alpha bits,
// or, both or neither having them, when it has strictly more samples. The offer is not empty.
[[nodiscard]] std::size_t pick_gl_config(std::span<const GlConfigTraits> offered);

}  // namespace velmor::present
