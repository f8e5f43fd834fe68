// The OpenGL overlay painter.
#include "velmor-present/src/gl/gl_overlay.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>

#include "velmor-present/src/gl/gl_program.hpp"
#include "velmor-present/src/shaders/shaders.hpp"

namespace velmor::present::gl {
namespace {

// With a buffer bound, GL reads the pointer argument as a byte offset into that buffer.
const void* byte_offset(std::size_t offset) {
  return reinterpret_cast<const void*>(offset);
}

}  // namespace

// Makes the program, the vertex array and the two buffers, then records the vertex format once so
// that drawing only has to bind the array. A failure returns at once and deletes no GL object.
base::Result<std::unique_ptr<GlOverlayPainter>, std::string> GlOverlayPainter::create() {
  std::unique_ptr<GlOverlayPainter> made(new GlOverlayPainter());
  GlOverlayPainter& p = *made;
  VELMOR_TRY(p.program_,
             gl_build_program(shaders::overlay_330_vert(), shaders::overlay_330_frag()));
  glGenVertexArrays(1, &p.vertex_array_);
  if (p.vertex_array_ == 0)
    return std::unexpected(std::string("Unable to create VertexArray object"));
  for (std::uint32_t* buffer : {&p.vertex_buffer_, &p.index_buffer_}) {
    glGenBuffers(1, buffer);
    if (*buffer == 0) return std::unexpected(std::string("Unable to create Buffer object"));
  }
  // Bound before the rest because the array records the index buffer binding and, at each
  // glVertexAttribPointer call, the vertex buffer bound at that moment.
  glBindVertexArray(p.vertex_array_);
  glBindBuffer(GL_ARRAY_BUFFER, p.vertex_buffer_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, p.index_buffer_);
  constexpr auto STRIDE = static_cast<GLsizei>(sizeof(OverlayVertex));
  // Attribute locations 0, 1 and 2 have to agree with the inputs of the overlay's vertex shader.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, STRIDE,
                        byte_offset(offsetof(OverlayVertex, position)));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, STRIDE, byte_offset(offsetof(OverlayVertex, uv)));
  // Normalised: the four colour bytes reach the shader as 0 to 1, so 255 becomes 1.0 and 51
  // becomes 0.2.
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, STRIDE,
                        byte_offset(offsetof(OverlayVertex, colour)));
  for (GLuint attribute = 0; attribute < 3; ++attribute) glEnableVertexAttribArray(attribute);
  glBindVertexArray(0);
  return made;
}

// The order matters: a mesh may use a texture created in this same output, and one listed in the
// frees may still be drawn by these meshes.
void GlOverlayPainter::draw(const OverlayOutput& output, std::uint32_t width,
                            std::uint32_t height) {
  apply_updates(output);
  if (!output.meshes.empty()) draw_meshes(output, width, height);
  free_textures(output);
}

// An update without a position replaces the whole texture; one with a position patches part of an
// existing texture, and is dropped when its id is unknown.
void GlOverlayPainter::apply_updates(const OverlayOutput& output) {
  for (const OverlayTextureUpdate& u : output.texture_updates) {
    // GL reads width x height pixels from a bare pointer and cannot see where the data ends, so
    // short updates are left out.
    if (!u.has_enough_pixels()) continue;
    const auto w = static_cast<GLsizei>(u.width);
    const auto h = static_cast<GLsizei>(u.height);
    if (!u.position) {
      GLuint name = 0;
      glGenTextures(1, &name);
      // The new name is obtained before the old texture is deleted, so a failure here keeps the
      // old image in use.
      if (name == 0) continue;
      if (const auto old = textures_.find(u.texture_id); old != textures_.end()) {
        // The map holds the only record of the old name; overwriting the entry without this would
        // leak the texture.
        glDeleteTextures(1, &old->second);
      }
      textures_[u.texture_id] = name;
      glBindTexture(GL_TEXTURE_2D, name);
      const GLint filter = u.filter == 0 ? GL_NEAREST : GL_LINEAR;
      // GL's default minifying filter expects mipmaps. With only level 0 supplied, the texture
      // would be incomplete without this setting.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, u.pixels.data());
    } else if (const auto found = textures_.find(u.texture_id); found != textures_.end()) {
      glBindTexture(GL_TEXTURE_2D, found->second);
      glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(u.position->x),
                      static_cast<GLint>(u.position->y), w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                      u.pixels.data());
    }
  }
}

