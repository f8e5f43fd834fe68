// GLSL compiled to SPIR-V: the module's version and entry point, and diagnostics for bad texts.
#include "velmor-gpu/src/shader/glsl/compile.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmor::gpu::shader::glsl {
namespace {

constexpr std::string_view SMALL_SHADER = R"(#version 450
layout(location = 0) out vec4 out_color;
void main() {
    out_color = vec4(1.0);
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
)";

TEST(GlslCompile, GivesASpirv10VertexModuleWithEntryMain) {
  const auto words = compile(SMALL_SHADER);
  ASSERT_TRUE(words.has_value()) << words.error();
  ASSERT_GE(words->size(), 5U);
  EXPECT_EQ((*words)[0], 0x07230203U);
  EXPECT_EQ((*words)[1], 0x00010000U);
  bool entry = false;
  bool lines = false;
  for (std::size_t at = 5; at < words->size();) {
    const std::uint32_t count = (*words)[at] >> 16;
    const std::uint32_t opcode = (*words)[at] & 0xFFFFU;
    ASSERT_GT(count, 0U);
    if (opcode == 15) {                 // OpEntryPoint: execution model, function, name
      EXPECT_EQ((*words)[at + 1], 0U);  // Vertex
      const char* name = reinterpret_cast<const char*>(&(*words)[at + 3]);
      EXPECT_STREQ(name, "main");
      entry = true;
    }
    // No debug information: no OpLine or OpSource text.
    if (opcode == 8 || opcode == 7) lines = true;
    at += count;
  }
  EXPECT_TRUE(entry);
  EXPECT_FALSE(lines);
}

TEST(GlslCompile, BrokenTextsGiveDiagnosticsNamingTheShader) {
  const auto undeclared = compile(
      "#version 450\n"
      "void main() {\n"
      "    gl_Position = vec4(missing);\n"
      "}\n");
  ASSERT_FALSE(undeclared.has_value());
  EXPECT_NE(undeclared.error().find("translated vertex shader:3:"), std::string::npos)
      << undeclared.error();
  EXPECT_NE(undeclared.error().find("'missing' : undeclared identifier"), std::string::npos)
      << undeclared.error();
  // The line the diagnostic points at is shown under it.
  EXPECT_NE(undeclared.error().find("    3 |     gl_Position = vec4(missing);"), std::string::npos)
      << undeclared.error();

  const auto no_main = compile("#version 450\nvoid other() {}\n");
  ASSERT_FALSE(no_main.has_value());
  EXPECT_FALSE(no_main.error().empty());

  const auto empty = compile("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_FALSE(empty.error().empty());
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
