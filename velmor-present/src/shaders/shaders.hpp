// The presenters' fixed programs, compiled when the program is built: SPIR-V for Vulkan, and
// GLSL 330 text (includes resolved) for OpenGL.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmor::present::shaders {

// The full-viewport triangle every screen program is drawn with.
[[nodiscard]] std::span<const std::uint8_t> screen_vert();
[[nodiscard]] std::span<const std::uint8_t> screen_frag();
[[nodiscard]] std::span<const std::uint8_t> stereo_frag();
// The special-screen programs: the Warden's Crucible, the chapter screen and the hub screens.
[[nodiscard]] std::span<const std::uint8_t> crucible_frag();
[[nodiscard]] std::span<const std::uint8_t> chapter_frag();
[[nodiscard]] std::span<const std::uint8_t> hub_frag();
// Their GLSL 450 texts, includes resolved, for the OpenGL presenter to port.
[[nodiscard]] std::string_view crucible_frag_text();
[[nodiscard]] std::string_view chapter_frag_text();
[[nodiscard]] std::string_view hub_frag_text();

[[nodiscard]] std::string_view screen_330_vert();
[[nodiscard]] std::string_view screen_330_frag();
[[nodiscard]] std::string_view stereo_330_frag();

// The menus' overlay: textured triangles in window pixels, premultiplied blending.
[[nodiscard]] std::span<const std::uint8_t> overlay_vert();
[[nodiscard]] std::span<const std::uint8_t> overlay_frag();
[[nodiscard]] std::string_view overlay_330_vert();
[[nodiscard]] std::string_view overlay_330_frag();

}  // namespace velmor::present::shaders
