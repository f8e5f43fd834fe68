// A game's small square icon enlarged to the 256 x 256 window icon.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmor/src/icon_upscale/rgba_image.hpp"

namespace velmor::icon_upscale {

inline constexpr std::uint32_t UPSCALED_SIDE = 256;

// Two doubling passes, Lanczos-3 to 256 x 256, three edge passes and a light sharpen; none
// unless the side is at least 1 and the bytes are side x side x 4.
[[nodiscard]] std::optional<RgbaImage> upscale_icon(std::span<const std::uint8_t> rgba,
                                                    std::uint32_t side);

}  // namespace velmor::icon_upscale
