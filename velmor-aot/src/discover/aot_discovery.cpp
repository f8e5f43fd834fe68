// The roots become seeds tagged with their origin; the engine's own finds take the origins of a
// call, a data pointer and the gap sweep.
#include "velmor-aot/src/discover/aot_discovery.hpp"

#include <algorithm>
#include <utility>

#include "velmor-aot/src/discover/discovery_engine.hpp"

namespace velmor::aot::discover {

// Runs the discovery engine over the text and converts its results to the caller's types. Each
// root becomes a seed whose origin is carried as a byte tag, and that tag is cast back to an
// origin on the way out. The read-only data is passed along as the engine's tables.
// find_discovered then looks up one function by its exact start address.
DiscoveredFunctions discover_aot_functions(const DiscoveryInput& input) {
  std::vector<DiscoverySeed> seeds;
  seeds.reserve(input.roots.size());
  for (const DiscoveryRoot& root : input.roots) {
    seeds.push_back({root.address, static_cast<std::uint8_t>(root.origin)});
  }
  const EngineInput engine{
      .code = input.text.bytes,
      .base = input.text.base,
      .seeds = seeds,
      .relocated = nullptr,
      .tags = {.call = static_cast<std::uint8_t>(FunctionOrigin::Call),
               .data_pointer = static_cast<std::uint8_t>(FunctionOrigin::DataPointer),
               .gap_scan = static_cast<std::uint8_t>(FunctionOrigin::GapScan)},
      .tables = input.rodata.bytes,
      .tables_base = input.rodata.base,
  };
  EngineResult found = run_discovery(engine);
  DiscoveredFunctions functions;
  functions.reserve(found.functions.size());
  // Taken by mutable reference so the instruction and block lists can be moved out rather than
  // copied.
  for (EngineFunction& function : found.functions) {
    functions.push_back({function.start, std::move(function.instructions),
                         std::move(function.blocks), function.thumb,
                         static_cast<FunctionOrigin>(function.tag)});
  }
  return functions;
}

const DiscoveredFunction* find_discovered(std::span<const DiscoveredFunction> functions,
                                          std::uint32_t start) {
  // This is a binary search, so the functions must be sorted by ascending start. It stops at the
  // first start not below the wanted one: looking for 0x2000 among 0x1000 and 0x3000 stops at
  // 0x3000 and returns null.
  const auto it = std::partition_point(
      functions.begin(), functions.end(),
      [start](const DiscoveredFunction& function) { return function.start < start; });
  return it != functions.end() && it->start == start ? &*it : nullptr;
}

}  // namespace velmor::aot::discover
