// One indexed array draw of 10,000 vertices (6,000 of them unique, 24-byte records of three
// attributes), its arrays in the linear heap (read in place) against the same bytes at an
// address outside the direct views (read page by page). The registers set no viewport, so the
// draw routine ends at once and only the fetch is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/draw_entry.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace {

namespace mem = velmor::memory;
using namespace velmor::gpu;

constexpr std::uint32_t HEAP = 0x14000000;
constexpr std::uint32_t PAGED = 0x08000000;
constexpr std::uint32_t VERTICES = 10000;
constexpr std::uint32_t UNIQUE = 6000;
constexpr std::uint32_t STRIDE = 24;
constexpr std::uint32_t INDEX_OFFSET = 0x40000;

void run(benchmark::State& state) {
  const bool in_place = state.range(0) != 0;
  mem::GuestMemory memory{0, 0x4000000};
  memory.map(PAGED, mem::FCRAM_BASE, 0x100000, mem::PERM_READ, mem::MemoryKind::Private);
  const MemoryContext context{memory, HEAP};

  // Records: three floats, four unsigned bytes, two floats; then 16-bit indices.
  auto fcram = memory.physical().fcram();
  for (std::uint32_t v = 0; v < UNIQUE * STRIDE; ++v) {
    fcram[v] = static_cast<std::uint8_t>(v * 31 + 7);
  }
  for (std::uint32_t k = 0; k < VERTICES; ++k) {
    const auto index = static_cast<std::uint16_t>((k * 7) % UNIQUE);
    fcram[INDEX_OFFSET + 2 * k] = static_cast<std::uint8_t>(index);
    fcram[INDEX_OFFSET + 2 * k + 1] = static_cast<std::uint8_t>(index >> 8);
  }

  Gpu gpu;
  auto& r = *gpu.regs;
  const std::uint32_t base = in_place ? mem::FCRAM_BASE : PAGED;
  r[0x200] = base >> 3;
  r[0x201] = 0xB | 0xD << 4 | 0x7 << 8;  // 3 floats, 4 unsigned bytes, 2 floats
  r[0x204] = 0x210;
  r[0x205] = STRIDE << 16 | 3u << 28;
  r[0x227] = INDEX_OFFSET | 0x80000000u;
  r[0x228] = VERTICES;
  r[0x2BA] = 2;
  r[0x2BB] = 0x210;

  for (auto _ : state) {
    benchmark::DoNotOptimize(raster::draw_arrays(gpu, context, true, true));
  }
  state.SetItemsProcessed(state.iterations() * VERTICES);
}

}  // namespace

BENCHMARK(run)->Name("draw_arrays/indexed_10000/in_place")->Arg(1);
BENCHMARK(run)->Name("draw_arrays/indexed_10000/read_bytes")->Arg(0);
