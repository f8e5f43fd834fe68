// The OpenGL presenter as window creation meets it: the GL entry-point lookup, and the step
// that builds the presenter's objects on the current context. Until the screen presenter
// arrives, that step clears the window once and shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/backend/present_error.hpp"

namespace velmor::present {

// What the presenter gets of the display: the GL entry points and the buffer swap.
struct GlDisplayFunctions {
  void* (*load)(const char* name) = nullptr;
  std::function<bool()> swap_buffers;
};

class GlPresenter {
 public:
  // The address of a GL function, null when it is unknown to the driver. The name must be
  // valid UTF-8 (GL names are ASCII): anything else stops the program.
  [[nodiscard]] static void* load_functions(const char* name);

  [[nodiscard]] static base::Result<std::unique_ptr<GlPresenter>, gpu::backend::PresentError>
  build_programs(const GlDisplayFunctions& display, std::uint32_t width, std::uint32_t height);

  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }

 private:
  GlPresenter(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

  std::uint32_t width_;
  std::uint32_t height_;
};

}  // namespace velmor::present
