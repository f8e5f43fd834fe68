// Geometry draws translated into one vertex shader and drawn on lavapipe as invocations x slots
// vertices: each triangle's corners as the CPU's geometry shading gives them, bit for bit, and
// every slot past the completed triangles at the one point that covers nothing.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/shader/batch/wide.hpp"
#include "velmor-gpu/src/shader/geometry.hpp"
#include "velmor-gpu/src/shader/glsl/geometry_slots.hpp"
#include "velmor-gpu/src/shader/glsl/translate_geometry.hpp"
#include "velmor-vulkan/testing/renderer/translated_run_test_support.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;
using testing::glsl::GeometryShading;
using TranslatedGeometry = velmor::testing::vulkan::VulkanTest;

// One geometry draw: both units (uniforms loaded), the layout without its slots, and the vertex
// inputs of every invocation, `layout.vertices()` each.
struct GeometryDraw {
  gpu::shader::ShaderUnit vertex{};
  gpu::shader::ShaderUnit geometry{};
  GeometryLayout layout{};
  std::vector<gpu::shader::Registers> inputs{};
};

// Both copies the interpreters read, so that a zero's sign is kept too.
void put_uniform(gpu::shader::ShaderUnit& unit, std::size_t n, const gpu::shader::Vec4& v) {
  unit.float_uniforms[n] = v;
  unit.wide_uniforms[n] = batch::splat(v);
}

// The geometry inputs (or, in fixed-primitive mode, float uniforms) of each invocation from the
// vertex program run on the CPU, and the triangles the geometry program then emits.
std::vector<std::vector<Triangle>> cpu_triangles(const GeometryDraw& d) {
  const gpu::shader::Program vertex_program = gpu::shader::Program::decode(d.vertex);
  const GeometryLayout& l = d.layout;
  const std::uint32_t vertices = l.vertices();
  std::vector<std::vector<Triangle>> out;
  for (std::size_t first = 0; first + vertices <= d.inputs.size(); first += vertices) {
    const auto outputs =
        run_interpreted(d.vertex, vertex_program, std::span(d.inputs).subspan(first, vertices));
    const auto attribute = [&](std::uint32_t k, std::uint32_t i) {
      const auto r = l.enabled(i);
      return r ? outputs[k][*r] : gpu::shader::Vec4{};
    };
    gpu::shader::ShaderUnit unit = d.geometry.snapshot();
    gpu::shader::Registers in{};
    for (std::uint32_t k = 0; k < vertices; ++k) {
      if (l.fixed) {
        for (std::uint32_t i = 0; i < l.per_vertex; ++i) {
          put_uniform(unit, (*l.fixed)[1] + k * l.per_vertex + i, attribute(k, i));
        }
        continue;
      }
      for (std::uint32_t id = k * l.per_vertex;
           id < std::min((k + 1) * l.per_vertex, l.per_invocation); ++id) {
        in[(l.input_map >> (4 * (id % 16))) & 0xF] = attribute(k, id % l.per_vertex);
      }
    }
    out.push_back(run_geometry_many(unit, std::span(&in, 1))[0]);
  }
  return out;
}

// The epilogue's placement on a sixteenth of a pixel and its z fix, as the shader computes them.
gpu::shader::Vec4 placed_position(gpu::shader::Vec4 p, const gpu::shader::Vec4& viewport) {
  if (p[3] > 1e-5F) {
    float x = viewport[0] + (p[0] / p[3] * 0.5F + 0.5F) * viewport[2];
    float y = viewport[1] + (p[1] / p[3] * 0.5F + 0.5F) * viewport[3];
    x = std::nearbyint(x * 16.0F) / 16.0F;
    y = std::nearbyint(y * 16.0F) / 16.0F;
    p[0] = ((x - viewport[0]) / viewport[2] * 2.0F - 1.0F) * p[3];
    p[1] = ((y - viewport[1]) / viewport[3] * 2.0F - 1.0F) * p[3];
  }
  const float z_over_w = p[2] / p[3];
  if (0.0F < z_over_w && z_over_w < 1e-8F) {
    p[2] = 0.0F;
  } else if (-1.00001F < z_over_w && z_over_w < -1.0F) {
    p[2] = -p[3];
  }
  return {p[0], p[1], -p[2], p[3]};
}

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// What the draw's host vertices differ in from the CPU's triangles; empty when they agree.
// `exact_positions` false allows a sixteenth of a pixel, where the host's division may round
// a placement the other way.
struct DrawResult {
  std::string differences{};
  std::uint32_t slots = 0;
  std::size_t triangles = 0;  // drawn, over all invocations
  std::size_t longest = 0;    // the most triangles the CPU made in one invocation
};

