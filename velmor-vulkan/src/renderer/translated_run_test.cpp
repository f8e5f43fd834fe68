// Translated vertex shaders on lavapipe: the epilogue's placement of the position, the output
// defaults, the fetch of every attribute form and the zero-times-infinity guard.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "testing/shader_asm/shader_asm.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/testing/renderer/translated_run_test_support.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;
using TranslatedRun = velmor::testing::vulkan::VulkanTest;
using velmor::testing::glsl::attribute;
using velmor::testing::glsl::ComponentType;

// Runs small assembled programs through the translator and a VertexRunner and compares each shaded
// vertex with literal numbers, in the last test with the interpreter's outputs as well. A test
// gets its unit and decoded program from loaded, feeds either one Registers per vertex or raw
// attribute bytes, and reads the shaded vertices back in input order. An ASSERT stands before each
// dereference of a result, because a failed one leaves the test at that point. EXPECT checks carry
// on, so one run reports each mismatch. Every test creates its own runner, and none depends on
// another.
constexpr float INF = std::numeric_limits<float>::infinity();
// A slot left at this value gets its output's default, which is not zero everywhere: the semantics
// test expects 1 in color[3] and in texcoord2[2].
constexpr std::uint32_t MISSING = 0xFFFFFFFF;
constexpr std::uint32_t ZERO_SEMANTIC = 0xFFFFFFFE;

struct Loaded {
  gpu::shader::ShaderUnit unit;
  gpu::shader::Program program;
};

// Decoding reads the unit, so the source has to be loaded into it first. The two stay together
// because run_translated and run_interpreted take both.
std::unique_ptr<Loaded> loaded(std::string_view source) {
  auto l = std::make_unique<Loaded>();
  sa::load(l->unit, sa::assemble_or_die(source));
  l->program = gpu::shader::Program::decode(l->unit);
  return l;
}

// Each case is one vertex whose v0 is copied to o0, so shaded vertex i belongs to case i. The
// expected z has the input's sign flipped, while depth is z / w before the flip: z 0.5 with w 1
// gives -0.5 and depth 0.5. In the -1.000005 case z goes to -w, -2, which gives 2 and depth -1.
TEST_F(TranslatedRun, EpiloguePlacesThePositionAsTheConsoleDoes) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  const auto l = loaded("mov o0, v0\nend");
  struct Case {
    const char* name;
    gpu::shader::Vec4 position;
    gpu::shader::Vec4 expected;  // gl_Position
    float depth;
  };
  // A viewport of one pixel at the origin: window = x / w * 0.5 + 0.5.
  const Case cases[] = {
      // Windows 0.03125 and 0.09375, half a sixteenth each, round to even: 0.0 and 0.125.
      {"halves to even", {-0.9375F, -0.8125F, 0.5F, 1.0F}, {-1.0F, -0.75F, -0.5F, 1.0F}, 0.5F},
      {"w of 1e-5 is not snapped",
       {0.3e-5F, -0.7e-5F, 0.5e-5F, 1e-5F},
       {0.3e-5F, -0.7e-5F, -0.5e-5F, 1e-5F},
       0.5F},
      {"z/w of 5e-9 goes to 0", {0.0F, 0.0F, 5e-9F, 1.0F}, {0.0F, 0.0F, 0.0F, 1.0F}, 0.0F},
      {"z/w of -1.000005 goes to -w",
       {0.0F, 0.0F, -2.00001F, 2.0F},
       {0.0F, 0.0F, 2.0F, 2.0F},
       -1.0F},
      {"w of 0 fails both z tests", {0.5F, 0.5F, 0.25F, 0.0F}, {0.5F, 0.5F, -0.25F, 0.0F}, INF},
  };
  std::vector<gpu::shader::Registers> inputs;
  for (const Case& c : cases) inputs.push_back(gpu::shader::Registers{c.position});
  const auto semantics = identity_semantics();
  const auto text = translate(l->program, 0, semantics);
  ASSERT_TRUE(text) << text.error();
  Shading shading;
  // Snapping happens in window units, so the expected x and y hold for this viewport only. The
  // snapped window 0.125 goes back to (0.125 - 0.5) * 2 = -0.75. With w 1e-5, x / w is 0.3 and the
  // window 0.65, which a snap to sixteenths would move to 0.625.
  shading.viewport = {0.0F, 0.0F, 1.0F, 1.0F};
  shading.semantics = semantics;
  const auto bytes = velmor::testing::glsl::float_inputs(shading, inputs);
  const auto shaded = runner->run(*text, shading, bytes, static_cast<std::uint32_t>(inputs.size()));
  ASSERT_TRUE(shaded) << shaded.error();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Floats compare by value here, so a -0.0 from negating a zero z still equals the expected
    // 0.0.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ((*shaded)[i].position[k], cases[i].expected[k]);
    EXPECT_EQ((*shaded)[i].depth, cases[i].depth);
  }
}

