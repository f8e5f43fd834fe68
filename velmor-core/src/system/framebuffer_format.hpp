// The LCD framebuffer registers as the core reads them: pixel format, bytes per pixel and
// physical addresses turned into guest addresses.
#pragma once

#include <cstdint>

#include "velmor-memory/physical.hpp"

namespace velmor::core {

inline constexpr std::uint32_t GUEST_VRAM_BASE = 0x1F000000;
inline constexpr std::uint32_t LCD_HEIGHT = 240;

// Format codes 4 to 7 all read as 4 (Rgba4).
[[nodiscard]] constexpr std::uint32_t framebuffer_format_code(std::uint32_t format) {
  const std::uint32_t code = format & 7;
  return code > 4 ? 4 : code;
}

[[nodiscard]] constexpr std::uint32_t framebuffer_bytes_per_pixel(std::uint32_t format) {
  switch (framebuffer_format_code(format)) {
    case 0:
      return 4;
    case 1:
      return 3;
    default:
      return 2;
  }
}

// VRAM shows at 0x1F000000, FCRAM from the linear heap's base; anything else below FCRAM stays.
[[nodiscard]] constexpr std::uint32_t framebuffer_guest_address(std::uint32_t physical,
                                                                std::uint32_t linear_heap_base) {
  if (physical >= memory::FCRAM_BASE) return physical - memory::FCRAM_BASE + linear_heap_base;
  if (physical >= memory::VRAM_BASE && physical < memory::VRAM_BASE + memory::VRAM_SIZE) {
    return physical + (GUEST_VRAM_BASE - memory::VRAM_BASE);
  }
  return physical;
}

}  // namespace velmor::core
