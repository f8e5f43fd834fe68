// Guest reads and writes through the page tables: the inline fast path, a page-crossing
// word, and an unmapped page for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "velmor-base/src/log.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {
namespace {

// Each benchmark times one kind of access to a single GuestMemory, which mapped_memory builds on
// first use and all of them share. Loop offsets and sums start at zero in each run, while written
// bytes stay for later reads. The read results go to DoNotOptimize, or the loads could be removed
// as unused.
constexpr std::uint32_t BASE = 0x08000000;
constexpr std::uint32_t SIZE = 0x100000;  // 1 MiB, 256 pages

// The static is initialised once and never deleted, so the mapping outlives the benchmarks and its
// setup stays outside the timed loops.
GuestMemory& mapped_memory() {
  static GuestMemory* mem = [] {
    auto* m = new GuestMemory(0, 0x4000000);
    m->map(BASE, 0x20000000, SIZE, PERM_READ | PERM_WRITE, MemoryKind::Private);
    return m;
  }();
  return *mem;
}

// A walk over the mapping with a stride that touches a new page every few accesses.
void guest_read_u32(benchmark::State& state) {
  GuestMemory& mem = mapped_memory();
  std::uint32_t offset = 0;
  std::uint32_t sum = 0;
  for (auto _ : state) {
    sum += mem.read_u32(BASE + offset);
    // The mask wraps only because SIZE is a power of two; it also keeps words aligned, the last
    // starting at 0xFFFFC.
    offset = (offset + 0x444) & (SIZE - 4);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(guest_read_u32);

void guest_write_u32(benchmark::State& state) {
  GuestMemory& mem = mapped_memory();
  std::uint32_t offset = 0;
  for (auto _ : state) {
    mem.write_u32(BASE + offset, offset);
    offset = (offset + 0x444) & (SIZE - 4);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(guest_write_u32);

void guest_read_u8(benchmark::State& state) {
  GuestMemory& mem = mapped_memory();
  std::uint32_t offset = 0;
  std::uint32_t sum = 0;
  for (auto _ : state) {
    sum += mem.read_u8(BASE + offset);
    // Bytes need no alignment, so the mask keeps the low bits; 0x111 gives 15 or 16 reads a page.
    offset = (offset + 0x111) & (SIZE - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(guest_read_u8);

void guest_read_u32_page_edge(benchmark::State& state) {
  GuestMemory& mem = mapped_memory();
  std::uint32_t sum = 0;
  // The word covers 0xFFE to 0x1001, two bytes on each side of the boundary.
  for (auto _ : state) sum += mem.read_u32(BASE + 0xFFE);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(guest_read_u32_page_edge);

void guest_read_u32_unmapped(benchmark::State& state) {
  log::set_filter("off");
  GuestMemory& mem = mapped_memory();
  std::uint32_t sum = 0;
  for (auto _ : state) sum += mem.read_u32(0x40000000);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(guest_read_u32_unmapped);

void guest_read_bytes_4k(benchmark::State& state) {
  GuestMemory& mem = mapped_memory();
  std::uint8_t out[4096];
  for (auto _ : state) {
    // From 0x800, the copy takes half of one page and half of the next.
    mem.read_bytes(BASE + 0x800, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(guest_read_bytes_4k);

}  // namespace
}  // namespace velmor::memory