base::Result<DrawResult, std::string> draw_and_compare(VertexRunner& runner, GeometryDraw& d,
                                                       bool exact_positions = true) {
  const gpu::shader::Program vertex_program = gpu::shader::Program::decode(d.vertex);
  const gpu::shader::Program geometry_program = gpu::shader::Program::decode(d.geometry);
  const auto slots = geometry_slots(geometry_program, d.geometry.entry_point);
  if (!slots) return std::unexpected(std::string("no slots"));
  d.layout.slots = *slots;
  const auto text = translate_geometry(vertex_program, d.vertex.entry_point, geometry_program,
                                       d.geometry.entry_point, d.layout, identity_semantics());
  if (!text) return std::unexpected("not translated: " + text.error());
  GeometryShading block;
  block.shading.take_uniforms(d.vertex);
  block.shading.semantics = identity_semantics();
  block.take_geometry_uniforms(d.geometry);
  const auto bytes = testing::glsl::float_inputs(block.shading, d.inputs);
  const auto expected = cpu_triangles(d);
  const auto invocations = static_cast<std::uint32_t>(expected.size());
  const auto shaded = runner.run(*text, block.bytes(), bytes, invocations * *slots);
  if (!shaded) return std::unexpected(shaded.error());

  DrawResult result{.slots = *slots};
  const gpu::shader::Vec4& viewport = block.shading.viewport;
  const float sixteenth = 2.0F / 16.0F / std::min(viewport[2], viewport[3]);
  for (std::uint32_t i = 0; i < invocations; ++i) {
    result.longest = std::max(result.longest, expected[i].size());
    for (std::uint32_t s = 0; s < *slots; ++s) {
      const ShadedVertex& v = (*shaded)[i * *slots + s];
      const std::uint32_t t = s / 3;
      const auto where = [&](std::string_view what) {
        return fmt::format("invocation {} slot {} (triangle {} corner {}) {}: ", i, s, t, s % 3,
                           what);
      };
      if (t >= expected[i].size()) {
        if (v.position != gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 1.0F} ||
            v.color != gpu::shader::Vec4{} ||
            v.texcoord2 != std::array<float, 3>{0.0F, 0.0F, 1.0F}) {
          result.differences += where("past the triangles") +
                                fmt::format("{} {} not the null point\n", v.position, v.color);
        }
        continue;
      }
      if (s % 3 == 0) ++result.triangles;
      const gpu::shader::Registers& o = expected[i][t].vertices[s % 3];
      const std::pair<float, float> components[] = {
          {v.color[0], o[1][0]},       {v.color[1], o[1][1]},       {v.color[2], o[1][2]},
          {v.color[3], o[1][3]},       {v.texcoords01[0], o[2][0]}, {v.texcoords01[1], o[2][1]},
          {v.texcoords01[2], o[2][2]}, {v.texcoords01[3], o[2][3]}, {v.texcoord2[0], o[3][0]},
          {v.texcoord2[1], o[3][1]},   {v.quaternion[0], o[3][2]},  {v.quaternion[1], o[3][3]},
          {v.quaternion[2], o[4][0]},  {v.quaternion[3], o[4][1]},  {v.view[0], o[4][2]},
          {v.view[1], o[4][3]},        {v.view[2], o[5][0]},        {v.texcoord2[2], o[5][1]}};
      for (std::size_t n = 0; n < std::size(components); ++n) {
        const auto [have, want] = components[n];
        if (!same_bits(have, want)) {
          result.differences += where(fmt::format("output o{}.{}", n / 4 + 1, "xyzw"[n % 4])) +
                                fmt::format("{:#010x} ({}) against {:#010x} ({})\n",
                                            std::bit_cast<std::uint32_t>(have), have,
                                            std::bit_cast<std::uint32_t>(want), want);
        }
      }
      const gpu::shader::Vec4 position = placed_position(o[0], viewport);
      for (std::size_t c = 0; c < 4; ++c) {
        const bool agree = exact_positions
                               ? same_bits(v.position[c], position[c])
                               : (std::isnan(position[c]) && std::isnan(v.position[c])) ||
                                     std::abs(v.position[c] - position[c]) <=
                                         sixteenth * std::max(1.0F, std::abs(position[3])) * 1.01F;
        if (!agree) {
          result.differences +=
              where("position") + fmt::format("{} against {}\n", v.position, position);
          break;
        }
      }
    }
  }
  return result;
}

