// A data-processing loop of 65,536 turns (six instructions each), recompiled to C, built with
// gcc at -O2 and run through the native bridge, against the same loop on the interpreter. The
// recompiled run should be at least five times as fast.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "castforge/testing/codegen/generated_library_test_support.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace castforge::codegen {
namespace {

namespace memory = velmor::memory;

constexpr std::uint32_t BASE = 0x00100000;
constexpr std::uint32_t HALT = 0x00180000;

const std::vector<std::uint32_t> LOOP = {
    0xE3A00000,  // mov r0, #0
    0xE3A01801,  // mov r1, #0x10000
    0xE0800001,  // loop: add r0, r0, r1
    0xE0202181,  // eor r2, r0, r1, lsl #3
    0xE18230A0,  // orr r3, r2, r0, lsr #1
    0xE0D00003,  // sbcs r0, r0, r3
    0xE2511001,  // subs r1, r1, #1
    0x1AFFFFF9,  // bne loop
    0xE12FFF1E,  // bx lr
};

struct Loop {
  memory::GuestMemory memory{0, 0x4000000};
  std::unique_ptr<testing::CScratch> scratch = std::make_unique<testing::CScratch>();
  std::unique_ptr<velmor::core::native_code::LibraryCodeSource> source;

  Loop() {
    memory.map(BASE, 0x20001000, 0x100000,
               memory::PERM_READ | memory::PERM_WRITE | memory::PERM_EXECUTE,
               memory::MemoryKind::Private);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < LOOP.size(); ++i) {
      memory.write_u32(BASE + 4 * static_cast<std::uint32_t>(i), LOOP[i]);
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(LOOP[i] >> (8 * b)));
    }
    const image::CodeImage image{bytes, BASE, std::nullopt, {{BASE, 7}}};
    auto library = testing::build_generated_library(
        *scratch,
        testing::generated_library_files(bytes, BASE, discover::discover_functions(image)));
    if (!library) std::abort();
    source = std::make_unique<velmor::core::native_code::LibraryCodeSource>(std::move(*library));
  }
};

Loop& loop() {
  static auto* made = new Loop();
  return *made;
}

velmor::cpu::Cpu entry_state() {
  velmor::cpu::Cpu cpu;
  cpu.r[14] = HALT;
  cpu.r[15] = BASE;
  return cpu;
}

void BM_LoopInterpreted(benchmark::State& state) {
  Loop& l = loop();
  for (auto _ : state) {
    velmor::cpu::Cpu cpu = entry_state();
    while (cpu.r[15] != HALT) {
      ++cpu.ticks;
      if (!velmor::cpu::step(cpu, l.memory).is_continue()) std::abort();
    }
    benchmark::DoNotOptimize(cpu.r[0]);
  }
}
BENCHMARK(BM_LoopInterpreted)->Unit(benchmark::kMicrosecond);

void BM_LoopRecompiled(benchmark::State& state) {
  Loop& l = loop();
  for (auto _ : state) {
    velmor::cpu::Cpu cpu = entry_state();
    const auto run = l.source->run(cpu, l.memory, 1'000'000);
    if (cpu.r[15] != HALT || run.charged == 0) std::abort();
    benchmark::DoNotOptimize(cpu.r[0]);
  }
}
BENCHMARK(BM_LoopRecompiled)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace castforge::codegen
