// Whole translated shaders: the interface, main and the placement of outputs, the refusals, and
// seeded programs held to the SPIR-V validator and the reference GLSL front end.
#include "velmor-gpu/src/shader/glsl/translate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/glsl/shader_checks.hpp"
#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/glsl/compile.hpp"
#include "velmor-gpu/src/shader/glsl/shader_text.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;
using velmor::testing::glsl::shader_problems;
using Semantics = std::array<std::uint32_t, SEMANTICS>;

Program translate_program(std::string_view source, std::uint32_t entry = 0) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source), entry);
  return Program::decode(unit);
}

Semantics all_absent() {
  Semantics s;
  s.fill(SEMANTIC_ABSENT);
  return s;
}

// Position o0, colour o1, texture coordinates o2.xy o2.zw o3.xy, quaternion o4, view o5.xyz.
Semantics usual_layout() {
  Semantics s = all_absent();
  for (std::uint32_t i = 0; i < 8; ++i) s[i] = i;
  for (std::uint32_t i = 8; i < 14; ++i) s[i] = i;
  for (std::uint32_t i = 14; i < 21; ++i) s[i] = i + 2;
  return s;
}

std::string translated(std::string_view source, const Semantics& semantics = usual_layout()) {
  auto text = translate(translate_program(source), 0, semantics);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// The instructions of a SPIR-V module after its five header words: (opcode, operands).
std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> spirv_instructions(
    const std::vector<std::uint32_t>& words) {
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> out;
  for (std::size_t at = 5; at < words.size();) {
    const std::uint32_t count = words[at] >> 16;
    if (count == 0 || at + count > words.size()) break;
    out.emplace_back(
        words[at] & 0xFFFFU,
        std::vector<std::uint32_t>(words.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                   words.begin() + static_cast<std::ptrdiff_t>(at + count)));
    at += count;
  }
  return out;
}

TEST(GlslShader, SemanticsPickRegistersDefaultsAndZeros) {
  EXPECT_EQ(semantic(4294967295U, "1.0"), "1.0");
  EXPECT_EQ(semantic(4294967295U, "0.0"), "0.0");
  EXPECT_EQ(semantic(4294967294U, "1.0"), "0.0");
  EXPECT_EQ(semantic(64, "1.0"), "0.0");
  EXPECT_EQ(semantic(5, "1.0"), "outputs[1].y");
  EXPECT_EQ(semantic(63, "1.0"), "outputs[15].w");

  const std::string absent = translated("mov o0, v0\nend\n", all_absent());
  EXPECT_NE(absent.find("    vec4 position = vec4(0.0, 0.0, 0.0, 0.0);\n"), std::string::npos);
  EXPECT_NE(absent.find("    out_color = vec4(1.0, 1.0, 1.0, 1.0);\n"), std::string::npos);
  EXPECT_NE(absent.find("    out_texcoords01 = vec4(0.0, 0.0, 0.0, 0.0);\n"), std::string::npos);
  // The third coordinate of out_texcoord2 defaults to 1.0.
  EXPECT_NE(absent.find("    out_texcoord2 = vec3(0.0, 0.0, 1.0);\n"), std::string::npos);
  EXPECT_NE(absent.find("    out_quaternion = vec4(0.0, 0.0, 0.0, 0.0);\n"), std::string::npos);
  EXPECT_NE(absent.find("    out_view = vec3(0.0, 0.0, 0.0);\n"), std::string::npos);
  EXPECT_EQ(shader_problems(absent), "");
}

TEST(GlslShader, MainPlacesOutputsBySemantics) {
  Semantics s = usual_layout();
  s[7] = SEMANTIC_PAST_ENABLED;
  s[21] = 6;
  s[22] = 0;  // not read
  const std::string text = translated("mov o0, v0\nend\n", s);
  const std::string main = text.substr(text.find("void main() {"));
  EXPECT_EQ(main, std::string("void main() {\n"
                              "    vertex_index = uint(gl_VertexIndex);\n") +
                      std::string(RESET) +
                      "    run();\n"
                      "    vec4 position = vec4(outputs[0].x, outputs[0].y, outputs[0].z, "
                      "outputs[0].w);\n" +
                      std::string(EPILOGUE) +
                      "    out_color = vec4(outputs[1].x, outputs[1].y, outputs[1].z, 0.0);\n"
                      "    out_texcoords01 = vec4(outputs[2].x, outputs[2].y, outputs[2].z, "
                      "outputs[2].w);\n"
                      "    out_texcoord2 = vec3(outputs[3].x, outputs[3].y, outputs[1].z);\n"
                      "    out_depth = position.z / position.w * depth_map.x + depth_map.y;\n"
                      "    out_quaternion = vec4(outputs[4].x, outputs[4].y, outputs[4].z, "
                      "outputs[4].w);\n"
                      "    out_view = vec3(outputs[5].x, outputs[5].y, outputs[5].z);\n"
                      "}\n");
  EXPECT_EQ(text.find(HEADER), 0U);
  EXPECT_NE(text.find("void run() {\n    vec4 v0 = input_register(0u);\n"), std::string::npos);
  EXPECT_EQ(shader_problems(text), "");

  // The block stack comes after the header, and main clears it. (A break with no loop open
  // keeps the program on the dispatcher.)
  const std::string flowing = translated("ifu b1, 2, 0\nbreak\nmov o0, v0\nend\n");
  EXPECT_EQ(flowing.find(BLOCKS), HEADER.size());
  EXPECT_NE(flowing.find(std::string(RESET) + "    blocks = 0;\n    run();\n"), std::string::npos);
  EXPECT_EQ(shader_problems(flowing), "");
}

TEST(GlslShader, InterfaceLayout) {
  EXPECT_EQ(HEADER.substr(0, 13), "#version 450\n");
  // Geometry translations insert their members by replacing exactly this text.
  const std::string_view block_end = "    vec4 defaults[16];\n};";
  ASSERT_NE(HEADER.find(block_end), std::string_view::npos);
  EXPECT_EQ(HEADER.find(block_end), HEADER.rfind(block_end));

  // Every member is read, so that the module keeps the block whole.
  const std::string text = translated(R"(
    mova a0.x, c1
    mov r0, c2[a0.x]
    loop i3, body
    body:
    add r0, c3, v0
    mov o0, r0
    end
  )");
  const auto words = compile(text);
  ASSERT_TRUE(words.has_value()) << words.error();
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> offsets;      // struct: member
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> decorations;  // id: kind
  for (const auto& [opcode, operands] : spirv_instructions(*words)) {
    if (opcode == 72 && operands.size() == 4 && operands[2] == 35) {  // OpMemberDecorate Offset
      offsets[operands[0]][operands[1]] = operands[3];
    }
    if (opcode == 71 && operands.size() == 3) decorations[operands[0]][operands[1]] = operands[2];
  }
  const std::map<std::uint32_t, std::uint32_t> shading{{0, 0},    {1, 1536}, {2, 1600}, {3, 1616},
                                                       {4, 1712}, {5, 1728}, {6, 1744}, {7, 2000}};
  const std::map<std::uint32_t, std::uint32_t> inputs{{0, 0}};
  int found = 0;
  for (const auto& [id, members] : offsets) found += members == shading ? 1 : 0;
  EXPECT_EQ(found, 1);
  // DescriptorSet (34) 0 with Binding (33) 8 and 7.
  std::vector<std::uint32_t> bindings;
  for (const auto& [id, kinds] : decorations) {
    if (kinds.contains(33) && kinds.contains(34) && kinds.at(34) == 0) {
      bindings.push_back(kinds.at(33));
    }
  }
  std::sort(bindings.begin(), bindings.end());
  EXPECT_EQ(bindings, (std::vector<std::uint32_t>{7, 8}));
}

TEST(GlslShader, ProductsKeepTheGuardUnlessFastMultiplyIsAsked) {
  if (std::getenv("VELMOR_FAST_MUL") != nullptr) GTEST_SKIP() << "runs without VELMOR_FAST_MUL";
  EXPECT_EQ(header(), HEADER);
  EXPECT_NE(HEADER.find("float multiply(float a, float b) {\n"
                        "    precise float product = a * b;\n"
                        "    return isnan(product) && !isnan(a) && !isnan(b) ? 0.0 : product;\n"
                        "}\n"),
            std::string_view::npos);
}

TEST(GlslFastMulCell, ProductsWithoutTheGuard) {
  if (std::getenv("VELMOR_FAST_MUL") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_FAST_MUL set";
  }
  const std::string_view fast = header();
  EXPECT_NE(fast.find("float multiply(float a, float b) {\n    return a * b;\n}\n"),
            std::string_view::npos);
  EXPECT_EQ(fast.find("isnan(product)"), std::string_view::npos);
  const std::string text = translated("mul o0, c0, v0\ndp4 o1, c1, v0\nend\n");
  EXPECT_EQ(text.find(fast), 0U);
  EXPECT_EQ(shader_problems(text), "");
}

TEST(GlslTranslate, RefusesRunningIntoZeroWords) {
  // The jump's target lies past the end: zero words, each an add, up to the end of memory.
  const Program p = translate_program("jmpu b0, 3\nmov o0, v0\nend\n");
  const auto text = translate(p, 0, usual_layout());
  ASSERT_FALSE(text.has_value());
  // 1 (the jump) + 2 (mov, end) + 4093 (3 to 4095).
  EXPECT_EQ(text.error(), "4096 reachable instructions, more than 1024");

  std::string source;
  for (int n = 0; n < 20; ++n) source += fmt::format("callc x, {}, {}\n", n + 1, 199 - n);
  source += "end\n";
  const auto many = translate(translate_program(source), 0, usual_layout());
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error(), "its flow goes more than 65536 ways");

  // Exactly at the limit a program still translates.
  std::string longest;
  for (int n = 0; n < 1023; ++n) longest += "add r0, c0, r0\n";
  longest += "end\n";
  const auto at_limit = translate(translate_program(longest), 0, usual_layout());
  EXPECT_TRUE(at_limit.has_value());
  const auto past = translate(translate_program("add r0, c0, r0\n" + longest), 0, usual_layout());
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error(), "1025 reachable instructions, more than 1024");
}

