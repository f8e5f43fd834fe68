/*
 * Splits the shading of an array draw into chunk jobs and draws the result later, in queue order.
 * queue_shade_ahead copies the registers and positions, takes the vertices from the shared results
 * or pushes jobs for them, appends a pending draw and finishes the oldest ones past the depth. The
 * last job to end joins the chunks and sends them through the channel on which finish_pending_draw
 * blocks. That function then fills the caches and calls the draw routine with the saved registers.
 */
#include "velmor-gpu/src/raster/shade_ahead.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/array_draw_steps.hpp"
#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/raster/draw_hashes.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"
#include "velmor-gpu/src/raster/vertex_reuse.hpp"

namespace velmor::gpu::raster {
namespace {

// A geometry stage field of 2 rules a draw out because the jobs carry a snapshot of the vertex
// unit only.
bool shades_ahead(const ArrayDraw& draw) {
  const Gpu& gpu = draw.gpu;
  return draw.may_shade_ahead && gpu.reuse.shade_ahead && gpu.renderer != nullptr &&
         !gpu.renderer->shades_vertices_on_gpu() && (draw.regs[REG_GEOMETRY_STAGE] & 3) != 2 &&
         !(gpu.hud && gpu.hud->is_overlay_draw(draw.regs));
}

// Pushes one job per chunk, chunk 0 first, over shared copies of the draw's inputs and
// registers and one snapshot of the vertex unit.
void push_chunk_jobs(Gpu& gpu, std::span<const std::uint32_t> regs,
                     std::span<const VertexInputs> inputs, const ResultSender& sender) {
  const std::size_t chunk_size = gpu.reuse.chunk;
  // Rounds up: 700 inputs in chunks of 256 give (700 + 255) / 256 = 3 jobs. No inputs still give
  // one job, which sends an empty list. The chunk size must not be 0.
  const std::size_t chunks =
      std::max<std::size_t>((inputs.size() + chunk_size - 1) / chunk_size, 1);
  auto shared_inputs =
      std::make_shared<const std::vector<VertexInputs>>(inputs.begin(), inputs.end());
  auto shared_regs = std::make_shared<const std::vector<std::uint32_t>>(regs.begin(), regs.end());
  auto unit = std::make_shared<const shader::ShaderUnit>(gpu.vertex_unit.snapshot());
  auto results = std::make_shared<ChunkResults>();
  results->slots.resize(chunks);
  // Holds the full count before the first push, since a job may run to its end inside push_job.
  auto remaining = std::make_shared<std::atomic<std::size_t>>(chunks);
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    gpu.pending_draws.push_job(
        [job = ShadeChunkJob{.sender = sender,
                             .inputs = shared_inputs,
                             .regs = shared_regs,
                             .vertex_unit = unit,
                             .results = results,
                             .remaining = remaining,
                             .chunk = chunk,
                             .chunk_size = chunk_size}]() mutable { job.run(); });
  }
}

}  // namespace

