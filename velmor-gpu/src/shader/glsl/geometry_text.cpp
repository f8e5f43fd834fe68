/*
 * Keeps the fixed GLSL pieces of a geometry draw and widens the `Shading` block of a vertex header
 * to match them. The emit text counts completed triangles in `triangles_made` and has
 * `fill_chosen()` take the wanted corner; the epilogue then uses `found` to keep that corner or
 * put constants in its place. `fill_chosen()` must be declared ahead of the emit text, which calls
 * it.
 */
#include "velmor-gpu/src/shader/glsl/geometry_text.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

constexpr std::string_view BLOCK_END = "    vec4 defaults[16];\n};";

// Repeats the `defaults` line because the whole of BLOCK_END gets replaced. The 96 floats match
// the indices 0 to 95 that `g_uniform_at` lets through.
constexpr std::string_view GEOMETRY_BLOCK_END =
    "    vec4 defaults[16];\n"
    "    vec4 g_floats[96];\n"
    "    ivec4 g_integers[4];\n"
    "    uvec4 g_flags;\n"
    "};";

constexpr std::string_view GEOMETRY_HEADER_TEXT = R"(vec4 g_uniform_at(int index) {
    if (index < 0 || index > 95) {
        return vec4(0.0);
    }
    return g_floats[index];
}

vec4 gs_in[16];
uint emit_slot;
bool emit_completes;
uint triangles_made;
uint want_triangle;
uint want_corner;
bool found;
vec4 chosen_position;
vec4 chosen_color;
vec4 chosen_texcoords01;
vec3 chosen_texcoord2;
vec4 chosen_quaternion;
vec3 chosen_view;

)";

constexpr std::string_view EMIT_TEXT = R"(void emit_vertex() {
    if (emit_slot == want_corner) {
        fill_chosen();
    }
    if (emit_completes) {
        if (triangles_made == want_triangle) {
            found = true;
        }
        triangles_made++;
    }
}

)";

constexpr std::string_view GEOMETRY_EPILOGUE_TEXT = R"(    if (!found) {
        chosen_position = vec4(0.0, 0.0, 0.0, 1.0);
        chosen_color = vec4(0.0);
        chosen_texcoords01 = vec4(0.0);
        chosen_texcoord2 = vec3(0.0, 0.0, 1.0);
        chosen_quaternion = vec4(0.0);
        chosen_view = vec3(0.0);
    }
    vec4 position = chosen_position;
)";

}  // namespace

const std::string_view GEOMETRY_HEADER = GEOMETRY_HEADER_TEXT;
const std::string_view EMIT = EMIT_TEXT;
const std::string_view GEOMETRY_EPILOGUE = GEOMETRY_EPILOGUE_TEXT;

base::Result<std::string, std::string> with_geometry_block(std::string_view header) {
  // The match takes in the closing brace, so `defaults` has to be the last member of the block.
  const std::size_t at = header.find(BLOCK_END);
  if (at == std::string_view::npos)
    return std::unexpected(std::string("the shading block changed"));
  std::string out(header);
  out.replace(at, BLOCK_END.size(), GEOMETRY_BLOCK_END);
  return out;
}

}  // namespace velmor::gpu::shader::glsl
