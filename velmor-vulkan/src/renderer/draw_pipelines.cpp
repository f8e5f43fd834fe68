// A draw's pipeline: lookups, the requests, the fallbacks that need no compiling, the generic
// stand-in, and the pipeline results taken in.
#include "velmor-vulkan/src/renderer/draw_pipelines.hpp"

#include <utility>

#include "velmor-base/src/perf_stats.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/key_record.hpp"

namespace velmor::vulkan::renderer {
namespace {

using Clock = std::chrono::steady_clock;

// A compile on the draw that takes this long or longer is logged as a warning instead of a debug
// line.
constexpr double SLOW_DRAW_COMPILE_MS = 2.0;
// Applies to failed cache questions: below this time a miss is not logged at all.
constexpr double SLOW_CACHE_QUESTION_MS = 2.0;
constexpr auto STAND_IN_TOLD_AFTER = std::chrono::seconds(2);

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Takes `bits` bits of the word starting at bit `first`. With 0x2A, first 1 and 4 bits: 0x2A >> 1
// is 10101 in binary, and the mask 1111 leaves 5. Both `first` and `bits` must stay below 32, as a
// shift by the full width is undefined.
std::uint32_t lit_field(std::uint32_t word, unsigned first, unsigned bits) {
  return (word >> first) & ((1U << bits) - 1);
}

}  // namespace

// A translated key carries its own module as a number, so its handle comes from the key; the other
// two kinds share one module each from the set-up.
VkShaderModule DrawPipelines::vertex_module_of(const PipelineKey& key) const {
  switch (key.vertex.kind) {
    case VertexKind::Placed:
      return setup_.vertex_module;
    case VertexKind::Interpreted:
      return setup_.generic_vertex_module;
    case VertexKind::Translated:
      return shader_module(key.vertex.module);
  }
  // Reached only if the kind holds none of the three values.
  return setup_.vertex_module;
}

VkShaderModule DrawPipelines::fragment_module_of(const PipelineKey& key) const {
  return key.writes_depth() ? setup_.handles.fragment_depth_module : setup_.handles.fragment_module;
}

std::optional<VkPipeline> DrawPipelines::mapped(const PipelineKey& key) const {
  if (const auto at = pipelines_.find(key); at != pipelines_.end()) return at->second;
  return std::nullopt;
}

VkPipeline DrawPipelines::remember(const PipelineKey& key, VkPipeline pipeline) {
  last_key_ = key;
  last_pipeline_ = pipeline;
  return pipeline;
}

HardwareResult<VkPipeline> DrawPipelines::pipeline_for(const PipelineKey& key, bool translating) {
  if (setup_.generic_shaders) return compile_on_draw(stand_in_key(key));
  // One comparison spares the hash and map lookup when consecutive draws use the same key.
  if (last_key_ && *last_key_ == key) return last_pipeline_;
  if (const auto hit = mapped(key)) return remember(key, *hit);
  if (!translating) {
    // With a part cache the question is put on each draw that misses, asked for or not, because a
    // link can succeed later, once its parts are made.
    if (parts() != nullptr) {
      if (const auto linked = pipeline_from_driver_cache(key)) return remember(key, *linked);
    }
    // Has to come before the insert below: the test against `asked_` is what limits the message to
    // once per key.
    if (key.lit() && !asked_.contains(key)) log_lit_pipeline(key);
    // The insert tells whether the key is new. A key stays in the set even when its build fails,
    // so a failing key is not built again on each draw.
    if (asked_.insert(key).second) {
      // Without parts the driver's cache is asked a single time per key, under the same guard as
      // the request.
      if (parts() == nullptr) {
        if (const auto cached = pipeline_from_driver_cache(key)) return remember(key, *cached);
      }
      // Without compiler threads, or while waiting for shaders, the build is finished when this
      // returns and its pipeline may already be in the map; hence the second lookup.
      submit_compile(BuildPipeline{
          .key = key, .vertex_module = module_handle(vertex_module_of(key)), .prebuilt = false});
      if (const auto made = mapped(key)) return remember(key, *made);
    }
  }
  if (setup_.wait_for_shaders && key.vertex.kind == VertexKind::Translated) {
    PipelineKey twin = key;
    twin.vertex = VertexStage::interpreted();
    return compile_on_draw(twin);
  }
  // Returned without `remember`, so the next draw looks for the key's own pipeline again.
  if (const auto near = fallback_for(key)) return *near;
  return stand_in_for(key, translating);
}

// Tries the nearest variant first: the same fragment words with the interpreted vertex stage, then
// the lighting words cleared. Nothing here compiles. The map is read, and with a part cache the
// driver is asked as well.
std::optional<VkPipeline> DrawPipelines::fallback_for(const PipelineKey& key) {
  if (key.vertex.kind == VertexKind::Translated) {
    PipelineKey twin = key;
    twin.vertex = VertexStage::interpreted();
    if (const auto hit = mapped(twin)) return hit;
    if (parts() != nullptr) {
      if (const auto linked = pipeline_from_driver_cache(twin)) return linked;
    }
  }
  // A non-zero value in either word means the lighting set-up is part of the key, so a variant
  // that leaves it out can exist.
  if (key.fragment[WORD_LIGHTING_KEY] != 0 || key.fragment[WORD_LIGHTING_KEY + 1] != 0) {
    // The lighting set-up read at run time: word 26 stays.
    PipelineKey runtime = key;
    runtime.fragment[WORD_LIGHTING_KEY] = 0;
    runtime.fragment[WORD_LIGHTING_KEY + 1] = 0;
    std::optional<VkPipeline> found = mapped(runtime);
    if (!found && parts() != nullptr) found = pipeline_from_driver_cache(runtime);
    if (!found) {
      runtime.vertex = VertexStage::interpreted();
      found = mapped(runtime);
    }
    if (found) {
      base::add_perf_count(base::PerfCount::LightingPipelineDraws);
      return found;
    }
  }
  return std::nullopt;
}

HardwareResult<VkPipeline> DrawPipelines::stand_in_for(const PipelineKey& key, bool translating) {
  base::add_perf_count(base::PerfCount::GenericPipelineDraws);
  const auto now = setup_.now();
  const std::string_view stage = vertex_stage_name(key.vertex.kind);
  if (const auto at = stand_ins_.find(key); at != stand_ins_.end()) {
    StandIn& s = at->second;
    // Checked only when the key is drawn again, so the message can come later than two seconds:
    // with draws at 0, 1000 and 2500 ms it comes at 2500 and reports 2.5 s.
    if (!s.told && now - s.began >= STAND_IN_TOLD_AFTER) {
      s.told = true;
      pipelines_log().info(
          "generic stand-in still on after {:.1f} s: {} vertex stage, asked {}, translating {}, {} "
          "jobs outstanding",
          std::chrono::duration<double>(now - s.began).count(), stage, asked_.contains(key),
          translating, jobs_outstanding());
    }
  } else {
    // Entered before the build, so the start time is that of the first draw in need, whether or
    // not the build below succeeds.
    stand_ins_.emplace(key, StandIn{.began = now, .told = false});
    pipelines_log().info(
        "generic stand-in begins: {} vertex stage, asked {}, translating {}, {} jobs outstanding, "
        "lit {}",
        stage, asked_.contains(key), translating, jobs_outstanding(), key.lit());
  }
  return compile_on_draw(stand_in_key(key));
}

// Follows the order of pipeline_for and shares its `asked_` set, but a missing pipeline ends in an
// error instead of a variant. It does not touch the remembered key.
HardwareResult<VkPipeline> DrawPipelines::geometry_pipeline_for(const PipelineKey& key) {
  if (const auto hit = mapped(key)) return *hit;
  if (parts() != nullptr) {
    if (const auto linked = pipeline_from_driver_cache(key)) return *linked;
  }
  if (asked_.insert(key).second) {
    if (parts() == nullptr) {
      if (const auto cached = pipeline_from_driver_cache(key)) return *cached;
    }
    submit_compile(BuildPipeline{
        .key = key, .vertex_module = module_handle(vertex_module_of(key)), .prebuilt = false});
    if (const auto made = mapped(key)) return *made;
  }
  // Given on each draw until a result puts the key's pipeline into the map.
  return std::unexpected(std::string(GEOMETRY_NOT_READY));
}

void DrawPipelines::insert_made(const PipelineKey& key, VkPipeline pipeline) {
  if (const auto at = stand_ins_.find(key); at != stand_ins_.end()) {
    pipelines_log().info("generic stand-in ends: its pipeline came after {:.0f} ms",
                         ms_since(at->second.began, setup_.now()));
    stand_ins_.erase(at);
  }
  pipelines_.emplace(key, pipeline);
  record_key(key);
}

// Runs the same way for threaded results and for those built at once by submit_compile. Programs
// are forgotten first, for failures and translations too.
void DrawPipelines::handle_compile_result(CompileResult result) {
  if (hooks.forget_programs) hooks.forget_programs();
  if (const auto* translation = std::get_if<TranslationResult>(&result)) {
    if (hooks.apply_translation) hooks.apply_translation(*translation);
    return;
  }
  auto& r = std::get<PipelineResult>(result);
  if (r.pipeline) {
    // The key may have got a pipeline from the driver's cache while its request was queued. The
    // newcomer is the one destroyed, because draws may already use the mapped one.
    if (pipelines_.contains(r.key)) {
      const PipelineDevice& d = setup_.handles.device;
      d.functions.vkDestroyPipeline(d.device, *r.pipeline, nullptr);
      return;
    }
    insert_made(r.key, *r.pipeline);
    return;
  }
  // The key stays asked: it is not asked for again.
  if (r.key.vertex.kind == VertexKind::Translated) {
    pipelines_log().warn("a translated vertex shader could not be used, {}, interpreting it",
                         r.pipeline.error());
    if (hooks.interpret_module) hooks.interpret_module(r.key.vertex.module);
  } else {
    pipelines_log().warn("could not compile a pipeline, {}, drawing through the generic one",
                         r.pipeline.error());
  }
}

// The flag makes the driver refuse when it would have to compile, so the draw is not held up by a
// build. Any error counts as a miss. A hit goes through insert_made and so is recorded like a
// built pipeline.
std::optional<VkPipeline> DrawPipelines::pipeline_from_driver_cache(const PipelineKey& key) {
  const auto start = Clock::now();
  auto made = create_pipeline(setup_.handles.device, vertex_module_of(key), fragment_module_of(key),
                              key, FAIL_ON_COMPILE, parts());
  const double ms = ms_since(start, Clock::now());
  if (!made) {
    if (ms >= SLOW_CACHE_QUESTION_MS) {
      pipelines_log().warn("asking the cache for a pipeline it lacked took {:.1f} ms", ms);
    }
    return std::nullopt;
  }
  // The pipeline is mapped just after this, so its number is the present size plus one.
  pipelines_log().debug("took pipeline {} from the cache in {:.1f} ms", pipelines_.size() + 1, ms);
  insert_made(key, *made);
  return *made;
}

// Passes no flags, so the driver compiles in full while the draw waits. A failure leaves the map
// as it was, and the next draw in need of this key tries again.
HardwareResult<VkPipeline> DrawPipelines::compile_on_draw(const PipelineKey& key) {
  if (const auto hit = mapped(key)) return *hit;
  const auto start = Clock::now();
  VELMOR_TRY(const VkPipeline made, create_pipeline(setup_.handles.device, vertex_module_of(key),
                                                    fragment_module_of(key), key, 0, parts()));
  const double ms = ms_since(start, Clock::now());
  if (ms >= SLOW_DRAW_COMPILE_MS) {
    pipelines_log().warn("compiled pipeline {} on the draw in {:.1f} ms", pipelines_.size() + 1,
                         ms);
  } else {
    pipelines_log().debug("compiled pipeline {} on the draw in {:.1f} ms", pipelines_.size() + 1,
                          ms);
  }
  // Goes straight into the map instead of through insert_made, which would write the key to the
  // lists.
  pipelines_.emplace(key, made);
  return made;
}

void DrawPipelines::record_key(const PipelineKey& key) {
  std::optional<ProgramKey> program;
  if (key.vertex.kind == VertexKind::Translated) {
    if (hooks.program_key_of) program = hooks.program_key_of(key.vertex.module);
    // Leaves before the key is marked as recorded, so a later call can still record it once its
    // program is known.
    if (!program) return;
  }
  // Marked before the path is looked at, so the set also fills in runs that write no lists.
  if (!recorded_keys_.insert(key).second) return;
  if (!setup_.cache_path) return;
  std::vector<std::uint8_t> records_32;
  std::vector<std::uint8_t> records_str;
  if (program) {
    append_translated_key_record(records_str, key, *program);
  } else {
    append_key_record(records_32, key);
  }
  // Exactly one of the two buffers was filled above; the other goes on empty.
  const std::vector<std::uint8_t>& record = program ? records_str : records_32;
  if (listed_records_.contains(std::string(record.begin(), record.end()))) return;
  // With threads running, they are handed the records; otherwise the hook appends them from here.
  if (compiler_ && compiler_->has_threads()) {
    compiler_->push_records(records_32, records_str);
  } else if (hooks.append_records) {
    hooks.append_records(*setup_.cache_path, std::move(records_32), std::move(records_str));
  }
}

// Encodes the keys with the same functions as record_key, so that the two can be compared byte for
// byte.
void DrawPipelines::note_listed(const std::vector<PipelineKey>& keys,
                                const std::vector<std::pair<PipelineKey, ProgramKey>>& translated) {
  std::vector<std::uint8_t> record;
  for (const PipelineKey& key : keys) {
    record.clear();
    append_key_record(record, key);
    listed_records_.emplace(record.begin(), record.end());
  }
  for (const auto& [key, program] : translated) {
    // Read back as placed until its program is found; written as translated.
    PipelineKey written = key;
    // The module number can be 0, as the record names the program in its place.
    written.vertex = VertexStage::translated(0);
    record.clear();
    append_translated_key_record(record, written, program);
    listed_records_.emplace(record.begin(), record.end());
  }
}

void DrawPipelines::submit_compile(const CompileRequest& request) {
  if (compiler_ && compiler_->has_threads() && !setup_.wait_for_shaders) {
    compiler_->submit(request);
    return;
  }
  CompileResult result = run_request(request, setup_.handles);
  // Marks the cache for requests run here; results that come from the threads do not pass this
  // line.
  if (const auto* p = std::get_if<PipelineResult>(&result); p != nullptr && p->counts_as_new) {
    cache_dirty_ = true;
  }
  handle_compile_result(std::move(result));
}

void DrawPipelines::drain_compile_results() {
  if (!compiler_) return;
  while (auto result = compiler_->try_receive()) handle_compile_result(std::move(*result));
}

StoppedCompiler DrawPipelines::stop_compiler() {
  if (!compiler_) return {};
  // The threads must be stopped before the untaken pipelines are collected, or one could still
  // finish a build afterwards and its pipeline would be missed.
  StoppedCompiler stopped = compiler_->stop();
  std::vector<VkPipeline> unreceived = compiler_->collect_unreceived_pipelines();
  unreceived_.insert(unreceived_.end(), unreceived.begin(), unreceived.end());
  return stopped;
}

void DrawPipelines::destroy_pipelines() {
  const PipelineDevice& d = setup_.handles.device;
  for (const auto& [key, pipeline] : pipelines_)
    d.functions.vkDestroyPipeline(d.device, pipeline, nullptr);
  pipelines_.clear();
  for (const VkPipeline pipeline : unreceived_)
    d.functions.vkDestroyPipeline(d.device, pipeline, nullptr);
  unreceived_.clear();
  // The remembered handle was destroyed with the map's, so it must not be returned by the quick
  // check any more.
  last_key_.reset();
  last_pipeline_ = VK_NULL_HANDLE;
  if (parts() != nullptr) parts()->destroy_parts(d.functions, d.device);
}

// Unpacks the first lighting word by bit position. For 0x2A it prints 5 lights (bits 1 to 4) and
// tables 0000001 (bits 5 to 11). The second word is printed in octal, one digit for every three
// bits, and of the texture units word the low three bits are shown.
void DrawPipelines::log_lit_pipeline(const PipelineKey& key) const {
  const std::uint32_t w = key.fragment[WORD_LIGHTING_KEY];
  pipelines_log().info(
      "lit pipeline: {} lights, tables {:07b} inputs {:o} abs {:07b}, config {}, half {} view {} "
      "bump {} shadow {} fresnel {}{} clamp {}, units {:03b}",
      lit_field(w, 1, 4), lit_field(w, 5, 7), key.fragment[WORD_LIGHTING_KEY + 1],
      lit_field(w, 12, 7), lit_field(w, 19, 4), lit_field(w, 23, 1), lit_field(w, 24, 1),
      lit_field(w, 25, 2), lit_field(w, 27, 1), lit_field(w, 29, 1), lit_field(w, 28, 1),
      lit_field(w, 30, 1), key.fragment[WORD_TEXTURE_UNITS] & 7);
}

}  // namespace velmor::vulkan::renderer
