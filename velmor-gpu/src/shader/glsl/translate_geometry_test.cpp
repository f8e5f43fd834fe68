// The text of a translated geometry draw: the geometry uniforms in the shading block, how the
// vertex program's outputs reach the geometry program, the emitter and the errors in order.
#include "velmor-gpu/src/shader/glsl/translate_geometry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/glsl/shader_checks.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/glsl/geometry_text.hpp"
#include "velmor-gpu/src/shader/glsl/shader_text.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;
using velmor::testing::glsl::reflection;
using velmor::testing::glsl::shader_problems;

// The source is loaded at address 0 of a new unit, which is why geometry_text() passes 0 for both
// entry points. Memory after the program stays zero.
Program geometry_test_program(std::string_view source) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source), 0);
  return Program::decode(unit);
}

// Every slot names its own index, so no slot falls back to a default because of the map and no two
// slots share a source.
std::array<std::uint32_t, SEMANTICS> plain_semantics() {
  std::array<std::uint32_t, SEMANTICS> s{};
  for (std::uint32_t i = 0; i < SEMANTICS; ++i) s[i] = i;
  return s;
}

// The registers written here need not match a layout's vertex mask: the tests with masks look at
// which outputs are handed on, not at their values.
constexpr std::string_view PASS_ON = "mov o0, v0\nmov o1, v1\nmov o2, v2\nend\n";
constexpr std::string_view ONE_TRIANGLE =
    "setemit 0, prim\nmov o0, v0\nemit\nsetemit 1\nemit\nend\n";

base::Result<std::string, std::string> geometry_text(std::string_view vertex,
                                                     std::string_view geometry,
                                                     const GeometryLayout& layout) {
  return translate_geometry(geometry_test_program(vertex), 0, geometry_test_program(geometry), 0,
                            layout, plain_semantics());
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". The result is npos-safe for text without the piece, which gives 0.
std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// The offsets follow from sixteen bytes per vector: 96 floats take 1536 bytes, so the integers
// start at 2256 + 1536 = 3792; four integer vectors take 64, giving 3856 for the flags; and one
// more vector ends the block at 3872. A changed offset here means the shader and the renderer
// disagree about the buffer.
TEST(GlslTranslateGeometry, GeometryUniformsLieWhereTheRendererWritesThem) {
  // The geometry program reads all three, plainly and through an address register.
  const auto text = geometry_text(PASS_ON, R"(
    mova a0.x, v0
    mov r1, c3
    add o0, c1[a0.x], r1
    loop i2, last
    last: nop
    jmpu b1, done
    setemit 0, prim
    emit
    done: end
  )",
                                  {.slots = 3});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(shader_problems(*text), "");
  const auto reflected = reflection(*text);
  ASSERT_TRUE(reflected) << reflected.error();
  for (const std::string_view member :
       {"g_floats: offset 2256,", "g_integers: offset 3792,", "g_flags: offset 3856,",
        "Shading: offset -1, type ffffffff, size 3872,"}) {
    EXPECT_NE(reflected->find(member), std::string::npos) << member << "\n" << *reflected;
  }
}

// The new members go directly after defaults, which must be the block's last member. In the second
// call another member follows it, and the function returns an error instead of placing the
// geometry uniforms at shifted offsets.
TEST(GlslTranslateGeometry, ShadingBlockGainsTheGeometryMembers) {
  const auto changed = with_geometry_block(header());
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->find("    vec4 defaults[16];\n    vec4 g_floats[96];\n    ivec4 "
                          "g_integers[4];\n    uvec4 g_flags;\n};\n"),
            std::string::npos);
  EXPECT_EQ(with_geometry_block("uniform Shading {\n    vec4 defaults[16];\n    vec4 more;\n};\n")
                .error(),
            "the shading block changed");
}

