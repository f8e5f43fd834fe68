// The renderer's translated programs: the per-draw choice, the requests handed to the
// compilers, and the programs of earlier runs made into modules at start.
#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/shader/glsl/geometry_layout.hpp"
#include "velmor-vulkan/src/renderer/key_lists.hpp"
#include "velmor-vulkan/src/renderer/program_keys.hpp"
#include "velmor-vulkan/src/renderer/program_read_back.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {

// The sink takes each request by value and moves whichever kind it holds into the matching
// submit_compile. It keeps a plain pointer to the renderer, so it must not be called after the
// renderer is gone.
TranslationSink VulkanRenderer::translation_sink() {
  return [this](TranslationRequest request) {
    std::visit([this](auto& r) { pipelines_->submit_compile(std::move(r)); }, request);
  };
}

ProgramChoice VulkanRenderer::program_for_draw(const gpu::GpuShadedVertices& draw) {
  // With translation off, the draw gets a default choice and nothing is requested.
  if (!traits_.translate_shaders) return {};
  return programs_->vertex_program(*draw.vertex_unit, draw.layout, translation_sink());
}

std::shared_ptr<const gpu::TranslatedProgram> VulkanRenderer::translated_program(
    const gpu::shader::ShaderUnit& vertex_unit, const gpu::shader::ShaderUnit& geometry_unit,
    const gpu::GeometryLayout& geometry, const gpu::OutputLayout& /*outputs*/) {
  if (!traits_.translate_shaders) return nullptr;
  // Finished results are taken first, so a program completed since the last draw can be used by
  // this one.
  pipelines_->drain_compile_results();
  // The geometry program's outputs place the pair's semantics.
  Translation t =
      programs_->geometry_program(vertex_unit, geometry_unit, translation_layout(geometry),
                                  geometry.outputs, translation_sink());
  // Every state other than Translated gives null, so the caller needs another way to draw.
  if (t.state != TranslationState::Translated) return nullptr;
  return std::move(t.program);
}

void VulkanRenderer::read_back_translations(std::vector<PipelineKey>& listed) {
  if (!traits_.translate_shaders || !traits_.gpu_shaders || !programs_->folder()) return;
  // This has to come before the key list: it makes the modules that the lookups below find.
  const ProgramReadBack read_back = read_back_programs(
      *programs_->folder(), gpu::raster::gpu_geometry(), *program_modules_, *programs_);
  std::size_t added = 0;
  for (const auto& [key, program] : read_translated_key_list(*cache_path_)) {
    const auto module = programs_->translated_module(program);
    // A key whose program has no module in this run is left out.
    if (!module) continue;
    PipelineKey translated = key;
    // A module handle holds for one run only, so the key gets the handle of the module just made.
    translated.vertex = VertexStage::translated(module_handle(*module));
    listed.push_back(translated);
    ++added;
  }
  log_read_back(read_back, added);
}

}  // namespace velmor::vulkan::renderer
