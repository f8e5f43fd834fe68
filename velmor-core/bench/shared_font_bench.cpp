// The generated system font drawn from DejaVu Sans alone, on a pool of four threads against a
// pool of one: the whole build (font search included) and its glyph rendering alone; and the
// parts no pool shares out: the font search, and the parse of the fonts each drawing thread
// makes for itself.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "velmor-core/src/services/shared_font/font_chain.hpp"
#include "velmor-core/src/services/shared_font/font_codes.hpp"
#include "velmor-core/src/services/shared_font/font_sheet_job.hpp"
#include "velmor-core/src/services/shared_font/host_font_build.hpp"
#include "velmor-core/src/services/shared_font/host_font_search.hpp"
#include "velmor-core/testing/services/shared_font/host_font_test_support.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/thread_pool.hpp"

namespace {

using namespace velmor::core::services::shared_font;

// The font file is copied while the object is built, which works because folder_, a member,
// already exists when the constructor body runs. copy_file is called without an error code, so it
// throws when the font is not installed at that path. Each benchmark keeps one of these as a
// local, declared first, so the folder outlives the search results and pools made after it.
class DejaVuFolder {
 public:
  DejaVuFolder() {
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               folder_.fonts() / "DejaVuSans.ttf");
  }

 private:
  testing::HostFontFolder folder_;
};

void build(benchmark::State& state) {
  const DejaVuFolder folder;
  // The thread count is the Arg of the registration, 1 or 4. The pool is made before the loop, so
  // starting its threads is not timed.
  velmor::gpu::ThreadPool pool({.threads = static_cast<std::size_t>(state.range(0)),
                                .name = velmor::gpu::default_thread_name});
  for (auto _ : state) {
    const auto font = build_shared_font(pool);
    if (!font) {
      state.SkipWithError("DejaVu Sans gave no font");
      break;
    }
    benchmark::DoNotOptimize(font->glyphs.data());
  }
}

void render(benchmark::State& state) {
  const DejaVuFolder folder;
  FontLibrary library;
  auto found = find_host_fonts(library);
  if (!found) {
    state.SkipWithError("DejaVu Sans was not found");
    return;
  }
  // The search ran before the loop and found is emptied into the renderer here, so the timed part
  // covers render_glyphs alone, unlike build, which searches on every pass.
  const FontSheetRenderer files{.primary = std::move(found->primary),
                                .fallbacks = std::move(found->fallbacks)};
  const std::vector<std::uint16_t> codes = shared_font_codes();
  velmor::gpu::ThreadPool pool({.threads = static_cast<std::size_t>(state.range(0)),
                                .name = velmor::gpu::default_thread_name});
  for (auto _ : state) {
    const auto glyphs = render_glyphs(pool, files, codes);
    benchmark::DoNotOptimize(glyphs.data());
  }
}

void search(benchmark::State& state) {
  const DejaVuFolder folder;
  for (auto _ : state) {
    // A new library on every pass keeps anything loaded by the pass before from shortening the
    // search; creating and destroying it is part of the measured time.
    FontLibrary library;
    auto found = find_host_fonts(library);
    if (!found) {
      state.SkipWithError("DejaVu Sans was not found");
      break;
    }
    benchmark::DoNotOptimize(found->primary.data());
  }
}

void open(benchmark::State& state) {
  const DejaVuFolder folder;
  FontLibrary found_with;
  auto found = find_host_fonts(found_with);
  if (!found) {
    state.SkipWithError("DejaVu Sans was not found");
    return;
  }
  const FontSheetRenderer files{.primary = std::move(found->primary),
                                .fallbacks = std::move(found->fallbacks)};
  for (auto _ : state) {
    // The library that served the search is not reused: each pass opens the chain in one of its
    // own, as a drawing thread does. fonts is declared after it and so is destroyed first.
    FontLibrary library;
    auto fonts = open_font_chain(library, files, GLYPH_EM_PIXELS);
    benchmark::DoNotOptimize(fonts.has_value());
  }
}

BENCHMARK(search)->Name("BM_SharedFontSearch")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(open)->Name("BM_SharedFontOpen")->UseRealTime()->Unit(benchmark::kMillisecond);
// Wall time is what compares the two pools, since by default the CPU time counted is that of the
// benchmark's own thread and would leave out work done on the pool's threads.
BENCHMARK(build)
    ->Name("BM_SharedFontBuild/pool_threads")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(render)
    ->Name("BM_SharedFontRender/pool_threads")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
