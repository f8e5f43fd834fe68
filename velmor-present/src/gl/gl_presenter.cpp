// The OpenGL presenter's set-up, its screen textures and its teardown.
#include "velmor-present/src/gl/gl_presenter.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "velmor-base/src/log.hpp"
#include "velmor-present/src/frame_rules.hpp"
#include "velmor-present/src/gl/gl_program.hpp"
#include "velmor-present/src/gl/gl_uniforms.hpp"
#include "velmor-present/src/gl_port.hpp"
#include "velmor-present/src/shaders/shaders.hpp"

namespace velmor::present::gl {
namespace {

log::Logger& presenter_log() {
  static auto& log = log::logger("velmor_gpu::backend::gl");
  return log;
}

// glGetString may return null, from which a string_view must not be built; an empty view stands
// in.
std::string_view gl_text(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

// Every GL call goes through epoxy, which finds the current context itself; the loader only
// tells whether that context is new enough.
base::Status<std::string> check_version(GlLoader loader) {
  using GetString = const GLubyte* (*)(GLenum);
  // A null loader and a driver without the function end in the same error.
  auto* get = loader == nullptr ? nullptr : reinterpret_cast<GetString>(loader("glGetString"));
  if (get == nullptr) return std::unexpected(std::string("the OpenGL driver lacks glGetString"));
  const GLubyte* text = get(GL_VERSION);
  const char* version = text == nullptr ? "" : reinterpret_cast<const char*>(text);
  int major = 0;
  int minor = 0;
  // Major and minor are folded into one number: "3.2" gives 302 and is refused, "4.6.0" gives 406
  // and passes. Text that does not start with two numbers joined by a dot, such as "OpenGL ES
  // 3.2", is refused too.
  if (std::sscanf(version, "%d.%d", &major, &minor) != 2 || major * 100 + minor < 303) {
    return std::unexpected(
        fmt::format("OpenGL 3.3 or newer is needed, the context has \"{}\"", version));
  }
  return {};
}

}  // namespace

// The version check runs before any object is made, so an old context gets a clear message instead
// of a shader error. The presenter is handed out only once programs, textures and overlay all
// exist.
base::Result<std::unique_ptr<GlPresenter>, std::string> GlPresenter::build_programs(
    GlLoader loader, std::uint32_t width, std::uint32_t height) {
  VELMOR_TRY_STATUS(check_version(loader));
  presenter_log().info("OpenGL {} on {}", gl_text(GL_VERSION), gl_text(GL_RENDERER));

  std::unique_ptr<GlPresenter> made(new GlPresenter());
  GlPresenter& p = *made;
  const std::string_view vertex = shaders::screen_330_vert();
  VELMOR_TRY(p.programs_[0], gl_build_program(vertex, shaders::screen_330_frag()));
  VELMOR_TRY(p.programs_[1], gl_build_program(vertex, shaders::stereo_330_frag()));
  struct Special {
    std::string_view text;
    std::string_view block;
  };
  // The order must follow GlProgram from crucible on, because the loop stores entry k in slot 2 +
  // k and program() looks up by enum value.
  const Special specials[] = {{shaders::crucible_frag_text(), "CrucibleCrop"},
                              {shaders::chapter_frag_text(), "ChapterCrop"},
                              {shaders::hub_frag_text(), "HubCrop"}};
  for (std::size_t k = 0; k < std::size(specials); ++k) {
    const std::string ported = gl_port_screen_shader(specials[k].text, specials[k].block);
    VELMOR_TRY(p.programs_[2 + k], gl_build_program(vertex, ported));
  }

  glGenVertexArrays(1, &p.vertex_array_);
  for (std::uint32_t& texture : p.textures_) {
    glGenTextures(1, &texture);
    if (texture == 0) return std::unexpected(std::string("Unable to create Texture object"));
    glBindTexture(GL_TEXTURE_2D, texture);
    // The screens have a single level, so a filter without mipmaps is required for the textures to
    // be complete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  VELMOR_TRY(p.overlay_, GlOverlayPainter::create());
  p.set_window_size(width, height);
  return made;
}

// Raising 0 to 1 also covers later resizes, so the layout and the overlay never get an empty
// window.
void GlPresenter::set_window_size(std::uint32_t width, std::uint32_t height) {
  width_ = std::max<std::uint32_t>(width, 1);
  height_ = std::max<std::uint32_t>(height, 1);
}

// Returning false leaves the texture and its recorded size untouched, so sized() speaks of the
// last successful upload, not of this picture.
bool GlPresenter::upload_screen(std::size_t index, const ScreenPicture& picture) {
  // Worked out in 64 bits because the product can pass 32: 65536 x 65536 x 4 is 2^34. A 400 x 240
  // picture needs 384000 bytes.
  const std::uint64_t needed = std::uint64_t{picture.width} * picture.height * 4;
  if (picture.width == 0 || picture.height == 0 || picture.pixels.size() < needed) return false;
  glBindTexture(GL_TEXTURE_2D, textures_[index]);
  // Rows of four-byte pixels are always a multiple of 4, so GL expects no padding between them.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const auto w = static_cast<GLsizei>(picture.width);
  const auto h = static_cast<GLsizei>(picture.height);
  const TextureSize size{picture.width, picture.height};
  // Sizes start at 0 x 0 and empty pictures were refused above, so the first upload always takes
  // the other branch and allocates the image.
  if (size == sizes_[index]) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels.data());
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 picture.pixels.data());
    sizes_[index] = size;
  }
  return true;
}

void GlPresenter::set_screen_uniforms(std::uint32_t program, const gpu::Rect& source) const {
  // Unit 0 is where draw_pieces binds the piece's picture, or the left eye of a stereo piece.
  set_int(program, "screen", 0);
  set_int(program, "mode", filter_mode(settings.filter));
  set_vec4(program, "uv_rect", {source.x, source.y, source.width, source.height});
}

// Needs the context to be current. The flag goes up first, so repeated calls return before
// touching GL.
void GlPresenter::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  for (std::uint32_t& program : programs_) {
    glDeleteProgram(program);
    program = 0;
  }
  glDeleteVertexArrays(1, &vertex_array_);
  vertex_array_ = 0;
  // The painter has no destructor that deletes GL objects, so it must be told while the context is
  // still there.
  if (overlay_) overlay_->destroy();
  glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  textures_ = {};
}

}  // namespace velmor::present::gl
