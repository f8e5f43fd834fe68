/*
 * Turns one vertex program into shader text in two stages: translate() builds a Translator,
 * refuses it when its runs add up to too many instructions, and only then has shader() write the
 * text. The program's body goes into run(), and main() wraps it: reset the state, run, then copy
 * the chosen components into the output variables. Either failure comes back as a message in the
 * result.
 */
#include "velmor-gpu/src/shader/glsl/translate.hpp"

#include <fmt/format.h>

#include "velmor-gpu/src/shader/glsl/shader_text.hpp"
#include "velmor-gpu/src/shader/glsl/translator.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

// Semantics 0-23 joined for one output vector.
std::string components(const std::array<std::uint32_t, SEMANTICS>& semantics,
                       std::initializer_list<std::size_t> indexes, std::string_view fallback) {
  std::string out;
  for (const std::size_t i : indexes) {
    if (!out.empty()) out += ", ";
    // The third texture coordinate defaults to 1.0, as colour does.
    out += semantic(semantics[i], i == 21 ? "1.0" : fallback);
  }
  return out;
}

}  // namespace

// code() comes first because its blocks flag decides both whether BLOCKS is added and whether
// main() clears the counter. The two tests must agree, or main() would assign a name that was not
// declared.
std::string Translator::shader(const std::array<std::uint32_t, SEMANTICS>& semantics) {
  const Code body = code();
  std::string out(header());
  if (body.blocks) out += BLOCKS;
  out += "void run() {\n";
  out += body.text;
  out += "}\n\n";
  out += "void main() {\n";
  out += "    vertex_index = uint(gl_VertexIndex);\n";
  out += RESET;
  if (body.blocks) out += "    blocks = 0;\n";
  out += "    run();\n";
  out += fmt::format("    vec4 position = vec4({});\n", components(semantics, {0, 1, 2, 3}, "0.0"));
  out += EPILOGUE;
  out += fmt::format("    out_color = vec4({});\n", components(semantics, {4, 5, 6, 7}, "1.0"));
  out += fmt::format("    out_texcoords01 = vec4({});\n",
                     components(semantics, {8, 9, 10, 11}, "0.0"));
  out += fmt::format("    out_texcoord2 = vec3({});\n", components(semantics, {12, 13, 21}, "0.0"));
  // The divide by w comes before the mapping: with z 1, w 2 and depth_map (0.5, 0.25), the depth
  // is 0.5 * 0.5 + 0.25 = 0.5.
  out += "    out_depth = position.z / position.w * depth_map.x + depth_map.y;\n";
  out += fmt::format("    out_quaternion = vec4({});\n",
                     components(semantics, {14, 15, 16, 17}, "0.0"));
  out += fmt::format("    out_view = vec3({});\n", components(semantics, {18, 19, 20}, "0.0"));
  out += "}\n";
  return out;
}

base::Result<std::string, std::string> translate(
    const Program& program, std::uint32_t entry_point,
    const std::array<std::uint32_t, SEMANTICS>& semantics) {
  auto translator = Translator::create(program, entry_point);
  if (!translator) return std::unexpected(std::move(translator.error()));
  std::uint32_t length = 0;
  for (const auto& [start, run] : translator->runs) length += run.length();
  // Execution that falls past a program's end runs on to the end of program memory; a shader
  // that long takes long to compile, and real programs are far shorter.
  if (length > LONGEST) {
    return std::unexpected(fmt::format("{} reachable instructions, more than {}", length, LONGEST));
  }
  return translator->shader(semantics);
}

}  // namespace velmor::gpu::shader::glsl
