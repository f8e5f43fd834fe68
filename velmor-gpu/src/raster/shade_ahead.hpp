// Shading array draws ahead: a draw's vertices are shaded in chunk jobs on the shade queue while
// the command list goes on, and the draw waits in the Gpu's pending queue. Drains draw the
// pending draws oldest first, so draws reach the draw routine in the order they were made.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/result_channel.hpp"
#include "velmor-gpu/src/shade_queue.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::gpu::raster {

struct PendingDraw {
  bool store_shared = false;  // the result goes into SharedResults under the fingerprint
  std::uint64_t fingerprint = 0;
  bool store_in_vertex_cache = false;  // the result goes into the VertexCache under the corner
  std::uint64_t corner = 0;
  ResultReceiver result;
  std::vector<std::uint32_t> regs;  // as they were when the draw was queued
  std::optional<std::vector<std::uint64_t>> positions;
};

struct PendingDraws {
  std::deque<PendingDraw> queue;  // oldest first
  // Where chunk jobs go: the shade queue, or a test's stand-in.
  std::function<void(shade_queue::Job)> push_job = shade_queue::push;
};

// One shaded list per chunk, filled in any order.
struct ChunkResults {
  std::mutex mutex;
  std::vector<std::vector<shader::OutputVertex>> slots;
};

// Shades one chunk of a draw's inputs; the job that finishes the draw's last chunk joins the
// chunks in order and sends the list.
struct ShadeChunkJob {
  ResultSender sender;
  std::shared_ptr<const std::vector<VertexInputs>> inputs;
  std::shared_ptr<const std::vector<std::uint32_t>> regs;
  std::shared_ptr<const shader::ShaderUnit> vertex_unit;
  std::shared_ptr<ChunkResults> results;
  std::shared_ptr<std::atomic<std::size_t>> remaining;
  std::size_t chunk = 0;
  std::size_t chunk_size = 0;

  void run();
};

// Draws the oldest pending draw once its vertices are shaded; false when none is pending.
// drain_pending_draws (draw.hpp) calls it until none is.
bool finish_pending_draw(const MemoryContext& memory, Gpu& gpu);

}  // namespace velmor::gpu::raster
