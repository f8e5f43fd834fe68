/*
 * Joins two programs into the text of one vertex shader. translate_geometry() builds a Translator
 * for both, rejects either if it is too long, and places their bodies in run_vertex() and
 * run_geometry(). In the generated main(), hand_on()'s assignments carry the outputs array of each
 * vertex run into gs_in or gs_fixed; the geometry run follows, and the out_ variables are filled
 * from the chosen_ ones. The runs share state that RESET clears, so hand_on() has to copy a
 * vertex's outputs before the next RESET.
 */
#include "velmor-gpu/src/shader/glsl/translate_geometry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "velmor-gpu/src/shader/glsl/geometry_text.hpp"
#include "velmor-gpu/src/shader/glsl/shader_text.hpp"
#include "velmor-gpu/src/shader/glsl/translator.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

// Index 21 overrides the caller's fallback, so indexes 12, 13 and 21 with fallback "0.0" default
// to 0.0, 0.0 and 1.0.
std::string chosen_components(const std::array<std::uint32_t, SEMANTICS>& semantics,
                              std::initializer_list<std::size_t> indexes,
                              std::string_view fallback) {
  std::string out;
  for (const std::size_t i : indexes) {
    if (!out.empty()) out += ", ";
    out += semantic(semantics[i], i == 21 ? "1.0" : fallback);
  }
  return out;
}

std::uint32_t reachable_length(const Translator& t) {
  std::uint32_t length = 0;
  for (const auto& [start, run] : t.runs) length += run.length();
  return length;
}

// A program of exactly LONGEST instructions still passes; one more is refused.
base::Result<void, std::string> short_enough(const Translator& t) {
  const std::uint32_t length = reachable_length(t);
  if (length <= LONGEST) return {};
  return std::unexpected(fmt::format("{} reachable instructions, more than {}", length, LONGEST));
}

std::string fill_chosen(const std::array<std::uint32_t, SEMANTICS>& semantics) {
  std::string out = "void fill_chosen() {\n";
  out += fmt::format("    chosen_position = vec4({});\n",
                     chosen_components(semantics, {0, 1, 2, 3}, "0.0"));
  out += fmt::format("    chosen_color = vec4({});\n",
                     chosen_components(semantics, {4, 5, 6, 7}, "1.0"));
  out += fmt::format("    chosen_texcoords01 = vec4({});\n",
                     chosen_components(semantics, {8, 9, 10, 11}, "0.0"));
  out += fmt::format("    chosen_texcoord2 = vec3({});\n",
                     chosen_components(semantics, {12, 13, 21}, "0.0"));
  out += fmt::format("    chosen_quaternion = vec4({});\n",
                     chosen_components(semantics, {14, 15, 16, 17}, "0.0"));
  out += fmt::format("    chosen_view = vec3({});\n",
                     chosen_components(semantics, {18, 19, 20}, "0.0"));
  out += "}\n\n";
  return out;
}

// An attribute number with no enabled register still gets a value, zero, so the assignment built
// around it stays valid GLSL.
std::string output_of(const GeometryLayout& layout, std::uint32_t n) {
  const auto r = layout.enabled(n);
  return r ? fmt::format("outputs[{}]", *r) : std::string("vec4(0.0)");
}

// The vertex program's outputs of input vertex k handed to the geometry program.
void hand_on(std::string& out, const GeometryLayout& layout, std::uint32_t k) {
  const std::uint32_t per = layout.per_vertex;
  // Fixed primitives pack the vertices one after another: with two attributes each, vertex 2 fills
  // gs_fixed[4] and gs_fixed[5]. The input map plays no part here.
  if (layout.fixed) {
    for (std::uint32_t i = 0; i < per; ++i) {
      out += fmt::format("    gs_fixed[{}] = {};\n", k * per + i, output_of(layout, i));
    }
    return;
  }
  // The last vertex may give fewer attributes than the others: with per 2 and 5 per invocation,
  // vertex 2 covers ids 4 up to min(6, 5), so just id 4.
  const std::uint32_t end = std::min((k + 1) * per, layout.per_invocation);
  for (std::uint32_t id = k * per; id < end; ++id) {
    // Each attribute id picks one hex digit of input_map, lowest first, and the digit is the
    // register: for map 0x3210, id 2 shifts by 8 and gives register 2. Ids past 15 start again at
    // the lowest digit.
    const auto r = static_cast<std::uint32_t>(layout.input_map >> (4 * (id % 16)) & 0xFU);
    out += fmt::format("    gs_in[{}] = {};\n", r, output_of(layout, id % per));
  }
}

}  // namespace