gpu::shader::ShaderUnit unit_from(std::string_view source) {
  gpu::shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source), 0);
  return unit;
}

// Positions on whole pixels of the 400 x 240 viewport (x a multiple of 1/25, y of 1/15), so
// the placement is exact; the other registers anything small.
std::vector<gpu::shader::Registers> draw_inputs(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<gpu::shader::Registers> out(count);
  for (gpu::shader::Registers& r : out) {
    r[0] = {static_cast<float>(static_cast<int>(rng() % 41) - 20) / 25.0F,
            static_cast<float>(static_cast<int>(rng() % 25) - 12) / 15.0F, 0.5F, 1.0F};
    for (std::size_t n = 1; n < 16; ++n) {
      for (float& c : r[n]) c = static_cast<float>(static_cast<int>(rng() % 200) - 100) / 8.0F;
    }
  }
  return out;
}

// Makes a quad of each triangle it takes: two triangles, the second strip-wise through slot 0.
constexpr std::string_view QUAD_GEOMETRY = R"(
    setemit 0
    mov o0, v0
    mov o1, v1
    emit
    setemit 1
    mov o0, v2
    add o1, c4, v1
    emit
    setemit 2, prim
    mov o0, v4
    add o2, c5, v5
    emit
    setemit 0, prim
    add o0, c6, v0
    mov o1, v5
    mov o3, v2
    emit
    end
)";

constexpr std::string_view PASS_ALL = R"(
    mov o0, v0
    mov o1, v1
    mov o2, v2
    mov o3, v3
    mov o4, v4
    mov o5, v5
    end
)";

void load_geometry_uniforms(gpu::shader::ShaderUnit& unit) {
  put_uniform(unit, 4, {0.25F, -1.0F, 2.0F, 0.5F});
  put_uniform(unit, 5, {2.0F, 0.5F, -1.0F, 4.0F});
  put_uniform(unit, 6, {0.08F, -0.2F, 0.0F, 0.0F});
}

