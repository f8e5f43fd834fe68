// The host's SSE control word for the guest's floating-point mode.
#pragma once

#include <cstdint>

namespace velmor::core::native_code {

// The MXCSR that rounds as FPSCR's RMode says and flushes (FTZ and DAZ) as its FZ says; the
// exception masks and sticky flags of `mxcsr` stay.
[[nodiscard]] constexpr std::uint32_t mxcsr_for_fpscr(std::uint32_t fpscr, std::uint32_t mxcsr) {
  // RMode 0 nearest, 1 toward plus infinity, 2 toward minus infinity, 3 toward zero.
  constexpr std::uint32_t ROUNDING[4] = {0, 2, 1, 3};
  const std::uint32_t rc = ROUNDING[(fpscr >> 22) & 3];
  const std::uint32_t fz = (fpscr >> 24) & 1;
  return (mxcsr & ~std::uint32_t{0xE040}) | rc << 13 | fz << 15 | fz << 6;
}

}  // namespace velmor::core::native_code
