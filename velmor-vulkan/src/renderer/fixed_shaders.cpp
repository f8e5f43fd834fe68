// The renderer's fixed programs, from the headers of words the build writes.
#include "velmor-vulkan/src/renderer/fixed_shaders.hpp"

#include <cstddef>
#include <cstdint>

namespace velmor::vulkan::renderer::shaders {
namespace {

// The generated headers name the type without its namespace.
using std::uint32_t;

#include "renderer_shaders/capture_comp.h"
#include "renderer_shaders/capture_cpu_comp.h"
#include "renderer_shaders/convert_comp.h"
#include "renderer_shaders/depth_convert_comp.h"
#include "renderer_shaders/fragment_depth_frag.h"
#include "renderer_shaders/fragment_frag.h"
#include "renderer_shaders/placed_vert.h"
#include "renderer_shaders/shade_vert.h"

// Hands out the renderer's fixed programs as byte views over the word arrays that the included
// headers define. Each accessor below passes its own array to this template, which takes it by
// reference so that the length N stays part of the type. Nothing is copied: the views point at
// arrays that live for the whole run.
template <std::size_t N>
std::span<const std::uint8_t> renderer_shader_bytes(const uint32_t (&words)[N]) {
  // For an array, sizeof counts bytes, so 3 words give a span of 12. The bytes keep the host's
  // order within each word.
  return {reinterpret_cast<const std::uint8_t*>(words), sizeof words};
}

}  // namespace

std::span<const std::uint8_t> placed_vert() {
  return renderer_shader_bytes(velmor_renderer_placed_vert);
}
std::span<const std::uint8_t> fragment_frag() {
  return renderer_shader_bytes(velmor_renderer_fragment_frag);
}
std::span<const std::uint8_t> fragment_depth_frag() {
  return renderer_shader_bytes(velmor_renderer_fragment_depth_frag);
}
std::span<const std::uint8_t> shade_vert() {
  return renderer_shader_bytes(velmor_renderer_shade_vert);
}
std::span<const std::uint8_t> capture_comp() {
  return renderer_shader_bytes(velmor_renderer_capture_comp);
}
std::span<const std::uint8_t> capture_cpu_comp() {
  return renderer_shader_bytes(velmor_renderer_capture_cpu_comp);
}
std::span<const std::uint8_t> convert_comp() {
  return renderer_shader_bytes(velmor_renderer_convert_comp);
}
std::span<const std::uint8_t> depth_convert_comp() {
  return renderer_shader_bytes(velmor_renderer_depth_convert_comp);
}

}  // namespace velmor::vulkan::renderer::shaders
