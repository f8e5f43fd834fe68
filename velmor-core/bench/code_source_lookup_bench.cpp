// A library of 50,000 entries asked for 4,096 of them: through the code source's lookup cache,
// against the library's own search of its entry table.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "testing/native/library_writer.hpp"
#include "velmor-core/src/native_code/code_source.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/native_code/native_code.hpp"

namespace velmor::core::native_code {
namespace {

constexpr std::uint32_t ENTRIES = 50'000;
// The keys are taken from every twelfth entry, so KEYS * 12 must stay within ENTRIES: the last
// index is 4095 * 12 = 49,140. Raising one constant may require raising the other.
constexpr std::uint32_t KEYS = 4096;

struct Setup {
  std::unique_ptr<CodeSource> source;
  std::vector<std::uint32_t> keys;

  Setup() {
    std::string name =
        (std::filesystem::temp_directory_path() / "velmor-lookup-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the folder
    // path may be taken from name only afterwards.
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    const std::filesystem::path folder = name;
    velmor::testing::native::TestLibrary spec;
    for (std::uint32_t i = 0; i < ENTRIES; ++i) {
      // Functions 0x20 bytes apart, one in four Thumb.
      spec.entries.push_back(
          {.address = 0x100000 + i * 0x20 + (i % 4 == 0 ? 1 : 0), .code = i % 8 + 1});
    }
    const auto built = velmor::testing::native::build_library(spec, folder, "lookup");
    if (!built) std::abort();
    auto opened = load_library(*built, castforge::abi::LibraryCheck::NamedByUser);
    if (!opened) std::abort();
    source = std::move(*opened);
    // Spread over the whole table.
    for (std::uint32_t k = 0; k < KEYS; ++k) keys.push_back(spec.entries[k * 12].address);
    // Comes after loading, and the benchmarks run with the file gone, so the source must not need
    // to open it again by path.
    std::filesystem::remove_all(folder);
  }

  // The library still belongs to source. The cast throws std::bad_cast if load_library ever
  // returns another kind of source.
  castforge::abi::RurodiriroLibrary& library() const {
    return dynamic_cast<LibraryCodeSource&>(*source).library();
  }
};

// Built on first use and never destroyed, so both benchmarks work on the same library and the same
// keys.
Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

void code_source_lookup(benchmark::State& state) {
  CodeSource& source = *setup().source;
  const std::vector<std::uint32_t>& keys = setup().keys;
  // Asks for each key once before timing, which keeps first-time lookups out of the measured loop.
  for (const std::uint32_t k : keys) benchmark::DoNotOptimize(source.lookup(k));
  for (auto _ : state) {
    for (const std::uint32_t k : keys) benchmark::DoNotOptimize(source.lookup(k));
  }
  // Counts single lookups, 4,096 an iteration, so the reported rates of the two benchmarks can be
  // compared directly.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * KEYS);
}
BENCHMARK(code_source_lookup);

// Goes past the code source and its cache, and needs no warming pass.
void library_lookup(benchmark::State& state) {
  const castforge::abi::RurodiriroLibrary& library = setup().library();
  const std::vector<std::uint32_t>& keys = setup().keys;
  for (auto _ : state) {
    for (const std::uint32_t k : keys) benchmark::DoNotOptimize(library.lookup(k));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * KEYS);
}
BENCHMARK(library_lookup);

}  // namespace
}  // namespace velmor::core::native_code
