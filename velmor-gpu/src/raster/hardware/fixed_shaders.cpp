// The renderer's fixed programs, from the headers of words the build writes.
#include "velmor-gpu/src/raster/hardware/fixed_shaders.hpp"

#include <cstddef>
#include <cstdint>

namespace velmor::gpu::raster::hardware::shaders {
namespace {

// The generated headers name the type without its namespace.
using std::uint32_t;

#include "renderer_shaders/fragment_depth_frag.h"
#include "renderer_shaders/fragment_frag.h"
#include "renderer_shaders/placed_vert.h"
#include "renderer_shaders/shade_vert.h"

template <std::size_t N>
std::span<const std::uint8_t> renderer_shader_bytes(const uint32_t (&words)[N]) {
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

}  // namespace velmor::gpu::raster::hardware::shaders
