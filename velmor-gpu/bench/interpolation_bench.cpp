// Frames of 500 draws over 8 programs paired by the frame interpolator, with its feed masks
// cached per program against the same frames deriving them again for every draw.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/interpolation/interpolation.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/state.hpp"

namespace {

using namespace velmor;
namespace sa = velmor::testing::shader_asm;

constexpr int PROGRAMS = 8;
constexpr int DRAWS = 500;

// A skinned-looking transform: rows picked through a0.x, a projection, lighting-like filler and
// a texture coordinate through a0.x too.
std::string program_text(int p) {
  std::string s = "mova a0.x, v1\n";
  for (int row = 0; row < 3; ++row)
    s += fmt::format("dp4 r0.{}, c{}[a0.x], v0\n", "xyz"[row], 20 + 3 * p + row);
  s += "mov r0.w, v0\n";
  for (int row = 0; row < 4; ++row) s += fmt::format("dp4 o0.{}, c{}, r0\n", "xyzw"[row], row);
  for (int k = 0; k < 24; ++k)
    s += fmt::format("mad r{}, v2, c{}, r{}\n", 2 + k % 4, 4 + (k + p) % 12, 2 + (k + 1) % 4);
  s += "add o2, r2, r3\nmov o3, c60[a0.x]\nend\n";
  return s;
}

struct Frames {
  Frames() {
    for (int p = 0; p < PROGRAMS; ++p) {
      auto& unit = units.emplace_back();
      sa::load(unit, sa::assemble_or_die(program_text(p)));
      unit.prepare();
    }
  }

  // One frame: every draw moves c0 a little, then the frame closes.
  void frame(gpu::FrameInterpolator& fi, bool recompute) {
    ++number;
    for (int d = 0; d < DRAWS; ++d) {
      gpu::shader::ShaderUnit& unit = units[static_cast<std::size_t>(d % PROGRAMS)];
      unit.float_uniforms[0][0] =
          static_cast<float>(d) * 0.01F + static_cast<float>(number % 2) * 0.1F;
      regs[0x228] = static_cast<std::uint32_t>(3 + (d / PROGRAMS) % 8);
      if (recompute) fi.feed_masks.clear();
      benchmark::DoNotOptimize(fi.match_draw(regs, unit, nullptr, true));
    }
    benchmark::DoNotOptimize(fi.take_frame());
  }

  std::vector<gpu::shader::ShaderUnit> units;
  std::vector<std::uint32_t> regs = std::vector<std::uint32_t>(gpu::PICA_REGS, 0);
  std::uint64_t number = 0;
};

void run(benchmark::State& state, bool recompute) {
  Frames frames;
  gpu::FrameInterpolator fi;
  frames.frame(fi, recompute);
  for (auto _ : state) frames.frame(fi, recompute);
  state.SetItemsProcessed(state.iterations() * DRAWS);
}

void BM_InterpolatorFrameCachedMasks(benchmark::State& state) {
  run(state, false);
}
void BM_InterpolatorFrameMasksPerDraw(benchmark::State& state) {
  run(state, true);
}

}  // namespace

BENCHMARK(BM_InterpolatorFrameCachedMasks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterpolatorFrameMasksPerDraw)->Unit(benchmark::kMicrosecond);
