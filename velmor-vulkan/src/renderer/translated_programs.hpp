// Which vertex stage a GPU-shaded draw runs: its program's translation, asked for the first time
// the program is met and interpreted meanwhile. Keeps the map from raw keys to program keys,
// the translation map and a one-entry cache for vertex-only and for geometry draws, which every
// compile result empties. Lives on the draw thread.
#pragma once

#include <vulkan/vulkan_core.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "velmor-gpu/src/renderer_request.hpp"
#include "velmor-vulkan/src/renderer/pipeline_key.hpp"
#include "velmor-vulkan/src/renderer/program_key.hpp"
#include "velmor-vulkan/src/renderer/program_keys.hpp"
#include "velmor-vulkan/src/renderer/shaded_draw_counters.hpp"
#include "velmor-vulkan/src/renderer/translation_requests.hpp"

namespace velmor::vulkan::renderer {

class ProgramModules;

// One program key's entry; a translated one holds its module as the program's key.
struct Translation {
  TranslationState state = TranslationState::Pending;
  std::shared_ptr<const gpu::TranslatedProgram> program;
};

// `interpreted` (pending while a translation is under way) or `translated` with its module.
struct ProgramChoice {
  VertexStage stage = VertexStage::interpreted();
  bool pending = false;

  bool operator==(const ProgramChoice&) const = default;
};

// Where the requests for new translations go.
using TranslationSink = std::function<void(TranslationRequest)>;

class TranslatedPrograms {
 public:
  // `folder`: where translations are kept; none without a pipeline-cache path.
  explicit TranslatedPrograms(std::optional<std::filesystem::path> folder,
                              ShadedDrawCounters& counters = shaded_draw_counters())
      : folder_(std::move(folder)), counters_(counters) {}
  TranslatedPrograms(const TranslatedPrograms&) = delete;
  TranslatedPrograms& operator=(const TranslatedPrograms&) = delete;

  // A vertex-only draw's stage, counted. A new decoded program gets one TranslateVertex; one
  // that is not decoded stays interpreted.
  [[nodiscard]] ProgramChoice vertex_program(const gpu::shader::ShaderUnit& unit,
                                             const ProgramSemantics& semantics,
                                             const TranslationSink& push);
  // A geometry draw's translation; with both programs decoded a new pair gets one
  // TranslateGeometry, else it stays on the CPU.
  [[nodiscard]] Translation geometry_program(const gpu::shader::ShaderUnit& vertex,
                                             const gpu::shader::ShaderUnit& geometry,
                                             const gpu::shader::glsl::GeometryLayout& layout,
                                             const ProgramSemantics& semantics,
                                             const TranslationSink& push);

  // A finished translation: its module (shared by equal texts) or interpreted for good.
  void apply(const TranslationResult& result, ProgramModules& modules);
  // The next draw looks its program up again; after every compile result.
  void forget_cached();
  // The module's pipeline failed: its programs are interpreted from now on.
  void interpret_module(VkShaderModule module);
  // A program read back at start.
  void set_translated(const ProgramKey& key, VkShaderModule module);

  [[nodiscard]] std::optional<VkShaderModule> translated_module(const ProgramKey& key) const;
  // The translation map's entries by state.
  [[nodiscard]] StateCounts program_counts() const;
  [[nodiscard]] const auto& translations() const { return translations_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& folder() const { return folder_; }

 private:
  struct Cached {
    ProgramKey raw;
    Translation translation;
  };

  [[nodiscard]] const ProgramKey& program_key_of(const ProgramKey& raw,
                                                 const std::function<ProgramKey()>& work_out);

  std::optional<std::filesystem::path> folder_;
  ShadedDrawCounters& counters_;
  std::unordered_map<ProgramKey, ProgramKey, ProgramKeyHash> program_map_;  // raw to program
  std::unordered_map<ProgramKey, Translation, ProgramKeyHash> translations_;
  std::optional<Cached> vertex_cache_;
  std::optional<Cached> geometry_cache_;
};

}  // namespace velmor::vulkan::renderer
