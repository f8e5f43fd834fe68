// The OpenGL 3.3 context and window surface of the OpenGL presenter, made through EGL on the
// window's X11 handles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-present/src/native_window.hpp"

namespace velmor::present {

class GlContext {
 public:
  // Display, configuration, context, surface, made current on the calling thread, swap
  // interval 1 (a surface without swap control keeps its default). Errors are the user texts
  // "no OpenGL configuration: ...", "could not create an OpenGL 3.3 context: ...",
  // "could not create a window surface: ...", "could not make the context current: ...".
  [[nodiscard]] static base::Result<std::unique_ptr<GlContext>, std::string> create(
      const velmor::present::NativeWindow& window);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // One vertical blank when on, none when off; a refusal is ignored.
  void set_swap_interval(bool vsync);
  // Shows the back buffer; a refusal is the EGL error's name.
  [[nodiscard]] base::Status<std::string> swap_buffers();

 private:
  GlContext() = default;

  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
  void* surface_ = nullptr;  // EGLSurface
};

}  // namespace velmor::present