TEST(GlslTranslate, HandWrittenProgramsPassTheChecks) {
  const std::string_view programs[] = {
      // Calls, ifs on bools and conditions, nested loops with breaks, jumps both ways.
      R"(
        mova a0.xy, v1
        callu b2, sub, sub_end
        ifc x||!y, else_part, after
        mov o1, c4[a0.y]
        else_part:
        loop i0, outer_last
        loop i1, inner_last
        add r2, c10[aL], r2
        breakc x&&y
        inner_last:
        mad r3, r2, v0, r3
        outer_last:
        cmp r3, r2, le, gt
        after:
        jmpc !x, skip
        litp o2, r3
        skip:
        dp4 o0.x, c0, v0
        dp4 o0.y, c1, v0
        dp4 o0.z, c2, v0
        dp4 o0.w, c3, v0
        end
        sub:
        ex2 r4, -v2.wzyx
        lg2 o3.y, r4
        sub_end:
      )",
      // A break with no loop open, and an if whose body would end before it starts.
      R"(
        break
        ifc x, 0, 1
        rsq o0, v0
        end
      )",
      // Every other arithmetic operation once, and unpacked inputs.
      R"(
        dph r0, v0, c1
        dst r1, r0, c2
        sge r2, r1, v3
        slt r3, c4, r2
        flr r4, r3
        min r5, r4, v1
        max r6, r5, v1
        rcp r7, r6
        mul o0.xzw, r7, v2
        madi o1, v2, r7, c9
        nop
        end
      )",
  };
  for (const std::string_view source : programs) {
    const std::string text = translated(source);
    EXPECT_EQ(shader_problems(text), "") << text;
  }
}

