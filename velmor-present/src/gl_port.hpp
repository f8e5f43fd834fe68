// The special-screen programs in OpenGL 3.3's form: their Vulkan GLSL text rewritten line by
// line, the push block as uniforms of a struct named `crop` and combined samplers.
#pragma once

#include <string>
#include <string_view>

namespace velmor::present {

// `block` names the program's push block ("CrucibleCrop", "ChapterCrop" or "HubCrop").
[[nodiscard]] std::string gl_port_screen_shader(std::string_view text, std::string_view block);

}  // namespace velmor::present
