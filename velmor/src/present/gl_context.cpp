// EGL display, configuration choice, context and window surface.
#include "velmor/src/present/gl_context.hpp"

#include <epoxy/egl.h>
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "velmor/src/present/gl_config.hpp"

namespace velmor::present {
namespace {

std::string egl_error_name(EGLint code) {
  switch (code) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE:
      return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP:
      return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW:
      return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
      return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST:
      return "EGL_CONTEXT_LOST";
    default:
      // Codes without a case are shown in hexadecimal with at least four digits, so 0x30FF reads
      // "EGL error 0x30FF".
      return fmt::format("EGL error 0x{:04X}", code);
  }
}

// The error EGL set, or what was missing when the call failed without setting one (a display
// that is not there, for one, sets none).
std::string last_egl_error(std::string_view missing) {
  // eglGetError also resets the thread's error to EGL_SUCCESS, so it is called once and the value
  // is kept; a second call would lose the reason.
  const EGLint code = eglGetError();
  return code == EGL_SUCCESS ? std::string(missing) : egl_error_name(code);
}

// Colour 8-8-8-8, depth 24, stencil 8, for window surfaces and desktop OpenGL; nothing else
// is asked.
constexpr EGLint CONFIG_TEMPLATE[] = {EGL_RED_SIZE,
                                      8,
                                      EGL_GREEN_SIZE,
                                      8,
                                      EGL_BLUE_SIZE,
                                      8,
                                      EGL_ALPHA_SIZE,
                                      8,
                                      EGL_DEPTH_SIZE,
                                      24,
                                      EGL_STENCIL_SIZE,
                                      8,
                                      EGL_SURFACE_TYPE,
                                      EGL_WINDOW_BIT,
                                      EGL_RENDERABLE_TYPE,
                                      EGL_OPENGL_BIT,
                                      EGL_NONE};

// OpenGL 3.3; profile, robustness, debug and release behaviour stay the defaults.
constexpr EGLint CONTEXT_REQUEST[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                      EGL_NONE};

EGLDisplay x11_display(void* native) {
  // Asked without a display because this is a client extension, known before any display exists.
  // With it EGL is told that the pointer is an X11 display; eglGetDisplay has to work out the
  // platform by itself.
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_x11")) {
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, native, nullptr);
  }
  return eglGetDisplay(static_cast<EGLNativeDisplayType>(native));
}

base::Result<EGLConfig, std::string> choose_config(EGLDisplay display) {
  EGLint count = 0;
  // Without an array the call only counts the matches, which gives the size for the second call.
  if (eglChooseConfig(display, CONFIG_TEMPLATE, nullptr, 0, &count) != EGL_TRUE) {
    return std::unexpected(last_egl_error("EGL could not search its configurations"));
  }
  // EGL treats a search without matches as a success with count 0, so this needs a text of its
  // own.
  if (count <= 0) return std::unexpected(std::string("no configuration matches"));
  std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
  if (eglChooseConfig(display, CONFIG_TEMPLATE, configs.data(), count, &count) != EGL_TRUE) {
    return std::unexpected(last_egl_error("EGL could not search its configurations"));
  }
  // The second call sets count to the number it wrote, which may be smaller; entries beyond it are
  // not configurations.
  configs.resize(static_cast<std::size_t>(count));
  std::vector<GlConfigTraits> traits;
  // traits[i] describes configs[i], so the index the picker returns can be used on configs
  // directly.
  for (EGLConfig config : configs) {
    GlConfigTraits t;
    eglGetConfigAttrib(display, config, EGL_ALPHA_SIZE, &t.alpha_bits);
    eglGetConfigAttrib(display, config, EGL_SAMPLES, &t.samples);
    traits.push_back(t);
  }
  // The picker requires a non-empty offer, and the second search could have returned nothing.
  if (traits.empty()) return std::unexpected(std::string("no configuration matches"));
  return configs[pick_gl_config(traits)];
}

}  // namespace

base::Result<std::unique_ptr<GlContext>, std::string> GlContext::create(
    const velmor::present::NativeWindow& window) {
  // The handles are used as an X11 display and window from here on, so another kind of window has
  // to be turned away first.
  if (window.kind != velmor::present::NativeWindow::Kind::xlib) {
    return std::unexpected(
        std::string("no OpenGL configuration: the OpenGL presenter needs an X11 window"));
  }
  // While display_ is still null the destructor does nothing, so the returns before it is set are
  // plain.
  std::unique_ptr<GlContext> gl(new GlContext());
  EGLDisplay display = x11_display(window.display);
  if (display == EGL_NO_DISPLAY) {
    return std::unexpected(fmt::format("no OpenGL configuration: {}",
                                       last_egl_error("EGL has no display for the X11 window")));
  }
  if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
    return std::unexpected(fmt::format("no OpenGL configuration: {}",
                                       last_egl_error("EGL could not initialise its display")));
  }
  // Stored only once initialised, because the destructor then makes EGL calls on it.
  gl->display_ = display;
  // The bound API is state of the calling thread and starts as OpenGL ES. Unless it is changed
  // before eglCreateContext, the 3.3 request would be for an ES context.
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    return std::unexpected(
        fmt::format("no OpenGL configuration: {}", last_egl_error("EGL offers no desktop OpenGL")));
  }
  auto config = choose_config(display);
  if (!config) return std::unexpected(fmt::format("no OpenGL configuration: {}", config.error()));

  EGLContext context = eglCreateContext(display, *config, EGL_NO_CONTEXT, CONTEXT_REQUEST);
  if (context == EGL_NO_CONTEXT) {
    return std::unexpected(fmt::format("could not create an OpenGL 3.3 context: {}",
                                       last_egl_error("EGL made no context and said no reason")));
  }
  gl->context_ = context;
  // Uses the configuration the context was made with, so that the two are compatible in
  // eglMakeCurrent.
  EGLSurface surface = eglCreateWindowSurface(
      display, *config, static_cast<EGLNativeWindowType>(window.window), nullptr);
  if (surface == EGL_NO_SURFACE) {
    return std::unexpected(fmt::format("could not create a window surface: {}",
                                       last_egl_error("EGL made no surface and said no reason")));
  }
  gl->surface_ = surface;
  if (eglMakeCurrent(display, surface, surface, context) != EGL_TRUE) {
    return std::unexpected(fmt::format("could not make the context current: {}",
                                       last_egl_error("EGL said no reason")));
  }
  gl->set_swap_interval(true);
  return gl;
}

// Unbinds first, since EGL puts off destroying a surface or context that is still current. The
// unbinding affects the calling thread only, so the object should be destroyed on the thread where
// its context is current.
GlContext::~GlContext() {
  if (display_ == nullptr) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_ != nullptr) eglDestroySurface(display_, surface_);
  if (context_ != nullptr) eglDestroyContext(display_, context_);
  // The display stays initialised for the process: terminating it unloads the driver, which
  // a later window would load again, and leaves the driver's own allocations unreachable.
  eglReleaseThread();
}

// eglSwapInterval acts on the surface current on the calling thread, which is why create calls
// this only after eglMakeCurrent.
void GlContext::set_swap_interval(bool vsync) {
  eglSwapInterval(display_, vsync ? 1 : 0);
}

// The back buffer need not hold the frame after a swap, so pixels have to be read before it.
base::Status<std::string> GlContext::swap_buffers() {
  if (eglSwapBuffers(display_, surface_) != EGL_TRUE) {
    return std::unexpected(last_egl_error("EGL could not swap and said no reason"));
  }
  return {};
}

}  // namespace velmor::present
