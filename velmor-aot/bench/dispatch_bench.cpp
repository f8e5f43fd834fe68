// The dispatch stub inside compiled code: a loop of 1,000 calls through the dispatch call entry
// whose cache entry is emptied before each call (each one a miss through the lookup callback,
// which searches 4,096 entries and fills the entry) or whose neighbour is emptied instead (each
// one a hit). Both loops run the same instructions around the call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/stubs.hpp"

namespace velmor::aot::x64 {
namespace {

constexpr std::uint32_t DISPATCH_ENTRIES_BENCH = 4096;
constexpr std::uint32_t CALLS = 1000;
constexpr std::uint32_t KEY = 0x100000 + 2048 * 0x40;

struct DispatchBench {
  runtime::AotRuntime runtime;
  std::uint64_t miss_loop;
  std::uint64_t hit_loop;
};

// r14d counts down; the loop empties the entry at `emptied` (a byte offset in the cache).
std::uint64_t emit_loop(CodeBuffer& code, const StubOffsets& stubs, std::int32_t emptied) {
  const std::uint64_t at = code.size();
  emit_mov_ri32(code, R14, CALLS);
  const std::size_t top = code.size();
  emit_load64(code, RCX, RBX, 0xA0);
  emit_mov_ri64(code, RAX, ~std::uint64_t{0});
  emit_store64(code, RCX, emptied, RAX);
  emit_call_rel32(code, stubs.of(Stub::DispatchCall));
  emit_alu_ri32(code, ALU_SUB, R14, 1);
  patch_rel32(code, emit_jcc_rel32(code, CC_NE), top);
  emit_pop(code, RBP);
  emit_ret(code);
  return at;
}

DispatchBench& bench_image() {
  static DispatchBench* bench = [] {
    CodeBuffer code;
    const StubOffsets stubs = emit_runtime_stubs(code);
    const std::int32_t slot = static_cast<std::int32_t>(runtime::dispatch_index(KEY)) * 16;
    const std::int32_t neighbour = slot == 0 ? 16 : slot - 16;
    const std::uint64_t miss = emit_loop(code, stubs, slot);
    const std::uint64_t hit = emit_loop(code, stubs, neighbour);
    // Every entry's code: return to the caller of the dispatch call entry.
    const auto target = static_cast<std::uint32_t>(code.size());
    emit_pop(code, RBP);
    emit_ret(code);

    runtime::AotImage image;
    image.code = std::move(code).take();
    image.enter_offset = static_cast<std::uint32_t>(stubs.enter());
    for (std::uint32_t i = 0; i < DISPATCH_ENTRIES_BENCH; ++i) {
      image.entries.push_back({0x100000 + i * 0x40, target});
      image.owners.push_back(runtime::NO_ORIGIN);
    }
    auto loaded = runtime::AotRuntime::load(std::move(image));
    return new DispatchBench{std::move(*loaded), miss, hit};
  }();
  return *bench;
}

void run_loop(benchmark::State& state, std::uint64_t loop) {
  DispatchBench& bench = bench_image();
  std::uint32_t fpscr = 0;
  castforge::abi::Context ctx{};
  ctx.fpscr = &fpscr;
  const void* code = bench.runtime.code().ptr() + loop;
  for (auto _ : state) {
    ctx.r[15] = KEY;
    ctx.exit = 0;
    bench.runtime.run(ctx, code);
    if (ctx.exit != 0) state.SkipWithError("the dispatch found no code");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * CALLS);
}

void dispatch_hit(benchmark::State& state) {
  run_loop(state, bench_image().hit_loop);
}
BENCHMARK(dispatch_hit);

void dispatch_miss(benchmark::State& state) {
  run_loop(state, bench_image().miss_loop);
}
BENCHMARK(dispatch_miss);

}  // namespace
}  // namespace velmor::aot::x64
