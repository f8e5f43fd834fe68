// Throughput of BLZ decompression and of RomFS path lookups.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "testing/fixtures/blz_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "velmor-fs/src/blz.hpp"
#include "velmor-fs/src/romfs.hpp"

namespace {

using namespace velmor;

// Something like ARM code: 4-byte words from a small vocabulary with repeats.
std::vector<std::uint8_t> code_like(std::size_t size) {
  // The fixed seed gives the same data on every run, so timings and the ratio can be compared
  // between runs.
  std::mt19937 rng(5);
  std::vector<std::uint32_t> vocabulary(512);
  for (auto& w : vocabulary) w = rng();
  std::vector<std::uint8_t> data;
  data.reserve(size);
  while (data.size() < size) {
    // About three words in four come from the 512-word vocabulary, which gives the compressor
    // repeats to find; the rest are fresh random words.
    const std::uint32_t w = rng() % 4 == 0 ? rng() : vocabulary[rng() % vocabulary.size()];
    for (int k = 0; k < 4; ++k) data.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  // Whole words can overshoot: a size of 10 collects 12 bytes and is cut back here.
  data.resize(size);
  return data;
}

void BM_BlzDecompress(benchmark::State& state) {
  const auto data = code_like(static_cast<std::size_t>(state.range(0)));
  const auto packed = *testing::blz_compress(data, 0x1000);
  for (auto _ : state) {
    auto out = fs::blz_decompress(packed);
    benchmark::DoNotOptimize(out->data());
  }
  // Throughput counts decompressed bytes, not packed ones.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(data.size());
}
BENCHMARK(BM_BlzDecompress)->Arg(1 << 20)->Arg(4 << 20);

void BM_RomfsFindFile(benchmark::State& state) {
  testing::RomfsWriter w;
  const int dirs = static_cast<int>(state.range(0));
  for (int d = 0; d < dirs; ++d) {
    for (int f = 0; f < 40; ++f) {
      w.file("Data/Stage" + std::to_string(d) + "/Model_" + std::to_string(f) + ".bin", "x");
    }
  }
  const auto image = w.build();
  const auto romfs = *fs::RomFs::open(image.bytes, 0);
  // The names were written with capitals, so this lower-case path is found only if the lookup
  // ignores case. It names the last file added: with 10 folders, data/stage9/model_39.bin.
  const std::string path = "data/stage" + std::to_string(dirs - 1) + "/model_39.bin";
  for (auto _ : state) {
    auto file = romfs.find_file(path);
    benchmark::DoNotOptimize(file->data_offset);
  }
}
// 40 files per folder make this 400 and 4000 files.
BENCHMARK(BM_RomfsFindFile)->Arg(10)->Arg(100);

}  // namespace