TEST_F(TranslatedGeometry, PlainDrawsMatchTheCpuTriangles) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  struct DrawCase {
    const char* name;
    std::string_view geometry;
    GeometryLayout layout;
    std::uint32_t slots;
    std::uint64_t bools = 0;
    float step = 4.0F;  // c7.x, which the backward jump's counter goes down by
  };
  // Attribute i of an invocation to input register i, or reversed within each vertex.
  constexpr std::uint64_t IDENTITY = 0xFEDCBA9876543210;
  const DrawCase cases[] = {
      {"three vertices of two attributes each",
       QUAD_GEOMETRY,
       {.per_vertex = 2, .per_invocation = 6, .vertex_mask = 0b11, .input_map = IDENTITY},
       6},
      // Five attributes from vertices of two: the third vertex gives only v4; v5 stays zero.
      {"a last vertex cut short",
       QUAD_GEOMETRY,
       {.per_vertex = 2, .per_invocation = 5, .vertex_mask = 0b11, .input_map = IDENTITY},
       6},
      // Mask 0: all sixteen registers, so each vertex gives o0-o5 and ten more.
      {"one vertex of all registers, remapped",
       QUAD_GEOMETRY,
       {.per_vertex = 16, .per_invocation = 6, .vertex_mask = 0, .input_map = 0x543210},
       6},
      // Two mask bits of three attributes a vertex: the third attribute is zero.
      {"a mask shorter than the attributes",
       QUAD_GEOMETRY,
       {.per_vertex = 3, .per_invocation = 6, .vertex_mask = 0b101, .input_map = 0x452301},
       6},
      // Taken or not, the jump at the end of the skipped stretch: ten slots' worth at most.
      {"jumps skipping emits",
       R"(
        setemit 0, prim
        mov o0, v0
        jmpu b0, stretch_end
        emit
        jmpu b1, last
        stretch_end:
        add o0, c6, v0
        emit
        mov o1, v1
        emit
        last:
        emit
        end
      )",
       {.per_vertex = 1, .per_invocation = 2, .vertex_mask = 0b11, .input_map = 0x10},
       12},
      {"jumps skipping emits, the first taken",
       R"(
        setemit 0, prim
        mov o0, v0
        jmpu b0, stretch_end
        emit
        jmpu b1, last
        stretch_end:
        add o0, c6, v0
        emit
        mov o1, v1
        emit
        last:
        emit
        end
      )",
       {.per_vertex = 1, .per_invocation = 2, .vertex_mask = 0b11, .input_map = 0x10},
       12,
       0b01},
      // The loop runs until its counter passes v1.x: some invocations make more triangles
      // than others, and the slots cover ten passes.
      {"a backward jump",
       R"(
        mov r0, v1
        mov o1, v1
        top:
        setemit 0, prim
        add o0, c6, v0
        mov r1, c7
        add r0, r0, -r1
        cmp c8, r0, gt, gt
        emit
        jmpc !x, top
        end
      )",
       {.per_vertex = 2, .per_invocation = 2, .vertex_mask = 0b11, .input_map = 0x10},
       30},
      {"a backward jump past ten passes: the first ten triangles drawn",
       R"(
        mov r0, v1
        mov o1, v1
        top:
        setemit 0, prim
        add o0, c6, v0
        mov r1, c7
        add r0, r0, -r1
        cmp c8, r0, gt, gt
        emit
        jmpc !x, top
        end
      )",
       {.per_vertex = 2, .per_invocation = 2, .vertex_mask = 0b11, .input_map = 0x10},
       30,
       0,
       0.5F},
  };
  for (const DrawCase& c : cases) {
    GeometryDraw d{.vertex = unit_from(PASS_ALL),
                   .geometry = unit_from(c.geometry),
                   .layout = c.layout,
                   .inputs = {}};
    load_geometry_uniforms(d.geometry);
    put_uniform(d.geometry, 7, {c.step, 0.0F, 0.0F, 0.0F});
    put_uniform(d.geometry, 8, {0.0F, 0.0F, 0.0F, 0.0F});
    d.geometry.bool_uniforms = static_cast<std::uint16_t>(c.bools);
    d.inputs = draw_inputs(d.layout.vertices() * 5, 0x67656f);
    const auto result = draw_and_compare(*runner, d);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->slots, c.slots) << c.name;
    EXPECT_GT(result->triangles, 0U) << c.name;
    // Every triangle has its slots, but for a backward jump's passes past the tenth.
    if (c.step < 1.0F) {
      EXPECT_GT(result->longest, result->slots / 3) << c.name;
    } else {
      EXPECT_LE(result->longest, result->slots / 3) << c.name;
    }
    EXPECT_EQ(result->differences, "") << c.name;
  }
}

TEST_F(TranslatedGeometry, FixedPrimitiveDrawsMatchTheCpuTriangles) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  // Three vertices of two attributes each in c10-c15; c9[a0.x] reaches them by index too, and
  // indexes past c95 or below c0 read zero.
  GeometryDraw d{.vertex = unit_from(PASS_ALL),
                 .geometry = unit_from(R"(
                   mova a0.x, c20
                   setemit 0
                   mov o0, c10
                   mov o1, c11
                   emit
                   setemit 1
                   mov o0, c12
                   mov o1, c9[a0.x]
                   emit
                   mova a0.x, c21
                   setemit 2, prim
                   mov o0, c14
                   mov r2, c90[a0.x]
                   add o1, c15, r2
                   mova a0.y, c22
                   mov o2, c10[a0.y]
                   emit
                   end
                 )"),
                 .layout = {.per_vertex = 2,
                            .per_invocation = 1,
                            .vertex_mask = 0b11,
                            .input_map = 0,
                            .fixed = std::array<std::uint32_t, 2>{3, 10}},
                 .inputs = draw_inputs(3 * 4, 0x66697864)};
  put_uniform(d.geometry, 20, {4.0F, 0.0F, 0.0F, 0.0F});    // c9 + 4: c13, in gs_fixed
  put_uniform(d.geometry, 21, {7.0F, 0.0F, 0.0F, 0.0F});    // c97: zero
  put_uniform(d.geometry, 22, {0.0F, -11.0F, 0.0F, 0.0F});  // c-1: zero
  const auto result = draw_and_compare(*runner, d);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->slots, 3U);
  EXPECT_EQ(result->triangles, 4U);
  EXPECT_EQ(result->differences, "");
}

bool jumps_back(const gpu::shader::Program& program) {
  const auto t = gpu::shader::glsl::Translator::create(program, 0);
  if (!t) return false;
  for (const auto& [start, run] : t->runs) {
    if (run.exit.kind != gpu::shader::glsl::Exit::Flow) continue;
    const gpu::shader::Op& op = program.ops[run.exit.at];
    const bool jump = op.opcode == isa::OpCode::JmpC || op.opcode == isa::OpCode::JmpU;
    if (jump && op.instruction.flow_target()[0] <= run.exit.at) return true;
  }
  return false;
}