// The end instruction counts as well, so 1024 additions make 1025, the smallest length that is
// refused.
TEST(GlslTranslateGeometry, ErrorsComeVertexFirst) {
  const std::string long_program = sa::repeated_lines("add r0, r0, v0", 1024) + "end\n";
  const std::string long_error = "1025 reachable instructions, more than 1024";
  // Whatever the geometry program is, even one too long itself.
  EXPECT_EQ(geometry_text(long_program, ONE_TRIANGLE, {.slots = 3}).error(), long_error);
  EXPECT_EQ(geometry_text(long_program, long_program, {.slots = 3}).error(), long_error);
  EXPECT_EQ(geometry_text(PASS_ON, long_program, {.slots = 3}).error(), long_error);
  // Past the program's end the zero words run on to the end of memory.
  EXPECT_EQ(geometry_text(PASS_ON, "setemit 0, prim\nemit\n", {.slots = 3}).error(),
            "4096 reachable instructions, more than 1024");
}

TEST(GlslTranslateGeometry, HandsEachVertexsOutputsOnByTheInputMap) {
  // Five attributes from vertices of two: three vertices, the third giving only attribute 4.
  // Attribute i goes to input register 15 - i.
  const GeometryLayout layout{.per_vertex = 2,
                              .per_invocation = 5,
                              .vertex_mask = 0b101,
                              .input_map = 0x0123456789ABCDEF,
                              .slots = 3};
  // Five attributes in groups of two round up to three vertices.
  EXPECT_EQ(layout.vertices(), 3U);
  const auto text = geometry_text(PASS_ON, ONE_TRIANGLE, layout);
  ASSERT_TRUE(text) << text.error();
  // Mask 0b101 enables registers 0 and 2, so a vertex's first attribute is outputs[0] and its
  // second is outputs[2]. The lowest two digits of the map, F and E, send them to registers 15 and
  // 14. The text also pins the order: reset, run, hand on, and only then the next vertex.
  EXPECT_NE(text->find("    vertex_index = invocation * 3u + 0u;\n" + std::string(RESET) +
                       "    run_vertex();\n"
                       "    gs_in[15] = outputs[0];\n"
                       "    gs_in[14] = outputs[2];\n"
                       "    vertex_index = invocation * 3u + 1u;\n"),
            std::string::npos)
      << *text;
  // The second vertex carries on with ids 2 and 3, whose digits are D and C.
  EXPECT_NE(text->find("    gs_in[13] = outputs[0];\n    gs_in[12] = outputs[2];\n"),
            std::string::npos);
  // Id 4 has digit B, register 11. The RESET that follows at once shows that no sixth attribute is
  // handed on, and that the state is cleared again before the geometry program.
  EXPECT_NE(text->find("    run_vertex();\n    gs_in[11] = outputs[0];\n" + std::string(RESET) +
                       "    fill_chosen();\n"),
            std::string::npos);
  // The definition reads "run_vertex() {" and does not match the piece with the semicolon, so the
  // count covers calls alone.
  EXPECT_EQ(count_of(*text, "run_vertex();\n"), 3U);
  EXPECT_EQ(shader_problems(*text), "");
}

// One vertex supplies all four attributes, and map 0x3210 sends attribute i to register i, so the
// left sides stay in order and differences between the cases come from the mask. In the first case
// bits 1 and 7 are set: attribute 0 takes outputs[1], attribute 1 takes outputs[7], and the other
// two have no register left.
TEST(GlslTranslateGeometry, VertexMaskChoosesTheRegistersHandedOn) {
  struct MaskCase {
    std::uint32_t mask;
    std::string_view handed;
  };
  const MaskCase cases[] = {
      // Two bits: the third attribute and the fourth are zero.
      {0b1000'0010,
       "    gs_in[0] = outputs[1];\n    gs_in[1] = outputs[7];\n    gs_in[2] = vec4(0.0);\n"
       "    gs_in[3] = vec4(0.0);\n"},
      // None: all sixteen.
      {0,
       "    gs_in[0] = outputs[0];\n    gs_in[1] = outputs[1];\n    gs_in[2] = outputs[2];\n"
       "    gs_in[3] = outputs[3];\n"},
      // Only the low sixteen bits count.
      {0x10000, "    gs_in[0] = outputs[0];\n    gs_in[1] = outputs[1];\n"},
  };
  for (const MaskCase& c : cases) {
    const GeometryLayout layout{.per_vertex = 4,
                                .per_invocation = 4,
                                .vertex_mask = c.mask,
                                .input_map = 0x3210,
                                .slots = 3};
    const auto text = geometry_text(PASS_ON, ONE_TRIANGLE, layout);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find(c.handed), std::string::npos) << c.mask << "\n" << *text;
  }
}

