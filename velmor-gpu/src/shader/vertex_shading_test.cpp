// Vertex shading entry points: engine choice, chunking, scratch reuse and the output length.
#include "velmor-gpu/src/shader/vertex_shading.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/interpreter.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader {
namespace {

namespace sa = velmor::testing::shader_asm;

ShaderUnit vertex_unit_with(std::string_view source) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  return unit;
}

std::vector<Registers> ramp(std::size_t n) {
  std::vector<Registers> in(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(i);
    in[i][0] = {f, -f, f * 0.5F, 1};
    in[i][1] = {f - 10, 2, 3, f};
  }
  return in;
}

// Branches per vertex, so chunks split.
constexpr const char* PROGRAM = R"(
    cmp c0, v0, lt, lt
    ifc x, other, done
    mul o0, v0, v1
    other:
    add o1, c1, v1
    done:
    mov o2, v0.wzyx
    end
)";

TEST(VertexShading, TwentyVerticesInChunksEqualScalar) {
  ShaderUnit unit = vertex_unit_with(PROGRAM);
  unit.float_uniforms[1] = {1, 2, 3, 4};
  unit.prepare();
  const auto in = ramp(20);
  const auto shaded = run_vertices(unit, in);
  ASSERT_EQ(shaded.size(), 20U);
  ShaderState state;
  for (std::size_t i = 0; i < in.size(); ++i) {
    state.input = in[i];
    execute(unit, *unit.decoded, state);
    EXPECT_EQ(shaded[i], state.output) << i;
  }
  // The into-form with a mapping, the same results.
  std::vector<Registers> packed(20);
  run_vertices_into(unit, std::span<const Registers>(in), std::span(packed),
                    [](const Registers& r) { return pack_output_registers(0b110, r); });
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(packed[i][0], shaded[i][1]);
    EXPECT_EQ(packed[i][1], shaded[i][2]);
  }
}

TEST(VertexShading, OutputsAnEarlierDrawLeftAreZero) {
  ShaderUnit wide = vertex_unit_with("mov o0, v0\nmov o1, v0\nmov o2, v0\nmov o3, v0\nend");
  ShaderUnit narrow = vertex_unit_with("mov o0, v0\nmov o1, v0\nend");
  wide.prepare();
  narrow.prepare();
  const auto in = ramp(12);
  static_cast<void>(run_vertices(wide, in));
  for (const Registers& r : run_vertices(narrow, in)) {
    EXPECT_EQ(r[2], ZERO);
    EXPECT_EQ(r[3], ZERO);
  }
}

TEST(VertexShading, UnpreparedUnitDecodesForTheCall) {
  ShaderUnit unit = vertex_unit_with("add o0, v0, v0\nend");
  const auto shaded = run_vertices(unit, ramp(3));
  EXPECT_EQ(shaded[2][0], (Vec4{4, -4, 2, 2}));
  EXPECT_FALSE(unit.decoded);
}

TEST(VertexShading, NaNTracingShadesOnTheScalarInterpreter) {
  ShaderUnit unit = vertex_unit_with("lg2 o0, v1\nend");
  unit.prepare();
  auto in = ramp(3);
  in[1][1][0] = -1;
  log::set_filter("velmor_gpu::shader::nan=trace");
  ::testing::internal::CaptureStderr();
  const auto shaded = run_vertices(unit, in);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  EXPECT_NE(logged.find("first NaN at pc 0"), std::string::npos) << logged;
  EXPECT_TRUE(std::isnan(shaded[1][0][0]));
}

TEST(VertexShadingDeathTest, OutputListShorterThanInputs) {
  ShaderUnit unit = vertex_unit_with("mov o0, v0\nend");
  unit.prepare();
  const auto in = ramp(4);
  std::vector<Registers> out(3);
  EXPECT_DEATH(run_vertices_into(unit, std::span<const Registers>(in), std::span(out),
                                 [](const Registers& r) { return r; }),
               "one output per input");
}

}  // namespace
}  // namespace velmor::gpu::shader