// Finite values in [-16, 16], as the translated vertex programs' seeded tests take them.
float seeded_geometry_value(std::mt19937_64& rng) {
  const auto pick = rng() % 100;
  if (pick < 8) return 0.0F;
  if (pick < 14) return -0.0F;
  if (pick < 45) return static_cast<float>(static_cast<int>(rng() % 14) - 4);
  return static_cast<float>(static_cast<double>(rng() >> 11) * 0x1.0p-53 * 32.0 - 16.0);
}

// Seeds from VELMOR_SHADER_DIFF_SEED (0), VELMOR_SHADER_DIFF_COUNT of them (8), with ifs and
// jumps but no loops, calls or breaks, which keep a program off the slots. Temporaries are loaded
// from v8-v15 first, as in the vertex programs' seeded tests, so that the host compiler cannot fold
// their reset values.
TEST_F(TranslatedGeometry, SeededProgramsMatchTheCpuTriangles) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  const auto first = base::env_unsigned("VELMOR_SHADER_DIFF_SEED").value_or(0);
  const auto count = base::env_unsigned("VELMOR_SHADER_DIFF_COUNT").value_or(8);
  std::string pass_on;
  for (int r = 0; r < 16; ++r) pass_on += fmt::format("mov o{}, v{}\n", r, r);
  pass_on += "end\n";
  std::uint64_t accepted = 0;
  std::uint64_t looping = 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    std::mt19937_64 rng(0x67656f6d + seed);
    std::string source;
    for (int r = 0; r < 8; ++r) source += fmt::format("mov r{}, v{}\n", r, r + 8);
    // Emits complete until the program's own setemits say otherwise.
    source += fmt::format("setemit {}, prim\n", rng() % 4);
    source += sa::random_program(
        rng, {.geometry = true, .statements = 12, .blocks = false, .exp_log = false});
    GeometryDraw d{.vertex = unit_from(pass_on), .geometry = unit_from(source)};
    sa::randomize_uniforms(d.geometry, rng);
    for (std::size_t n = 0; n < gpu::shader::FLOAT_UNIFORMS; ++n) {
      gpu::shader::Vec4 v;
      for (float& c : v) c = seeded_geometry_value(rng);
      put_uniform(d.geometry, n, v);
    }
    // One vertex of all sixteen registers, or four of four registers each, remapped. Every
    // input register comes from a vertex: the host compiler folds x + 0.0 -> x where it knows a
    // register is zero, dropping the sign of a zero that the interpreter keeps.
    if (seed % 4 < 2) {
      d.layout = {.per_vertex = 16, .per_invocation = 16, .input_map = 0xFEDCBA9876543210};
    } else {
      d.layout = {.per_vertex = 4,
                  .per_invocation = 16,
                  .vertex_mask = 0xF,
                  .input_map = 0x0123456789ABCDEF};
    }
    d.inputs.resize(d.layout.vertices() * 4);
    for (gpu::shader::Registers& in : d.inputs) {
      for (gpu::shader::Vec4& r : in) {
        for (float& c : r) c = seeded_geometry_value(rng);
      }
    }
    const gpu::shader::Program program = gpu::shader::Program::decode(d.geometry);
    if (!geometry_slots(program, 0)) continue;
    // The generator's backward jumps mostly loop until the budget ends the run, where the
    // shader's loop stops after 64 passes and goes on: the hand-made draws hold that loop.
    if (jumps_back(program)) {
      ++looping;
      continue;
    }
    ++accepted;
    const auto result = draw_and_compare(*runner, d, false);
    ASSERT_TRUE(result) << "seed " << seed << ": " << result.error() << "\n" << source;
    // Without a backward jump the count of slots bounds every path.
    EXPECT_LE(result->longest, result->slots / 3) << "seed " << seed << "\n" << source;
    EXPECT_EQ(result->differences, "") << "seed " << seed << " (VELMOR_SHADER_DIFF_SEED=" << seed
                                       << " VELMOR_SHADER_DIFF_COUNT=1)\n"
                                       << source;
  }
  fmt::print("{} of {} seeded geometry programs drawn as slots, {} more with a backward jump\n",
             accepted, count, looping);
  if (count >= 8) {
    EXPECT_GT(accepted, 0U);
  }
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