// A semantic names a component as register * 4 + component, so 5 is o1.y and 64 is the first
// number past 16 registers. Slots 4 to 7 feed color: 0 from ZERO_SEMANTIC, 20 from o1.y, 0 from
// 64, and the default 1 for slot 7, which stays MISSING. Slot 18 feeds view[0].
TEST_F(TranslatedRun, SemanticsPlaceOutputsAndDefaultsFillTheRest) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  const auto l = loaded("mov o1, v1\nend");
  std::array<std::uint32_t, gpu::shader::SEMANTICS> semantics;
  semantics.fill(MISSING);
  semantics[4] = ZERO_SEMANTIC;
  semantics[5] = 5;   // o1.y
  semantics[6] = 64;  // past the registers: zero
  semantics[18] = 7;  // o1.w
  // No slot names o1.x or o1.z, so a 10 or a 30 in the results would mean that a wrong component
  // was picked.
  const std::vector<gpu::shader::Registers> inputs{
      gpu::shader::Registers{gpu::shader::Vec4{}, gpu::shader::Vec4{10.0F, 20.0F, 30.0F, 40.0F}}};
  const auto shaded = run_translated(*runner, l->unit, l->program, inputs, semantics);
  ASSERT_TRUE(shaded) << shaded.error();
  const ShadedVertex& v = shaded->at(0);
  EXPECT_EQ(v.color, (gpu::shader::Vec4{0.0F, 20.0F, 0.0F, 1.0F}));
  EXPECT_EQ(v.texcoords01, (gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 0.0F}));
  EXPECT_EQ(v.texcoord2, (std::array<float, 3>{0.0F, 0.0F, 1.0F}));
  EXPECT_EQ(v.quaternion, (gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 0.0F}));
  EXPECT_EQ(v.view, (std::array<float, 3>{40.0F, 0.0F, 0.0F}));
  EXPECT_EQ(v.position, (gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 0.0F}));
}

// r0 is a temporary, so the outputs keep their initial zeros. color[3] is 0 here and not the 1 of
// a MISSING slot, because its semantic does name a register, one that was never written.
TEST_F(TranslatedRun, AProgramWritingNoOutputLeavesThemZero) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  const auto l = loaded("mov r0, v0\nend");
  const std::vector<gpu::shader::Registers> inputs{
      gpu::shader::Registers{gpu::shader::Vec4{1.0F, 2.0F, 3.0F, 4.0F}}};
  const auto shaded = run_translated(*runner, l->unit, l->program, inputs);
  ASSERT_TRUE(shaded) << shaded.error();
  const ShadedVertex& v = shaded->at(0);
  EXPECT_EQ(v.position, (gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 0.0F}));
  EXPECT_EQ(v.color, (gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 0.0F}));
  for (const gpu::shader::Vec4& o : v.outputs)
    EXPECT_EQ(o, (gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 0.0F}));
}

// Copies the word in the host's byte order, low byte first on a little-endian machine, which the
// byte layouts below rely on. The caller keeps at + 4 within the buffer.
void put_word(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t word) {
  std::memcpy(bytes.data() + at, &word, 4);
}

