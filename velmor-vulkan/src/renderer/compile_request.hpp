// Work for the shader compilers and what comes back of it, and `run_request`, which does the
// work on whichever thread takes it.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <memory>
#include <variant>

#include "velmor-vulkan/src/renderer/gpu_memory.hpp"
#include "velmor-vulkan/src/renderer/part_cache.hpp"
#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"
#include "velmor-vulkan/src/renderer/pipeline_key.hpp"
#include "velmor-vulkan/src/renderer/translation_requests.hpp"

namespace velmor::vulkan::renderer {

// A key's pipeline, with the vertex module of its stage.
struct BuildPipeline {
  PipelineKey key;
  std::uint64_t vertex_module = 0;
  bool prebuilt = false;  // asked ahead at start, not by a draw
};

struct PipelineResult {
  PipelineKey key;
  HardwareResult<VkPipeline> pipeline;
  bool counts_as_new = false;  // the pipeline cache has something new to save
};

using CompileRequest = std::variant<BuildPipeline, TranslateVertex, TranslateGeometry>;
using CompileResult = std::variant<PipelineResult, TranslationResult>;

// What a request needs to make a pipeline; each compiler thread holds a copy.
struct CreationHandles {
  PipelineDevice device;
  VkShaderModule fragment_module = VK_NULL_HANDLE;
  VkShaderModule fragment_depth_module = VK_NULL_HANDLE;  // for keys whose shader writes depth
  std::shared_ptr<PartCache> library_cache;               // with pipeline libraries
};

// Does the request: a pipeline through `create_pipeline`, timed, or a translation. A pipeline
// made ahead counts as new only when it took 20 ms or more; a quicker one came from the
// driver's cache. A translation never counts.
[[nodiscard]] CompileResult run_request(const CompileRequest& request,
                                        const CreationHandles& handles);

}  // namespace velmor::vulkan::renderer
