// Function discovery of a generated image of 4,096 functions against one pass of the ARM
// classifier over every word of the same image.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "testing/guest/guest_programs.hpp"
#include "testing/guest/large_image.hpp"
#include "velmor-aot/src/discover/aot_discovery.hpp"
#include "velmor-aot/src/discover/classify.hpp"
#include "velmor-base/src/bytes.hpp"

namespace velmor::aot::discover {
namespace {

// Times two passes over the same generated image, which is built once and shared: classifying each
// word by itself, and discovering functions from a root. The first serves as the yardstick for the
// second.
const testing::guest::LargeImage& bench_image() {
  static const testing::guest::LargeImage image = testing::guest::large_image(4096);
  return image;
}

void BM_ClassifyPass(benchmark::State& state) {
  const auto& code = bench_image().code;
  for (auto _ : state) {
    std::uint32_t kinds = 0;
    // The bound leaves out a tail shorter than a word: with 10 bytes, only offsets 0 and 4 are
    // read.
    for (std::size_t offset = 0; offset + 4 <= code.size(); offset += 4) {
      const auto address = testing::guest::LOAD_ADDRESS + static_cast<std::uint32_t>(offset);
      // Summing the kinds uses every result, so the compiler cannot drop the classification.
      kinds += static_cast<std::uint32_t>(
          classify_arm_insn(base::load_le<std::uint32_t>(code.data() + offset), address).kind);
    }
    benchmark::DoNotOptimize(kinds);
  }
}
BENCHMARK(BM_ClassifyPass);

void BM_Discovery(benchmark::State& state) {
  // Built once and outside the timed loop, with the load address as the only root.
  static const DiscoveryInput input = [] {
    DiscoveryInput made;
    made.text.bytes = bench_image().code;
    made.text.base = testing::guest::LOAD_ADDRESS;
    made.roots.push_back({testing::guest::LOAD_ADDRESS, FunctionOrigin::Entry});
    return made;
  }();
  for (auto _ : state) {
    auto functions = discover_aot_functions(input);
    benchmark::DoNotOptimize(functions);
  }
}
BENCHMARK(BM_Discovery);

}  // namespace
}  // namespace velmor::aot::discover
