// A linked GL program from a vertex and a fragment text, on the current context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::present::gl {

// The program's name, or "Unable to create Program object", "Unable to create Shader object",
// "shader failed to compile: {log}" or "program failed to link: {log}".
[[nodiscard]] base::Result<std::uint32_t, std::string> gl_build_program(std::string_view vertex,
                                                                        std::string_view fragment);

}  // namespace velmor::present::gl
