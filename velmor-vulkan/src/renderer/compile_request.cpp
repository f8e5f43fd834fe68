// A pipeline or translation request done on the calling thread.
#include "velmor-vulkan/src/renderer/compile_request.hpp"

#include <chrono>

#include "velmor-vulkan/src/renderer/compile_stats.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Carries out one compile request on the calling thread and returns its result. `run_request`
// picks the work by the request's type: translations go straight to their translators, while a
// pipeline is created between two clock readings. That time feeds the slow-build log line, the
// group statistics and the decision whether the pipeline cache has something new.
constexpr std::int64_t SLOW_COMPILE_MS = 250;
constexpr std::int64_t CACHED_PREBUILT_MS = 20;  // quicker: the driver had it

PipelineResult build_pipeline(const BuildPipeline& request, const CreationHandles& handles) {
  const PipelineKey& key = request.key;
  const VkShaderModule fragment =
      key.writes_depth() ? handles.fragment_depth_module : handles.fragment_module;
  const auto start = std::chrono::steady_clock::now();
  auto made = create_pipeline(handles.device, shader_module(request.vertex_module), fragment, key,
                              0, handles.library_cache.get());
  const auto took = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  // The time is in whole milliseconds, rounded down: a build of 250.9 ms is not logged, one of 251
  // ms is.
  if (ms > SLOW_COMPILE_MS) {
    pipelines_log().info("slow compile: {} ms, {} vertex stage, lit {}, blend {}, logic op {}", ms,
                         key.vertex.kind == VertexKind::Translated ? "translated"
                         : key.vertex.kind == VertexKind::Placed   ? "placed"
                                                                   : "other",
                         key.lit(), key.blend.has_value(), key.logic_op.has_value());
  }
  // Failed builds are timed too, and a placed vertex stage counts as `Other`.
  add_compile_time(
      key.vertex.kind == VertexKind::Translated ? CompileGroup::Translated : CompileGroup::Other,
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  // A draw's pipeline counts whenever it was made. One asked ahead counts from 20 ms: 19.9 ms
  // becomes 19 and does not.
  const bool counts = made.has_value() && (!request.prebuilt || ms >= CACHED_PREBUILT_MS);
  return PipelineResult{.key = key, .pipeline = std::move(made), .counts_as_new = counts};
}

}  // namespace

CompileResult run_request(const CompileRequest& request, const CreationHandles& handles) {
  struct Run {
    const CreationHandles& handles;
    CompileResult operator()(const BuildPipeline& r) const { return build_pipeline(r, handles); }
    CompileResult operator()(const TranslateVertex& r) const { return translate_vertex(r); }
    CompileResult operator()(const TranslateGeometry& r) const {
      return translate_geometry_pair(r);
    }
  };
  // A new alternative in `CompileRequest` needs its own overload in `Run`, or this does not
  // compile.
  return std::visit(Run{handles}, request);
}

}  // namespace velmor::vulkan::renderer
