// The OpenGL presenter as window creation meets it: the GL entry-point lookup for the current
// context. The presenter itself is velmor-gpu's.
#pragma once

namespace velmor::present {

class GlPresenter {
 public:
  // The address of a GL function, null when it is unknown to the driver. The name must be
  // valid UTF-8 (GL names are ASCII): anything else stops the program.
  [[nodiscard]] static void* load_functions(const char* name);
};

}  // namespace velmor::present
