// Keying a dark background out of a fully opaque picture: alpha from each pixel's brightness
// (red plus green) and from how dark its neighbourhood is.
#pragma once

#include <cstdint>
#include <span>

namespace velmor::gpu::pack {

// Rewrites each texel (red in bits 0-7, alpha in bits 24-31) of a width x height picture in
// place; the first width x height texels are the picture.
void alpha_from_brightness(std::span<std::uint32_t> texels, std::uint32_t width,
                           std::uint32_t height);

// The same over RGBA8 bytes, four a pixel, red first.
void alpha_from_brightness(std::span<std::uint8_t> pixels, std::uint32_t width,
                           std::uint32_t height);

}  // namespace velmor::gpu::pack
