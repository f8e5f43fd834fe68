// Writing RomFS images of a few thousand files.
#include <benchmark/benchmark.h>

#include <string>

#include "velmor-fs/src/romfs_build.hpp"

namespace {

using namespace velmor;

void BM_BuildRomfs(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<fs::RomfsItem> items;
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Contents are 64 to 263 bytes long, spread over 50 folders by the remainder of the index.
    items.push_back(
        {"data/stage" + std::to_string(i % 50) + "/model_" + std::to_string(i) + ".bcmdl",
         std::vector<std::uint8_t>(static_cast<std::size_t>(64 + i % 200), 0x5A)});
  }
  // The items are made once, before timing starts, so the loop measures only the image build.
  for (auto _ : state) {
    auto image = fs::build_romfs(items);
    benchmark::DoNotOptimize(image.data());
  }
  // The reported rate is files per second, not images.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BuildRomfs)->Arg(1000)->Arg(4000);

}  // namespace