// Three vertices of two attributes from uniform 10 on fill c10 to c15. The program reads the first
// and last of these, c16 just past them, and c9 through an address register, so both edges of the
// range are covered.
TEST(GlslTranslateGeometry, FixedPrimitivesFillGsFixed) {
  const GeometryLayout layout{.per_vertex = 2,
                              .per_invocation = 1,
                              .vertex_mask = 0b11,
                              .input_map = 0xF,
                              .fixed = std::array<std::uint32_t, 2>{3, 10},
                              .slots = 3};
  // The count comes from the fixed pair here; one attribute per invocation would otherwise need a
  // single vertex.
  EXPECT_EQ(layout.vertices(), 3U);
  const auto text = geometry_text(PASS_ON, R"(
    mova a0.x, v0
    mov r0, c15
    add o0, c10, r0
    mov r1, c9[a0.x]
    add o1, c16, r1
    setemit 0, prim
    emit
    end
  )",
                                  layout);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("vec4 gs_fixed[6];\n"
                       "vec4 g_uniform_at(int index) {\n"
                       "    if (index >= 10 && index < 16) {\n"
                       "        return gs_fixed[index - 10];\n"
                       "    }\n"
                       "    return index >= 0 && index < 96 ? g_floats[index] : vec4(0.0);\n"
                       "}\n\nvec4 gs_in[16];\n"),
            std::string::npos)
      << *text;
  // A second definition would mean that the header's own version had not been cut out.
  EXPECT_EQ(count_of(*text, "vec4 g_uniform_at("), 1U);
  EXPECT_NE(text->find("vec4 a = gs_fixed[0];\n"), std::string::npos);
  EXPECT_NE(text->find("vec4 a = gs_fixed[5];\n"), std::string::npos);
  // The range ends before 16, so this direct read still goes to the ordinary uniforms.
  EXPECT_NE(text->find("vec4 a = g_floats[16];\n"), std::string::npos);
  // An indexed read cannot be settled while translating. Its base, 9, is outside the range, yet
  // with address.x 1 it reaches index 10, which is gs_fixed[0], so the test for the range has to
  // happen in the shader.
  EXPECT_NE(text->find("g_uniform_at(9 + address.x)"), std::string::npos);
  // The last vertex, number 2, starts at 2 * 2 = 4.
  EXPECT_NE(text->find("    gs_fixed[4] = outputs[0];\n    gs_fixed[5] = outputs[1];\n"),
            std::string::npos);
  // The map's lowest digit is F, so a write to gs_in[15] would show that the mapped path had run
  // as well.
  EXPECT_EQ(text->find("    gs_in[15] ="), std::string::npos);
  EXPECT_EQ(shader_problems(*text), "");
}

TEST(GlslTranslateGeometry, EmitsFeedTheEmitterAndStopAtTheWantedTriangle) {
  const auto text = geometry_text(PASS_ON, R"(
    setemit 3, prim
    mov o0, v0
    emit
    setemit 1
    end
  )",
                                  {.slots = 3});
  ASSERT_TRUE(text) << text.error();
  // The operand 3 comes out as emit slot 2, and prim as emit_completes being true. Input registers
  // are read from gs_in here, unlike in the vertex program.
  EXPECT_NE(text->find("void run_geometry() {\n"
                       "    vec4 v0 = gs_in[0];\n"
                       "    emit_slot = 2u;\n"
                       "    emit_completes = true;\n"),
            std::string::npos)
      << *text;
  // The check directly after the emit lets the run stop at the wanted triangle, before later
  // instructions can change its result.
  EXPECT_NE(text->find("    emit_vertex();\n    if (found) {\n        return;\n    }\n"),
            std::string::npos);
  // Without prim the flag is written as false, so the true from the earlier setemit does not carry
  // over.
  EXPECT_NE(text->find("    emit_slot = 1u;\n    emit_completes = false;\n"), std::string::npos);
  EXPECT_NE(text->find("const uint SLOTS = 3u;\n\n"), std::string::npos);
  EXPECT_NE(text->find(std::string(EMIT)), std::string::npos);
  EXPECT_NE(text->find(std::string(GEOMETRY_EPILOGUE) + std::string(EPILOGUE)), std::string::npos);
  // The vertex program keeps its own reads and uniforms.
  EXPECT_NE(text->find("void run_vertex() {\n    vec4 v0 = input_register(0u);\n"),
            std::string::npos);
}

