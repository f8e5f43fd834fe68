// The GL entry-point lookup.
#include "velmor/src/present/gl_presenter.hpp"

#include <epoxy/egl.h>

#include <string_view>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::present {

// Looks up GL functions through EGL for the code that builds the programs; null is tested first
// because a string_view cannot be made from it.
void* GlPresenter::load_functions(const char* name) {
  base::check(name != nullptr && base::is_valid_utf8(std::string_view(name)),
              "an OpenGL function name is not valid UTF-8");
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

}  // namespace velmor::present