// Seeded programs of the test generator, half with flow: each translates (or is refused for its
// length) and the text passes the compiler, the SPIR-V validator and the reference front end.
TEST(GlslSeededPrograms, PassTheChecks) {
  constexpr int PROGRAMS = 300;
  int translated_count = 0;
  std::vector<std::string> texts;
  std::vector<int> seeds;
  std::vector<std::string> sources;
  for (int seed = 0; seed < PROGRAMS; ++seed) {
    std::mt19937_64 rng(0x6c736c67U + static_cast<std::uint64_t>(seed));
    sa::RandomProgramOptions options;
    options.flow = seed % 2 == 0;
    options.statements = 8 + seed % 24;
    const std::string source = sa::random_program(rng, options);
    Semantics s = usual_layout();
    // Now and then a component past the enabled registers, or none at all.
    for (std::uint32_t& v : s) {
      const auto pick = rng() % 10;
      if (pick == 0) v = SEMANTIC_PAST_ENABLED;
      if (pick == 1) v = SEMANTIC_ABSENT;
    }
    const auto text = translate(translate_program(source), 0, s);
    if (!text) {
      EXPECT_NE(text.error().find("reachable instructions, more than 1024"), std::string::npos)
          << "seed " << seed << ": " << text.error();
      continue;
    }
    ++translated_count;
    texts.push_back(*text);
    seeds.push_back(seed);
    sources.push_back(source);
  }
  EXPECT_GT(translated_count, PROGRAMS * 9 / 10);
  const std::vector<std::string> problems = shader_problems(texts);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(problems[i], "") << "seed " << seeds[i] << "\n" << sources[i] << "\n" << texts[i];
  }
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