// The component count decides where a register's values come from: that many from the buffer, the
// rest from the register's defaults. v0 has count 0 and is all defaults; v1 has count 2 and takes
// only z and w from them, 301 and 401.
TEST_F(TranslatedRun, AttributesAreFetchedInEveryForm) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  const auto l = loaded(R"(
    mov o0, v0
    mov o1, v1
    mov o2, v2
    mov o3, v3
    mov o4, v4
    mov o5, v5
    end
  )");
  const auto text = translate(l->program, 0, identity_semantics());
  ASSERT_TRUE(text) << text.error();
  Shading shading;
  for (std::size_t r = 0; r < 16; ++r) {
    const auto f = static_cast<float>(r);
    // Each register and component has a value of its own, so a default taken from the wrong place
    // shows: 304 can only be v4.z.
    shading.defaults[r] = {100.0F + f, 200.0F + f, 300.0F + f, 400.0F + f};
  }
  // Two vertices 64 bytes apart; each register's bytes at its own offset within a vertex.
  constexpr std::uint32_t STRIDE = 64;
  std::vector<std::uint8_t> bytes(2 * STRIDE);
  shading.attributes[0] = attribute(0, STRIDE, 0, ComponentType::Float, 0);
  shading.attributes[1] = attribute(0, STRIDE, 0, ComponentType::Float, 2);
  shading.attributes[2] = attribute(8, STRIDE, 0, ComponentType::Byte, 4);
  shading.attributes[3] = attribute(12, STRIDE, 0, ComponentType::UnsignedByte, 3);
  // A 16-bit component at byte 19: it spans the words at 16 and 20.
  shading.attributes[4] = attribute(16, STRIDE, 3, ComponentType::Short, 2);
  shading.attributes[5] = attribute(24, STRIDE, 0, ComponentType::Float, 4);
  for (std::size_t v = 0; v < 2; ++v) {
    const std::size_t base = v * STRIDE;
    // The second vertex holds different values, so a fetch that ignored the stride would fail.
    const float sign = v == 0 ? 1.0F : -1.0F;
    put_word(bytes, base + 0, std::bit_cast<std::uint32_t>(1.5F * sign));
    put_word(bytes, base + 4, std::bit_cast<std::uint32_t>(-2.25F * sign));
    // Low byte first, 0x01FF7F80 is 80 7F FF 01, which as signed bytes reads -128, 127, -1, 1.
    put_word(bytes, base + 8, v == 0 ? 0x01FF7F80U : 0x00000000U);
    put_word(bytes, base + 12, v == 0 ? 0x0000FF80U : 0x00000101U);
    // Bytes 19-22: 0x8000 (-32768) then 0x1234.
    put_word(bytes, base + 16, v == 0 ? 0x00000000U : 0xFF000000U);
    // For the second vertex bytes 19 to 22 are FF 7F 7F FF: 0x7FFF is 32767 and 0xFF7F is -129, so
    // both the joining across words and the sign extension are tested.
    put_word(bytes, base + 20, v == 0 ? 0x00123480U : 0x00FF7F7FU);
    for (std::size_t k = 0; k < 4; ++k) {
      put_word(bytes, base + 24 + 4 * k,
               std::bit_cast<std::uint32_t>(sign * static_cast<float>(k + 1) * 0.5F));
    }
  }
  const auto shaded = runner->run(*text, shading, bytes, 2);
  ASSERT_TRUE(shaded) << shaded.error();
  const gpu::shader::Vec4 expected[2][6] = {
      {{100.0F, 200.0F, 300.0F, 400.0F},
       {1.5F, -2.25F, 301.0F, 401.0F},
       {-128.0F, 127.0F, -1.0F, 1.0F},
       {128.0F, 255.0F, 0.0F, 403.0F},
       {-32768.0F, 4660.0F, 304.0F, 404.0F},
       {0.5F, 1.0F, 1.5F, 2.0F}},
      {{100.0F, 200.0F, 300.0F, 400.0F},
       {-1.5F, 2.25F, 301.0F, 401.0F},
       {0.0F, 0.0F, 0.0F, 0.0F},
       {1.0F, 1.0F, 0.0F, 403.0F},
       {32767.0F, -129.0F, 304.0F, 404.0F},
       {-0.5F, -1.0F, -1.5F, -2.0F}},
  };
  for (std::size_t v = 0; v < 2; ++v) {
    for (std::size_t r = 0; r < 6; ++r) {
      EXPECT_EQ((*shaded)[v].outputs[r], expected[v][r]) << "vertex " << v << " v" << r;
    }
  }
}

// IEEE arithmetic makes zero times infinity NaN, and one such product would spoil a whole dp3 or
// dp4 sum. The last mul swaps the operands, so the guard has to work with the infinity on either
// side.
TEST_F(TranslatedRun, ZeroTimesInfinityIsZeroInEveryProduct) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  const auto l = loaded(R"(
    mul o0, v0, v1
    dp3 o1, v0, v1
    dp4 o2, v0, v1
    dst o3, v0, v1
    mad o4, v0, v1, v2
    mul o5, v1, v0
    end
  )");
  const std::vector<gpu::shader::Registers> inputs{gpu::shader::Registers{
      gpu::shader::Vec4{0.0F, -0.0F, 0.0F, 0.0F}, gpu::shader::Vec4{INF, INF, -INF, INF},
      gpu::shader::Vec4{1.0F, 2.0F, 3.0F, 4.0F}}};
  const auto shaded = run_translated(*runner, l->unit, l->program, inputs);
  ASSERT_TRUE(shaded) << shaded.error();
  const auto expected = run_interpreted(l->unit, l->program, inputs);
  EXPECT_EQ(output_differences(expected, *shaded), "");
  // Agreement with the interpreter alone could also come from both giving NaN; the literal zeros
  // rule that out.
  EXPECT_EQ(shaded->at(0).outputs[0], (gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 0.0F}));
  EXPECT_EQ(shaded->at(0).outputs[2], (gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 0.0F}));
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
