// Build tool: writes the include of the interpreting vertex shader from the translator's own
// texts, so the two cannot drift apart: the interface and helpers, the block stack, the register
// reset and the epilogue. The interpreter reads the `Shading` block as storage at binding 6 and
// every word of `vertex_bytes` through a bounds check.
//   velmor-gpu-shade-header <output.glsl>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "velmor-gpu/src/shader/glsl/shader_text.hpp"

namespace {

namespace glsl = velmor::gpu::shader::glsl;

constexpr std::string_view UNIFORM_BLOCK = "layout(std140, set = 0, binding = 8) uniform Shading {";
constexpr std::string_view STORAGE_BLOCK =
    "layout(std430, set = 0, binding = 6) readonly buffer Shading {";
constexpr std::string_view INPUTS_END = "    uint vertex_bytes[];\n};\n";
constexpr std::string_view BOUNDED_WORD = R"(
// Guest offsets, strides and indices choose the word: past the buffer it reads 0.
uint input_word(uint index) {
    if (index >= uint(vertex_bytes.length())) {
        return 0u;
    }
    return vertex_bytes[index];
}
)";

// Replaces every `from` in `text` with `to`; false when there is none.
bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  bool found = false;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    found = true;
  }
  return found;
}

bool fail(const char* what) {
  std::fprintf(stderr, "velmor-gpu-shade-header: %s\n", what);
  return false;
}

bool make_header(std::string& out) {
  std::string header(glsl::HEADER);
  if (!replace_all(header, UNIFORM_BLOCK, STORAGE_BLOCK)) return fail("no Shading block");
  const std::size_t inputs = header.find(INPUTS_END);
  if (inputs == std::string::npos) return fail("no Inputs block");
  if (!replace_all(header, "vertex_bytes[(at >> 2) + 1u]", "input_word((at >> 2) + 1u)") ||
      !replace_all(header, "vertex_bytes[at >> 2]", "input_word(at >> 2)")) {
    return fail("no reads of vertex_bytes");
  }
  if (header.find("vertex_bytes[", inputs + INPUTS_END.size()) != std::string::npos) {
    return fail("a read of vertex_bytes left unchecked");
  }
  header.insert(inputs + INPUTS_END.size(), BOUNDED_WORD);

  out = "// Written by velmor-gpu-shade-header from the translator's texts.\n";
  out += header;
  out += glsl::BLOCKS;
  out += "void reset_registers() {\n";
  out += glsl::RESET;
  out += "}\n\n";
  out += "// The position placed as the console places it; gl_Position written.\n";
  out += "vec4 place_position(vec4 position) {\n";
  out += glsl::EPILOGUE;
  out += "    return position;\n}\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: velmor-gpu-shade-header <output.glsl>\n", stderr);
    return 2;
  }
  std::string text;
  if (!make_header(text)) return 1;
  // Rewrite only on change, so an unchanged text rebuilds nothing.
  {
    std::ifstream old(argv[1], std::ios::binary);
    const std::string previous((std::istreambuf_iterator<char>(old)),
                               std::istreambuf_iterator<char>());
    if (previous == text) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
