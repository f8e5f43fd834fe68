// The interpreting vertex shader run on lavapipe over a unit's program, beside translations.
#pragma once

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-base/src/switches.hpp"
#include "velmor-vulkan/testing/renderer/translated_run_test_support.hpp"

extern const std::uint8_t velmor_shader_shade_vert_text[];
extern const std::size_t velmor_shader_shade_vert_text_size;

namespace velmor::gpu::shader::glsl {

inline std::string_view shade_vert_text() {
  return {reinterpret_cast<const char*>(velmor_shader_shade_vert_text),
          velmor_shader_shade_vert_text_size};
}

// The program block as the renderer stages it: 4096 program words, then 128 descriptor words.
inline std::vector<std::uint8_t> program_block(const gpu::shader::ShaderUnit& unit) {
  std::vector<std::uint8_t> bytes(4 * (gpu::shader::PROGRAM_SIZE + gpu::shader::DESCRIPTOR_SIZE));
  std::memcpy(bytes.data(), unit.program.data(), 4 * gpu::shader::PROGRAM_SIZE);
  std::memcpy(bytes.data() + 4 * gpu::shader::PROGRAM_SIZE, unit.descriptors.data(),
              4 * gpu::shader::DESCRIPTOR_SIZE);
  return bytes;
}

// The suites named ...Optimised run with LLVM's optimising passes, as the program has lavapipe
// compile its shaders: there a pick between sources may compile to a select in one shader and
// to a max instruction in the other. The other suites run without them (GALLIVM_PERF=nopt).
inline void expect_optimised_shaders() {
  const auto perf = base::env_text("GALLIVM_PERF");
  EXPECT_TRUE(!perf || perf->find("nopt") == std::string::npos)
      << "GALLIVM_PERF=" << perf.value_or("");
}

// The unit's program interpreted by the shader over `inputs`, every register packed as floats.
inline base::Result<std::vector<ShadedVertex>, std::string> run_interpreting(
    VertexRunner& runner, const gpu::shader::ShaderUnit& unit,
    std::span<const gpu::shader::Registers> inputs,
    const std::array<std::uint32_t, gpu::shader::SEMANTICS>& semantics = identity_semantics()) {
  Shading shading;
  shading.take_uniforms(unit);
  shading.semantics = semantics;
  const auto bytes = testing::glsl::float_inputs(shading, inputs);
  const auto block = shading.bytes();
  return runner.run_with_program(shade_vert_text(), program_block(unit), block, bytes,
                                 static_cast<std::uint32_t>(inputs.size()));
}

// Every output of the interface and every output register, bit for bit.
inline std::string shaded_differences(std::span<const ShadedVertex> expected,
                                      std::span<const ShadedVertex> got, Bits bits = Bits::All) {
  std::string out;
  const auto same = [bits](std::span<const float> a, std::span<const float> b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_float(a[i], b[i], bits)) return false;
    }
    return true;
  };
  for (std::size_t v = 0; v < expected.size() && v < got.size(); ++v) {
    const ShadedVertex& e = expected[v];
    const ShadedVertex& g = got[v];
    const std::pair<const char*, bool> checks[] = {
        {"position", same(e.position, g.position)},
        {"colour", same(e.color, g.color)},
        {"texture coordinates 0 and 1", same(e.texcoords01, g.texcoords01)},
        {"texture coordinate 2", same(e.texcoord2, g.texcoord2)},
        {"depth", same({&e.depth, 1}, {&g.depth, 1})},
        {"quaternion", same(e.quaternion, g.quaternion)},
        {"view", same(e.view, g.view)}};
    for (const auto& [name, equal] : checks) {
      if (!equal) out += fmt::format("vertex {}: {} differs\n", v, name);
    }
  }
  std::vector<gpu::shader::Registers> registers;
  for (const ShadedVertex& e : expected) registers.push_back(e.outputs);
  return out + output_differences(registers, got, bits);
}

}  // namespace velmor::gpu::shader::glsl
