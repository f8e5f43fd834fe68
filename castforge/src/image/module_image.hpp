// One body of a title's code under its name: "executable", or a module's own name.
#pragma once

#include <string>
#include <string_view>

#include "castforge/src/image/code_image.hpp"

namespace castforge::image {

inline constexpr std::string_view EXECUTABLE_NAME = "executable";

struct ModuleImage {
  std::string name;
  CodeImage image;
};

}  // namespace castforge::image