// A program with one backward jump becomes a plain loop, and then neither the stack's declaration
// nor its reset may appear. The loop's count is capped at 64, so it ends even if the flag never
// changes. Flag b0 is read as bit 0 of g_flags.x.
TEST(GlslTranslateGeometry, BlockStackOnlyForTheDispatcher) {
  const std::string structured_geometry = R"(
    top:
    jmpc x, done
    setemit 0, prim
    emit
    jmpu b0, top
    done:
    end
  )";
  const auto text = geometry_text(PASS_ON, structured_geometry, {.slots = 30});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find("switch (pc)"), std::string::npos) << *text;
  EXPECT_EQ(text->find("block_end"), std::string::npos);
  EXPECT_EQ(text->find("blocks = 0;"), std::string::npos);
  EXPECT_NE(text->find("for (uint back_iter = 0u; back_iter < 64u; back_iter++) {"),
            std::string::npos);
  EXPECT_NE(text->find("((g_flags.x & 1u) != 0u)"), std::string::npos);

  // Two backward jumps stay on the dispatcher; the vertex program, plain, needs no stack.
  const auto dispatched = geometry_text(
      PASS_ON, "top: setemit 0, prim\nemit\njmpc x, top\njmpc y, top\nend\n", {.slots = 3});
  ASSERT_TRUE(dispatched) << dispatched.error();
  // Each count is 1 although two programs share the shader: the vertex program is written without
  // a dispatcher, and its runs do not reset a stack they do not use.
  EXPECT_EQ(count_of(*dispatched, "switch (pc)"), 1U);
  EXPECT_EQ(count_of(*dispatched, "uint block_end[16];"), 1U);
  EXPECT_EQ(count_of(*dispatched, "blocks = 0;"), 1U);
  // The single reset has to stand in front of the geometry run, not a vertex run.
  EXPECT_NE(dispatched->find("    blocks = 0;\n    fill_chosen();\n"), std::string::npos);
  EXPECT_EQ(shader_problems(std::vector<std::string>{*text, *dispatched}),
            (std::vector<std::string>{"", ""}));
}

// Each call to differs() changes one field of a fresh copy and expects both the comparison and the
// hash to notice. A field left out of equality would make two different layouts look alike, and
// any cache keyed by them could return the wrong shader.
TEST(GlslTranslateGeometry, LayoutsCompareAndHashFieldByField) {
  const GeometryLayout base{.per_vertex = 2, .per_invocation = 4, .input_map = 0x10, .slots = 6};
  GeometryLayout other = base;
  EXPECT_EQ(other, base);
  EXPECT_EQ(other.hash(), base.hash());
  const auto differs = [&](auto change) {
    GeometryLayout changed = base;
    change(changed);
    EXPECT_NE(changed, base);
    EXPECT_NE(changed.hash(), base.hash());
  };
  differs([](GeometryLayout& l) { l.per_vertex = 3; });
  differs([](GeometryLayout& l) { l.per_invocation = 5; });
  differs([](GeometryLayout& l) { l.vertex_mask = 1; });
  // This holds the same digits as 0x10 in another order, so a hash that merely added up the digits
  // would fail.
  differs([](GeometryLayout& l) { l.input_map = 0x01; });
  // A fixed pair of zeros must still differ from having no pair at all, since its presence alone
  // selects the other way of handing attributes on.
  differs([](GeometryLayout& l) { l.fixed = std::array<std::uint32_t, 2>{0, 0}; });
  differs([](GeometryLayout& l) { l.slots = 9; });
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
