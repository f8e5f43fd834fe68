// The renderer's fixed shader programs and its compute passes' programs, SPIR-V 1.0 compiled when
// the program is built.
#pragma once

#include <cstdint>
#include <span>

namespace velmor::vulkan::renderer::shaders {

// Passes the CPU's placed host vertices on.
[[nodiscard]] std::span<const std::uint8_t> placed_vert();
[[nodiscard]] std::span<const std::uint8_t> fragment_frag();
// The fragment program that also writes depth.
[[nodiscard]] std::span<const std::uint8_t> fragment_depth_frag();
// Runs the console's vertex programs on the host GPU.
[[nodiscard]] std::span<const std::uint8_t> shade_vert();
// A surface turned to screen orientation: into an image, or into words for the CPU.
[[nodiscard]] std::span<const std::uint8_t> capture_comp();
[[nodiscard]] std::span<const std::uint8_t> capture_cpu_comp();
// Display transfers between colour formats.
[[nodiscard]] std::span<const std::uint8_t> convert_comp();
// A depth and stencil read-back as an RGBA8 picture.
[[nodiscard]] std::span<const std::uint8_t> depth_convert_comp();

}  // namespace velmor::vulkan::renderer::shaders
