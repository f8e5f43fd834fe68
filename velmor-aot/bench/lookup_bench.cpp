// AotRuntime::lookup over 4,096 entries: answered from a warm dispatch cache, and from one emptied
// before every pass (each lookup then searches the entry table and fills its slot).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "velmor-aot/src/runtime/aot_runtime.hpp"

namespace velmor::aot::runtime {
namespace {

constexpr std::uint32_t ENTRIES = 4096;

AotRuntime& bench_runtime() {
  static AotRuntime* runtime = [] {
    AotImage image;
    image.code.assign(ENTRIES * 16, 0xC3);
    for (std::uint32_t i = 0; i < ENTRIES; ++i) {
      // Entries 0x40 bytes apart, one in four Thumb: distinct dispatch slots for all of them.
      image.entries.push_back({0x100000 + i * 0x40 + (i % 4 == 0 ? 1 : 0), i * 16});
      image.owners.push_back(NO_ORIGIN);
    }
    auto loaded = AotRuntime::load(std::move(image));
    return new AotRuntime(std::move(*loaded));
  }();
  return *runtime;
}

std::vector<std::uint32_t> bench_addresses() {
  std::vector<std::uint32_t> addresses;
  for (const AotEntry& entry : bench_runtime().entries()) addresses.push_back(entry.address);
  return addresses;
}

void empty_cache(AotRuntime& runtime) {
  for (DispatchEntry& entry : runtime.dispatch()) entry = {DISPATCH_EMPTY_ADDRESS, 0};
}

void lookup_warm(benchmark::State& state) {
  AotRuntime& runtime = bench_runtime();
  const std::vector<std::uint32_t> addresses = bench_addresses();
  empty_cache(runtime);
  for (const std::uint32_t a : addresses) benchmark::DoNotOptimize(runtime.lookup(a));
  for (auto _ : state) {
    for (const std::uint32_t a : addresses) benchmark::DoNotOptimize(runtime.lookup(a));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * ENTRIES);
}
BENCHMARK(lookup_warm);

void lookup_emptied(benchmark::State& state) {
  AotRuntime& runtime = bench_runtime();
  const std::vector<std::uint32_t> addresses = bench_addresses();
  for (auto _ : state) {
    state.PauseTiming();
    empty_cache(runtime);
    state.ResumeTiming();
    for (const std::uint32_t a : addresses) benchmark::DoNotOptimize(runtime.lookup(a));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * ENTRIES);
}
BENCHMARK(lookup_emptied);

}  // namespace
}  // namespace velmor::aot::runtime
