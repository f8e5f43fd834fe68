/*
 * Checks the port on short texts and then on the three embedded special-screen shaders. The first
 * test fixes the result of each rewrite with HubCrop as the block; the second ports whole programs
 * and searches them for leftover Vulkan syntax, which ties the shader sources to the exact lines
 * the port looks for.
 */
#include "velmor-present/src/gl_port.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmor-present/src/shaders/shaders.hpp"

namespace velmor::present {
namespace {

TEST(GlPort, RewritesLineByLine) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Rewritten lines lose their indentation because the table's output replaces them whole, while
  // ordinary lines keep theirs. Blank lines stay, and a last line without a line feed gains one.
  const Case cases[] = {
      {"#version 450\n", "#version 330 core\n"},
      {"layout(location = 0) in vec2 uv;\n", "in vec2 uv;\n"},
      {"  layout(location = 0) out vec4 colour;  \n", "out vec4 colour;\n"},
      {"layout(set = 0, binding = 0) uniform texture2D top_screen;\n",
       "uniform sampler2D top_screen;\n"},
      {"layout(set = 0, binding = 1) uniform texture2D bot_screen;\n",
       "uniform sampler2D bot_screen;\n"},
      {"layout(set = 0, binding = 2) uniform sampler screen_sampler;\n", ""},
      {"layout(push_constant) uniform HubCrop {\n", "struct HubCrop {\n"},
      {"} crop;\n", "};\nuniform HubCrop crop;\n"},
      // Another block's name is an ordinary line.
      {"layout(push_constant) uniform ChapterCrop {\n",
       "layout(push_constant) uniform ChapterCrop {\n"},
      {"    // an indented comment\n", ""},
      {"  float x = 1.0;\n\n", "  float x = 1.0;\n\n"},
      {"#version 450\r\nin vec2 a;\r\n", "#version 330 core\nin vec2 a;\n"},
      {"no line feed at the end", "no line feed at the end\n"},
      {"  vec3 c = textureLod(sampler2D(top_screen, screen_sampler), at, 0.0).rgb + "
       "textureLod(sampler2D(bot_screen, screen_sampler), at, 0.0).rgb;\n",
       "  vec3 c = textureLod(top_screen, at, 0.0).rgb + textureLod(bot_screen, at, 0.0).rgb;\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gl_port_screen_shader(c.in, "HubCrop"), c.out) << c.in;
  }
}

// The embedded texts keep the lines the port rewrites in the forms it finds.
TEST(GlPort, TheSpecialProgramsLoseEveryVulkanForm) {
  // Each text needs its own block name; with another one its push_constant line would be copied
  // unchanged.
  const std::pair<std::string_view, const char*> programs[] = {
      {shaders::crucible_frag_text(), "CrucibleCrop"},
      {shaders::chapter_frag_text(), "ChapterCrop"},
      {shaders::hub_frag_text(), "HubCrop"}};
  for (const auto& [text, block] : programs) {
    const std::string gl = gl_port_screen_shader(text, block);
    EXPECT_TRUE(gl.starts_with("#version 330 core\n")) << block;
    // The port drops only lines that start with a comment, so finding no "//" also requires that
    // the sources have no comment behind code.
    for (const char* gone : {"layout(", "texture2D", "screen_sampler", "push_constant", "//"}) {
      EXPECT_EQ(gl.find(gone), std::string::npos) << block << ": " << gone;
    }
    // Appears only when the source closes its block with a line that trims to exactly "} crop;".
    EXPECT_NE(gl.find(std::string("uniform ") + block + " crop;\n"), std::string::npos) << block;
  }
}

}  // namespace
}  // namespace velmor::present
