// Which unit a GPU register write reaches.
#include "velmor-gpu/src/shader/register_window.hpp"

#include <gtest/gtest.h>

#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader {
namespace {

TEST(RegisterWindow, RoutesAndSharesTheProgram) {
  struct Case {
    std::uint32_t register_244;
    bool geometry_gets_vertex_program;
  };
  for (const Case c : {Case{0, true}, Case{1, false}, Case{2, true}}) {
    ShaderUnit vertex;
    ShaderUnit geometry;
    const auto write = [&](std::uint32_t reg, std::uint32_t value) {
      return route_register(vertex, geometry, c.register_244, reg, value);
    };
    EXPECT_TRUE(write(0x2CB, 4));      // vertex program cursor
    EXPECT_TRUE(write(0x2CC, 0x111));  // vertex program data
    EXPECT_TRUE(write(0x2D5, 2));      // vertex descriptor cursor
    EXPECT_TRUE(write(0x2DD, 0x222));  // vertex descriptor data
    EXPECT_TRUE(write(0x2BA, 9));      // vertex entry point: never shared
    EXPECT_TRUE(write(0x2B0, 0xF));    // vertex booleans: never shared
    EXPECT_TRUE(write(0x28A, 3));      // geometry entry point
    EXPECT_FALSE(write(0x2AE, 1));
    EXPECT_FALSE(write(0x2DE, 1));
    EXPECT_FALSE(write(0x27F, 1));
    EXPECT_EQ(vertex.program[4], 0x111U);
    EXPECT_EQ(vertex.descriptors[2], 0x222U);
    EXPECT_EQ(vertex.entry_point, 9U);
    EXPECT_EQ(geometry.entry_point, 3U);
    EXPECT_EQ(geometry.bool_uniforms, 0);
    EXPECT_EQ(geometry.program[4], c.geometry_gets_vertex_program ? 0x111U : 0U);
    EXPECT_EQ(geometry.descriptors[2], c.geometry_gets_vertex_program ? 0x222U : 0U);
  }
}

}  // namespace
}  // namespace velmor::gpu::shader
