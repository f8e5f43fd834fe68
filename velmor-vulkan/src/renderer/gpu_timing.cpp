// The GPU timing's query pools: made per command buffer on first use, written while a batch
// records, read when it retires.
#include "velmor-vulkan/src/renderer/gpu_timing.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/switch_rules.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Vulkan writes the counters of a query in the order of their bits, lowest first: vertices,
// clipped primitives, fragments, compute. read_results reads four values and add_statistics takes
// them in that order, so a change of the flags has to change both.
constexpr VkQueryPipelineStatisticFlags BATCH_STATISTICS =
    VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT |
    VK_QUERY_PIPELINE_STATISTIC_CLIPPING_PRIMITIVES_BIT |
    VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT |
    VK_QUERY_PIPELINE_STATISTIC_COMPUTE_SHADER_INVOCATIONS_BIT;

// Once per process: a diagnostic must not fill the log.
std::atomic<bool> read_failure_logged{false};

}  // namespace

// The static cell keeps the first answer for the life of the process; setting the variable later
// has no effect.
bool gpu_times_switch() {
  static base::OnceCell<bool> cell;
  return cell.get([] { return gpu::presence(gpu::raw_env("VELMOR_GPU_TIMES")); });
}

bool gpu_draw_times_switch() {
  static base::OnceCell<bool> cell;
  return cell.get([] { return gpu::presence(gpu::raw_env("VELMOR_GPU_DRAW_TIMES")); });
}

std::unique_ptr<GpuTiming> GpuTiming::when_switched_on(const RendererDevice& device,
                                                       std::uint32_t timestamp_valid_bits,
                                                       float period_ns, bool statistics) {
  // The per-draw switch does nothing alone, because it is consulted after this test. Zero valid
  // bits is how Vulkan marks a queue family without timestamps.
  if (!gpu_times_switch() || timestamp_valid_bits == 0) return nullptr;
  return std::make_unique<GpuTiming>(device, period_ns, statistics, gpu_draw_times_switch());
}

// Per-draw timing without the device's statistics still gives each draw its span, just no fragment
// count. The device is held by reference and has to outlive this object, whose destructor calls
// through it.
GpuTiming::GpuTiming(const RendererDevice& device, float period_ns, bool statistics, bool per_draw)
    : device_(device),
      times_(period_ns, statistics, per_draw),
      fragments_(per_draw && statistics) {}

GpuTiming::~GpuTiming() {
  const auto destroy = [&](VkQueryPool pool) {
    if (pool != VK_NULL_HANDLE) device_.v10.vkDestroyQueryPool(device_.device, pool, nullptr);
  };
  for (auto& [cb, p] : timestamp_pools_) destroy(p.pool);
  for (auto& [cb, p] : fragment_pools_) destroy(p.pool);
  for (auto& [cb, pool] : statistics_pools_) destroy(pool);
}

HardwareResult<VkQueryPool> GpuTiming::create_pool(VkQueryType type, std::uint32_t count,
                                                   VkQueryPipelineStatisticFlags statistics) {
  auto info = device::vk_struct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
  info.queryType = type;
  info.queryCount = count;
  // Vulkan ignores this field for other query types, so the timestamp pool passes 0.
  info.pipelineStatistics = statistics;
  VkQueryPool pool = VK_NULL_HANDLE;
  if (const VkResult r = device_.v10.vkCreateQueryPool(device_.device, &info, nullptr, &pool);
      r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("create a query pool", r));
  }
  return pool;
}

