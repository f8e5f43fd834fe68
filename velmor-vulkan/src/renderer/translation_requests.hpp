// The two translations the shader compilers run for the draw path, a vertex program alone and a
// geometry pair, and what comes back of them; done on whichever thread takes the request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/shader/glsl/geometry_layout.hpp"
#include "velmor-vulkan/src/renderer/program_key.hpp"

namespace velmor::gpu::shader {
class Program;
}

namespace velmor::vulkan::renderer {

inline constexpr std::string_view TRANSLATION_PANICKED = "the translation panicked";

// A vertex program from the key's entry point with the key's semantics.
struct TranslateVertex {
  std::shared_ptr<const gpu::shader::Program> program;
  ProgramKey key;
  std::optional<std::filesystem::path> folder;  // where it is kept; none: not kept
};

// A vertex program (from the key's entry point) and a geometry program joined in one vertex
// shader; the key's semantics place the geometry program's outputs.
struct TranslateGeometry {
  std::shared_ptr<const gpu::shader::Program> vertex;
  std::shared_ptr<const gpu::shader::Program> geometry;
  gpu::shader::glsl::GeometryLayout layout;
  std::uint32_t geometry_entry = 0;
  ProgramKey key;
  std::optional<std::filesystem::path> folder;
};

using TranslationRequest = std::variant<TranslateVertex, TranslateGeometry>;

struct TranslatedCode {
  std::vector<std::uint32_t> words;
  std::string glsl;
};

// Never a new pipeline for the pipeline cache.
struct TranslationResult {
  ProgramKey key;
  base::Result<TranslatedCode, std::string> code;
};

// Translated (under a guard: a failure inside the translator is TRANSLATION_PANICKED), dumped
// where VELMOR_DUMP_GLSL says, compiled to SPIR-V and kept in the request's folder.
[[nodiscard]] TranslationResult translate_vertex(const TranslateVertex& request);
// The same without a dump.
[[nodiscard]] TranslationResult translate_geometry_pair(const TranslateGeometry& request);
[[nodiscard]] TranslationResult run_translation(const TranslationRequest& request);

}  // namespace velmor::vulkan::renderer
