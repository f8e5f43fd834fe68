// The compile statistics: atomics that any compiler thread adds to and that are read by
// swapping them to 0, so no lock is held around a build.
#include "velmor-vulkan/src/renderer/compile_stats.hpp"

#include <array>
#include <atomic>

#include "velmor-vulkan/src/renderer/hardware_log.hpp"

namespace velmor::vulkan::renderer {
namespace {

constexpr std::uint64_t COMPILE_TIMES_LOGGED_EVERY = 25;
constexpr std::uint64_t SLOW_COMPILE_US = 100'001;

struct CompileGroupCells {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> total_us{0};
  std::atomic<std::uint64_t> slowest_us{0};
  std::atomic<std::uint64_t> over_100_ms{0};
};

// The process-wide cells of the two groups.
std::array<CompileGroupCells, 2>& compile_cells() {
  static std::array<CompileGroupCells, 2> cells;
  return cells;
}

CompileGroupCells& cells_of(CompileGroup group) {
  return compile_cells()[static_cast<std::size_t>(group)];
}

}  // namespace

CompileTimes take_compile_times(CompileGroup group) {
  CompileGroupCells& g = cells_of(group);
  return CompileTimes{.count = g.count.exchange(0),
                      .total_us = g.total_us.exchange(0),
                      .slowest_us = g.slowest_us.exchange(0),
                      .over_100_ms = g.over_100_ms.exchange(0)};
}

void add_compile_time(CompileGroup group, std::uint64_t micros) {
  CompileGroupCells& g = cells_of(group);
  g.total_us.fetch_add(micros);
  std::uint64_t slowest = g.slowest_us.load();
  while (micros > slowest && !g.slowest_us.compare_exchange_weak(slowest, micros)) {
  }
  if (micros >= SLOW_COMPILE_US) g.over_100_ms.fetch_add(1);
  if ((g.count.fetch_add(1) + 1) % COMPILE_TIMES_LOGGED_EVERY != 0) return;
  const CompileTimes t = take_compile_times(group);
  // Another thread may have taken the numbers between the two steps.
  if (t.count == 0) return;
  pipelines_log().info(
      "compile times, {} {} pipelines: mean {:.1f} ms, slowest {:.1f} ms, {} over 100 ms", t.count,
      group == CompileGroup::Translated ? "translated" : "interpreted",
      static_cast<double>(t.total_us) / static_cast<double>(t.count) / 1000.0,
      static_cast<double>(t.slowest_us) / 1000.0, t.over_100_ms);
}

}  // namespace velmor::vulkan::renderer