// The command buffer must be recording and outside a rendering, as Vulkan allows no query reset
// inside one. The pools are kept per command buffer and reused, so they are created once and reset
// for each batch.
HardwareStatus GpuTiming::batch_begun(VkCommandBuffer cb) {
  const auto& v10 = device_.v10;
  auto timestamps = timestamp_pools_.find(cb);
  if (timestamps == timestamp_pools_.end()) {
    // The pool is created before its map entry, so a failure leaves no entry with a null pool for
    // later calls to find.
    VELMOR_TRY(const VkQueryPool pool, create_pool(VK_QUERY_TYPE_TIMESTAMP, TIMESTAMP_QUERIES, 0));
    timestamps = timestamp_pools_.emplace(cb, TimestampPool{pool, {}}).first;
  }
  // The span list and the queries have to restart together, because span i is read from timestamps
  // i and i + 1.
  timestamps->second.spans.clear();
  if (fragments_) {
    auto fragments = fragment_pools_.find(cb);
    if (fragments == fragment_pools_.end()) {
      VELMOR_TRY(const VkQueryPool pool,
                 create_pool(VK_QUERY_TYPE_PIPELINE_STATISTICS, FRAGMENT_QUERIES,
                             VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT));
      fragments = fragment_pools_.emplace(cb, FragmentPool{pool, {}}).first;
    }
    // The number of keys is also the index of the next free fragment query, so clearing it goes
    // with the reset of the pool.
    fragments->second.keys.clear();
    v10.vkCmdResetQueryPool(cb, fragments->second.pool, 0, FRAGMENT_QUERIES);
  }
  // A query must be reset before it is written again, so this precedes timestamp 0, the start of
  // the batch's first span.
  v10.vkCmdResetQueryPool(cb, timestamps->second.pool, 0, TIMESTAMP_QUERIES);
  device_.v13.vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                                   timestamps->second.pool, 0);
  times_.batch_begun();
  // A key left from the previous batch would otherwise label spans opened before the first draw
  // sets its own.
  draw_key_ = NO_DRAW_KEY;
  // Vulkan allows one active query of a type per command buffer, so a batch-wide statistics query
  // could not coexist with the fragment queries of begin_draw.
  if (times_.statistics()) {
    auto statistics = statistics_pools_.find(cb);
    if (statistics == statistics_pools_.end()) {
      VELMOR_TRY(const VkQueryPool pool,
                 create_pool(VK_QUERY_TYPE_PIPELINE_STATISTICS, 1, BATCH_STATISTICS));
      statistics = statistics_pools_.emplace(cb, pool).first;
    }
    v10.vkCmdResetQueryPool(cb, statistics->second, 0, 1);
    v10.vkCmdBeginQuery(cb, statistics->second, 0, 0);
  }
  return {};
}

// The order of the two lists is kept by GpuTimes: it pushes the closed span and answers the
// timestamp that ends it, which is then written here.
void GpuTiming::switch_category(VkCommandBuffer cb, TimingCategory category, bool force) {
  const auto pool = timestamp_pools_.find(cb);
  std::vector<TimedSpan> unmeasured;
  // A command buffer without a pool, whose batch began before the timing, gets a throwaway list:
  // the current category is still followed but no query is written.
  std::vector<TimedSpan>& spans = pool == timestamp_pools_.end() ? unmeasured : pool->second.spans;
  const auto query = times_.switch_category(spans, category, force, draw_key_);
  // No query comes back when an unforced switch names the open category or when the timestamps are
  // used up.
  if (query && pool != timestamp_pools_.end()) {
    device_.v13.vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, pool->second.pool,
                                     *query);
  }
}

void GpuTiming::batch_ending(VkCommandBuffer cb) {
  // Forced, so that the last span is closed even when Other is already open. Without this final
  // timestamp the batch's tail would go unmeasured.
  switch_category(cb, TimingCategory::Other, true);
  if (!times_.statistics()) return;
  // A batch begun before the timing has no statistics query to end.
  if (const auto pool = statistics_pools_.find(cb); pool != statistics_pools_.end()) {
    device_.v10.vkCmdEndQuery(cb, pool->second, 0);
  }
}

