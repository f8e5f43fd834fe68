// The staleness check of a 4 MiB table whose pieces three functions share: one read and one
// hash of every byte, against checking each function's runs apart.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "testing/native/library_writer.hpp"
#include "velmor-base/src/fnv.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace castforge::abi {
namespace {

// Times two ways of finding which functions of a recompiled library no longer match guest memory.
// A fixture built once fills 4 MiB of guest memory, builds and opens a library whose 4096 pieces
// describe those bytes, and serves both benchmarks. One benchmark calls the library's own refresh,
// the other walks the origin tables function by function; both write the same stale and start
// tables.
constexpr std::uint32_t CODE = 0x00100000;
constexpr std::uint32_t CODE_SIZE = 4u << 20;
constexpr std::uint32_t PIECE_SIZE = 1024;
constexpr std::uint32_t FUNCTIONS = 3;

struct Setup {
  std::filesystem::path folder;
  std::unique_ptr<velmor::memory::GuestMemory> memory;
  std::optional<RurodiriroLibrary> library;

  Setup() {
    std::string name =
        (std::filesystem::temp_directory_path() / "velmor-abi-bench-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    folder = name;
    memory = std::make_unique<velmor::memory::GuestMemory>(0, 0x4000000);
    memory->map(CODE, 0x20000000, CODE_SIZE, velmor::memory::PERM_READ | velmor::memory::PERM_WRITE,
                velmor::memory::MemoryKind::Private);
    std::vector<std::uint8_t> code(CODE_SIZE);
    // The product repeats every 256 bytes and the shift adds one more every 2048, so byte 0 is 0
    // and byte 2048 is 1.
    for (std::size_t i = 0; i < code.size(); ++i)
      code[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
    memory->write_bytes(CODE, code);

    velmor::testing::native::TestLibrary lib;
    velmor::testing::native::TestOrigins exe;
    for (std::uint32_t at = 0; at < CODE_SIZE; at += PIECE_SIZE) {
      exe.pieces.push_back(velmor::testing::native::piece_of(CODE + at, code, at, PIECE_SIZE));
    }
    const auto pieces = static_cast<std::uint32_t>(exe.pieces.size());
    // Every function's code is the whole table, in two runs.
    for (std::uint32_t j = 0; j < FUNCTIONS; ++j) {
      // Function j owns runs 2j and 2j + 1, so function 1 takes runs 2 and 3; each run spans 2048
      // of the 4096 pieces.
      exe.functions.push_back({2 * j, 2, CODE + 4 * j});
      exe.runs.push_back({0, pieces / 2});
      exe.runs.push_back({pieces / 2, pieces});
    }
    lib.origins = {exe};
    auto built = velmor::testing::native::build_library(lib, folder, "bench");
    if (!built) {
      std::fprintf(stderr, "%s\n", built.error().c_str());
      std::abort();
    }
    auto opened = RurodiriroLibrary::open(*built);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      std::abort();
    }
    library = std::move(*opened);
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;
  ~Setup() {
    // The library has to be closed before the folder that holds its file is deleted.
    library.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// Built on the first call, which both benchmarks make ahead of their timed loop, so building the
// library is not measured.
Setup& setup() {
  static Setup s;
  return s;
}

// Each function on its own: every run read and its pieces hashed, however often shared.
std::uint32_t refresh_each_function(const Origins& o, const velmor::memory::GuestMemory& memory) {
  // With three functions over the same table, an unchanged pass hashes 12 MiB; the first piece
  // that differs ends the work for its function only.
  std::uint32_t stale = 0;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t j = 0; j < o.count; ++j) {
    const Origin& f = o.functions[j];
    bool changed = false;
    for (std::uint32_t r = f.first; r < f.first + f.count && !changed; ++r) {
      const Run& run = o.runs[r];
      const std::uint32_t start = o.pieces[run.first].start;
      // One buffer covers the run from its first piece's start to its last piece's end, so a run
      // needs at least one piece, in ascending address order.
      bytes.assign(o.pieces[run.end - 1].end - start, 0);
      memory.read_bytes(start, bytes);
      for (std::uint32_t k = run.first; k < run.end && !changed; ++k) {
        const Piece& p = o.pieces[k];
        changed = velmor::base::fnv1a64(
                      std::span(bytes).subspan(p.start - start, p.end - p.start)) != p.hash;
      }
    }
    o.stale[j] = changed ? 1 : 0;
    o.starts[j] = changed ? NO_START : f.start;
    stale += changed ? 1 : 0;
  }
  return stale;
}

void refresh_stale_shared_pieces(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(s.library->refresh_stale(0, 0, *s.memory));
  // Both benchmarks count the table's 4 MiB once per iteration, however often it is hashed, so
  // their rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * CODE_SIZE);
}
BENCHMARK(refresh_stale_shared_pieces)->Unit(benchmark::kMillisecond);

void refresh_each_function_apart(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(refresh_each_function(s.library->origins()[0], *s.memory));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * CODE_SIZE);
}
BENCHMARK(refresh_each_function_apart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace castforge::abi