// Sets all the state it depends on, then uploads and draws the meshes in list order, so later ones
// blend over earlier ones.
void GlOverlayPainter::draw_meshes(const OverlayOutput& output, std::uint32_t width,
                                   std::uint32_t height) {
  // The screens leave the viewport on the last piece they drew, so it is widened to the window
  // again.
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  // Premultiplied colours: colour = src + dst (1 - src alpha), alpha = src (1 - dst alpha) + dst.
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Source colour is not multiplied by alpha a second time: 0.5 at alpha 0.5 over 0.4 gives 0.5 +
  // 0.4 x 0.5 = 0.7. Over an opaque window alpha stays 0.5 x 0 + 1 = 1.
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
  glEnable(GL_SCISSOR_TEST);
  glUseProgram(program_);
  glUniform2f(glGetUniformLocation(program_, "size"), static_cast<GLfloat>(width),
              static_cast<GLfloat>(height));
  glUniform1i(glGetUniformLocation(program_, "image"), 0);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(vertex_array_);
  // The vertex array does not restore this binding, and the glBufferData calls below need it.
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
  if (!textures_.empty()) {
    for (const OverlayMesh& mesh : output.meshes) {
      const auto texture = textures_.find(mesh.texture_id);
      if (texture == textures_.end()) continue;
      // Cutting the far edges to the window, together with the test below, keeps the unsigned
      // subtractions from wrapping. In a window 600 high, a clip from y 100 to 250 gives a scissor
      // at 350 with height 150.
      const std::uint32_t x1 = std::min(mesh.clip.x1, width);
      const std::uint32_t y1 = std::min(mesh.clip.y1, height);
      if (mesh.clip.x0 >= x1 || mesh.clip.y0 >= y1 || mesh.indices.empty()) continue;
      // GL's window origin is the bottom-left.
      glScissor(static_cast<GLint>(mesh.clip.x0), static_cast<GLint>(height - y1),
                static_cast<GLsizei>(x1 - mesh.clip.x0), static_cast<GLsizei>(y1 - mesh.clip.y0));
      glBindTexture(GL_TEXTURE_2D, texture->second);
      // Both buffers get a fresh store for each mesh, so their size follows the mesh and earlier
      // draws keep the data they were issued with.
      glBufferData(GL_ARRAY_BUFFER,
                   static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(OverlayVertex)),
                   mesh.vertices.data(), GL_STREAM_DRAW);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                   static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(std::uint32_t)),
                   mesh.indices.data(), GL_STREAM_DRAW);
      // The null pointer means offset 0 in the bound index buffer.
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh.indices.size()), GL_UNSIGNED_INT,
                     nullptr);
    }
  }
  glBindVertexArray(0);
  // Left on, the scissor would confine the next frame's first clear to the last mesh's clip.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
}

void GlOverlayPainter::free_textures(const OverlayOutput& output) {
  for (const std::uint64_t id : output.texture_frees) {
    const auto found = textures_.find(id);
    if (found == textures_.end()) continue;
    // The name is read through the iterator, so the delete has to come before the erase. Unknown
    // ids are passed over.
    glDeleteTextures(1, &found->second);
    textures_.erase(found);
  }
}

void GlOverlayPainter::destroy() {
  if (program_ != 0) glDeleteProgram(program_);
  if (vertex_array_ != 0) glDeleteVertexArrays(1, &vertex_array_);
  if (vertex_buffer_ != 0) glDeleteBuffers(1, &vertex_buffer_);
  if (index_buffer_ != 0) glDeleteBuffers(1, &index_buffer_);
  for (auto& [id, name] : textures_) glDeleteTextures(1, &name);
  textures_.clear();
  // With the names zeroed and the map empty, a second call deletes nothing.
  program_ = vertex_array_ = vertex_buffer_ = index_buffer_ = 0;
}

}  // namespace velmor::present::gl