// The draw's key has to be set before this call, since both the span and the fragment query take
// the current one. A returned query must be passed to end_draw after the draw.
std::optional<DrawQuery> GpuTiming::begin_draw(VkCommandBuffer cb) {
  if (!times_.per_draw()) return std::nullopt;
  // Every draw a span of its own.
  switch_category(cb, TimingCategory::Draw, true);
  // The span is already open here, so a draw beyond the last fragment query is still timed.
  const auto pool = fragment_pools_.find(cb);
  if (pool == fragment_pools_.end() || pool->second.keys.size() >= FRAGMENT_QUERIES) {
    return std::nullopt;
  }
  // The index is taken before the key is pushed, so key i belongs to query i when read_results
  // pairs them.
  const DrawQuery query{pool->second.pool, static_cast<std::uint32_t>(pool->second.keys.size())};
  pool->second.keys.push_back(draw_key_);
  device_.v10.vkCmdBeginQuery(cb, query.pool, query.index, 0);
  return query;
}

// This ends the query alone; the draw's span stays open until the next category switch.
void GpuTiming::end_draw(VkCommandBuffer cb, const DrawQuery& query) {
  device_.v10.vkCmdEndQuery(cb, query.pool, query.index);
}

// The values land in results_, which the next read overwrites, so each caller must use them first.
// `values` is the number of 64-bit counters per query and sets the stride: the batch statistics
// are one query of 4 values, 32 bytes. Because of the wait flag, `count` must cover no query that
// was left unwritten.
HardwareStatus GpuTiming::read(VkQueryPool pool, std::uint32_t count, std::size_t values,
                               std::string_view what) {
  results_.assign(static_cast<std::size_t>(count) * values, 0);
  const VkResult r = device_.v10.vkGetQueryPoolResults(
      device_.device, pool, 0, count, results_.size() * sizeof(std::uint64_t), results_.data(),
      values * sizeof(std::uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  if (r != VK_SUCCESS) return std::unexpected(device::vk_failure(what, r));
  return {};
}

HardwareStatus GpuTiming::read_results(VkCommandBuffer cb) {
  const auto timestamps = timestamp_pools_.find(cb);
  if (timestamps == timestamp_pools_.end()) return {};
  // The spans are taken out before the read, so a failed read cannot count them a second time.
  std::vector<TimedSpan> spans = std::exchange(timestamps->second.spans, {});
  if (!spans.empty()) {
    // Two spans need three timestamps, hence the extra one. A failure returns here and skips the
    // fragment counts and statistics too.
    VELMOR_TRY_STATUS(read(timestamps->second.pool, static_cast<std::uint32_t>(spans.size() + 1), 1,
                           "read timestamps"));
    times_.add_spans(spans, results_);
  }
  if (const auto fragments = fragment_pools_.find(cb); fragments != fragment_pools_.end()) {
    const std::vector<std::uint32_t> keys = std::exchange(fragments->second.keys, {});
    if (!keys.empty()) {
      VELMOR_TRY_STATUS(read(fragments->second.pool, static_cast<std::uint32_t>(keys.size()), 1,
                             "read fragment counts"));
      times_.add_fragments(keys, results_);
    }
  }
  if (const auto statistics = statistics_pools_.find(cb); statistics != statistics_pools_.end()) {
    VELMOR_TRY_STATUS(read(statistics->second, 1, 4, "read pipeline statistics"));
    times_.add_statistics(std::span<const std::uint64_t, 4>(results_.data(), 4));
  }
  return {};
}

HardwareStatus GpuTiming::batch_results(VkCommandBuffer cb, BatchCounters counters) {
  // Batches begun before the timing started have no pool and count for nothing.
  if (!timestamp_pools_.contains(cb)) return {};
  // The flag is exchanged only after a failed read, thanks to the short circuit, so the first
  // failure is the one logged.
  if (auto read = read_results(cb); !read && !read_failure_logged.exchange(true)) {
    times_log().warn("the GPU timing lost a batch's statistics, {}", read.error());
  }
  // This runs after a failed read as well: the batch still counts toward the 30 and its counters
  // are summed. With the info level off no lines are made, yet the totals start again.
  for (const std::string& line :
       times_.finish_batch(counters, times_log().enabled(log::Level::Info))) {
    times_log().info("{}", line);
  }
  return {};
}

}  // namespace velmor::vulkan::renderer
