// The GL entry-point lookup and the presenter's build step (a clear and a swap for now).
#include "velmor/src/present/gl_presenter.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <string_view>

#include "velmor-base/src/text.hpp"

namespace velmor::present {

void* GlPresenter::load_functions(const char* name) {
  base::check(name != nullptr && base::is_valid_utf8(std::string_view(name)),
              "an OpenGL function name is not valid UTF-8");
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

base::Result<std::unique_ptr<GlPresenter>, gpu::backend::PresentError> GlPresenter::build_programs(
    const GlDisplayFunctions& display, std::uint32_t width, std::uint32_t height) {
  using ClearColor = void (*)(GLfloat, GLfloat, GLfloat, GLfloat);
  using Clear = void (*)(GLbitfield);
  using Viewport = void (*)(GLint, GLint, GLsizei, GLsizei);
  auto* clear_color = reinterpret_cast<ClearColor>(display.load("glClearColor"));
  auto* clear = reinterpret_cast<Clear>(display.load("glClear"));
  auto* viewport = reinterpret_cast<Viewport>(display.load("glViewport"));
  if (clear_color == nullptr || clear == nullptr || viewport == nullptr) {
    return std::unexpected(
        gpu::backend::PresentError::failed("the OpenGL driver lacks glClear or glViewport"));
  }
  viewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  clear_color(0.0F, 0.0F, 0.0F, 1.0F);
  clear(GL_COLOR_BUFFER_BIT);
  if (!display.swap_buffers()) {
    return std::unexpected(
        gpu::backend::PresentError::failed("could not show the cleared window surface"));
  }
  return std::unique_ptr<GlPresenter>(new GlPresenter(width, height));
}

}  // namespace velmor::present
