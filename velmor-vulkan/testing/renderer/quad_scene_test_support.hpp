// A draw of one quad of one colour over a guest target: every channel written, no depth test,
// the first combiner stage replacing with the vertex colour and the others passing it on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-gpu/src/renderer_request.hpp"
#include "velmor-gpu/src/screen.hpp"
#include "velmor-vulkan/src/renderer/fragment_uniforms.hpp"

namespace velmor::vulkan::renderer {

struct QuadScene {
  QuadScene(std::uint32_t target_width, std::uint32_t target_height, std::uint32_t colour_at,
            std::uint32_t depth_at)
      : clip{0, 0, target_width, target_height},
        width(target_width),
        height(target_height),
        colour_address(colour_at),
        depth_address(depth_at) {
    regs[0x113] = 1;
    regs[0x107] = 0xF00;
    regs[0x102] = 3;  // copy
    for (const std::uint32_t stage : {0xC8, 0xD0, 0xD8, 0xF0, 0xF8}) regs[stage] = 0x000F000F;
    colour({1, 0.5F, 0.25F, 1});
  }
  // The quad in this colour at depth z, from the left edge to `right` (the target's width when
  // none), over the target's height.
  void colour(std::array<float, 4> rgba, float z = 0.5F, std::optional<float> right = {}) {
    const float r = right.value_or(static_cast<float>(width));
    const auto h = static_cast<float>(height);
    vertices.clear();
    for (const auto& [x, y] : {std::array<float, 2>{0, 0}, {r, 0}, {r, h}, {0, h}}) {
      gpu::Screen s;
      s.x = x;
      s.y = y;
      s.z = z;
      s.inv_w = 1;
      s.color = rgba;
      vertices.push_back(s);
    }
  }
  // A depth target beside the colour one.
  void with_depth() {
    has_depth = true;
    regs[0x115] = 1;
  }
  [[nodiscard]] gpu::RendererRequest request() const {
    gpu::RendererRequest r;
    r.regs = regs;
    r.geometry = gpu::ShadedTriangles{.vertices = vertices, .triangles = indices};
    r.color_address = colour_address;
    r.clip = clip;
    r.width = width;
    r.height = height;
    r.depth_map = {.scale = 1, .offset = 0};
    r.depth_address = depth_address;
    r.depth_bytes = 4;
    r.depth_or_stencil = has_depth;
    return r;
  }

  std::array<std::uint32_t, REGISTER_WORDS> regs{};
  std::vector<gpu::Screen> vertices;
  std::vector<std::uint32_t> indices = {0, 1, 2, 0, 2, 3};
  std::array<std::uint32_t, 4> clip;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t colour_address;
  std::uint32_t depth_address;
  bool has_depth = false;
};

}  // namespace velmor::vulkan::renderer
