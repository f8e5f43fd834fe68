// The per-draw choice of a translated or interpreted vertex stage, and translation results
// taken in.
#include "velmor-vulkan/src/renderer/translated_programs.hpp"

#include "velmor-gpu/src/shader/glsl/programs_log.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"
#include "velmor-vulkan/src/renderer/program_modules.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Picks the vertex stage of each draw and takes in translation results as they arrive. A draw's
// raw key is tried against a one-entry cache, then mapped to a program key that finds the entry in
// the translation map. A key met for the first time either sends a request and waits as Pending,
// or becomes Interpreted at once. Results come back through apply, which makes the entry
// Translated or Interpreted. The caches hold copies of entries, so whatever changes an existing
// entry must drop both caches, or draws would keep using the old state.
Translation translated_to(VkShaderModule module) {
  return {.state = TranslationState::Translated,
          .program = std::make_shared<const gpu::TranslatedProgram>(
              gpu::TranslatedProgram{.key = module_handle(module)})};
}

}  // namespace

const ProgramKey& TranslatedPrograms::program_key_of(const ProgramKey& raw,
                                                     const std::function<ProgramKey()>& work_out) {
  // work_out runs only for a raw key not seen before, and its answer is kept. Several raw keys may
  // lead to one program key and so share one translation. The returned reference outlives later
  // insertions, since an unordered_map does not move its elements when it grows.
  auto found = program_map_.find(raw);
  if (found == program_map_.end()) found = program_map_.emplace(raw, work_out()).first;
  return found->second;
}

ProgramChoice TranslatedPrograms::vertex_program(const gpu::shader::ShaderUnit& unit,
                                                 const ProgramSemantics& semantics,
                                                 const TranslationSink& push) {
  const ProgramKey raw = raw_vertex_key(unit, semantics);
  if (!vertex_cache_ || vertex_cache_->raw != raw) {
    const ProgramKey key = program_key_of(raw, [&] { return vertex_program_key(unit, semantics); });
    auto entry = translations_.find(key);
    if (entry == translations_.end()) {
      if (unit.decoded) {
        // The Pending entry is what stops a second request: later draws with this key find it,
        // even after the cache has moved on to another program.
        entry = translations_.emplace(key, Translation{TranslationState::Pending, nullptr}).first;
        push(TranslateVertex{.program = unit.decoded, .key = key, .folder = folder_});
      } else {
        entry =
            translations_.emplace(key, Translation{TranslationState::Interpreted, nullptr}).first;
        gpu::shader::glsl::programs_log().debug(
            "program {:016X} from {} stays interpreted, it was not prepared", key.reach_hash,
            key.entry_point);
      }
    }
    // Copied after the lookup, so the cache also remembers Pending and Interpreted answers, not
    // just finished ones.
    vertex_cache_ = Cached{.raw = raw, .translation = entry->second};
  }
  const Translation& translation = vertex_cache_->translation;
  // Counted on cache hits too, so each vertex-only draw adds one. The walk over all entries in
  // program_counts is made only when count hands back a report.
  if (const auto draws = counters_.count(translation.state)) {
    log_shaded_draws(*draws, program_counts());
  }
  switch (translation.state) {
    case TranslationState::Pending:
      return {.stage = VertexStage::interpreted(), .pending = true};
    case TranslationState::Interpreted:
      return {.stage = VertexStage::interpreted(), .pending = false};
    // The one state whose entry has a program; the other two hold null and must return before the
    // dereference below.
    case TranslationState::Translated:
      break;
  }
  return {.stage = VertexStage::translated(translation.program->key), .pending = false};
}

Translation TranslatedPrograms::geometry_program(const gpu::shader::ShaderUnit& vertex,
                                                 const gpu::shader::ShaderUnit& geometry,
                                                 const gpu::shader::glsl::GeometryLayout& layout,
                                                 const ProgramSemantics& semantics,
                                                 const TranslationSink& push) {
  const ProgramKey raw = raw_geometry_key(vertex, geometry, layout, semantics);
  // Geometry draws have their own cache slot, so mixing them with vertex-only draws evicts
  // neither, and they return without touching the counters.
  if (geometry_cache_ && geometry_cache_->raw == raw) return geometry_cache_->translation;
  const ProgramKey key = program_key_of(
      raw, [&] { return geometry_program_key(vertex, geometry, layout, semantics); });
  auto entry = translations_.find(key);
  if (entry == translations_.end()) {
    // One translation covers the pair, so a single undecoded half is enough to make the whole pair
    // Interpreted.
    if (vertex.decoded && geometry.decoded) {
      entry = translations_.emplace(key, Translation{TranslationState::Pending, nullptr}).first;
      push(TranslateGeometry{.vertex = vertex.decoded,
                             .geometry = geometry.decoded,
                             .layout = layout,
                             .geometry_entry = geometry.entry_point,
                             .key = key,
                             .folder = folder_});
    } else {
      entry = translations_.emplace(key, Translation{TranslationState::Interpreted, nullptr}).first;
    }
  }
  geometry_cache_ = Cached{.raw = raw, .translation = entry->second};
  return entry->second;
}

void TranslatedPrograms::apply(const TranslationResult& result, ProgramModules& modules) {
  forget_cached();
  // Creates the entry if no draw has asked for this key, so a result is stored either way.
  Translation& entry = translations_[result.key];
  if (!result.code) {
    entry = Translation{TranslationState::Interpreted, nullptr};
    return;
  }
  const auto module = modules.module_for(result.code->glsl, result.code->words);
  if (!module) {
    hardware_log().warn("could not create a translated program's module, {}, interpreting it",
                        device::vk_result_name(module.error()));
    entry = Translation{TranslationState::Interpreted, nullptr};
    return;
  }
  // Ties the module back to a program key; when equal texts share a module, the key noted first
  // stays.
  modules.note_program(*module, result.key);
  entry = translated_to(*module);
}

void TranslatedPrograms::forget_cached() {
  vertex_cache_.reset();
  geometry_cache_.reset();
}

void TranslatedPrograms::interpret_module(VkShaderModule module) {
  forget_cached();
  // The whole map is scanned because several keys can hold the same module. The state is tested
  // first, as other entries have no program to read.
  for (auto& [key, translation] : translations_) {
    if (translation.state == TranslationState::Translated &&
        translation.program->key == module_handle(module)) {
      translation = Translation{TranslationState::Interpreted, nullptr};
    }
  }
}

void TranslatedPrograms::set_translated(const ProgramKey& key, VkShaderModule module) {
  forget_cached();
  translations_[key] = translated_to(module);
}

std::optional<VkShaderModule> TranslatedPrograms::translated_module(const ProgramKey& key) const {
  // An unknown key and one that is pending or interpreted give the same empty answer.
  const auto found = translations_.find(key);
  if (found == translations_.end() || found->second.state != TranslationState::Translated) {
    return std::nullopt;
  }
  return shader_module(found->second.program->key);
}

StateCounts TranslatedPrograms::program_counts() const {
  StateCounts counts;
  for (const auto& [key, translation] : translations_) {
    switch (translation.state) {
      case TranslationState::Pending:
        ++counts.pending;
        break;
      case TranslationState::Interpreted:
        ++counts.interpreted;
        break;
      case TranslationState::Translated:
        ++counts.translated;
        break;
    }
  }
  return counts;
}

}  // namespace velmor::vulkan::renderer
