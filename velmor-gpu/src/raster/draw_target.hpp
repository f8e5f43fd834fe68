// The target of a draw: its viewport, the colour buffer's address and format, and the size and
// clip rectangle it is addressed, clipped and written back in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmor-gpu/src/format.hpp"
#include "velmor-gpu/src/raster/fragment_state.hpp"
#include "velmor-gpu/src/screen.hpp"

namespace velmor::gpu::raster {

// Register 0x117 bits 16-18: its codes order the formats otherwise than ColorFormat does.
[[nodiscard]] ColorFormat color_buffer_format(std::uint32_t reg117);

struct DrawTargetSetup {
  Viewport viewport;
  std::uint32_t raw_color_address = 0;
  // The framebuffer of register 0x11E, which the target is addressed and written back in.
  std::uint32_t framebuffer_width = 0;
  std::uint32_t framebuffer_height = 0;
  DrawTarget target;  // W and H are the framebuffer's; the clip lies within it
};

// Nothing when the viewport's width or height is not greater than 0 (or not a number).
[[nodiscard]] std::optional<DrawTargetSetup> draw_target_setup(std::span<const std::uint32_t> regs,
                                                               std::uint32_t linear_heap_base);

// A saturated 32-bit round of v, halves away from zero; NaN gives 0.
[[nodiscard]] std::int64_t round_saturated(float v);

struct TextureRange {
  std::uint32_t address = 0;  // guest
  std::uint64_t length = 0;

  bool operator==(const TextureRange&) const = default;
};

// The guest bytes of texture unit 0-2 when it is on with a nonzero size and address.
[[nodiscard]] std::optional<TextureRange> texture_guest_range(std::span<const std::uint32_t> regs,
                                                              std::uint32_t linear_heap_base,
                                                              std::size_t unit);

}  // namespace velmor::gpu::raster
