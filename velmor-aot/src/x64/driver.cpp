// The passes of one compilation, in order: segments, text hash, roots, discovery, owners, jobs,
// the parallel compile, then stubs, layout, fix-ups, entries and code origins.
#include "velmor-aot/src/x64/driver.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>

#include "velmor-aot/src/compiler_x64/function_translation.hpp"
#include "velmor-aot/src/discover/aot_discovery.hpp"
#include "velmor-aot/src/discover/code_origins.hpp"
#include "velmor-aot/src/discover/code_segments.hpp"
#include "velmor-aot/src/x64/compile_jobs.hpp"
#include "velmor-aot/src/x64/compile_pool.hpp"
#include "velmor-aot/src/x64/compiled_chunk.hpp"
#include "velmor-aot/src/x64/image_layout.hpp"
#include "velmor-aot/src/x64/stubs.hpp"
#include "velmor-base/src/fnv.hpp"

namespace velmor::aot::x64 {

namespace {

constexpr std::size_t CHUNK = 256;

void report(SetupProgress* progress, std::uint64_t done) {
  if (progress == nullptr) return;
  progress->done.store(done, std::memory_order_relaxed);
  progress->total.store(100, std::memory_order_relaxed);
}

// Each job is built and dropped, and each result packed, on the thread that compiles it.
std::vector<CompiledChunk> compile_chunks(CompilePool& pool, const discover::DiscoveryInput& input,
                                          const JobPlanner& planner, const CompileRequest& request,
                                          const std::function<void()>& meanwhile) {
  const std::size_t n = planner.job_count();
  const std::size_t chunks = (n + CHUNK - 1) / CHUNK;
  std::vector<CompiledChunk> results(chunks);
  std::atomic<std::uint64_t> finished{0};
  pool.run(
      chunks,
      [&](std::size_t c) {
        CompiledChunk& out = results[c];
        const std::size_t end = std::min(n, (c + 1) * CHUNK);
        out.functions.reserve(end - c * CHUNK);
        out.origins.reserve(end - c * CHUNK);
        for (std::size_t k = c * CHUNK; k < end; ++k) {
          const compiler_x64::CompileJob job = planner.job(k);
          out.add(compiler_x64::compile_aot_function(input.text, planner.shared_starts(),
                                                     static_cast<std::uint32_t>(k), job.start, job,
                                                     request.options));
        }
        const std::uint64_t counter =
            finished.fetch_add(out.functions.size()) + out.functions.size();
        report(request.progress, chunk_progress(counter, n));
      },
      meanwhile);
  return results;
}

}  // namespace

std::uint64_t chunk_progress(std::uint64_t finished, std::uint64_t jobs) {
  return std::min<std::uint64_t>(10 + finished * 82 / std::max<std::uint64_t>(jobs, 1), 92);
}

runtime::AotImage compile_aot_image(const CompileRequest& request) {
  return compile_aot_image_on(request, compile_thread_count());
}

runtime::AotImage compile_aot_image_on(const CompileRequest& request, std::size_t threads) {
  // The pool's threads start while the calling thread discovers the functions.
  std::optional<CompilePool> pool(std::in_place, threads);
  discover::CodeSegments segments = discover::copy_code_segments(request.code_set, request.code);
  const discover::DiscoveryInput input = discover::collect_discovery_roots(
      std::move(segments), request.override_addresses, request.hint_addresses);
  report(request.progress, 0);
  auto discovered = discover::discover_aot_functions(input);
  report(request.progress, 8);

  std::uint64_t text_hash = 0;
  CodeBuffer code;
  StubOffsets stubs;
  discover::CodeOrigins built;
  std::vector<runtime::AotEntry> entries;
  {
    std::optional<JobPlanner> planner;
    planner.emplace(input.text, discovered, request.override_addresses, &*pool);
    // The calling thread hashes the text while the pool compiles.
    std::vector<CompiledChunk> chunks = compile_chunks(
        *pool, input, *planner, request, [&] { text_hash = base::fnv1a64(input.text.bytes); });
    std::size_t capacity = 4096;
    for (const CompiledChunk& chunk : chunks) {
      capacity += chunk.code.size() + 32 * chunk.functions.size();
    }
    code.reserve(capacity);
    stubs = emit_runtime_stubs(code);
    // The layout is the pool's last iteration, and its threads end with it. Beside the copies and
    // the entry map the pool builds the code origins (whose owners are the entries' owners,
    // passed through) and drops the discovery result and the planner.
    pool->close_after_next_run();
    ImageLayout layout = lay_out_functions(
        code, stubs, chunks, request.override_addresses, *pool,
        [&](std::span<const discover::OriginFunction> origins) {
          built = discover::build_code_origins(input.text, origins, {});
        },
        [&] {
          discover::DiscoveredFunctions().swap(discovered);
          planner.reset();
        });
    entries = std::move(layout.entries);
    built.owners = std::move(layout.owners);
  }
  pool.reset();
  report(request.progress, 96);
  report(request.progress, 100);

  runtime::AotImage image;
  image.code = std::move(code).take();
  image.entries = std::move(entries);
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