void ShadeChunkJob::run() {
  // Held here, so it goes on every way out: a job that throws still lets its drain stop
  // waiting (with an empty list) instead of hanging.
  ResultSender out = std::move(sender);
  const std::size_t n = inputs->size();
  // For 700 inputs in chunks of 256, chunk 2 covers 512 to 700, so 188 vertices. The clamps keep a
  // start past the end from leaving the list.
  const std::size_t begin = std::min(chunk * chunk_size, n);
  const std::size_t end = std::min(begin + chunk_size, n);
  std::vector<shader::OutputVertex> shaded;
  {
    const ShadeJobScope scope;
    shaded = shade_vertices(*regs, *vertex_unit, *vertex_unit,
                            std::span(*inputs).subspan(begin, end - begin), std::nullopt)
                 .vertices;
  }
  {
    std::lock_guard lock(results->mutex);
    results->slots[chunk] = std::move(shaded);
  }
  // fetch_sub returns the value before the subtraction, so the job that sees 1 is the last and
  // finds every slot filled. A job that throws never counts down, so no partial list is joined.
  if (remaining->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::vector<std::vector<shader::OutputVertex>> slots;
  {
    std::lock_guard lock(results->mutex);
    slots = std::move(results->slots);
  }
  std::vector<shader::OutputVertex> joined;
  joined.reserve(n);
  for (const auto& slot : slots) joined.insert(joined.end(), slot.begin(), slot.end());
  out.send(std::make_shared<const std::vector<shader::OutputVertex>>(std::move(joined)));
}

bool queue_shade_ahead(ArrayDraw& draw) {
  if (!shades_ahead(draw)) return false;
  Gpu& gpu = draw.gpu;
  const std::span<const VertexInputs> inputs = draw.scratch.inputs;
  PendingDraw pending;
  SharedVertices found;
  if (gpu.reuse.vertex_cache && inputs.size() >= REUSED_FROM) {
    pending.corner = corner_vertex_hash(gpu.vertex_unit, inputs);
    pending.store_in_vertex_cache = true;
    // The state hash and the lookup under it happen only when seen_draws_bump agrees; otherwise
    // the result goes to the vertex cache alone.
    if (seen_draws_bump(gpu.recent_draws, pending.corner)) {
      pending.fingerprint = hash_draw_state(draw.regs, gpu.vertex_unit, inputs);
      found = gpu.shared_results.get(pending.fingerprint);
      pending.store_shared = true;
      recent_draws_touch(gpu.recent_draws, pending.corner, found != nullptr);
    }
  }
  pending.regs.assign(draw.regs.begin(), draw.regs.end());
  if (draw.indexed) {
    pending.positions.emplace(draw.scratch.positions.begin(), draw.scratch.positions.end());
  }
  ResultChannel channel = result_channel();
  pending.result = std::move(channel.receiver);
  // A found list takes the same channel as a shaded one, so its draw still waits its turn.
  if (found) {
    channel.sender.send(std::move(found));
  } else {
    push_chunk_jobs(gpu, draw.regs, inputs, channel.sender);
  }
  // The jobs hold their own copies. If this one were still held while a drain below waited on this
  // draw, a failed job would leave that wait without an end.
  channel.sender.drop();
  gpu.pending_draws.queue.push_back(std::move(pending));
  while (gpu.pending_draws.queue.size() > gpu.reuse.depth) finish_pending_draw(draw.memory, gpu);
  return true;
}

bool finish_pending_draw(const MemoryContext& memory, Gpu& gpu) {
  auto& queue = gpu.pending_draws.queue;
  if (queue.empty()) return false;
  // Taken off the queue before the wait and the draw, so the queue no longer holds it if the draw
  // routine comes back here.
  PendingDraw pending = std::move(queue.front());
  queue.pop_front();
  const auto began = std::chrono::steady_clock::now();
  SharedVertices result = pending.result.receive();
  const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - began);
  base::add_perf_time(base::PerfTime::PendingDrawWait,
                      static_cast<std::uint64_t>(std::max<std::int64_t>(waited.count(), 0)));
  if (!result) result = std::make_shared<const std::vector<shader::OutputVertex>>();
  // An empty list comes only from jobs that failed: it is drawn as nothing but never kept,
  // so a later draw with the same state is shaded again.
  if (!result->empty()) {
    if (pending.store_shared) gpu.shared_results.insert(pending.fingerprint, result);
    if (pending.store_in_vertex_cache) gpu.vertex_cache.store(pending.corner, result);
  }
  // A view into pending, which lives until the draw call returns, as result does.
  std::optional<std::span<const std::uint64_t>> positions;
  if (pending.positions) positions = *pending.positions;
  (void)draw(pending.regs, memory, gpu,
             DrawVertices{DrawVertices::ShadedIndexed{positions, *result}});
  return true;
}

}  // namespace velmor::gpu::raster
