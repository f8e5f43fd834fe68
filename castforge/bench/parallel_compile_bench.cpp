// compile_and_link of the generated sources of an image of 4,096 functions with gcc, one
// worker against four, one run each. Four workers should take at most half the time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "castforge/src/codegen/generated_sources.hpp"
#include "castforge/src/compile/compile_and_link.hpp"
#include "castforge/testing/codegen/c_build_test_support.hpp"

namespace castforge::compile {
namespace {

constexpr std::uint32_t BASE = 0x00100000;
constexpr std::uint32_t FUNCTIONS = 4096;
constexpr std::uint32_t BODY = 12;

// Functions of data processing that end in bx lr, each its own discovered function.
struct Image {
  image::CodeImage image;
  discover::Discovery discovery;

  Image() {
    image.base = BASE;
    std::uint32_t state = 1;
    for (std::uint32_t f = 0; f < FUNCTIONS; ++f) {
      discover::DiscoveredFunction d;
      const std::uint32_t start = BASE + f * 4 * (BODY + 1);
      for (std::uint32_t i = 0; i <= BODY; ++i) {
        state = state * 1103515245 + 12345;
        // add/eor/orr/sub rd, rn, rm, lsl #n over r0-r7, then bx lr
        const std::uint32_t op = std::array<std::uint32_t, 4>{4, 1, 12, 2}[(state >> 8) % 4];
        const std::uint32_t word = i == BODY ? 0xE12FFF1E
                                             : 0xE0000000 | op << 21 | ((state >> 12) % 8) << 16 |
                                                   ((state >> 16) % 8) << 12 |
                                                   ((state >> 20) % 32) << 7 | ((state >> 26) % 8);
        for (int b = 0; b < 4; ++b)
          image.code.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
        d.instructions.push_back(start + 4 * i);
      }
      d.blocks = {start};
      discovery.functions[start] = d;
    }
  }
};

void BM_CompileAndLink(benchmark::State& state) {
  const Image image;
  const codegen::ImageSource source{"executable", image.image, image.discovery};
  const auto files = codegen::generate_c(std::span(&source, 1), {});
  const codegen::testing::CScratch scratch;
  std::vector<std::string> units;
  for (const codegen::SourceFile& file : files) {
    (void)scratch.write(file.name, file.text);
    if (file.name.ends_with(".c")) units.push_back(file.name);
  }
  const CompileMachine machine{static_cast<unsigned>(state.range(0)), std::nullopt};
  for (auto _ : state) {
    const auto built = compile_and_link({"gcc", {}}, scratch.folder(), units,
                                        scratch.folder() / "library.so", {}, false, machine);
    if (!built) std::abort();
  }
  state.counters["units"] = static_cast<double>(units.size());
}
BENCHMARK(BM_CompileAndLink)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace castforge::compile
