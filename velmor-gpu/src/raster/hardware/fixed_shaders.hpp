// The renderer's four fixed shader programs, SPIR-V 1.0 compiled when the program is built.
#pragma once

#include <cstdint>
#include <span>

namespace velmor::gpu::raster::hardware::shaders {

// Passes the CPU's placed host vertices on.
[[nodiscard]] std::span<const std::uint8_t> placed_vert();
[[nodiscard]] std::span<const std::uint8_t> fragment_frag();
// The fragment program that also writes depth.
[[nodiscard]] std::span<const std::uint8_t> fragment_depth_frag();
// Runs the console's vertex programs on the host GPU.
[[nodiscard]] std::span<const std::uint8_t> shade_vert();

}  // namespace velmor::gpu::raster::hardware::shaders
