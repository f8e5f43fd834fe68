// The OpenGL form of the menus' overlay: a GL texture per UI texture id, and the frame's meshes
// drawn one by one over the screens with premultiplied blending, each clipped to its rectangle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "velmor-base/src/result.hpp"
#include "velmor-present/src/overlay_output.hpp"

namespace velmor::present::gl {

// Every call needs the context the painter was made on to be current; nothing is deleted
// without `destroy`, since the context may be gone by the time the painter is dropped.
class GlOverlayPainter {
 public:
  // "Unable to create VertexArray object", "Unable to create Buffer object", or the program's
  // build failure.
  [[nodiscard]] static base::Result<std::unique_ptr<GlOverlayPainter>, std::string> create();

  // The texture updates, the meshes over a window of width x height, then the frees.
  void draw(const OverlayOutput& output, std::uint32_t width, std::uint32_t height);

  // The program, the vertex array, both buffers and every texture, in that order.
  void destroy();

  [[nodiscard]] const std::unordered_map<std::uint64_t, std::uint32_t>& textures() const {
    return textures_;
  }
  [[nodiscard]] std::uint32_t program() const { return program_; }

 private:
  GlOverlayPainter() = default;

  void apply_updates(const OverlayOutput& output);
  void draw_meshes(const OverlayOutput& output, std::uint32_t width, std::uint32_t height);
  void free_textures(const OverlayOutput& output);

  std::unordered_map<std::uint64_t, std::uint32_t> textures_;  // UI id to GL texture name
  std::uint32_t program_ = 0;
  std::uint32_t vertex_array_ = 0;
  std::uint32_t vertex_buffer_ = 0;
  std::uint32_t index_buffer_ = 0;
};

}  // namespace velmor::present::gl
