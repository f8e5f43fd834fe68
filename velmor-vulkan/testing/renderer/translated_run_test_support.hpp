// Translated programs run on lavapipe beside the scalar interpreter, compared bit for bit.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velmor-gpu/src/shader/glsl/translate.hpp"
#include "velmor-gpu/src/shader/glsl/translator.hpp"
#include "velmor-gpu/src/shader/interpreter.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/testing/renderer/vertex_runner.hpp"

namespace velmor::gpu::shader::glsl {

using testing::glsl::ShadedVertex;
using testing::glsl::Shading;
using testing::glsl::VertexRunner;

// Semantics index i names output register i / 4, component i % 4.
inline std::array<std::uint32_t, gpu::shader::SEMANTICS> identity_semantics() {
  std::array<std::uint32_t, gpu::shader::SEMANTICS> s{};
  for (std::uint32_t i = 0; i < gpu::shader::SEMANTICS; ++i) s[i] = i;
  return s;
}

// How flow is translated: as `translate` chooses, always on the dispatcher, or structured
// (an error when the program's flow does not nest).
enum class Form : std::uint8_t { Chosen, Dispatcher, Structured };

inline base::Result<std::string, std::string> translated_as(
    const gpu::shader::Program& program, std::uint32_t entry,
    const std::array<std::uint32_t, gpu::shader::SEMANTICS>& semantics, Form form) {
  if (form == Form::Chosen) return translate(program, entry, semantics);
  auto t = gpu::shader::glsl::Translator::create(program, entry);
  if (!t) return std::unexpected(t.error());
  if (form == Form::Dispatcher) {
    t->structure = false;
  } else {
    std::string body;
    if (auto tried = t->structured(body); !tried) return std::unexpected(tried.error());
  }
  return t->shader(semantics);
}

// The unit's program translated and drawn over `inputs`, its uniforms staged.
inline base::Result<std::vector<ShadedVertex>, std::string> run_translated(
    VertexRunner& runner, const gpu::shader::ShaderUnit& unit, const gpu::shader::Program& program,
    std::span<const gpu::shader::Registers> inputs,
    const std::array<std::uint32_t, gpu::shader::SEMANTICS>& semantics = identity_semantics(),
    Form form = Form::Chosen) {
  const auto text = translated_as(program, unit.entry_point, semantics, form);
  if (!text) return std::unexpected("not translated: " + text.error());
  Shading shading;
  shading.take_uniforms(unit);
  shading.semantics = semantics;
  const auto bytes = testing::glsl::float_inputs(shading, inputs);
  return runner.run(*text, shading, bytes, static_cast<std::uint32_t>(inputs.size()));
}

inline std::vector<gpu::shader::Registers> run_interpreted(
    const gpu::shader::ShaderUnit& unit, const gpu::shader::Program& program,
    std::span<const gpu::shader::Registers> inputs) {
  std::vector<gpu::shader::Registers> out;
  gpu::shader::ShaderState s;
  for (const gpu::shader::Registers& in : inputs) {
    s.input = in;
    execute(unit, program, s);
    out.push_back(s.output);
  }
  return out;
}

// How two floats must agree: every bit, or every bit unless both are NaN. Which NaN an operation
// on two NaNs gives follows the operand order the host GPU's compiler picks, so two shaders it
// compiles apart may give NaNs of either sign.
enum class Bits : std::uint8_t { All, AnyNan };

inline bool same_float(float a, float b, Bits bits = Bits::All) {
  if (bits == Bits::AnyNan && std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// "vertex 3 o1.y: 0x3F800000 against 0x00000000" for each component whose bits differ, empty
// when all agree.
inline std::string output_differences(std::span<const gpu::shader::Registers> expected,
                                      std::span<const ShadedVertex> got, Bits bits = Bits::All) {
  std::string out;
  for (std::size_t v = 0; v < expected.size() && v < got.size(); ++v) {
    for (std::size_t r = 0; r < 16; ++r) {
      for (std::size_t c = 0; c < 4; ++c) {
        const auto want = std::bit_cast<std::uint32_t>(expected[v][r][c]);
        const auto have = std::bit_cast<std::uint32_t>(got[v].outputs[r][c]);
        if (!same_float(expected[v][r][c], got[v].outputs[r][c], bits)) {
          out += fmt::format("vertex {} o{}.{}: {:#010x} against {:#010x} ({} against {})\n", v, r,
                             "xyzw"[c], have, want, got[v].outputs[r][c], expected[v][r][c]);
        }
      }
    }
  }
  if (expected.size() != got.size()) {
    out += fmt::format("{} vertices against {}\n", got.size(), expected.size());
  }
  return out;
}

}  // namespace velmor::gpu::shader::glsl
