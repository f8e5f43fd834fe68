// The presenters' fixed programs, compiled when the program is built: SPIR-V for Vulkan, and
// GLSL 330 text (includes resolved) for OpenGL.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmor::gpu::backend::shaders {

// The full-viewport triangle every screen program is drawn with.
[[nodiscard]] std::span<const std::uint8_t> screen_vert();
[[nodiscard]] std::span<const std::uint8_t> screen_frag();
[[nodiscard]] std::span<const std::uint8_t> stereo_frag();
// The special screens' place holder: their set layout and push block, the top picture shown.
[[nodiscard]] std::span<const std::uint8_t> special_stand_in_frag();

[[nodiscard]] std::string_view screen_330_vert();
[[nodiscard]] std::string_view screen_330_frag();
[[nodiscard]] std::string_view stereo_330_frag();

}  // namespace velmor::gpu::backend::shaders
