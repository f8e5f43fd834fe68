// Laying a mod folder over a RomFS of a few thousand files, and reading through the result.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/fixtures/romfs_writer.hpp"
#include "velmor-fs/src/layered.hpp"

namespace {

using namespace velmor;
namespace stdfs = std::filesystem;

// A game of 2000 files in 50 folders and a mod that replaces every tenth file, half of them
// with longer bytes, and adds 100 files.
struct Setup {
  Setup() {
    testing::RomfsWriter w;
    for (int i = 0; i < 2000; ++i) {
      // Sizes run from 200 to 499 bytes and repeat every 300 files.
      w.file(path(i),
             std::string(static_cast<std::size_t>(200 + i % 300), static_cast<char>('a' + i % 26)));
    }
    // The RomFS is opened on the bytes the image owns, so the image has to be assigned first.
    image = fs::RomImage::from_bytes(w.build().bytes);
    romfs = *fs::RomFs::open(image->bytes(), 0);

    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (stdfs::temp_directory_path() / "velmor-layered-bench-XXXXXX").string();
    mod = ::mkdtemp(pattern.data());
    for (int i = 0; i < 2000; i += 10) {
      // Multiples of 20 grow by 64 bytes and the other replacements keep their length: file 0 goes
      // from 200 to 264, file 10 stays at 210.
      write(mod / "romfs" / path(i),
            static_cast<std::size_t>(200 + i % 300 + (i % 20 == 0 ? 64 : 0)));
    }
    for (int i = 0; i < 100; ++i)
      write(mod / "romfs" / "added" / (std::to_string(i) + ".bin"), 1000);
  }
  ~Setup() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    stdfs::remove_all(mod, ec);
  }
  // Both the game and the mod take their names from here, so a replacement lands on its original:
  // 57 gives stage7/model_57.bin.
  static std::string path(int i) {
    return "stage" + std::to_string(i % 50) + "/model_" + std::to_string(i) + ".bin";
  }
  static void write(const stdfs::path& p, std::size_t size) {
    stdfs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are flushed before a
    // build reads the folder.
    std::ofstream(p, std::ios::binary) << std::string(size, 'M');
  }

  fs::RomImageRef image;
  fs::RomFs romfs;
  stdfs::path mod;
};

Setup& setup() {
  // Built on the first call and shared by both benchmarks, outside their timed loops; the mod
  // folder is removed when the static is destroyed at exit.
  static Setup s;
  return s;
}

void BM_LayeredBuild(benchmark::State& state) {
  auto& s = setup();
  const std::vector<stdfs::path> mods = {s.mod};
  for (auto _ : state) {
    auto layered = fs::LayeredRomFs::build(s.romfs, *s.image, mods);
    benchmark::DoNotOptimize(layered->has_value());
  }
}
BENCHMARK(BM_LayeredBuild)->Unit(benchmark::kMillisecond);

void BM_LayeredRead(benchmark::State& state) {
  auto& s = setup();
  const std::vector<stdfs::path> mods = {s.mod};
  // The outer dereference unwraps the build result, the inner one the optional layered image
  // within it.
  const auto layered = std::move(**fs::LayeredRomFs::build(s.romfs, *s.image, mods));
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (std::uint64_t at = 0; at < layered.size(); at += chunk.size()) {
      benchmark::DoNotOptimize(layered.read_at(*s.image, at, chunk));
    }
  }
  // One iteration reads the layered image from start to end, hence size times iterations.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * layered.size()));
}
BENCHMARK(BM_LayeredRead)->Arg(512)->Arg(64 << 10);

}  // namespace