base::Result<std::string, std::string> translate_geometry(
    const Program& vertex, std::uint32_t vertex_entry, const Program& geometry,
    std::uint32_t geometry_entry, const GeometryLayout& layout,
    const std::array<std::uint32_t, SEMANTICS>& semantics) {
  auto v = Translator::create(vertex, vertex_entry);
  if (!v) return std::unexpected(std::move(v.error()));
  auto g = Translator::create(geometry, geometry_entry);
  if (!g) return std::unexpected(std::move(g.error()));
  // Lengths are checked after both translators exist, so a flow error in the geometry program is
  // reported ahead of a vertex program that is too long.
  if (auto ok = short_enough(*v); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = short_enough(*g); !ok) return std::unexpected(std::move(ok.error()));

  // These settings must be in place before g->code(), since the geometry text depends on them:
  // uniforms are named with the prefix and reads inside the fixed range go to gs_fixed.
  g->prefix = "g_";
  g->geometry = true;
  std::uint32_t fixed_count = 0;
  if (layout.fixed) {
    // For fixed {3, 10} and two attributes per vertex, the count is 6 and the half-open range is
    // 10 to 16. The array is large enough as long as layout.vertices() is no more than the first
    // number.
    fixed_count = (*layout.fixed)[0] * layout.per_vertex;
    const std::uint32_t start = (*layout.fixed)[1];
    g->fixed = std::array<std::uint32_t, 2>{start, start + fixed_count};
  }
  const Code vertex_code = v->code();
  const Code geometry_code = g->code();

  auto head = with_geometry_block(header());
  if (!head) return std::unexpected(std::move(head.error()));
  std::string out;
  out.reserve(vertex_code.text.size() + geometry_code.text.size() + 16384);
  out += *head;
  if (layout.fixed) {
    const auto [start, end] = *g->fixed;
    out += fmt::format(
        "vec4 gs_fixed[{}];\n"
        "vec4 g_uniform_at(int index) {{\n"
        "    if (index >= {} && index < {}) {{\n"
        "        return gs_fixed[index - {}];\n"
        "    }}\n"
        "    return index >= 0 && index < 96 ? g_floats[index] : vec4(0.0);\n"
        "}}\n\n",
        fixed_count, start, end, start);
    // The g_uniform_at written above replaces the one that opens GEOMETRY_HEADER, so everything up
    // to the first closing brace followed by an empty line is cut. GLSL does not allow the same
    // function to be defined twice, and that function must therefore stay first in the header
    // text.
    out += GEOMETRY_HEADER.substr(GEOMETRY_HEADER.find("}\n\n") + 3);
  } else {
    out += GEOMETRY_HEADER;
  }
  if (vertex_code.blocks || geometry_code.blocks) out += BLOCKS;
  out += fmt::format("const uint SLOTS = {}u;\n\n", layout.slots);
  out += fill_chosen(semantics);
  out += EMIT;
  out += "void run_vertex() {\n";
  out += vertex_code.text;
  out += "}\n\n";
  out += "void run_geometry() {\n";
  out += geometry_code.text;
  out += "}\n\n";

  out += "void main() {\n";
  // With 6 slots, host vertex 16 belongs to invocation 2, slot 4, and so stands for corner 1 of
  // triangle 1. With three input vertices, that invocation reads vertices 6, 7 and 8.
  out += "    uint invocation = uint(gl_VertexIndex) / SLOTS;\n";
  out += "    uint slot = uint(gl_VertexIndex) % SLOTS;\n";
  out += "    want_triangle = slot / 3u;\n";
  out += "    want_corner = slot % 3u;\n";
  // GLSL globals have no defined starting value, so registers that the input map leaves out would
  // otherwise hold garbage.
  out += "    for (int i = 0; i < 16; i++) {\n";
  out += "        gs_in[i] = vec4(0.0);\n";
  out += "    }\n";
  const std::uint32_t vertices = layout.vertices();
  for (std::uint32_t k = 0; k < vertices; ++k) {
    out += fmt::format("    vertex_index = invocation * {}u + {}u;\n", vertices, k);
    out += RESET;
    if (vertex_code.blocks) out += "    blocks = 0;\n";
    out += "    run_vertex();\n";
    hand_on(out, layout, k);
  }
  out += RESET;
  if (geometry_code.blocks) out += "    blocks = 0;\n";
  out += "    fill_chosen();\n";
  // The emitter's state also needs explicit starting values: the geometry body returns after an
  // emit once found is true, so a stale value could end it early.
  out += "    emit_slot = 0u;\n";
  out += "    emit_completes = false;\n";
  out += "    triangles_made = 0u;\n";
  out += "    found = false;\n";
  out += "    run_geometry();\n";
  out += GEOMETRY_EPILOGUE;
  out += EPILOGUE;
  out += "    out_color = chosen_color;\n";
  out += "    out_texcoords01 = chosen_texcoords01;\n";
  out += "    out_texcoord2 = chosen_texcoord2;\n";
  out += "    out_depth = position.z / position.w * depth_map.x + depth_map.y;\n";
  out += "    out_quaternion = chosen_quaternion;\n";
  out += "    out_view = chosen_view;\n";
  out += "}\n";
  return out;
}

}  // namespace velmor::gpu::shader::glsl
