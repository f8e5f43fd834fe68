// The compile driver over a generated image of 4,096 functions, on one thread against four.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "testing/guest/guest_programs.hpp"
#include "testing/guest/large_image.hpp"
#include "velmor-aot/src/x64/driver.hpp"

namespace velmor::aot::x64 {
namespace {

// Times the compile driver on a generated image that is built once, on first use, and shared by
// every run. The request is filled before the timed loop, so only compilation is measured.
const testing::guest::LargeImage& bench_image() {
  static const testing::guest::LargeImage image = testing::guest::large_image(4096);
  return image;
}

void BM_CompileImage(benchmark::State& state) {
  const auto& code = bench_image().code;
  CompileRequest request;
  // The middle value is the size in 4,096-byte pages, rounded up: 4,097 bytes make 2.
  request.code_set.text = {testing::guest::LOAD_ADDRESS,
                           static_cast<std::uint32_t>((code.size() + 4095) / 4096),
                           static_cast<std::uint32_t>(code.size())};
  request.code = code;
  const auto threads = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto image = compile_aot_image_on(request, threads);
    benchmark::DoNotOptimize(image);
  }
}
// Wall time is reported because CPU time of the calling thread would miss work done on others.
BENCHMARK(BM_CompileImage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmor::aot::x64
