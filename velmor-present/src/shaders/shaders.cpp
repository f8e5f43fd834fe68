// The embedded programs, as the build wrote them.
#include "velmor-present/src/shaders/shaders.hpp"

#include <cstddef>

// Declares an array of unknown bound and its length. sizeof cannot measure such an array, so the
// length needs a symbol of its own. The extern matters: a plain const at this scope would be
// private to this source file and would need a value here.
#define VELMOR_EMBEDDED(name)       \
  extern const std::uint8_t name[]; \
  extern const std::size_t name##_size;
// Expands to `velmor_shader_screen_vert` and `velmor_shader_screen_vert_size`. The list stands
// outside the namespaces, so these are global symbols, and the embedded data must define both
// names for each entry used below.
VELMOR_EMBEDDED(velmor_shader_screen_vert)
VELMOR_EMBEDDED(velmor_shader_screen_frag)
VELMOR_EMBEDDED(velmor_shader_stereo_frag)
VELMOR_EMBEDDED(velmor_shader_crucible_frag)
VELMOR_EMBEDDED(velmor_shader_chapter_frag)
VELMOR_EMBEDDED(velmor_shader_hub_frag)
VELMOR_EMBEDDED(velmor_shader_crucible_frag_text)
VELMOR_EMBEDDED(velmor_shader_chapter_frag_text)
VELMOR_EMBEDDED(velmor_shader_hub_frag_text)
VELMOR_EMBEDDED(velmor_shader_screen_330_vert)
VELMOR_EMBEDDED(velmor_shader_screen_330_frag)
VELMOR_EMBEDDED(velmor_shader_stereo_330_frag)
VELMOR_EMBEDDED(velmor_shader_overlay_vert)
VELMOR_EMBEDDED(velmor_shader_overlay_frag)
VELMOR_EMBEDDED(velmor_shader_overlay_330_vert)
VELMOR_EMBEDDED(velmor_shader_overlay_330_frag)
#undef VELMOR_EMBEDDED

namespace velmor::present::shaders {
namespace {

// Views the bytes as characters without copying them. The length comes from `size`, so the text
// needs no terminating zero, and a user must pass the length along instead of treating data() as a
// C string.
std::string_view embedded_text(const std::uint8_t* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

// The span points at static data, so it stays valid for the whole run and nobody frees it. Its
// size counts bytes, while SPIR-V is made of 32-bit words.
std::span<const std::uint8_t> screen_vert() {
  return {velmor_shader_screen_vert, velmor_shader_screen_vert_size};
}
std::span<const std::uint8_t> screen_frag() {
  return {velmor_shader_screen_frag, velmor_shader_screen_frag_size};
}
std::span<const std::uint8_t> stereo_frag() {
  return {velmor_shader_stereo_frag, velmor_shader_stereo_frag_size};
}
std::span<const std::uint8_t> crucible_frag() {
  return {velmor_shader_crucible_frag, velmor_shader_crucible_frag_size};
}
std::span<const std::uint8_t> chapter_frag() {
  return {velmor_shader_chapter_frag, velmor_shader_chapter_frag_size};
}
std::span<const std::uint8_t> hub_frag() {
  return {velmor_shader_hub_frag, velmor_shader_hub_frag_size};
}
// Source text in Vulkan's GLSL, which gl_port_screen_shader() rewrites given the block name
// "CrucibleCrop".
std::string_view crucible_frag_text() {
  return embedded_text(velmor_shader_crucible_frag_text, velmor_shader_crucible_frag_text_size);
}
std::string_view chapter_frag_text() {
  return embedded_text(velmor_shader_chapter_frag_text, velmor_shader_chapter_frag_text_size);
}
std::string_view hub_frag_text() {
  return embedded_text(velmor_shader_hub_frag_text, velmor_shader_hub_frag_text_size);
}
// Already in the 3.3 form, so it needs no pass through the port.
std::string_view screen_330_vert() {
  return embedded_text(velmor_shader_screen_330_vert, velmor_shader_screen_330_vert_size);
}
std::string_view screen_330_frag() {
  return embedded_text(velmor_shader_screen_330_frag, velmor_shader_screen_330_frag_size);
}
std::string_view stereo_330_frag() {
  return embedded_text(velmor_shader_stereo_330_frag, velmor_shader_stereo_330_frag_size);
}

std::span<const std::uint8_t> overlay_vert() {
  return {velmor_shader_overlay_vert, velmor_shader_overlay_vert_size};
}
std::span<const std::uint8_t> overlay_frag() {
  return {velmor_shader_overlay_frag, velmor_shader_overlay_frag_size};
}
std::string_view overlay_330_vert() {
  return embedded_text(velmor_shader_overlay_330_vert, velmor_shader_overlay_330_vert_size);
}
std::string_view overlay_330_frag() {
  return embedded_text(velmor_shader_overlay_330_frag, velmor_shader_overlay_330_frag_size);
}

}  // namespace velmor::present::shaders
