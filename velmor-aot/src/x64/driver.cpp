// The passes of one compilation, in order: segments, text hash, roots, discovery, owners, jobs,
// the parallel compile, then stubs, layout, fix-ups, entries and code origins.
#include "velmor-aot/src/x64/driver.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

#include "velmor-aot/src/compiler_x64/function_translation.hpp"
#include "velmor-aot/src/discover/aot_discovery.hpp"
#include "velmor-aot/src/discover/code_origins.hpp"
#include "velmor-aot/src/discover/code_segments.hpp"
#include "velmor-aot/src/x64/compile_jobs.hpp"
#include "velmor-aot/src/x64/compile_pool.hpp"
#include "velmor-aot/src/x64/image_layout.hpp"
#include "velmor-aot/src/x64/stubs.hpp"
#include "velmor-base/src/fnv.hpp"

namespace velmor::aot::x64 {

namespace {

using compiler_x64::CompiledFunction;

constexpr std::size_t CHUNK = 256;

void report(SetupProgress* progress, std::uint64_t done) {
  if (progress == nullptr) return;
  progress->done.store(done, std::memory_order_relaxed);
  progress->total.store(100, std::memory_order_relaxed);
}

// Each job is dropped, and its function's origin ranges merged, on the thread that compiled it.
std::vector<CompiledFunction> compile_functions(CompilePool& pool,
                                                const discover::DiscoveryInput& input,
                                                CompilePlan& plan, const CompileRequest& request,
                                                const std::function<void()>& meanwhile) {
  const std::size_t n = plan.jobs.size();
  const std::size_t chunks = (n + CHUNK - 1) / CHUNK;
  std::vector<std::vector<CompiledFunction>> results(chunks);
  std::atomic<std::uint64_t> finished{0};
  pool.run(
      chunks,
      [&](std::size_t c) {
        std::vector<CompiledFunction>& out = results[c];
        const std::size_t end = std::min(n, (c + 1) * CHUNK);
        out.reserve(end - c * CHUNK);
        for (std::size_t k = c * CHUNK; k < end; ++k) {
          compiler_x64::CompileJob& job = plan.jobs[k];
          out.push_back(compiler_x64::compile_aot_function(input.text, plan.shared_starts,
                                                           static_cast<std::uint32_t>(k), job.start,
                                                           job, request.options));
          job = {};
          out.back().origin_ranges =
              discover::merge_code_ranges(std::move(out.back().origin_ranges));
        }
        const std::uint64_t counter = finished.fetch_add(out.size()) + out.size();
        report(request.progress, chunk_progress(counter, n));
      },
      meanwhile);
  std::vector<CompiledFunction> functions;
  functions.reserve(n);
  for (auto& chunk : results) {
    for (auto& f : chunk) functions.push_back(std::move(f));
  }
  return functions;
}

}  // namespace

std::uint64_t chunk_progress(std::uint64_t finished, std::uint64_t jobs) {
  return std::min<std::uint64_t>(10 + finished * 82 / std::max<std::uint64_t>(jobs, 1), 92);
}

runtime::AotImage compile_aot_image(const CompileRequest& request) {
  return compile_aot_image_on(request, compile_thread_count());
}

runtime::AotImage compile_aot_image_on(const CompileRequest& request, std::size_t threads) {
  discover::CodeSegments segments = discover::copy_code_segments(request.code_set, request.code);
  const std::uint64_t text_hash = base::fnv1a64(segments.text.bytes);
  const discover::DiscoveryInput input = discover::collect_discovery_roots(
      std::move(segments), request.override_addresses, request.hint_addresses);
  report(request.progress, 0);
  auto discovered = discover::discover_aot_functions(input);
  report(request.progress, 8);

  CodeBuffer code;
  StubOffsets stubs;
  ImageLayout layout;
  {
    CompilePool pool(threads);
    CompilePlan plan = plan_compile_jobs(input.text, discovered, request.override_addresses, &pool);
    // The discovery result goes while the pool compiles.
    std::vector<CompiledFunction> functions =
        compile_functions(pool, input, plan, request, [&discovered] { discovered.clear(); });
    std::size_t capacity = 4096;
    for (const CompiledFunction& f : functions) capacity += f.code.size() + 32;
    code.reserve(capacity);
    stubs = emit_runtime_stubs(code);
    layout = lay_out_functions(code, stubs, functions, request.override_addresses, pool);
  }
  report(request.progress, 96);

  discover::CodeOrigins built =
      discover::build_code_origins(input.text, layout.origins, std::move(layout.owners));
  report(request.progress, 100);

  runtime::AotImage image;
  image.code = std::move(code).take();
  image.entries = std::move(layout.entries);
  image.pieces = std::move(built.pieces);
  image.functions = std::move(built.origins);
  image.runs = std::move(built.runs);
  image.owners = std::move(built.owners);
  image.title_id = request.title_id;
  image.text_hash = text_hash;
  image.enter_offset = static_cast<std::uint32_t>(stubs.enter());
  return image;
}

}  // namespace velmor::aot::x64
