// A draw's pipeline by its key: made ones from the map, missing ones asked for once, and
// meanwhile whatever needs no compiling (the driver's cache, a link of made parts, a close
// variant) or the generic stand-in. Lives on the draw thread alone.
#pragma once

#include <vulkan/vulkan_core.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velmor-vulkan/src/renderer/compile_handle.hpp"
#include "velmor-vulkan/src/renderer/compile_request.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"
#include "velmor-vulkan/src/renderer/pipeline_key.hpp"
#include "velmor-vulkan/src/renderer/program_key.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::string_view GEOMETRY_NOT_READY = "the geometry draw's shader is not ready";

struct DrawPipelineSetup {
  CreationHandles handles;
  VkShaderModule vertex_module = VK_NULL_HANDLE;          // for placed vertices
  VkShaderModule generic_vertex_module = VK_NULL_HANDLE;  // for interpreted ones
  bool generic_shaders = false;                           // every draw through its stand-in
  bool wait_for_shaders = false;  // translated keys fall back to their interpreted twin at once
  std::shared_ptr<const std::filesystem::path> cache_path;  // none: no key lists
  // The stand-ins' clock.
  std::chrono::steady_clock::time_point (*now)() = [] { return std::chrono::steady_clock::now(); };
};

// What the translated programs' side does about pipeline results, and where key records go.
struct PipelineHooks {
  // Every result makes the draws look their program up again.
  std::function<void()> forget_programs;
  // The pipeline of a translated module failed: its draws are interpreted from now on.
  std::function<void(std::uint64_t module)> interpret_module;
  // The program of a translated module, when known; without it the key is not recorded.
  std::function<std::optional<ProgramKey>(std::uint64_t module)> program_key_of;
  // A translation came back: its module made (or its program interpreted for good).
  std::function<void(const TranslationResult& result)> apply_translation;
  // Appends records to the lists beside the cache file: 140-byte ones, then 248-byte ones.
  std::function<void(const std::filesystem::path& cache_path, std::vector<std::uint8_t> records_32,
                     std::vector<std::uint8_t> records_str)>
      append_records;
};

// When a key began to be drawn through the stand-in, and whether "still on" was said.
struct StandIn {
  std::chrono::steady_clock::time_point began;
  bool told = false;
};

class DrawPipelines {
 public:
  explicit DrawPipelines(DrawPipelineSetup setup) : setup_(std::move(setup)) {}
  DrawPipelines(const DrawPipelines&) = delete;
  DrawPipelines& operator=(const DrawPipelines&) = delete;

  // The pipeline of a draw without a geometry shader. `translating`: the draw is interpreted
  // while its translation is pending, and its key is never asked for. Fails only when a build
  // on the draw fails.
  [[nodiscard]] HardwareResult<VkPipeline> pipeline_for(const PipelineKey& key, bool translating);
  // A draw whose geometry shader went into its translated vertex shader: no stand-in.
  [[nodiscard]] HardwareResult<VkPipeline> geometry_pipeline_for(const PipelineKey& key);
  void handle_compile_result(CompileResult result);
  // The pipeline when the driver makes it without compiling.
  [[nodiscard]] std::optional<VkPipeline> pipeline_from_driver_cache(const PipelineKey& key);
  // The mapped pipeline, or made now on the draw; neither recorded nor a stand-in's end.
  [[nodiscard]] HardwareResult<VkPipeline> compile_on_draw(const PipelineKey& key);
  // Appends the key to the title's lists, once per run and only when they lack it.
  void record_key(const PipelineKey& key);
  // What the title's lists held at start ("keys" and "keys32", and "keystr" with each key's
  // program): a key among them is made again in this run but not appended again.
  void note_listed(const std::vector<PipelineKey>& keys,
                   const std::vector<std::pair<PipelineKey, ProgramKey>>& translated);
  // Queues the request for the compiler threads; without them, or while waiting for shaders,
  // runs it at once and takes its result.
  void submit_compile(const CompileRequest& request);
  // Takes every result that has arrived, without waiting.
  void drain_compile_results();

  // The compiler threads that take the requests from now on.
  void attach_compiler(std::unique_ptr<CompileHandle> compiler) { compiler_ = std::move(compiler); }
  [[nodiscard]] CompileHandle* compiler() const { return compiler_.get(); }
  // Stops and joins the compiler threads; the pipelines of results never taken are kept for
  // destroy_pipelines. Gives what the queue held for the files.
  StoppedCompiler stop_compiler();

  // Destroys every pipeline and part, those of untaken results too; the device must be idle.
  void destroy_pipelines();

  PipelineHooks hooks;

  [[nodiscard]] const auto& pipelines() const { return pipelines_; }
  [[nodiscard]] const auto& asked() const { return asked_; }
  [[nodiscard]] const auto& stand_ins() const { return stand_ins_; }
  [[nodiscard]] const auto& recorded_keys() const { return recorded_keys_; }
  [[nodiscard]] const std::optional<PipelineKey>& last_key() const { return last_key_; }
  [[nodiscard]] bool cache_dirty() const { return cache_dirty_; }
  void mark_cache_dirty() { cache_dirty_ = true; }
  // Puts the key into `asked`; false when it was there.
  bool mark_asked(const PipelineKey& key) { return asked_.insert(key).second; }
  [[nodiscard]] std::uint64_t jobs_outstanding() const {
    return compiler_ ? compiler_->jobs_outstanding() : 0;
  }
  [[nodiscard]] const DrawPipelineSetup& setup() const { return setup_; }
  // The vertex module of the key's stage: placed, interpreted, or the translated one it names.
  [[nodiscard]] VkShaderModule vertex_module_of(const PipelineKey& key) const;

 private:
  [[nodiscard]] VkShaderModule fragment_module_of(const PipelineKey& key) const;
  [[nodiscard]] PartCache* parts() const { return setup_.handles.library_cache.get(); }
  [[nodiscard]] std::optional<VkPipeline> mapped(const PipelineKey& key) const;
  VkPipeline remember(const PipelineKey& key, VkPipeline pipeline);
  // Made without compiling, or drawn through a close variant; none: the stand-in.
  [[nodiscard]] std::optional<VkPipeline> fallback_for(const PipelineKey& key);
  [[nodiscard]] HardwareResult<VkPipeline> stand_in_for(const PipelineKey& key, bool translating);
  void insert_made(const PipelineKey& key, VkPipeline pipeline);
  void log_lit_pipeline(const PipelineKey& key) const;

  DrawPipelineSetup setup_;
  std::unordered_map<PipelineKey, VkPipeline, PipelineKeyHash> pipelines_;
  std::optional<PipelineKey> last_key_;
  VkPipeline last_pipeline_ = VK_NULL_HANDLE;
  std::unordered_set<PipelineKey, PipelineKeyHash> asked_;
  std::unordered_map<PipelineKey, StandIn, PipelineKeyHash> stand_ins_;
  std::unordered_set<PipelineKey, PipelineKeyHash> recorded_keys_;
  // The records of note_listed, byte for byte: a translated key's names its program, not its
  // module, which differs from run to run.
  std::unordered_set<std::string> listed_records_;
  bool cache_dirty_ = false;
  std::unique_ptr<CompileHandle> compiler_;
  std::vector<VkPipeline> unreceived_;  // made by the threads, never taken
};

}  // namespace velmor::vulkan::renderer
